#include "host/window/window_host.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/core/show_core.h"
#include "host/disk/scratch_directory.h"
#include "host/live/pacer.h"
#include "host/session/session.h"
#include "host/setup/machine_setup.h"
#include "host/setup/timing.h"
#include "host/signals/signals.h"
#include "host/sound/sdl_audio.h"
#include "host/window/sdl_input.h"
#include "host/window/sdl_video.h"
#include "host/window/start_up.h"
#include "host/window/x11_desktop.h"

namespace host {
namespace {

// The window's services wired to the machine: at each retrace the picture,
// the sound, the keys and the lights, at the wall clock's pace.
class WindowHost final : public pc::Host {
 public:
  // `afterFirstFrame` starts what the first frame does not wait for.
  WindowHost(ShowCore& core, SdlVideo& video, SdlAudio* audio, HostLeds* leds, const StartUpTiming* timing,
             std::function<void(WindowHost&)> afterFirstFrame)
      : core_(core), video_(video), leds_(leds), input_(core.Keyboard()), timing_(timing),
        afterFirstFrame_(std::move(afterFirstFrame)) {
    if (audio != nullptr) UseSound(*audio);
  }

  // The sound device from now on.
  void UseSound(SdlAudio& audio) { sound_.emplace(audio); }

  void OnRetrace(std::uint64_t frame) override {
    const bool changed = core_.AtRetrace(frame);
    const std::span<const std::int16_t> samples = core_.TakeSound();
    // Frame `frame` is on the screen from the moment its retrace starts. The
    // first is shown as soon as it is drawn, and the pace is kept from then.
    const bool first = !started_;
    if (!first) {
      pacer_.WaitFor(frame);
      Feed(samples);
    }
    if (changed) video_.Show(core_.Picture());
    PollEvents(false);
    TakeLights();
    Present();
    if (first) {
      started_ = true;
      pacer_.StartAt(frame);
      if (afterFirstFrame_) afterFirstFrame_(*this);
      Feed(samples);
    }
  }

  void OnConsoleOutput(std::string_view text) override { EchoConsole(text); }

  // After the program: the last screen stays, its cursor blinking, until a
  // key, the window's close or a stop signal; the title says so. Skipped
  // when the window was closed already.
  void HoldFinalScreen(int status) {
    if (closed_ || StopRequested()) return;
    video_.SetTitle("Vorlax BBS - the program ended with status " + std::to_string(status) +
                    "; press a key or close the window to quit");
    video_.Show(core_.Picture());
    Present();
    while (!closed_ && !keyAfterEnd_ && !StopRequested()) {
      // Wait for the next change of the blink phase, or an event; never
      // long, as a stop signal does not end SDL's wait.
      const auto due = pacer_.Due(core_.NextBlink());
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - Pacer::Clock::now()).count();
      SDL_Event event;
      if (SDL_WaitEventTimeout(&event, static_cast<int>(std::clamp<long long>(left, 1, 50))) != 0) {
        HandleEvent(event, true);
        PollEvents(true);
      }
      // Far behind (a stall) the blinks start again from now rather than flicker to catch up.
      if (pacer_.IsDue(core_.NextBlink()) && core_.Blink()) video_.Show(core_.Picture());
      Present();
    }
  }

 private:
  void Feed(std::span<const std::int16_t> samples) {
    if (sound_) pacer_.Shift(sound_->Feed(samples));
  }

  void Present() {
    if (closed_ || !video_.Present() || timing_ == nullptr || reportedFirstFrame_) return;
    reportedFirstFrame_ = true;
    timing_->FirstFrame();
  }

  // The three lock lights of the PC's keyboard, as the BIOS flag byte has
  // them at this retrace.
  void TakeLights() {
    const std::optional<std::uint8_t> lights = core_.LightsChanged();
    if (!lights) return;
    video_.ShowLights(*lights);
    if (leds_ != nullptr) leds_->Show(*lights);
  }

  void PollEvents(bool ended) {
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) HandleEvent(event, ended);
    ShowPointer();
    if (WindowLost() && !closed_) {
      std::fputs("vorlax: the window is gone (destroyed, or its display connection closed); "
                 "the program ends as on a close\n",
                 stderr);
      Close();
    }
  }

  void HandleEvent(const SDL_Event& event, bool ended) {
    switch (event.type) {
      case SDL_QUIT:
        Close();
        break;
      case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_CLOSE) Close();
        if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST) input_.FocusLost(ended);
        if (event.window.event == SDL_WINDOWEVENT_EXPOSED || event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
          video_.Expose();
        break;
      case SDL_KEYDOWN:
      case SDL_KEYUP:
        switch (input_.OnKey(event.key, ended)) {
          case WindowKey::FullScreen: video_.ToggleFullScreen(); break;
          case WindowKey::EndsHold: keyAfterEnd_ = true; break;
          case WindowKey::None: break;
        }
        break;
      case SDL_MOUSEMOTION:
        pointer_.Moved(PointerTimer::Clock::now());
        break;
      case SDL_SYSWMEVENT:
        if (event.syswm.msg != nullptr) NoteWindowEvent(*event.syswm.msg);
        break;
      default:
        break;
    }
  }

  // Told to SDL only when it changes: each time is a request to the display.
  void ShowPointer() {
    const bool shown = pointer_.Shown(video_.FullScreen(), PointerTimer::Clock::now());
    if (shown == pointerShown_) return;
    pointerShown_ = shown;
    SDL_ShowCursor(shown ? SDL_ENABLE : SDL_DISABLE);
  }

  // A closed window is a keyboard break to the program.
  void Close() {
    if (closed_) return;
    closed_ = true;
    core_.Break();
  }

  ShowCore& core_;
  SdlVideo& video_;
  std::optional<SoundQueue> sound_;  // none without a sound device
  HostLeds* leds_;                   // null: the host's LEDs are left alone
  SdlInput input_;
  PointerTimer pointer_;
  bool pointerShown_ = true;
  Pacer pacer_;
  const StartUpTiming* timing_;  // null: not told
  std::function<void(WindowHost&)> afterFirstFrame_;
  bool started_ = false;  // the first frame is shown
  bool closed_ = false;
  bool keyAfterEnd_ = false;
  bool reportedFirstFrame_ = false;
};

// "a.wav", "a.wav and b.vgm", "a.wav, b.vgm and c.mp4".
std::string Recordings(const Options& options) {
  std::vector<std::string> files;
  for (const std::string* path : {&options.WavPath, &options.VgmPath, &options.VideoPath})
    if (!path->empty()) files.push_back(*path);
  std::string list;
  for (std::size_t i = 0; i < files.size(); ++i)
    list += (i == 0 ? "" : i + 1 == files.size() ? " and " : ", ") + files[i];
  return list;
}

// The sound device; one that does not open is told in one line (the show
// then runs as on a PC without a Sound Blaster, unless a file records the
// music) and kept all the same, as SDL's sound ends with a wait for its
// device watcher (up to 100 ms), which belongs to the process's end.
std::unique_ptr<SdlAudio> OpenSoundDevice(const Options& options) {
  auto audio = std::make_unique<SdlAudio>();
  std::string error;
  if (audio->Open(error)) return audio;
  if (options.RecordsSound())
    std::fprintf(stderr, "vorlax: no sound device (%s); the music goes to %s only\n", error.c_str(),
                 Recordings(options).c_str());
  else
    std::fprintf(stderr,
                 "vorlax: no sound device (%s); the show runs as on a PC without a Sound Blaster: no music "
                 "(--wav FILE, --vgm FILE or --video FILE record it anyway)\n",
                 error.c_str());
  return audio;
}

}  // namespace

int RunWindow(const Options& options, const std::function<void()>& program, VideoMaker makeVideo) {
  std::optional<StartUpTiming> timing;
  if (TimingAsked()) timing.emplace();

  // The LED keeper is a fork of this process: before SDL starts threads. Its
  // word that it reaches the keyboard is waited for after the first frame.
  std::unique_ptr<HostLeds> leds;
  std::string error;
  if (options.HostLeds) {
    leds = std::make_unique<HostLeds>();
    if (!leds->Start(error)) {
      std::fprintf(stderr, "vorlax: %s; the host's LEDs are left alone\n", error.c_str());
      leds.reset();
    }
  }

  // SDL goes after everything below, unless the display went first: then
  // its teardown would wait for the display's answer forever.
  bool displayGone = false;
  struct SdlQuit {
    const bool& Skip;
    ~SdlQuit() {
      if (!Skip) SDL_Quit();
    }
  } quit{displayGone};
  SdlVideo video;
  if (!video.Open(options.Scale, options.FullScreen, error)) {
    std::fprintf(stderr, "vorlax: cannot open a window (%s); use --headless to run without a display\n",
                 error.c_str());
    return 1;
  }
  WatchForLostWindow(video.Window());
  SDL_StopTextInput();  // keys only; no input method in the way
  if (timing) timing->VideoUp();

  // The sound device decides whether the FM driver is resident, as the
  // user's loading of it would on the PC, and the driver is there from
  // power-on: then the device opens before the machine. Where it decides
  // nothing (no sound, or a file that records the music, which wants the
  // driver anyway) it opens after the first frame.
  const bool deviceDecides = !options.NoSound && !options.RecordsSound();
  std::unique_ptr<SdlAudio> audio;
  if (deviceDecides) audio = OpenSoundDevice(options);
  const auto playing = [&] { return audio != nullptr && audio->IsOpen() ? audio.get() : nullptr; };

  Session session(options, makeVideo);
  if (!session.Open(error)) {
    std::fprintf(stderr, "vorlax: %s\n", error.c_str());
    return 1;
  }
  const bool fmDriverResident = !options.NoSound && (playing() != nullptr || options.RecordsSound());
  HostDisk disk;
  ShowCore core(NativeShowSetup(options, fmDriverResident, disk, session, true));
  if (timing) timing->MachineUp();
  WindowHost host(core, video, playing(), leds.get(), timing ? &*timing : nullptr, [&](WindowHost& shown) {
    if (leds && !leds->Ready(error))
      std::fprintf(stderr, "vorlax: %s; the host's LEDs are left alone\n", error.c_str());
    if (!deviceDecides && !options.NoSound) audio = OpenSoundDevice(options);
    if (!deviceDecides && playing() != nullptr) shown.UseSound(*playing());
  });
  const int code = core.Run(program, host);
  std::fputs(UnwritableDirectoryLine(code).c_str(), stderr);
  if (audio) audio->Queue(core.TakeSound());
  session.Finish(core, code);
  host.HoldFinalScreen(code);
  displayGone = WindowLost();
  return session.ExitStatus(code);
}

}  // namespace host
