#include "host/window/sdl_video.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/display/lights_panel.h"
#include "host/window/x11_desktop.h"

namespace host {
namespace {

// An environment variable set while this lives, where the user has not set it.
class EnvironmentDefault {
 public:
  EnvironmentDefault(const char* name, const char* value)
      : name_(name), set_(std::getenv(name) == nullptr && ::setenv(name, value, 0) == 0) {}
  ~EnvironmentDefault() {
    if (set_) ::unsetenv(name_);
  }
  EnvironmentDefault(const EnvironmentDefault&) = delete;
  EnvironmentDefault& operator=(const EnvironmentDefault&) = delete;

 private:
  const char* name_;
  bool set_;
};

SDL_Rect RectOf(const Box& b) { return {b.X, b.Y, b.Width, b.Height}; }

}  // namespace

SdlVideo::~SdlVideo() {
  x11_.reset();  // before the window and the display it is on
  staging_.reset();
  if (WindowLost()) {
    // Taking down a window whose display is gone waits for the display's
    // answer forever; the process ends soon, and takes it all.
    (void)window_.release();
    return;
  }
  window_.reset();
  if (initialised_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

bool SdlVideo::Open(ScaleMode mode, bool fullScreen, std::string& error) {
  mode_ = mode;
  // The process's own handlers turn Ctrl+C and SIGTERM into a break.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // The window should not stop a desktop's screen blanking for us.
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
  // Without a display to name, SDL's probing only prints the libraries'
  // complaints (Wayland's about XDG_RUNTIME_DIR) before it finds none.
  const auto unset = [](const char* name) {
    const char* v = SDL_getenv(name);
    return v == nullptr || *v == '\0';
  };
  if (unset("DISPLAY") && unset("WAYLAND_DISPLAY") && unset("SDL_VIDEODRIVER")) {
    error = "no display: neither DISPLAY nor WAYLAND_DISPLAY is set";
    return false;
  }
  {
    // What SDL's start sets up for typing text, which the show never takes
    // (its keys are the PC's, text input is off), is time before the first
    // frame; for that start only, where the user has set nothing: X's input
    // method would parse the locale's whole Compose table (half a megabyte
    // for UTF-8: about 10 ms) for sequences only typed text uses, and with
    // no session bus D-Bus would try to start one (dbus-launch, leaving a
    // daemon behind where it is installed) for SDL's look for an input method.
    const EnvironmentDefault compose("XCOMPOSEFILE", "/dev/null");
    const EnvironmentDefault bus("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
      error = SDL_GetError();
      return false;
    }
  }
  initialised_ = true;
  // With no display SDL falls back to a window nobody sees; only one asked
  // for by name (SDL_VIDEODRIVER) is taken.
  const char* driver = SDL_GetCurrentVideoDriver();
  const bool invisible =
      driver != nullptr && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0);
  if (invisible && SDL_getenv("SDL_VIDEODRIVER") == nullptr) {
    error = "no display found";
    return false;
  }
  // On X the window's pixels are shared memory that the server copies from,
  // the changed rows only; SDL would otherwise put a GL texture between,
  // which without a GPU (a virtual display) costs a core. Drivers without
  // pixels of their own get SDL's texture.
  if (driver != nullptr && std::strcmp(driver, "x11") == 0) SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  SDL_Rect screen{0, 0, 1024, 768};
  if (SDL_GetDisplayUsableBounds(0, &screen) != 0) SDL_GetDisplayBounds(0, &screen);
  const auto [width, height] = FirstWindowSize(screen.w, screen.h);
  // Shown once it is as it should be: in full screen from the start, a
  // window manager takes it so at once.
  window_.reset(SDL_CreateWindow("Vorlax BBS", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                                 SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN));
  if (window_) x11_ = X11Frame::Open(window_.get());
  if (!window_ || (!x11_ && SDL_GetWindowSurface(window_.get()) == nullptr)) {
    error = SDL_GetError();
    return false;
  }
  ownFullScreen_ = OnX11WithoutWindowManager(window_.get());
  if (fullScreen) ToggleFullScreen();
  SDL_ShowWindow(window_.get());
  return true;
}

void SdlVideo::Show(const Frame& picture) {
  // Another size may move the picture (whole multiples): all again.
  const Frame& shown = picture_.Picture();
  if (picture.Width != shown.Width || picture.Height != shown.Height) exposed_ = true;
  picture_.Take(picture);
}

void SdlVideo::ShowLights(std::uint8_t flags) {
  if (flags == lights_) return;
  lights_ = flags;
  lightsChanged_ = true;
}


SDL_Surface* SdlVideo::SdlCanvas(SDL_Surface* window) {
  if (window->format->format == SDL_PIXELFORMAT_RGB888) {
    staging_.reset();
    return window;
  }
  if (!staging_ || staging_->w != window->w || staging_->h != window->h) {
    staging_.reset(SDL_CreateRGBSurfaceWithFormat(0, window->w, window->h, 32, SDL_PIXELFORMAT_RGB888));
    if (staging_) SDL_SetSurfaceBlendMode(staging_.get(), SDL_BLENDMODE_NONE);
  }
  return staging_.get();
}

SdlVideo::Canvas SdlVideo::BeginDrawing() {
  if (x11_) {
    int w = 0, h = 0;
    SDL_GetWindowSize(window_.get(), &w, &h);
    Canvas canvas;
    canvas.Pixels = x11_->Pixels(w, h, canvas.Pitch);
    if (canvas.Pixels != nullptr) {
      if (w != width_ || h != height_) exposed_ = true;
      width_ = w;
      height_ = h;
      return canvas;
    }
    x11_.reset();  // no shared memory for it: SDL's way from now on
    exposed_ = true;
  }
  SDL_Surface* surface = SDL_GetWindowSurface(window_.get());
  if (surface == nullptr) return {};
  SDL_Surface* canvas = SdlCanvas(surface);
  if (canvas == nullptr || SDL_LockSurface(canvas) != 0) return {};
  if (surface->w != width_ || surface->h != height_) exposed_ = true;
  width_ = surface->w;
  height_ = surface->h;
  return {static_cast<std::uint32_t*>(canvas->pixels), canvas->pitch / 4};
}

void SdlVideo::EndDrawing(const SDL_Rect* changed, int count) {
  if (x11_) {
    if (count > 0) x11_->Put(changed, count);
    return;
  }
  SDL_Surface* surface = SDL_GetWindowSurface(window_.get());
  SDL_Surface* canvas = staging_ ? staging_.get() : surface;
  if (surface == nullptr || canvas == nullptr) return;
  SDL_UnlockSurface(canvas);
  if (count == 0) return;
  if (canvas != surface)
    for (int i = 0; i < count; ++i) {
      SDL_Rect to = changed[i];
      SDL_BlitSurface(canvas, &changed[i], surface, &to);
    }
  SDL_UpdateWindowSurfaceRects(window_.get(), changed, count);
}

bool SdlVideo::Present() {
  const Frame& shown = picture_.Picture();
  if (!picture_.Due() && !exposed_ && !lightsChanged_) return false;
  const Canvas canvas = BeginDrawing();
  if (canvas.Pixels == nullptr) return false;
  const bool all = exposed_;
  const ScreenLayout layout = LayOutScreen(mode_, shown.Width, shown.Height, width_, height_);
  auto* const pixels = canvas.Pixels;
  const int pitch = canvas.Pitch;
  if (all) {
    // Only the bars: the picture and the strip cover the rest.
    const SDL_Rect c = RectOf(layout.Content);
    const SDL_Rect bars[4] = {{0, 0, c.x, height_},
                              {c.x + c.w, 0, width_ - c.x - c.w, height_},
                              {c.x, 0, c.w, c.y},
                              {c.x, c.y + c.h, c.w, height_ - c.y - c.h}};
    for (const SDL_Rect& bar : bars)
      for (int y = bar.y; y < bar.y + bar.h && bar.w > 0; ++y)
        std::fill_n(pixels + std::ptrdiff_t{y} * pitch + bar.x, bar.w, 0u);
    picture_.Forget();
    lightsChanged_ = true;
  }
  SDL_Rect changed[2];
  int count = 0;
  const SDL_Rect target = RectOf(layout.Picture);
  picture_.Fit(mode_, target.w, target.h);
  // Handed on as one band, from the first row drawn to the last.
  const std::vector<TargetRows>& drawn = picture_.Draw(pixels + std::ptrdiff_t{target.y} * pitch + target.x, pitch);
  if (!drawn.empty())
    changed[count++] = {target.x, target.y + drawn.front().Top, target.w, drawn.back().End - drawn.front().Top};
  const SDL_Rect strip = RectOf(layout.Strip);
  if (lightsChanged_ && strip.w > 0 && strip.h > 0) {
    DrawLightsPanel(pixels + std::ptrdiff_t{strip.y} * pitch + strip.x, pitch, strip.w, strip.h, lights_,
                    layout.Labels);
    changed[count++] = strip;
  }
  lightsChanged_ = false;
  exposed_ = false;
  if (all) {
    changed[0] = {0, 0, width_, height_};
    count = 1;
  }
  EndDrawing(changed, count);
  return count > 0;
}

void SdlVideo::ToggleFullScreen() {
  exposed_ = true;
  SDL_Window* window = window_.get();
  if (ownFullScreen_) {
    // No window manager to ask: the window itself, borderless, covers its
    // display, and goes back where it was.
    if (!coversDisplay_) {
      SDL_GetWindowPosition(window, &windowed_.x, &windowed_.y);
      SDL_GetWindowSize(window, &windowed_.w, &windowed_.h);
      SDL_Rect bounds{};
      if (SDL_GetDisplayBounds(std::max(0, SDL_GetWindowDisplayIndex(window)), &bounds) != 0) return;
      SDL_SetWindowBordered(window, SDL_FALSE);
      SDL_SetWindowPosition(window, bounds.x, bounds.y);
      SDL_SetWindowSize(window, bounds.w, bounds.h);
    } else {
      SDL_SetWindowSize(window, windowed_.w, windowed_.h);
      SDL_SetWindowPosition(window, windowed_.x, windowed_.y);
      SDL_SetWindowBordered(window, SDL_TRUE);
    }
    coversDisplay_ = !coversDisplay_;
    return;
  }
  const Uint32 desktop = SDL_WINDOW_FULLSCREEN_DESKTOP;
  const bool full = (SDL_GetWindowFlags(window) & desktop) == desktop;
  if (SDL_SetWindowFullscreen(window, full ? 0 : desktop) != 0)
    std::fprintf(stderr, "vorlax: full screen: %s\n", SDL_GetError());
}

bool SdlVideo::FullScreen() const {
  if (ownFullScreen_) return coversDisplay_;
  const Uint32 full = SDL_WINDOW_FULLSCREEN | SDL_WINDOW_FULLSCREEN_DESKTOP;
  return (SDL_GetWindowFlags(window_.get()) & full) != 0;
}

void SdlVideo::SetTitle(const std::string& title) { SDL_SetWindowTitle(window_.get(), title.c_str()); }

}  // namespace host
