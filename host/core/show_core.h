#pragma once
// What every host does at a retrace, whatever it shows on, around the PC
// the program runs on: the picture taken when it may have changed (and at
// every frame for outputs that keep each one), the stops asked for from
// outside, the keys the run scripts, the lock lights read, the sound
// collected; and after the program, the screen it left, held with its
// cursor and characters blinking on. A host adds only what it alone does:
// putting the picture on its screen, playing the sound, taking its input.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "host/core/scripted_presses.h"
#include "host/display/capture.h"
#include "platform/host.h"
#include "platform/machine_config.h"
#include "platform/scan_out.h"

namespace pc {
class Disk;
class Keyboard;
class Machine;
}  // namespace pc

namespace host {

// What keeps every frame and the sound: the native hosts' files, the page's
// digests.
class FrameOutputs {
 public:
  virtual ~FrameOutputs() = default;
  // Whether the picture of every frame is wanted now, changed or not.
  virtual bool WantsEveryFrame() const = 0;
  // The start of retrace `frame`, before its scripted keys are struck, with
  // the picture when it was taken (always while WantsEveryFrame), else null.
  // The frame after the program's end comes here too, with the program no
  // longer running.
  virtual void AtRetrace(pc::Machine& machine, std::uint64_t frame, const Frame* picture) = 0;
  // The samples made since the last time.
  virtual void AtSound(std::span<const std::int16_t> samples) = 0;
};

// Stops asked for from outside the PC (a native host's stop signals): the
// first is the PC's keyboard break, so that the program ends through its
// exit chain; a second ends it at once, where it stands, with 255. Either
// may be none.
struct StopRequests {
  bool (*Requested)() = nullptr;
  bool (*AtOnce)() = nullptr;
};

struct ShowSetup {
  pc::MachineConfig Machine{};
  pc::Disk* Disk = nullptr;  // the PC's disk; it must outlive the core
  // In any order: struck by frame, those of one frame in the order given.
  std::vector<ScriptedPress> Presses{};
  FrameOutputs* Outputs = nullptr;
  // The host shows the picture, so it is taken whenever it may have changed.
  bool Shows = false;
  StopRequests Stops{};
};

class ShowCore {
 public:
  // A fresh PC as `setup` asks (a megabyte of memory: on the heap).
  explicit ShowCore(ShowSetup setup);
  ~ShowCore();
  ShowCore(const ShowCore&) = delete;
  ShowCore& operator=(const ShowCore&) = delete;

  // Runs `program` on the PC with `host` told of its retraces and console;
  // its exit code. The PC keeps its last state afterwards.
  int Run(const std::function<void()>& program, pc::Host& host);
  bool ProgramRunning() const;
  // A keyboard break from outside (the window closed), while the program runs.
  void Break();
  std::int64_t Now() const;  // the PC's clock
  pc::Keyboard& Keyboard();
  // What the VGA scans out now.
  pc::ScanOut Screen() const;
  // The PC itself, for what works on it beyond a host's part (the outputs' session).
  pc::Machine& Machine() { return *machine_; }

  // The start of retrace `frame`: the stops asked for, the picture, the
  // outputs, then this frame's scripted keys. Returns whether Picture()
  // changed.
  bool AtRetrace(std::uint64_t frame);
  // The samples made since the last call, given to the outputs too; valid
  // until the next call.
  std::span<const std::int16_t> TakeSound();
  // The lock lights (kbflag bits) when they differ from the last call's; the
  // first call always.
  std::optional<std::uint8_t> LightsChanged();

  // The picture of retrace `frame` taken now, whatever changed.
  void Take(std::uint64_t frame);

  // After the program: one more frame of the screen as it left it, given to
  // the outputs. Returns that frame's number.
  std::uint64_t TakeLast();
  // The held screen: the frame at which it may next look different (its
  // cursor's and blinking characters' phases), and that frame's picture,
  // taken in the text mode (the graphics mode has no blink); true when it
  // was.
  std::uint64_t NextBlink() const { return (held_ / BlinkFrames + 1) * BlinkFrames; }
  bool Blink();

  const Frame& Picture() const { return capture_.Picture(); }

 private:
  std::unique_ptr<pc::Machine> machine_;
  std::vector<ScriptedPress> presses_;  // by frame, stable
  std::size_t nextPress_ = 0;
  FrameOutputs* outputs_;
  bool shows_;
  StopRequests stops_;
  FrameCapture capture_;
  std::vector<std::int16_t> sound_;
  std::optional<std::uint8_t> lights_;
  std::uint64_t held_ = 0;  // the held screen's frame
};

}  // namespace host
