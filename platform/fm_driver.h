#pragma once
// The resident FM music driver of the stand-in PC: the calling interface a
// program reaches through its software interrupt, a CMF sequencer running on
// the driver's own timer, and the OPL2 it writes.
//
// Its parts: fm_driver.cpp, the interrupt interface and the timer;
// fm_stream.h, the music block as the driver reads it; fm_voices.h, the
// voices and every register write the music makes.
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "platform/fm_interface.h"
#include "platform/memory.h"
#include "platform/opl2.h"
#include "platform/registers.h"

namespace pc {

// The resident driver's release: the two differ in how note velocity sets
// the carrier's level and in function 15, which only 1.30B has.
enum class FmDriverVersion { V1_22, V1_30B };

class FmDriver {
 public:
  static constexpr std::int64_t Never = std::numeric_limits<std::int64_t>::max();

  // The resident image: its signature (platform/fm_interface.h), the 16
  // channel-enable bytes and the built-in instruments.
  static constexpr std::uint16_t ImageSegment = 0x0900;
  static constexpr std::uint16_t EntryOffset = 0x0180;
  static constexpr std::uint16_t ChannelEnableOffset = 0x0110;
  static constexpr std::uint16_t BuiltInInstrumentsOffset = 0x0200;
  static constexpr std::uint16_t BuiltInInstrumentCount = 16;

  // Faults a test can plant: the driver then answers the function with AX = 1
  // and changes nothing, or, for the last, the song reaches its own end in
  // the moment before function 7 arrives.
  struct Faults {
    bool RefusePlay = false;   // function 6
    bool RefuseStop = false;   // function 7
    bool RefuseReset = false;  // function 8
    bool SongEndsBeforeStop = false;
  };

  // How the driver reaches code of the program's at a far address (the
  // system-exclusive handler of function 11); without one it calls nothing.
  using FarCall = std::function<void(FarPtr entry, RegisterBlock& regs)>;

  // Installing the driver: its image is written into `memory`, and the chip
  // set up and reset. `chipWrites` is told of every write from the first.
  explicit FmDriver(Memory& memory, FmDriverVersion version = FmDriverVersion::V1_22,
                    Opl2WriteObserver chipWrites = {});
  ~FmDriver();
  FmDriver(const FmDriver&) = delete;
  FmDriver& operator=(const FmDriver&) = delete;

  // One call through the driver's interrupt, at the driver's current time:
  // function number in BX, inputs in AX, CX, DX and DI, results in AX (and
  // DX for an address).
  void Call(RegisterBlock& regs);

  // Advances the driver's clock to `ns`: every timer tick due up to and
  // including it runs, and every sample whose moment lies before it is
  // rendered into `sink` (appended), or passes unheard without one, each
  // after the ticks at or before its moment.
  void AdvanceTo(std::int64_t ns, std::vector<std::int16_t>* sink);
  std::int64_t Now() const;
  // When the timer next moves the song (Never while none plays).
  std::int64_t NextTimerTickNs() const;
  std::uint64_t SamplesMade() const;

  // The value the driver last gave the status byte.
  std::uint8_t StatusValue() const;

  // How the last song stopped playing.
  enum class SongEnd {
    None,      // one plays or is paused, or none has been played
    Stopped,   // by function 7 or 8, or the program's end
    Finished,  // at its end of track or FCh, its last pass having waited
    // At its end after a pass over the whole song without a wait: played
    // again it would never pause, so a loop of function 15 ends here, and a
    // player's loop must not start it again either.
    Endless,
    Broken,  // its stream ran past the end of memory
  };
  SongEnd LastSongEnd() const;

  // Every write the driver makes to its chip, as it makes it.
  void ObserveChipWrites(Opl2WriteObserver observer);
  void SetFarCall(FarCall call);

  // Holds nothing of a program's: no song playing, no status byte address,
  // no instrument table or handler in the program's memory.
  bool Idle() const;

  // The program has ended and DOS has taken its memory back: stop the music,
  // silence the chip and forget every address into that memory.
  void Unload();

  Faults faults;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace pc
