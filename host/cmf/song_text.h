#pragma once
// What the song player says about a song: the status line while it plays
// and --info's lines.
#include <cstddef>
#include <cstdint>
#include <string>

#include "host/cmf/playback.h"
#include "host/cmf/song_file.h"
#include "host/cmf/song_run.h"

namespace host {

// "2:59.04": minutes, seconds and `decimals` (1 or 2) places of a second.
std::string SongTime(std::uint64_t samples, int decimals);

struct StatusFacts {
  const SongFile* Song = nullptr;
  std::size_t Index = 0, Count = 1;  // the song's place among those played
  std::uint64_t Position = 0, Total = 0;
  Playback::State State = Playback::State::Playing;
  bool Writing = false;  // into files, as fast as it goes
  bool Keys = false;     // the terminal takes keys
  pc::FmDriverVersion FmDriver = pc::FmDriverVersion::V1_22;
};
// "  1:23.4 / 2:59.0  playing  (space pauses)  [2/3] SONG.CMF  "Title" by Composer  driver 1.22"
std::string StatusText(const StatusFacts& facts);

// How far --info looks for a song's end: a day of song, or less where the
// song's clock is so fast that the timer's ticks to run would take long.
std::uint64_t InfoHorizon(const SongFile& song);
// --info's lines for the song, one field a line as "name:  value", the
// song run unheard to `horizon` samples (InfoHorizon's) to find its length
// and end.
std::string InfoText(const SongFile& song, const PlayChoices& choices, std::uint64_t horizon);

}  // namespace host
