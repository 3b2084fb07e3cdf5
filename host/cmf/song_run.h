#pragma once
// One song on a stand-in PC of its own: the file in memory at 2000:0000,
// the FM driver installed and a player that has started it, run from the
// first sample; and how the song plays out, found by running it unheard.
// Every run of a song is the same from its start: that is what seeking and
// the song's length rest on.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/fm_driver.h"
#include "platform/fm_player.h"
#include "platform/memory.h"
#include "platform/opl2.h"

namespace host {

// How the song player is asked to play a song.
struct PlayChoices {
  pc::FmDriverVersion FmDriver = pc::FmDriverVersion::V1_22;
  std::int16_t Transpose = 0;
  std::uint16_t Loops = 0;  // plays after the first
};

class SongRun {
 public:
  // The driver's first writes, its installation, go to `chipWrites` too.
  SongRun(std::span<const std::uint8_t> file, const PlayChoices& choices, pc::Opl2WriteObserver chipWrites = {});

  // Function 6 took the song.
  bool Started() const { return started_; }
  // Plays on to sample `to` of the run, rendered into `sink` (appended) or
  // unheard without one, and returns where it stopped: at `to`, or at the
  // song's end.
  std::uint64_t PlayTo(std::uint64_t to, std::vector<std::int16_t>* sink);
  std::uint64_t Sample() const { return driver_.SamplesMade(); }
  // The status byte says the song plays (a paused one too).
  bool Playing() const { return player_.Playing(); }
  // The driver's pause and continue (functions 9 and 10): true when taken.
  bool Pause() { return player_.Call(pc::FmFunction::PauseMusic).AX == 0; }
  bool Continue() { return player_.Call(pc::FmFunction::ContinueMusic).AX == 0; }
  // Function 7: the song stops where it is (nothing, when it has ended).
  void Stop() { player_.Call(pc::FmFunction::StopMusic); }
  // The end of the run: the song stopped and the driver reset.
  void Finish() { player_.Finish(); }
  // How the driver saw the song end.
  pc::FmDriver::SongEnd LastEnd() const { return driver_.LastSongEnd(); }

 private:
  std::unique_ptr<pc::Memory> memory_;
  pc::FmDriver driver_;
  pc::FmPlayer player_;
  bool started_ = false;
};

// A chip write at its sample, for a loop point's place among the writes.
struct TimedWrite {
  std::uint64_t Sample;
  std::uint8_t Reg, Value;
  friend bool operator==(const TimedWrite&, const TimedWrite&) = default;
};

// How a song plays out as asked, to `limit` samples at most.
struct SongLength {
  enum class End {
    Ends,   // by itself, after one play or all it was asked for
    Loops,  // by itself, after playing again as asked
    Never,  // not before `limit`
  };
  End How = End::Never;
  std::uint64_t Samples = 0;  // where it ends, or the limit
  pc::FmDriver::SongEnd Ending = pc::FmDriver::SongEnd::None;  // as the driver ended it
  // For Loops, where a log that loops starts and ends among the chip's
  // writes: the first play's end (where the second starts) and the writes a
  // single play makes at that sample, its last; at the end of all plays,
  // how many of the writes there a run asked for one play more also makes
  // (the rest are the driver's stop).
  std::uint64_t FirstPlay = 0;
  std::vector<TimedWrite> FirstEnd;
  std::size_t KeptAtEnd = 0;
};

// Runs the song unheard as `choices` ask: what it costs is the timer's
// ticks up to its end or the limit, a few milliseconds for most songs.
SongLength MeasureSong(std::span<const std::uint8_t> file, const PlayChoices& choices, std::uint64_t limit);

}  // namespace host
