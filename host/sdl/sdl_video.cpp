#include "host/sdl/sdl_video.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "host/sdl/lights_panel.h"
#include "host/sdl/x11_desktop.h"

namespace host {
namespace {

// The picture at twice 320x200 with its lights beneath; no smaller than once.
constexpr int InitialWidth = 640, InitialHeight = WindowHeightFor(InitialWidth);
constexpr int MinimumWidth = 320, MinimumHeight = WindowHeightFor(MinimumWidth);

}  // namespace

WindowLayout LayOut(ScaleMode mode, int sourceWidth, int sourceHeight, int width, int height) {
  WindowLayout layout{};
  if (width <= 0 || height <= 0 || sourceWidth <= 0 || sourceHeight <= 0) return layout;
  // The picture's height p and its strip's p / 20 share the window's height.
  int room = height * 20 / 21 + 2;
  while (room > 0 && room + room / 20 > height) --room;
  const auto [w, h] = FitPicture(mode, sourceWidth, sourceHeight, width, room);
  const int strip = h / 20;
  const int x = (width - w) / 2;
  const int y = (height - h - strip) / 2;
  layout.Picture = {x, y, w, h};
  layout.Strip = {x, y + h, w, strip};
  layout.Content = {x, y, w, h + strip};
  return layout;
}

SdlVideo::~SdlVideo() {
  strip_.reset();
  picture_.reset();
  renderer_.reset();
  window_.reset();
  if (initialised_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

bool SdlVideo::Open(ScaleMode mode, std::string& error) {
  mode_ = mode;
  // The process's own handlers turn Ctrl+C and SIGTERM into a break.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // We pace ourselves; a blocking present would fight the pacing.
  SDL_SetHint(SDL_HINT_RENDER_VSYNC, "0");
  // We scale the picture ourselves and the renderer only copies it, which
  // the software renderer does into the window's shared memory at a small
  // cost; a GL renderer without a GPU (a virtual display) costs a core.
  // SDL_RENDER_DRIVER in the environment still chooses another.
  SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  // The window should not stop a desktop's screen blanking for us.
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    error = SDL_GetError();
    return false;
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
  window_.reset(SDL_CreateWindow("Vorlax BBS", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, InitialWidth,
                                 InitialHeight, SDL_WINDOW_RESIZABLE));
  if (!window_) {
    error = SDL_GetError();
    return false;
  }
  SDL_SetWindowMinimumSize(window_.get(), MinimumWidth, MinimumHeight);
  renderer_.reset(SDL_CreateRenderer(window_.get(), -1, 0));
  if (!renderer_) renderer_.reset(SDL_CreateRenderer(window_.get(), -1, SDL_RENDERER_SOFTWARE));
  if (!renderer_) {
    error = SDL_GetError();
    return false;
  }
  SDL_RendererInfo info{};
  persistentTarget_ =
      SDL_GetRendererInfo(renderer_.get(), &info) == 0 && (info.flags & SDL_RENDERER_SOFTWARE) != 0;
  ownFullScreen_ = OnX11WithoutWindowManager(window_.get());
  return true;
}

void SdlVideo::Show(const Frame& picture) {
  const bool comparable = picture.Format == display_.Format && picture.Width == display_.Width &&
                          picture.Height == display_.Height && picture.Pixels.size() == display_.Pixels.size() &&
                          (picture.Format == Frame::Kind::Rgb || picture.Palette == display_.Palette);
  if (!comparable) {
    Dirty(0, picture.Height - 1);
  } else if (picture.Height > 0) {
    const std::size_t stride = picture.Pixels.size() / std::size_t(picture.Height);
    for (int y = 0; y < picture.Height; ++y) {
      const std::size_t at = std::size_t(y) * stride;
      if (std::memcmp(picture.Pixels.data() + at, display_.Pixels.data() + at, stride) != 0) Dirty(y, y);
    }
  }
  display_ = picture;
}

void SdlVideo::ShowLights(std::uint8_t flags) {
  if (flags == lights_) return;
  lights_ = flags;
  lightsChanged_ = true;
}

void SdlVideo::Dirty(int first, int last) {
  dirtyFirst_ = std::min(dirtyFirst_, first);
  dirtyLast_ = std::max(dirtyLast_, last);
}

bool SdlVideo::Fit(Ptr<SDL_Texture>& texture, int w, int h) {
  int width = 0, height = 0;
  if (texture && SDL_QueryTexture(texture.get(), nullptr, nullptr, &width, &height) == 0 && width == w &&
      height == h)
    return false;
  // XRGB: the usual window format, so the copy needs no conversion.
  texture.reset(SDL_CreateTexture(renderer_.get(), SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, w, h));
  if (texture) SDL_SetTextureBlendMode(texture.get(), SDL_BLENDMODE_NONE);
  return true;
}

// Scales the rows that changed into the texture; returns the texture rows
// written.
SDL_Rect SdlVideo::DrawPicture(const SDL_Rect& target) {
  SDL_Rect band{0, 0, 0, 0};
  if (target.w <= 0 || target.h <= 0 || display_.Pixels.empty()) return band;
  if (Fit(picture_, target.w, target.h)) Dirty(0, display_.Height - 1);
  if (!picture_ || !AnyDirty()) return band;
  scaler_.Configure(mode_, display_.Width, display_.Height, target.w, target.h);
  const auto [top, end] = scaler_.TargetRows(dirtyFirst_, dirtyLast_);
  dirtyFirst_ = std::numeric_limits<int>::max();
  dirtyLast_ = -1;
  band = {0, top, target.w, end - top};
  if (band.h <= 0) return band;
  void* pixels = nullptr;
  int pitch = 0;
  if (SDL_LockTexture(picture_.get(), &band, &pixels, &pitch) != 0) return SDL_Rect{0, 0, 0, 0};
  scaler_.Render(display_, top, end, static_cast<std::uint32_t*>(pixels), pitch / 4);
  SDL_UnlockTexture(picture_.get());
  return band;
}

// The lights strip, painted again only when a light or the size changed.
// Returns whether it was.
bool SdlVideo::DrawStrip(const SDL_Rect& strip) {
  if (strip.w <= 0 || strip.h <= 0) return false;
  if (Fit(strip_, strip.w, strip.h)) lightsChanged_ = true;
  if (!strip_ || !lightsChanged_) return false;
  lightsChanged_ = false;
  void* pixels = nullptr;
  int pitch = 0;
  if (SDL_LockTexture(strip_.get(), nullptr, &pixels, &pitch) != 0) return false;
  DrawLightsPanel(static_cast<std::uint32_t*>(pixels), pitch / 4, strip.w, strip.h, lights_);
  SDL_UnlockTexture(strip_.get());
  return true;
}

bool SdlVideo::Present() {
  if (!AnyDirty() && !exposed_ && !lightsChanged_) return false;
  int width = 0, height = 0;
  SDL_GetRendererOutputSize(renderer_.get(), &width, &height);
  const WindowLayout layout = LayOut(mode_, display_.Width, display_.Height, width, height);
  const SDL_Rect& target = layout.Picture;
  int pictureWidth = 0, pictureHeight = 0, stripWidth = 0, stripHeight = 0;
  if (picture_) SDL_QueryTexture(picture_.get(), nullptr, nullptr, &pictureWidth, &pictureHeight);
  if (strip_) SDL_QueryTexture(strip_.get(), nullptr, nullptr, &stripWidth, &stripHeight);
  const bool resized = target.w != pictureWidth || target.h != pictureHeight || layout.Strip.w != stripWidth ||
                       layout.Strip.h != stripHeight;
  const SDL_Rect band = DrawPicture(target);
  const bool stripDrawn = DrawStrip(layout.Strip);
  if (!exposed_ && !resized && persistentTarget_) {
    // The window keeps what was drawn: only what changed is copied.
    if (band.h <= 0 && !stripDrawn) return false;
    if (band.h > 0) {
      const SDL_Rect to{target.x, target.y + band.y, band.w, band.h};
      SDL_RenderCopy(renderer_.get(), picture_.get(), &band, &to);
    }
    if (stripDrawn) SDL_RenderCopy(renderer_.get(), strip_.get(), nullptr, &layout.Strip);
  } else {
    SDL_SetRenderDrawColor(renderer_.get(), 0, 0, 0, 255);
    // Only the bars: the picture and the strip cover the rest.
    const SDL_Rect& c = layout.Content;
    const SDL_Rect bars[4] = {{0, 0, c.x, height},
                              {c.x + c.w, 0, width - c.x - c.w, height},
                              {c.x, 0, c.w, c.y},
                              {c.x, c.y + c.h, c.w, height - c.y - c.h}};
    for (const SDL_Rect& bar : bars)
      if (bar.w > 0 && bar.h > 0) SDL_RenderFillRect(renderer_.get(), &bar);
    if (picture_) SDL_RenderCopy(renderer_.get(), picture_.get(), nullptr, &target);
    if (strip_) SDL_RenderCopy(renderer_.get(), strip_.get(), nullptr, &layout.Strip);
  }
  SDL_RenderPresent(renderer_.get());
  exposed_ = false;
  return true;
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

void SdlVideo::SetTitle(const std::string& title) { SDL_SetWindowTitle(window_.get(), title.c_str()); }

}  // namespace host
