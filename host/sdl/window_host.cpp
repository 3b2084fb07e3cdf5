#include "host/sdl/window_host.h"

#include <SDL.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "host/common/host_disk.h"
#include "host/common/session.h"
#include "host/sdl/lights_panel.h"
#include "host/sdl/sdl_audio.h"
#include "host/sdl/sdl_keys.h"
#include "host/sdl/x11_desktop.h"
#include "platform/machine.h"

namespace host {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::nanoseconds;

// The picture at twice 320x200 with its lights beneath; no smaller than once.
constexpr int InitialWidth = 640, InitialHeight = WindowHeightFor(InitialWidth);
constexpr int MinimumWidth = 320, MinimumHeight = WindowHeightFor(MinimumWidth);
constexpr nanoseconds MaxLag = std::chrono::milliseconds(250);

// Sound: the queue is kept near two and a half frames, so that sound trails
// the picture by the queue plus the device's own buffer, under about 50 ms.
constexpr double SamplesPerFrame =
    double(pc::FmDriver::SampleRate) * double(pc::Machine::FrameNumerator) / double(pc::Machine::FrameDenominator) / 1e9;
constexpr auto QueueTarget = static_cast<std::size_t>(2.5 * SamplesPerFrame);
constexpr auto QueueLimit = static_cast<std::size_t>(7 * SamplesPerFrame);  // beyond: drop
constexpr double NsPerSample = 1e9 / pc::FmDriver::SampleRate;

// Milliseconds since the kernel started this process, for the start-up figure.
long long ProcessAgeMs() {
  std::FILE* f = std::fopen("/proc/self/stat", "r");
  if (f == nullptr) return -1;
  char buffer[1024];
  const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
  std::fclose(f);
  buffer[n] = '\0';
  // Field 22 counts from the end of the command name, which may hold spaces.
  const char* p = std::strrchr(buffer, ')');
  if (p == nullptr) return -1;
  for (int field = 2; field < 22 && p != nullptr; ++field) p = std::strchr(p + 1, ' ');
  if (p == nullptr) return -1;
  const double startSeconds = std::strtod(p + 1, nullptr) / double(sysconf(_SC_CLK_TCK));
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<long long>((double(now.tv_sec) + double(now.tv_nsec) / 1e9 - startSeconds) * 1000.0);
}

struct SdlDeleter {
  void operator()(SDL_Window* w) const { SDL_DestroyWindow(w); }
  void operator()(SDL_Renderer* r) const { SDL_DestroyRenderer(r); }
  void operator()(SDL_Texture* t) const { SDL_DestroyTexture(t); }
};
template <typename T>
using SdlPtr = std::unique_ptr<T, SdlDeleter>;

// What decides the picture, kept to see whether a retrace shows anything new.
struct ScreenState {
  std::uint8_t Mode = 0xFF;
  std::vector<std::uint8_t> Memory;
  pc::Palette Dac{};
  std::uint16_t Cursor = 0;
  bool CursorOn = false, BlinkOn = false;

  // Takes the state of `frame`; true when it differs from the last one.
  bool Update(const pc::Machine& machine, std::uint64_t frame) {
    const std::uint8_t mode = machine.video.Mode();
    const bool graphics = mode == 0x13;
    const std::uint32_t at = std::uint32_t{graphics ? pc::VideoSegment13h : pc::TextSegment} * 16;
    const std::size_t bytes = graphics ? 320 * 200 : 80 * 25 * 2;
    const std::uint8_t* now = machine.memory.At(at);
    const std::uint16_t cursor = machine.memory.Read16({pc::BiosDataSegment, pc::bda::CursorPosition});
    const bool cursorOn = !graphics && CursorVisible(frame);
    const bool blinkOn = !graphics && host::BlinkOn(frame);
    const bool same = mode == Mode && Memory.size() == bytes && std::memcmp(Memory.data(), now, bytes) == 0 &&
                      Dac == machine.video.Dac() && cursor == Cursor && cursorOn == CursorOn &&
                      blinkOn == BlinkOn;
    if (same) return false;
    Mode = mode;
    Memory.assign(now, now + bytes);
    Dac = machine.video.Dac();
    Cursor = cursor;
    CursorOn = cursorOn;
    BlinkOn = blinkOn;
    return true;
  }
};

class WindowHost final : public pc::Host {
 public:
  WindowHost(SDL_Window* window, SDL_Renderer* renderer, SdlAudio* audio, HostLeds* leds, Session& session,
             bool timing)
      : window_(window), renderer_(renderer), audio_(audio), leds_(leds), session_(session), timing_(timing) {
    SDL_RendererInfo info{};
    persistentTarget_ = SDL_GetRendererInfo(renderer, &info) == 0 && (info.flags & SDL_RENDERER_SOFTWARE) != 0;
    ownFullScreen_ = OnX11WithoutWindowManager(window);
  }

  void Attach(pc::Machine& machine) {
    machine_ = &machine;
    start_ = Clock::now();
  }

  void OnRetrace(std::uint64_t frame) override {
    pc::Machine& machine = *machine_;
    const bool changed = screen_.Update(machine, frame);
    session_.AtRetrace(machine, frame, changed);
    const std::span<const std::int16_t> samples = session_.TakeAudio(machine);
    // Frame `frame` is on the screen from the moment its retrace starts.
    WaitUntil(frame);
    if (audio_ != nullptr) QueueSound(samples);
    if (changed) Upload(session_.Picture());
    PollEvents(false);
    TakeLights(machine);
    if (AnyDirty() || exposed_ || lightsChanged_) Present();
  }

  void OnConsoleOutput(std::string_view text) override {
    for (const char c : text)
      if (c != '\r') std::fputc(c, stdout);
    std::fflush(stdout);
  }

  // After the program: the last screen stays, its cursor blinking, until a
  // key or the window's close. Skipped when the window was closed already.
  void HoldFinalScreen(std::uint64_t lastFrame) {
    if (closed_) return;
    Upload(session_.Picture());
    Present();
    std::uint64_t frame = lastFrame;
    while (!closed_ && !keyAfterEnd_) {
      // Wait for the next change of the blink phase, or an event.
      const std::uint64_t next = (frame / 16 + 1) * 16;
      const auto due = start_ + nanoseconds(pc::Machine::FrameStart(next));
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count();
      SDL_Event event;
      if (SDL_WaitEventTimeout(&event, static_cast<int>(std::clamp<long long>(left, 1, 1000))) != 0) {
        HandleEvent(event, true);
        PollEvents(true);
      }
      if (Clock::now() >= due) {
        frame = next;
        if (machine_->video.Mode() != 0x13) {
          Frame picture;
          CaptureFrame(*machine_, frame, picture);
          Upload(picture);
        }
      }
      if (AnyDirty() || exposed_ || lightsChanged_) Present();
    }
  }

  bool Closed() const { return closed_; }

 private:
  void WaitUntil(std::uint64_t frame) {
    auto due = start_ + nanoseconds(pc::Machine::FrameStart(frame));
    const auto now = Clock::now();
    if (now - due > MaxLag) {
      // Far behind (a stall, a dragged window): start again from here.
      start_ = now - nanoseconds(pc::Machine::FrameStart(frame));
      return;
    }
    if (due > now) std::this_thread::sleep_until(due);
  }

  void QueueSound(std::span<const std::int16_t> samples) {
    const std::size_t queued = audio_->QueuedSamples();
    if (queued == 0 && QueueTarget > samples.size()) {
      // Starting, or the device ran dry: a cushion of silence first.
      const std::vector<std::int16_t> silence(QueueTarget - samples.size(), 0);
      audio_->Queue(silence);
    } else if (queued + samples.size() > QueueLimit) {
      // Far ahead of the picture: drop what would keep it there.
      samples = samples.first(std::min(samples.size(), QueueTarget > queued ? QueueTarget - queued : 0));
    }
    audio_->Queue(samples);
    // The device's clock is not ours: a queue that keeps growing means it
    // plays slower than the wall clock, so the show waits a little longer
    // at each frame (and shorter when it shrinks).
    const double level = double(audio_->QueuedSamples());
    averageQueue_ += (level - averageQueue_) / 16.0;
    const double error = averageQueue_ - double(QueueTarget);
    const double adjust = std::clamp(error * NsPerSample / 128.0, -1e6, 1e6);
    start_ += nanoseconds(static_cast<long long>(adjust));
  }

  // A new picture to show: kept, and the rows that differ from the one on
  // show noted, so that only those are scaled and copied again (the
  // scroller's band, most of the time).
  void Upload(const Frame& picture) {
    const bool comparable = picture.Format == display_.Format && picture.Width == display_.Width &&
                            picture.Height == display_.Height && picture.Pixels.size() == display_.Pixels.size() &&
                            (picture.Format == Frame::Kind::Rgb || picture.Palette == display_.Palette);
    if (!comparable) {
      Dirty(0, picture.Height - 1);
    } else {
      const std::size_t stride = picture.Pixels.size() / std::size_t(picture.Height);
      for (int y = 0; y < picture.Height; ++y) {
        const std::size_t at = std::size_t(y) * stride;
        if (std::memcmp(picture.Pixels.data() + at, display_.Pixels.data() + at, stride) != 0) Dirty(y, y);
      }
    }
    if (&picture != &display_) display_ = picture;
  }

  void Dirty(int first, int last) {
    dirtyFirst_ = std::min(dirtyFirst_, first);
    dirtyLast_ = std::max(dirtyLast_, last);
  }
  bool AnyDirty() const { return dirtyFirst_ <= dirtyLast_; }

  // The picture's place and its strip's, for the window's size now.
  WindowLayout Layout() const {
    int width = 0, height = 0;
    SDL_GetRendererOutputSize(renderer_, &width, &height);
    return LayOut(width, height);
  }

  // Source row of target row y, taken at the target pixel's centre.
  int SourceRow(int y) const {
    return static_cast<int>((2LL * y + 1) * display_.Height / (2LL * textureHeight_));
  }

  // Scales the dirty rows into a texture of exactly the target's size,
  // nearest pixel, so that the renderer only copies: cheap on any renderer,
  // the software one included. Returns the texture rows written.
  SDL_Rect Draw(const SDL_Rect& target) {
    SDL_Rect band{0, 0, 0, 0};
    if (target.w <= 0 || target.h <= 0 || display_.Pixels.empty()) return band;
    if (!texture_ || textureWidth_ != target.w || textureHeight_ != target.h) {
      // XRGB: the usual window format, so the copy needs no conversion.
      texture_.reset(SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, target.w,
                                       target.h));
      if (!texture_) return band;
      SDL_SetTextureBlendMode(texture_.get(), SDL_BLENDMODE_NONE);
      textureWidth_ = target.w;
      textureHeight_ = target.h;
      Dirty(0, display_.Height - 1);
    }
    if (!AnyDirty()) return band;
    int top = 0;
    while (top < target.h && SourceRow(top) < dirtyFirst_) ++top;
    int bottom = top;
    while (bottom < target.h && SourceRow(bottom) <= dirtyLast_) ++bottom;
    dirtyFirst_ = std::numeric_limits<int>::max();
    dirtyLast_ = -1;
    band = {0, top, target.w, bottom - top};
    if (band.h <= 0) return band;

    void* pixels = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(texture_.get(), &band, &pixels, &pitch) != 0) return SDL_Rect{0, 0, 0, 0};
    const Frame& f = display_;
    const bool indexed = f.Format == Frame::Kind::Indexed;
    std::array<std::uint32_t, 256> xrgb{};
    if (indexed)
      for (std::size_t i = 0; i < xrgb.size(); ++i)
        xrgb[i] = std::uint32_t{f.Palette[i].Red} << 16 | std::uint32_t{f.Palette[i].Green} << 8 | f.Palette[i].Blue;
    columns_.resize(static_cast<std::size_t>(target.w));
    for (int x = 0; x < target.w; ++x)
      columns_[static_cast<std::size_t>(x)] = static_cast<int>((2LL * x + 1) * f.Width / (2LL * target.w));
    auto* const base = static_cast<std::uint8_t*>(pixels);
    const auto rowBytes = std::size_t(target.w) * 4;
    int lastSource = -1;
    for (int y = 0; y < band.h; ++y) {
      auto* out = reinterpret_cast<std::uint32_t*>(base + std::ptrdiff_t{y} * pitch);
      const int source = SourceRow(band.y + y);
      if (source == lastSource) {
        std::memcpy(out, base + std::ptrdiff_t{y - 1} * pitch, rowBytes);
        continue;
      }
      lastSource = source;
      if (indexed) {
        const std::uint8_t* in = f.Pixels.data() + std::size_t(source) * std::size_t(f.Width);
        for (int x = 0; x < target.w; ++x) out[x] = xrgb[in[columns_[std::size_t(x)]]];
      } else {
        const std::uint8_t* in = f.Pixels.data() + std::size_t(source) * std::size_t(f.Width) * 3;
        for (int x = 0; x < target.w; ++x) {
          const std::uint8_t* p = in + std::size_t(columns_[std::size_t(x)]) * 3;
          out[x] = std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
        }
      }
    }
    SDL_UnlockTexture(texture_.get());
    return band;
  }

  // The lights strip, painted again only when a light or the size changed.
  // Returns whether it was.
  bool DrawStrip(const SDL_Rect& strip) {
    if (strip.w <= 0 || strip.h <= 0) return false;
    if (!stripTexture_ || stripWidth_ != strip.w || stripHeight_ != strip.h) {
      stripTexture_.reset(
          SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, strip.w, strip.h));
      if (!stripTexture_) return false;
      SDL_SetTextureBlendMode(stripTexture_.get(), SDL_BLENDMODE_NONE);
      stripWidth_ = strip.w;
      stripHeight_ = strip.h;
      lightsChanged_ = true;
    }
    if (!lightsChanged_) return false;
    lightsChanged_ = false;
    void* pixels = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(stripTexture_.get(), nullptr, &pixels, &pitch) != 0) return false;
    DrawLightsPanel(static_cast<std::uint32_t*>(pixels), pitch / 4, strip.w, strip.h, lights_);
    SDL_UnlockTexture(stripTexture_.get());
    return true;
  }

  // The picture at 4:3 and the strip beneath it, black bars around them.
  void Present() {
    const WindowLayout layout = Layout();
    const SDL_Rect& target = layout.Picture;
    const bool resized = target.w != textureWidth_ || target.h != textureHeight_ ||
                         layout.Strip.w != stripWidth_ || layout.Strip.h != stripHeight_;
    const SDL_Rect band = Draw(target);
    const bool stripDrawn = DrawStrip(layout.Strip);
    if (!exposed_ && !resized && persistentTarget_) {
      // The window keeps what was drawn: only what changed is copied.
      if (band.h <= 0 && !stripDrawn) return;
      if (band.h > 0) {
        const SDL_Rect to{target.x, target.y + band.y, band.w, band.h};
        SDL_RenderCopy(renderer_, texture_.get(), &band, &to);
      }
      if (stripDrawn) SDL_RenderCopy(renderer_, stripTexture_.get(), nullptr, &layout.Strip);
    } else {
      int width = 0, height = 0;
      SDL_GetRendererOutputSize(renderer_, &width, &height);
      SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
      // Only the bars: the picture and the strip cover the rest.
      const SDL_Rect& c = layout.Content;
      const SDL_Rect bars[4] = {{0, 0, c.x, height},
                                {c.x + c.w, 0, width - c.x - c.w, height},
                                {c.x, 0, c.w, c.y},
                                {c.x, c.y + c.h, c.w, height - c.y - c.h}};
      for (const SDL_Rect& bar : bars)
        if (bar.w > 0 && bar.h > 0) SDL_RenderFillRect(renderer_, &bar);
      if (texture_) SDL_RenderCopy(renderer_, texture_.get(), nullptr, &target);
      if (stripTexture_) SDL_RenderCopy(renderer_, stripTexture_.get(), nullptr, &layout.Strip);
    }
    SDL_RenderPresent(renderer_);
    exposed_ = false;
    if (timing_ && !reportedFirstFrame_) {
      reportedFirstFrame_ = true;
      std::fprintf(stderr, "first-frame-ms %lld\n", ProcessAgeMs());
    }
  }

  // The three lock lights of the PC's keyboard, as the BIOS flag byte has
  // them at this retrace.
  void TakeLights(pc::Machine& machine) {
    const std::uint8_t flags = machine.memory.Read8({pc::BiosDataSegment, pc::bda::KeyboardFlags}) &
                               (pc::kbflag::NumLock | pc::kbflag::CapsLock | pc::kbflag::ScrollLock);
    if (flags == lights_) return;
    lights_ = flags;
    lightsChanged_ = true;
    if (leds_ != nullptr) leds_->Show(flags);
  }

  void PollEvents(bool ended) {
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) HandleEvent(event, ended);
  }

  void HandleEvent(const SDL_Event& event, bool ended) {
    switch (event.type) {
      case SDL_QUIT:
        Close();
        break;
      case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_CLOSE) Close();
        if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
          if (!ended) ReleaseAll();
          swallowed_.fill(false);
        }
        if (event.window.event == SDL_WINDOWEVENT_EXPOSED || event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
          exposed_ = true;
        break;
      case SDL_KEYDOWN: {
        const SDL_Scancode scancode = event.key.keysym.scancode;
        if (scancode >= SDL_NUM_SCANCODES) break;
        if (IsFullScreenKey(event.key.keysym) && !held_[scancode]) {
          // The window's own key: the PC sees neither its press nor its release.
          if (event.key.repeat == 0) ToggleFullScreen();
          swallowed_[scancode] = true;
        } else if (swallowed_[scancode]) {
          // Repeats of it after Alt has come up.
        } else if (ended) {
          if (event.key.repeat == 0 && EndsFinalScreen(scancode)) keyAfterEnd_ = true;
        } else {
          KeyDown(scancode, event.key.repeat != 0);
        }
        break;
      }
      case SDL_KEYUP: {
        const SDL_Scancode scancode = event.key.keysym.scancode;
        if (scancode >= SDL_NUM_SCANCODES) break;
        if (swallowed_[scancode]) {
          swallowed_[scancode] = false;
        } else if (!ended) {
          KeyUp(scancode);
        }
        break;
      }
      default:
        break;
    }
  }

  // F11, or Alt with either Enter.
  static bool IsFullScreenKey(const SDL_Keysym& key) {
    if (key.scancode == SDL_SCANCODE_F11) return true;
    const bool enter = key.scancode == SDL_SCANCODE_RETURN || key.scancode == SDL_SCANCODE_KP_ENTER;
    return enter && (key.mod & KMOD_ALT) != 0 && (key.mod & (KMOD_CTRL | KMOD_SHIFT | KMOD_GUI)) == 0;
  }

  void ToggleFullScreen() {
    exposed_ = true;
    if (ownFullScreen_) {
      // No window manager to ask: the window itself, borderless, covers
      // its display, and goes back where it was.
      if (!coversDisplay_) {
        SDL_GetWindowPosition(window_, &windowed_.x, &windowed_.y);
        SDL_GetWindowSize(window_, &windowed_.w, &windowed_.h);
        SDL_Rect bounds{};
        if (SDL_GetDisplayBounds(std::max(0, SDL_GetWindowDisplayIndex(window_)), &bounds) != 0) return;
        SDL_SetWindowBordered(window_, SDL_FALSE);
        SDL_SetWindowPosition(window_, bounds.x, bounds.y);
        SDL_SetWindowSize(window_, bounds.w, bounds.h);
      } else {
        SDL_SetWindowSize(window_, windowed_.w, windowed_.h);
        SDL_SetWindowPosition(window_, windowed_.x, windowed_.y);
        SDL_SetWindowBordered(window_, SDL_TRUE);
      }
      coversDisplay_ = !coversDisplay_;
      return;
    }
    const Uint32 desktop = SDL_WINDOW_FULLSCREEN_DESKTOP;
    const bool full = (SDL_GetWindowFlags(window_) & desktop) == desktop;
    if (SDL_SetWindowFullscreen(window_, full ? 0 : desktop) != 0)
      std::fprintf(stderr, "vorlax: cannot switch full screen: %s\n", SDL_GetError());
  }

  // The last screen waits for a key as the PC's keyboard would give one: a
  // lone Shift, Ctrl, Alt or lock key is none.
  static bool EndsFinalScreen(SDL_Scancode scancode) {
    switch (scancode) {
      case SDL_SCANCODE_LSHIFT: case SDL_SCANCODE_RSHIFT: case SDL_SCANCODE_LCTRL: case SDL_SCANCODE_RCTRL:
      case SDL_SCANCODE_LALT: case SDL_SCANCODE_RALT: case SDL_SCANCODE_LGUI: case SDL_SCANCODE_RGUI:
      case SDL_SCANCODE_MODE: case SDL_SCANCODE_CAPSLOCK: case SDL_SCANCODE_NUMLOCKCLEAR:
      case SDL_SCANCODE_SCROLLLOCK:
        return false;
      default:
        return true;
    }
  }

  void Close() {
    if (closed_) return;
    closed_ = true;
    if (machine_->ProgramRunning()) machine_->RequestBreak();
  }

  bool CtrlHeld() const { return held_[SDL_SCANCODE_LCTRL] || held_[SDL_SCANCODE_RCTRL]; }

  void KeyDown(SDL_Scancode scancode, bool repeat) {
    if (scancode >= SDL_NUM_SCANCODES) return;
    const bool breakKey = scancode == SDL_SCANCODE_PAUSE || scancode == SDL_SCANCODE_SCROLLLOCK;
    if (breakKey && CtrlHeld()) {
      // Ctrl+Pause (or Ctrl+Scroll Lock) is the PC's Ctrl-Break.
      if (!repeat) machine_->keyboard.KeyDown(pc::Key::Break);
      held_[scancode] = true;
      breakHeld_[scancode] = true;
      return;
    }
    const std::optional<pc::Key> key = PcKeyOf(scancode);
    if (!key) return;
    // The two Ctrls (and Alts) share one bit: the first down sets it.
    const bool shared = *key == pc::Key::LeftCtrl || *key == pc::Key::LeftAlt;
    if (shared && !repeat && (*key == pc::Key::LeftCtrl ? CtrlHeld() : AltHeld())) {
      held_[scancode] = true;
      return;
    }
    held_[scancode] = true;
    machine_->keyboard.KeyDown(*key);
  }

  void KeyUp(SDL_Scancode scancode) {
    if (scancode >= SDL_NUM_SCANCODES || !held_[scancode]) return;
    held_[scancode] = false;
    if (breakHeld_[scancode]) {
      breakHeld_[scancode] = false;
      machine_->keyboard.KeyUp(pc::Key::Break);
      return;
    }
    const std::optional<pc::Key> key = PcKeyOf(scancode);
    if (!key) return;
    if (*key == pc::Key::LeftCtrl && CtrlHeld()) return;
    if (*key == pc::Key::LeftAlt && AltHeld()) return;
    machine_->keyboard.KeyUp(*key);
  }

  bool AltHeld() const { return held_[SDL_SCANCODE_LALT] || held_[SDL_SCANCODE_RALT]; }

  // Keys held when the window loses the keyboard would never come up.
  void ReleaseAll() {
    for (int s = 0; s < SDL_NUM_SCANCODES; ++s)
      if (held_[static_cast<std::size_t>(s)]) KeyUp(static_cast<SDL_Scancode>(s));
  }

  SDL_Window* window_;
  SDL_Renderer* renderer_;
  SdlAudio* audio_;
  HostLeds* leds_;  // null: the host's LEDs are left alone
  Session& session_;
  bool timing_;
  pc::Machine* machine_ = nullptr;
  Clock::time_point start_;
  ScreenState screen_;
  Frame display_;  // the picture on show
  SdlPtr<SDL_Texture> texture_;  // display_ at the window's scale
  int textureWidth_ = 0, textureHeight_ = 0;
  SdlPtr<SDL_Texture> stripTexture_;  // the lights panel
  int stripWidth_ = 0, stripHeight_ = 0;
  std::vector<int> columns_;
  int dirtyFirst_ = std::numeric_limits<int>::max(), dirtyLast_ = -1;  // source rows to draw again
  bool persistentTarget_;  // the software renderer: the window keeps its pixels between presents
  double averageQueue_ = double(QueueTarget);
  std::uint8_t lights_ = 0;
  bool lightsChanged_ = true;
  std::array<bool, SDL_NUM_SCANCODES> held_{};
  std::array<bool, SDL_NUM_SCANCODES> breakHeld_{};
  std::array<bool, SDL_NUM_SCANCODES> swallowed_{};  // the window's own keys, down
  bool exposed_ = true;
  bool ownFullScreen_ = false;  // full screen done by the host, not the window manager
  bool coversDisplay_ = false;  // so done, now
  SDL_Rect windowed_{};         // the window before it covered the display
  bool closed_ = false;
  bool keyAfterEnd_ = false;
  bool reportedFirstFrame_ = false;
};

int NoWindow(const char* what) {
  std::fprintf(stderr, "vorlax: cannot open a window (%s); use --headless to run without a display\n", what);
  return 1;
}

}  // namespace

int RunWindow(const Options& options, const std::function<void()>& program) {
  const char* timingVariable = std::getenv("VORLAX_TIMING");
  const bool timing = timingVariable != nullptr && std::strcmp(timingVariable, "1") == 0;

  // The LED keeper is a fork of this process: before SDL starts threads.
  std::unique_ptr<HostLeds> leds;
  if (options.HostLeds) {
    leds = std::make_unique<HostLeds>();
    std::string error;
    if (!leds->Start(error)) {
      std::fprintf(stderr, "vorlax: %s; the host's LEDs are left alone\n", error.c_str());
      leds.reset();
    }
  }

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
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return NoWindow(SDL_GetError());
  struct SdlQuit {
    ~SdlQuit() { SDL_Quit(); }
  } quit;
  // With no display SDL falls back to a window nobody sees; only one asked
  // for by name (SDL_VIDEODRIVER) is taken.
  const char* driver = SDL_GetCurrentVideoDriver();
  const bool invisible =
      driver != nullptr && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0);
  if (invisible && std::getenv("SDL_VIDEODRIVER") == nullptr) return NoWindow("no display found");

  SdlPtr<SDL_Window> window(SDL_CreateWindow("Vorlax BBS", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                             InitialWidth, InitialHeight, SDL_WINDOW_RESIZABLE));
  if (!window) return NoWindow(SDL_GetError());
  SDL_SetWindowMinimumSize(window.get(), MinimumWidth, MinimumHeight);
  SdlPtr<SDL_Renderer> renderer(SDL_CreateRenderer(window.get(), -1, 0));
  if (!renderer) renderer.reset(SDL_CreateRenderer(window.get(), -1, SDL_RENDERER_SOFTWARE));
  if (!renderer) return NoWindow(SDL_GetError());
  SDL_StopTextInput();  // keys only; no input method in the way

  // The sound device decides whether the FM driver is resident, as the
  // user's loading of it would on the PC.
  std::unique_ptr<SdlAudio> audio;
  if (!options.NoSound) {
    audio = std::make_unique<SdlAudio>();
    std::string error;
    bool opened = false;
    {
      // Sound libraries print their own complaints when there is no device;
      // the one line below says it all.
      std::fflush(stderr);
      const int saved = dup(STDERR_FILENO);
      const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
      if (saved >= 0 && null >= 0) dup2(null, STDERR_FILENO);
      opened = audio->Open(error);
      if (saved >= 0 && null >= 0) dup2(saved, STDERR_FILENO);
      if (null >= 0) close(null);
      if (saved >= 0) close(saved);
    }
    if (!opened) {
      std::fprintf(stderr, "vorlax: no sound device (%s); running without the FM driver\n", error.c_str());
      audio.reset();
    }
  }

  Session session(options);
  std::string error;
  if (!session.Open(error)) {
    std::fprintf(stderr, "vorlax: %s\n", error.c_str());
    return 1;
  }
  pc::MachineConfig config;
  config.FmDriverRelease = options.FmDriver;
  // A file that records the music wants the driver even without a device.
  config.FmDriverResident = audio != nullptr || (options.RecordsSound() && !options.NoSound);
  HostDisk disk;
  auto machine = std::make_unique<pc::Machine>(config);
  machine->dos.UseDisk(&disk);
  WindowHost host(window.get(), renderer.get(), audio.get(), leds.get(), session, timing);
  host.Attach(*machine);
  session.Attach(*machine);
  machine->SetHost(&host);
  const int code = machine->Run(program);
  if (audio) audio->Queue(session.TakeAudio(*machine));
  const std::uint64_t last = session.Finish(*machine);
  host.HoldFinalScreen(last);
  machine->SetHost(nullptr);
  return session.OutputFailed() ? 1 : code;
}

}  // namespace host
