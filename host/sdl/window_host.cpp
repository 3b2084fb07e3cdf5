#include "host/sdl/window_host.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "host/live/pacer.h"
#include "host/run/machine_setup.h"
#include "host/run/session.h"
#include "host/run/signals.h"
#include "host/sdl/sdl_input.h"
#include "host/sdl/sdl_video.h"
#include "host/sdl/x11_desktop.h"
#include "host/sound/sdl_audio.h"
#include "platform/machine.h"

namespace host {
namespace {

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

// The window's services wired to the machine: at each retrace the picture,
// the sound, the keys and the lights, at the wall clock's pace.
class WindowHost final : public pc::Host {
 public:
  WindowHost(pc::Machine& machine, Session& session, SdlVideo& video, SdlAudio* audio, HostLeds* leds,
             bool timing)
      : machine_(machine), session_(session), video_(video), leds_(leds), input_(machine.keyboard),
        timing_(timing) {
    if (audio != nullptr) sound_.emplace(*audio);
    pacer_.Start();
  }

  void OnRetrace(std::uint64_t frame) override {
    const bool changed = screen_.Update(machine_, frame);
    session_.AtRetrace(machine_, frame, changed);
    const std::span<const std::int16_t> samples = session_.TakeAudio(machine_);
    // Frame `frame` is on the screen from the moment its retrace starts.
    pacer_.WaitFor(frame);
    if (sound_) pacer_.Shift(sound_->Feed(samples));
    if (changed) video_.Show(session_.Picture());
    PollEvents(false);
    TakeLights();
    Present();
  }

  void OnConsoleOutput(std::string_view text) override { EchoConsole(text); }

  // After the program: the last screen stays, its cursor blinking, until a
  // key, the window's close or a stop signal; the title says so. Skipped
  // when the window was closed already.
  void HoldFinalScreen(std::uint64_t lastFrame, int status) {
    if (closed_ || StopRequested()) return;
    video_.SetTitle("Vorlax BBS - the program ended with status " + std::to_string(status) +
                    "; press a key or close the window to quit");
    video_.Show(session_.Picture());
    Present();
    std::uint64_t frame = lastFrame;
    while (!closed_ && !keyAfterEnd_ && !StopRequested()) {
      // Wait for the next change of the blink phase, or an event; never
      // long, as a stop signal does not end SDL's wait.
      const std::uint64_t next = (frame / 16 + 1) * 16;
      const auto due = pacer_.Due(next);
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - Pacer::Clock::now()).count();
      SDL_Event event;
      if (SDL_WaitEventTimeout(&event, static_cast<int>(std::clamp<long long>(left, 1, 50))) != 0) {
        HandleEvent(event, true);
        PollEvents(true);
      }
      if (Pacer::Clock::now() >= due) {
        frame = next;
        if (machine_.video.Mode() != 0x13) {
          Frame picture;
          CaptureFrame(machine_, frame, picture);
          video_.Show(picture);
        }
      }
      Present();
    }
  }

 private:
  void Present() {
    if (closed_ || !video_.Present() || !timing_ || reportedFirstFrame_) return;
    reportedFirstFrame_ = true;
    std::fprintf(stderr, "first-frame-ms %lld\n", ProcessAgeMs());
  }

  // The three lock lights of the PC's keyboard, as the BIOS flag byte has
  // them at this retrace.
  void TakeLights() {
    const std::uint8_t flags = machine_.memory.Read8({pc::BiosDataSegment, pc::bda::KeyboardFlags}) &
                               (pc::kbflag::NumLock | pc::kbflag::CapsLock | pc::kbflag::ScrollLock);
    if (flags == lights_) return;
    lights_ = flags;
    video_.ShowLights(flags);
    if (leds_ != nullptr) leds_->Show(flags);
  }

  void PollEvents(bool ended) {
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) HandleEvent(event, ended);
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
      case SDL_SYSWMEVENT:
        if (event.syswm.msg != nullptr) NoteWindowEvent(*event.syswm.msg);
        break;
      default:
        break;
    }
  }

  // A closed window is a keyboard break to the program.
  void Close() {
    if (closed_) return;
    closed_ = true;
    if (machine_.ProgramRunning()) machine_.RequestBreak();
  }

  pc::Machine& machine_;
  Session& session_;
  SdlVideo& video_;
  std::optional<SoundQueue> sound_;  // none without a sound device
  HostLeds* leds_;                   // null: the host's LEDs are left alone
  SdlInput input_;
  Pacer pacer_;
  bool timing_;
  ScreenState screen_;
  std::uint8_t lights_ = 0;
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

}  // namespace

int RunWindow(const Options& options, const std::function<void()>& program, VideoMaker makeVideo) {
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
  std::string error;
  if (!video.Open(options.Scale, error)) {
    std::fprintf(stderr, "vorlax: cannot open a window (%s); use --headless to run without a display\n",
                 error.c_str());
    return 1;
  }
  WatchForLostWindow(video.Window());
  SDL_StopTextInput();  // keys only; no input method in the way

  // The sound device decides whether the FM driver is resident, as the
  // user's loading of it would on the PC; a recording wants the music anyway.
  std::unique_ptr<SdlAudio> audio;
  if (!options.NoSound) {
    audio = std::make_unique<SdlAudio>();
    if (!audio->Open(error)) {
      if (options.RecordsSound())
        std::fprintf(stderr, "vorlax: no sound device (%s); the music goes to %s only\n", error.c_str(),
                     Recordings(options).c_str());
      else
        std::fprintf(stderr,
                     "vorlax: no sound device (%s); the show runs as on a PC without a Sound Blaster: no music "
                     "(--wav FILE, --vgm FILE or --video FILE record it anyway)\n",
                     error.c_str());
      audio.reset();
    }
  }

  Session session(options, makeVideo);
  if (!session.Open(error)) {
    std::fprintf(stderr, "vorlax: %s\n", error.c_str());
    return 1;
  }
  // A file that records the music wants the driver even without a device.
  const bool fmDriverResident = !options.NoSound && (audio != nullptr || options.RecordsSound());
  HostDisk disk;
  const std::unique_ptr<pc::Machine> machine = MakeMachine(options, fmDriverResident, disk, session);
  WindowHost host(*machine, session, video, audio.get(), leds.get(), timing);
  machine->SetHost(&host);
  const int code = machine->Run(program);
  if (audio) audio->Queue(session.TakeAudio(*machine));
  const std::uint64_t last = session.Finish(*machine, code);
  host.HoldFinalScreen(last, code);
  displayGone = WindowLost();
  machine->SetHost(nullptr);
  return session.ExitStatus(code);
}

}  // namespace host
