#pragma once
// The stand-in PC as one object: memory, one virtual clock, and the
// services a DOS program of its era reaches through interrupts and ports.
// The program runs on the caller's thread; whatever happens "between
// instructions" on a real PC (display frames, timer ticks, sound, keys from
// the host) happens here inside the platform operations, as the clock passes
// its moment.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bios.h"
#include "platform/clock.h"
#include "platform/dos.h"
#include "platform/fm_driver.h"
#include "platform/host.h"
#include "platform/keyboard.h"
#include "platform/machine_config.h"
#include "platform/memory.h"
#include "platform/registers.h"
#include "platform/video.h"

namespace pc {

// Thrown only by the machine to end the running program; Machine::Run catches it.
struct ProgramEnd {
  std::uint8_t ExitCode;
};

class Machine {
 public:
  // What the machine's own operations take, on the clock of platform/clock.h.
  static constexpr std::int64_t PortAccessNs = 2'000;     // an ISA bus I/O cycle of the time
  static constexpr std::int64_t InterruptCallNs = 5'000;  // INT, a few instructions and IRET

  explicit Machine(MachineConfig config = {});
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // Starts a program, with this machine as the current one, and returns its
  // exit code once it ends through INT 21h 4Ch (or returns, as through INT 20h).
  // The machine keeps its last state afterwards.
  int Run(const std::function<void()>& program);
  bool ProgramRunning() const { return running_; }

  void SetHost(Host* host) { host_ = host; }

  // The clock.
  std::int64_t Now() const { return now_; }
  void Advance(std::int64_t ns);
  void AdvanceTo(std::int64_t t);
  std::uint64_t FramesShown() const { return frame_; }  // retraces begun so far
  bool InRetrace() const;

  // Interrupts go wherever their vector points. Code is placed at an address
  // (a service's stub in the ROM, a driver's entry, a program's routine) and
  // runs when a vector that holds that address is raised; an address with
  // no code placed returns at once, as an IRET would.
  void PlaceHandler(FarPtr entry, InterruptHandler handler, bool timesItself = false);
  // How a service installs itself: its code at `entry`, vector n pointing there.
  void InstallHandler(std::uint8_t n, FarPtr entry, InterruptHandler handler, bool timesItself = false);
  // INT n from the program: InterruptCallNs pass first, unless the code
  // there times itself.
  void CallInterrupt(std::uint8_t n, RegisterBlock& regs);
  // An interrupt the hardware raises between instructions (the keyboard's
  // 1Bh, a break from outside): no instruction of the program pays for it.
  void RaiseInterrupt(std::uint8_t n);
  FarPtr Vector(std::uint8_t n) const;
  void SetVector(std::uint8_t n, FarPtr target);

  // Ports (the VGA's only; everything else reads FFh).
  std::uint8_t In(std::uint16_t port);
  void Out(std::uint16_t port, std::uint8_t value);

  // DOS ends the running program: handles and memory go back.
  [[noreturn]] void Terminate(std::uint8_t exitCode);
  // A keyboard break from outside (the window closed): INT 23h is raised at
  // the next moment the program can be reached, and the program's handler
  // there decides how it ends.
  void RequestBreak() { breakRequested_ = true; }

  // Sound samples at pc::SampleRate produced since the last call.
  void TakeAudio(std::vector<std::int16_t>& out);
  // Samples produced since power-on.
  std::uint64_t SamplesMade() const { return samples_; }

  // The FM driver, when one is resident.
  FmDriver* Fm() { return fm_.get(); }
  // The driver's resident image: the segment its vector points into.
  static constexpr std::uint16_t FmDriverSegment = FmDriver::ImageSegment;
  static constexpr std::uint16_t FmDriverEntry = FmDriver::EntryOffset;

  Memory memory;
  Bios bios{*this};
  Video video{*this};
  Keyboard keyboard{*this};
  Dos dos{*this};
  void ConsoleOutput(std::string_view text) {
    if (host_ != nullptr) host_->OnConsoleOutput(text);
  }

 private:
  struct PlacedHandler {
    std::uint32_t Linear;
    InterruptHandler Handler;
    bool TimesItself;
  };

  void PowerOn();
  void RunEventsUpTo(std::int64_t t);
  void SoundTo(std::int64_t t);
  const PlacedHandler* HandlerAt(FarPtr entry) const;

  MachineConfig config_;
  std::deque<PlacedHandler> handlers_;  // stays where it is while its code runs
  std::unique_ptr<FmDriver> fm_;
  Host* host_ = nullptr;
  std::int64_t now_ = 0;
  std::uint64_t frame_ = 0;        // last retrace begun
  std::uint64_t biosTicks_ = 0;
  std::uint64_t samples_ = 0;      // samples produced since power-on
  std::vector<std::int16_t> audio_;
  bool running_ = false;
  bool breakRequested_ = false;
  bool inEvents_ = false;
  bool clockHeld_ = false;  // inside a handler the FM driver calls from its timer
  std::uint16_t lastPortRead_ = 0;
  bool lastWasRead_ = false;
};

// The machine the running program is on.
Machine& Current();

}  // namespace pc
