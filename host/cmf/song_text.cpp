/*
 * Turns sample counts and song facts into the text a user reads: one status line, and a block of
 * named fields. Times go through integer division by the sample rate, so they are cut and not
 * rounded. The field block gets its length and end by running the song unheard through
 * MeasureSong, once for a single play and a second time only when repeats were asked for and the
 * first run ended plainly. The caller passes in the horizon that bounds both runs.
 */
#include "host/cmf/song_text.h"

#include <algorithm>
#include <cstdio>

#include "host/cli/options.h"
#include "platform/clock.h"
#include "platform/fm_player.h"
#include "platform/sound.h"

namespace host {
namespace {

// Timer ticks --info may run to find an end: a second or two at most.
constexpr std::uint64_t InfoTicks = 100'000'000;
constexpr std::uint64_t Day = 86400;

// "179.04 s", cut as SongTime cuts.
std::string Seconds(std::uint64_t samples) {
  const std::uint64_t hundredths = samples * 100 / pc::SampleRate;
  char text[32];
  std::snprintf(text, sizeof text, "%llu.%02llu s", static_cast<unsigned long long>(hundredths / 100),
                static_cast<unsigned long long>(hundredths % 100));
  return text;
}

std::string Both(std::uint64_t samples) { return SongTime(samples, 2) + " (" + Seconds(samples) + ")"; }

}  // namespace

std::string SongTime(std::uint64_t samples, int decimals) {
  const std::uint64_t scale = decimals == 1 ? 10 : 100;
  // Cutting to whole parts before splitting means the seconds can't show as 60. For 179.04 seconds
  // at two decimals, parts is 17904: 17904 / 100 / 60 gives 2, 179 % 60 gives 59 and 17904 % 100
  // gives 4, padded to "2:59.04". Minutes run on past 59, as there is no hours field.
  const std::uint64_t parts = samples * scale / pc::SampleRate;
  char text[48];
  std::snprintf(text, sizeof text, "%llu:%02llu.%0*llu", static_cast<unsigned long long>(parts / scale / 60),
                static_cast<unsigned long long>(parts / scale % 60), decimals,
                static_cast<unsigned long long>(parts % scale));
  return text;
}

std::string StatusText(const StatusFacts& f) {
  // A position past the total is shown as the total.
  std::string line = "  " + SongTime(std::min(f.Position, f.Total), 1) + " / " + SongTime(f.Total, 1) + "  ";
  // Writing is tested first, so it hides the playback state.
  if (f.Writing) {
    line += f.Keys ? "writing  (q stops)" : "writing";
  } else if (f.State == Playback::State::Playing) {
    line += f.Keys ? "playing  (space pauses)" : "playing";
  } else if (f.State == Playback::State::Paused) {
    line += f.Keys ? "paused  (space continues)" : "paused";
  } else {
    line += "ended";
  }
  line += "  ";
  if (f.Count > 1) line += "[" + std::to_string(f.Index + 1) + "/" + std::to_string(f.Count) + "] ";
  // Song is null by default and is followed here unchecked, so the caller must set it.
  line += f.Song->ShortName();
  if (!f.Song->Title.empty()) line += "  \"" + f.Song->Title + "\"";
  if (!f.Song->Composer.empty()) line += (f.Song->Title.empty() ? "  by " : " by ") + f.Song->Composer;
  line += "  driver " + std::string(FmDriverName(f.FmDriver));
  return line;
}

std::uint64_t InfoHorizon(const SongFile& song) {
  const std::uint32_t divisor = pc::FmPlayer::ClockDivisor(song.TicksPerSecond);
  // A divisor of 0 counts as 65536, the timer's slowest rate, about 18.2 ticks a second.
  const double ticksPerSecond = double(pc::PitClockHz) / (divisor == 0 ? 65536 : divisor);
  // At 18.2 ticks a second the tick budget would last over five million seconds, so the day caps
  // it; above roughly 1157 ticks a second the budget is the smaller.
  const auto seconds = std::min<std::uint64_t>(Day, static_cast<std::uint64_t>(double(InfoTicks) / ticksPerSecond));
  return std::max<std::uint64_t>(seconds, 1) * pc::SampleRate;
}

std::string InfoText(const SongFile& song, const PlayChoices& choices, std::uint64_t horizon) {
  PlayChoices once = choices;
  once.Loops = 0;
  const SongLength one = MeasureSong(song.Bytes, once, horizon);
  std::string length, end;
  if (one.How == SongLength::End::Never) {
    length = "over " + Both(horizon);
    end = "never (no end in the first " + SongTime(horizon, 2) + ")";
  } else {
    length = Both(one.Samples);
    end = one.Ending == pc::FmDriver::SongEnd::Broken    ? "ends: the driver read on past the end of memory"
          : one.Ending == pc::FmDriver::SongEnd::Endless ? "ends: a pass over it never waits, so it is never played again"
                                                         : "ends";
    // The text "ends" doubles as the test that the driver reported neither Broken nor Endless.
    if (choices.Loops > 0 && end == "ends") {
      const SongLength all = MeasureSong(song.Bytes, choices, horizon);
      if (all.How == SongLength::End::Never)
        end = "loops (" + std::to_string(choices.Loops + 1) + " plays): over " + Both(horizon) + " in all";
      else if (all.How == SongLength::End::Loops)
        end = "loops (" + std::to_string(choices.Loops + 1) + " plays): " + Both(all.Samples) + " in all";
      else
        end = "ends (it does not play again)";
    }
  }
  char format[16];
  // The high byte is the major number, the low byte the minor: 0x0101 gives "CMF 1.1".
  std::snprintf(format, sizeof format, "CMF %u.%u", song.FormatVersion >> 8, song.FormatVersion & 0xFFu);
  const std::pair<const char*, std::string> fields[] = {
      {"file", song.Name},
      {"format", format},
      {"title", song.Title},
      {"composer", song.Composer},
      {"remarks", song.Remarks},
      {"instruments", std::to_string(song.Instruments)},
      {"ticks per quarter", std::to_string(song.TicksPerQuarter)},
      {"ticks per second", std::to_string(song.TicksPerSecond)},
      {"length", length},
      {"end", end},
  };
  std::string text;
  for (const auto& [name, value] : fields) {
    std::string line = std::string(name) + ":";
    // Pads the name to the value column; a name of 20 characters or more would be cut here and
    // lose its colon.
    line.resize(20, ' ');
    text += line + value;
    while (text.ends_with(' ')) text.pop_back();
    text += "\n";
  }
  return text;
}

}  // namespace host
