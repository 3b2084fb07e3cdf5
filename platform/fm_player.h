#pragma once
// How a song player drives the FM driver: the calls it makes around a CMF
// song that lies in memory, and the one way to let the song play on in
// time. The song player (vorlax-cmf), the benchmark, the fuzz targets and
// the tests all go through here; the advert has its own music player.
#include <cstdint>
#include <vector>

#include "platform/cmf.h"
#include "platform/fm_driver.h"
#include "platform/memory.h"
#include "platform/registers.h"

namespace pc {

class FmPlayer {
 public:
  // Where a player keeps the status byte whose address it hands over.
  static constexpr FarPtr DefaultStatusByte{ProgramDataSegment, 0x0000};

  FmPlayer(FmDriver& driver, Memory& memory, FarPtr statusByte = DefaultStatusByte);

  // One call through the driver's interrupt at the driver's time: the
  // registers as the driver left them.
  RegisterBlock Call(FmFunction function, std::uint16_t ax = 0, std::uint16_t cx = 0, std::uint16_t dx = 0,
                     std::uint16_t di = 0);

  // The clock rate function 4 takes for a song's ticks per second: the
  // timer's clock over the rate; no rate, or one too slow for 16 bits,
  // gets the slowest the timer has (0, counting 65536).
  static std::uint16_t ClockDivisor(std::uint16_t ticksPerSecond);

  // The CMF file at `song` (its header at the address) from the start:
  // reset, status byte address, instruments, clock rate, transpose, play.
  // `replays` more times the song is played after its end: by function 15
  // on 1.30B, by playing it again as it ends on 1.22 (see PlayTo); in both,
  // a song the driver ends as broken or endless is not played again.
  // Returns function 6's answer (0: playing). Function 8's refusal is its
  // own answer, and nothing follows it.
  std::uint16_t Start(FarPtr song, std::int16_t transpose = 0, std::uint16_t replays = 0);

  // Lets the song play on to `ns` (FmDriver::AdvanceTo) and returns where
  // it stopped: at `ns`, or at the timer tick that ended the song for good.
  std::int64_t PlayTo(std::int64_t ns, std::vector<std::int16_t>* sink);

  // The status byte says a song plays.
  bool Playing() const;
  std::uint8_t Status() const;

  // The end of a player's run: a song still playing is stopped, then the
  // driver is reset.
  void Finish();

  FarPtr StatusByte() const { return statusByte_; }

 private:
  FmDriver& driver_;
  Memory& memory_;
  const FarPtr statusByte_;
  FarPtr song_{};
  std::uint16_t replays_ = 0;  // still to play by function 6 (1.22)
};

}  // namespace pc
