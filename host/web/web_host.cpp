// The show in a web page: the same machine, advert and FM driver as the
// native hosts, with the page at its edge. The program is ordinary blocking
// code, so it runs under Asyncify: at a retrace whose frame is not yet due
// by the page's clock the host shows the latest frame and suspends the whole
// program until the next animation frame. Each animation frame thus runs the
// machine up to the wall time; the picture is the latest emulated frame.
// Where the browser lets the canvas draw apart from the document, the wait
// is a timer to the retrace's moment instead: the page then runs no pass
// over its document each display frame, which costs more than the drawing.
// Unpaced, the program still gives the browser its turn every few
// milliseconds, so that the page answers.
#include <emscripten.h>
#include <emscripten/html5.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/scripted_presses.h"
#include "host/core/show_core.h"
#include "host/display/frame.h"
#include "host/display/lights_panel.h"
#include "host/display/scaled_picture.h"
#include "host/display/scaler.h"
#include "host/display/screen_layout.h"
#include "host/display/text_screen.h"

#include "host/live/pacer.h"
#include "host/live/sound_queue.h"
#include "host/web/memory_disk.h"
#include "host/web/web_keys.h"
#include "sequence/advert.h"

// The page's side, in page.js.
// Back in `ms` milliseconds where the picture's canvas draws apart from the
// document, or sooner when the page has news (a click, a resize); else at
// the next animation frame.
EM_ASYNC_JS(void, WaitForMoment, (double ms), { await VorlaxPage.nextMoment(ms); });
// Back in `ms` milliseconds, or sooner when the page has news; at the next
// animation frame while the page is hidden.
EM_ASYNC_JS(void, WaitForNews, (double ms), { await VorlaxPage.nextNews(ms); });
// Back after the browser has done what it had waiting: events, timers, drawing.
EM_ASYNC_JS(void, YieldToBrowser, (), { await VorlaxPage.yieldToBrowser(); });
// -1 until the user's first gesture (or the run-again button) has started the page; then 1 when sound plays.
EM_JS(int, StartAnswer, (), { return VorlaxPage.startAnswer(); });
// A field of the page's address: its length in UTF-8 bytes, then its text.
EM_JS(int, QueryLength, (const char* name), {
  return lengthBytesUTF8(new URLSearchParams(location.search).get(UTF8ToString(name)) || "");
});
EM_JS(void, QueryText, (const char* name, char* out, int size), {
  stringToUTF8(new URLSearchParams(location.search).get(UTF8ToString(name)) || "", out, size);
});
// An entry of ?press= not taken, and why.
EM_JS(void, PressRefused, (const char* why), { VorlaxPage.pressRefused(UTF8ToString(why)); });
// The room the picture may take, in device pixels.
EM_JS(void, PictureRoom, (int* width, int* height), {
  const [w, h] = VorlaxPage.pictureRoom();
  HEAP32[width >> 2] = w;
  HEAP32[height >> 2] = h;
});
EM_JS(void, SetPictureSize, (int width, int height), { VorlaxPage.setPictureSize(width, height); });
EM_JS(void, ShowRows, (const std::uint8_t* rgba, int width, int height, int top, int rows),
      { VorlaxPage.showRows(HEAPU8, rgba, width, height, top, rows); });
EM_JS(void, ShowStrip, (const std::uint8_t* rgba, int width, int height, int flags),
      { VorlaxPage.showStrip(HEAPU8, rgba, width, height, flags); });
// The text of the PC's text screen, empty in the graphics mode.
EM_JS(void, ShowScreenText, (const char* text), { VorlaxPage.showScreenText(UTF8ToString(text)); });
// The scroller's message, as the advert has it compiled in: the picture's description while it runs.
EM_JS(void, SetScrollMessage, (const char* text), { VorlaxPage.setScrollMessage(UTF8ToString(text)); });
// Whether the show waits for a key: the graphics mode, nothing typed yet.
EM_JS(void, KeyAwaited, (int awaited), { VorlaxPage.keyAwaited(awaited !== 0); });
// The next key event into `code`: 0 none, 1 down, 2 down again (held), 3 up, 4 every key let go.
EM_JS(int, NextKeyEvent, (char* code, int size), { return VorlaxPage.nextKeyEvent(code, size); });
EM_JS(void, QueueSound, (const std::int16_t* samples, int count), { VorlaxPage.queueSound(HEAP16, samples, count); });
EM_JS(double, QueuedSamples, (), { return VorlaxPage.queuedSamples(); });
EM_JS(void, FrameTaken, (double frame, const std::uint8_t* rgb, int bytes),
      { VorlaxPage.frameTaken(frame, HEAPU8, rgb, bytes); });
// Back when fewer than `most` digests are still being taken.
EM_ASYNC_JS(void, WaitForDigests, (int most), { await VorlaxPage.digestsBelow(most); });
EM_JS(void, ProgramEnded, (int code), { VorlaxPage.programEnded(code); });
EM_JS(int, RunAgainAsked, (), { return VorlaxPage.runAgainAsked(); });

namespace host {
namespace {

// Web Audio, through the page's audio thread.
class WebSound final : public SoundOutput {
 public:
  void Queue(std::span<const std::int16_t> samples) override {
    if (!samples.empty()) QueueSound(samples.data(), int(samples.size()));
  }
  std::size_t QueuedSamples() const override { return static_cast<std::size_t>(std::max(0.0, ::QueuedSamples())); }
};

// XRGB as the canvas's bytes: red, green, blue, opaque.
void ToCanvasBytes(std::uint32_t* pixels, std::size_t count) {
  for (std::uint32_t* p = pixels; p != pixels + count; ++p)
    *p = 0xFF000000u | (*p & 0xFF00u) | ((*p >> 16) & 0xFFu) | ((*p & 0xFFu) << 16);
}

std::string Query(const char* name) {
  std::string text(std::size_t(QueryLength(name)) + 1, '\0');
  QueryText(name, text.data(), int(text.size()));
  text.pop_back();
  return text;
}

// ?press=FRAME[:KEY],...: keys struck by frame number, under --press's rules;
// an entry those refuse is left out, and the page says which and why.
std::vector<ScriptedPress> ScriptedPresses() {
  std::vector<std::string> refused;
  std::vector<ScriptedPress> presses = ParsePressList(Query("press"), "press", refused);
  for (const std::string& why : refused) {
    std::fprintf(stderr, "vorlax: %s\n", why.c_str());
    PressRefused(why.c_str());
  }
  return presses;
}

// The page's host: the per-retrace core, and what only the page does (its
// clock, its canvas, its keys, the screen's text, Web Audio, the digests).
class WebHost final : public pc::Host, FrameOutputs {
 public:
  // A fresh PC, its disk `disk` (none: a PC only shown, not run), the FM
  // driver resident when `sound`.
  WebHost(pc::Disk* disk, bool sound, bool digests, bool paced, const std::vector<ScriptedPress>& presses)
      : core_({.Machine = {.FmDriverResident = sound}, .Disk = disk, .Presses = presses, .Outputs = this, .Shows = true}),
        digests_(digests),
        paced_(paced) {
    if (sound && paced) sound_.emplace(output_);
  }

  // Runs the program, the page's clock from now; its exit code.
  int Run(const std::function<void()>& program) {
    pacer_.Start();
    const auto began = Pacer::Clock::now();
    const int code = core_.Run(program, *this);
    if (!paced_)
      std::printf("show-seconds %.3f wall-seconds %.3f\n", double(core_.Now()) / 1e9,
                  std::chrono::duration<double>(Pacer::Clock::now() - began).count());
    return code;
  }

  void OnRetrace(std::uint64_t frame) override {
    WaitUntilDue(frame);
    if (core_.AtRetrace(frame)) shown_.Take(core_.Picture());
    TakeKeys();
    TakeLights();
    TakeScreenText();
    TakeSound();
  }

  void OnConsoleOutput(std::string_view text) override {
    for (const char c : text)
      if (c != '\r') std::putchar(c);
    std::fflush(stdout);
  }

  // After the program: the screen as it left it, one frame on, as the native hosts take it.
  void Finish() {
    core_.TakeLast();
    shown_.Take(core_.Picture());
    TakeLights();
    TakeScreenText();
    TakeSound();
    Present();
  }

  // The last screen stays, its cursor blinking, until the page asks for another run.
  void HoldFinalScreen() {
    while (RunAgainAsked() == 0) {
      WaitForNews(MillisecondsUntil(pacer_.Due(core_.NextBlink())));
      // Far behind (a hidden tab) the blinks start again from now rather than flicker to catch up.
      if (pacer_.IsDue(core_.NextBlink()) && core_.Blink()) shown_.Take(core_.Picture());
      Present();
    }
  }

  // The screen of a machine not yet started, under the page's start prompt,
  // until the page starts; returns whether sound plays.
  bool WaitForStart() {
    core_.Take(0);
    shown_.Take(core_.Picture());
    TakeLights();
    TakeScreenText();
    int answer;
    while ((answer = StartAnswer()) < 0) {
      Present();
      WaitForNews(1000);
    }
    return answer != 0;
  }

 private:
  void WaitUntilDue(std::uint64_t frame) {
    if (!paced_) {
      if (Pacer::Clock::now() - lastYield_ >= YieldEvery) GiveTheBrowserItsTurn();
      return;
    }
    while (!pacer_.IsDue(frame)) {
      Present();
      WaitForMoment(MillisecondsUntil(pacer_.Due(frame)));
    }
  }

  static double MillisecondsUntil(Pacer::Clock::time_point when) {
    return std::chrono::duration<double, std::milli>(when - Pacer::Clock::now()).count();
  }

  // Unpaced, the browser's events, timers and drawing would otherwise wait
  // for the end of the show; the canvas shows how far it is, now and then.
  static constexpr std::chrono::milliseconds YieldEvery{8}, ShowEvery{40};
  void GiveTheBrowserItsTurn() {
    if (Pacer::Clock::now() - lastShown_ >= ShowEvery) {
      Present();
      lastShown_ = Pacer::Clock::now();
    }
    YieldToBrowser();
    lastYield_ = Pacer::Clock::now();
  }

  // For ?digest=1 every frame's pixels, as RGB, for a comparison with the
  // native recording.
  bool WantsEveryFrame() const override { return digests_; }
  void AtRetrace(pc::Machine&, std::uint64_t frame, const Frame* picture) override {
    if (!digests_ || picture == nullptr) return;
    // The page digests frames one by one off the program's thread: faster
    // than it can, the copies waiting for it would fill the memory. (A wait
    // for the digests themselves, not turns given to the browser until they
    // are done: WebKit finishes none while the page keeps giving turns.)
    WaitForDigests(MaxPendingDigests);
    const Frame& f = *picture;
    if (f.Format == Frame::Kind::Indexed) {
      rgb_.resize(f.Pixels.size() * 3);
      for (std::size_t i = 0; i < f.Pixels.size(); ++i) {
        const Rgb& c = f.Palette[f.Pixels[i]];
        rgb_[i * 3] = c.Red;
        rgb_[i * 3 + 1] = c.Green;
        rgb_[i * 3 + 2] = c.Blue;
      }
      FrameTaken(double(frame), rgb_.data(), int(rgb_.size()));
    } else {
      FrameTaken(double(frame), f.Pixels.data(), int(f.Pixels.size()));
    }
  }
  void AtSound(std::span<const std::int16_t>) override {}

  void TakeKeys() {
    std::array<char, 32> code{};
    for (int kind; (kind = NextKeyEvent(code.data(), int(code.size()))) != 0;) {
      if (kind == 1 || kind == 2) keys_.Down(core_.Keyboard(), code.data(), kind == 2);
      if (kind == 3) keys_.Up(core_.Keyboard(), code.data());
      if (kind == 4) keys_.ReleaseAll(core_.Keyboard());
    }
  }

  void TakeLights() {
    const std::optional<std::uint8_t> lights = core_.LightsChanged();
    if (!lights) return;
    lights_ = *lights;
    DrawStrip();
  }

  // The lights strip beneath the picture, a twentieth of its height, as the
  // window paints it; its labels only where they come out as large as on a
  // desktop screen, else the lights alone (the page names them in words).
  void DrawStrip() {
    const int width = shown_.Width(), height = StripHeightFor(shown_.Height());
    if (width <= 0 || height <= 0 || lights_ < 0) return;
    const int readable = int(8 * emscripten_get_device_pixel_ratio() + 0.5);
    strip_.assign(std::size_t(width) * std::size_t(height), 0);
    DrawLightsPanel(strip_.data(), width, width, height, static_cast<std::uint8_t>(lights_),
                    LightsLabelsFit(width, height, readable));
    ToCanvasBytes(strip_.data(), strip_.size());
    ShowStrip(reinterpret_cast<const std::uint8_t*>(strip_.data()), width, height, lights_);
  }

  // What the picture says in words: in text mode the screen's characters;
  // in the graphics mode, whether the show waits for a key.
  void TakeScreenText() {
    const pc::ScanOut screen = core_.Screen();
    const bool awaited = screen.Graphics() && core_.Keyboard().BufferEmpty();
    if (awaited != keyAwaited_) KeyAwaited(awaited);
    keyAwaited_ = awaited;
    std::string text = screen.Graphics() ? std::string() : TextScreenText(screen.Memory.data());
    if (text == text_) return;
    text_ = std::move(text);
    ShowScreenText(text_.c_str());
  }

  void TakeSound() {
    const std::span<const std::int16_t> samples = core_.TakeSound();
    if (sound_) pacer_.Shift(sound_->Feed(samples));
  }

  // The latest frame on the canvas: only the rows the frames taken since
  // the last one shown changed are drawn and copied (the scroller's band,
  // mostly).
  void Present() {
    const Frame& latest = shown_.Picture();
    if (latest.Pixels.empty()) return;
    int roomWidth = 0, roomHeight = 0;
    PictureRoom(&roomWidth, &roomHeight);
    const auto [width, height] = FitPicture(ScaleMode::Sharp, latest.Width, latest.Height, roomWidth, roomHeight);
    if (width <= 0 || height <= 0) return;
    if (width != shown_.Width() || height != shown_.Height()) {
      shown_.Fit(ScaleMode::Sharp, width, height);
      rgba_.assign(std::size_t(width) * std::size_t(height), 0);
      SetPictureSize(width, height);
      DrawStrip();
    }
    for (const TargetRows& drawn : shown_.Draw(rgba_.data(), width)) {
      std::uint32_t* rows = rgba_.data() + std::size_t(drawn.Top) * std::size_t(width);
      ToCanvasBytes(rows, std::size_t(drawn.End - drawn.Top) * std::size_t(width));
      ShowRows(reinterpret_cast<const std::uint8_t*>(rgba_.data()), width, height, drawn.Top, drawn.End - drawn.Top);
    }
  }

  ShowCore core_;
  WebSound output_;
  std::optional<SoundQueue> sound_;  // none without sound
  bool digests_;
  bool paced_;  // false: as fast as it goes, for a measure of the machine's speed
  Pacer pacer_;
  Pacer::Clock::time_point lastYield_ = Pacer::Clock::now(), lastShown_ = lastYield_;
  static constexpr int MaxPendingDigests = 16;
  ScaledPicture shown_;  // the frame on the canvas
  std::vector<std::uint32_t> rgba_;
  std::vector<std::uint8_t> rgb_;
  std::vector<std::uint32_t> strip_;
  WebKeys keys_;
  int lights_ = -1;
  bool keyAwaited_ = false;
  std::string text_;  // the screen's text as the page has it
};

}  // namespace
}  // namespace host

int main() {
  SetScrollMessage(host::Cp437Text(AdvertMessage()).c_str());
  const std::vector<host::ScriptedPress> presses = host::ScriptedPresses();
  const bool digests = host::Query("digest") == "1";
  const bool paced = host::Query("pace") != "none";
  for (;;) {
    // A fresh PC each run, its disk in memory; the FM driver is resident
    // when the page can play sound, as a loaded driver would be.
    host::MemoryDisk disk;
    const bool sound = host::WebHost(nullptr, false, false, true, presses).WaitForStart();
    host::WebHost host(&disk, sound, digests, paced, presses);
    const int code = host.Run(AdvertMain);
    host.Finish();
    ProgramEnded(code);
    host.HoldFinalScreen();

  }

}
