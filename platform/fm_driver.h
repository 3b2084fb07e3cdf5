#pragma once
// The resident FM music driver of the stand-in PC: the calling interface a
// program reaches through its software interrupt, a CMF sequencer running on
// the driver's own timer, and the OPL2 it writes.
#include <cstdint>
#include <limits>
#include <memory>

#include "platform/memory.h"
#include "platform/opl2.h"
#include "platform/registers.h"

namespace pc {

// The resident driver's release: the two differ in how note velocity sets
// the carrier's level. Function 0 answers it as major.minor in AH.AL.
enum class FmDriverVersion { V1_22, V1_30B };

class FmDriver {
 public:
  static constexpr std::uint32_t SampleRate = 44100;       // output samples per second, mono
  static constexpr std::uint32_t PitClockHz = 1193182;     // the timer chip's input clock
  static constexpr std::int64_t Never = std::numeric_limits<std::int64_t>::max();

  // Faults a test can plant: the driver then answers the function with AX = 1.
  struct Faults {
    bool RefusePlay = false;   // function 6
    bool RefuseStop = false;   // function 7
    bool RefuseReset = false;  // function 8
  };

  explicit FmDriver(Memory& memory, FmDriverVersion version = FmDriverVersion::V1_22);
  ~FmDriver();
  FmDriver(const FmDriver&) = delete;
  FmDriver& operator=(const FmDriver&) = delete;

  // One call through the driver's interrupt: function number in BX, inputs in
  // AX, CX and DX, result in AX. nowNs is the machine's clock at the call.
  void Call(RegisterBlock& regs, std::int64_t nowNs);

  // The driver's timer interrupt: when it next fires (Never while it has
  // nothing to do), and one firing. The machine merges these with NextSample
  // in time order.
  std::int64_t NextTimerTickNs() const;
  void TimerTick();

  // The chip's next output sample at SampleRate, or its time passed unheard
  // (for a log of the chip's writes alone).
  std::int16_t NextSample();
  void SkipSample();

  // The value the driver last gave the status byte (0 before any song).
  std::uint8_t StatusValue() const;

  // Every write the driver makes to its chip, as it makes it.
  void ObserveChipWrites(Opl2WriteObserver observer);

  // Holds nothing of a program's: no song playing, no status byte address,
  // no instrument table.
  bool Idle() const;

  // The program has ended and DOS has taken its memory back: stop the music,
  // silence the chip and forget the status byte's address.
  void Unload();

  Faults faults;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace pc
