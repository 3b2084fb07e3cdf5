/*
 * Plays a song in a PC memory and FM driver of its own, and measures a song by playing it unheard.
 * MeasureSong compares up to three such runs, with the loops asked for, with none and with one
 * more, to find the length, the first play's end and which writes at the last end belong to the
 * music. Each run starts afresh, so they share no state.
 */
#include "host/cmf/song_run.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/sound.h"

namespace host {
namespace {
constexpr std::uint16_t SongSegment = 0x2000;
}  // namespace

SongRun::SongRun(std::span<const std::uint8_t> file, const PlayChoices& choices, pc::Opl2WriteObserver chipWrites)
    : memory_(std::make_unique<pc::Memory>()),
      driver_(*memory_, choices.FmDriver, std::move(chipWrites)),
      player_(driver_, *memory_) {
  const std::uint32_t base = pc::Linear({SongSegment, 0});
  // Cut to what memory has left above the segment; the driver reads the song from this copy, not
  // from the caller's bytes.
  std::memcpy(memory_->At(base), file.data(), std::min<std::size_t>(file.size(), pc::Memory::Size - base));
  started_ = player_.Start({SongSegment, 0}, choices.Transpose, choices.Loops) == 0;
}

std::uint64_t SongRun::PlayTo(std::uint64_t to, std::vector<std::int16_t>* sink) {
  return pc::SamplesBefore(player_.PlayTo(pc::SampleTimeNs(to), sink));
}

namespace {

// Runs the song unheard to `limit` and keeps the chip writes of the last
// sample that had any; where the run stopped.
std::uint64_t RunKeepingLast(std::span<const std::uint8_t> file, const PlayChoices& choices, std::uint64_t limit,
                             std::vector<TimedWrite>& last, bool& ended,
                             pc::FmDriver::SongEnd* ending = nullptr) {
  last.clear();
  SongRun run(file, choices, [&](std::uint64_t sample, std::uint8_t reg, std::uint8_t value) {
    // Writes at 100, 100 and 250 leave just the one at 250: a later sample's first write drops the
    // earlier ones.
    if (!last.empty() && last.back().Sample != sample) last.clear();
    last.push_back({sample, reg, value});
  });
  const std::uint64_t reached = run.Started() ? run.PlayTo(limit, nullptr) : 0;
  // A song the driver refused counts as ended, at sample 0.
  ended = !run.Started() || !run.Playing();
  if (ending != nullptr) *ending = run.LastEnd();
  return reached;
}

}  // namespace

SongLength MeasureSong(std::span<const std::uint8_t> file, const PlayChoices& choices, std::uint64_t limit) {
  SongLength length;
  std::vector<TimedWrite> atEnd;
  bool ended = false;
  length.Samples = RunKeepingLast(file, choices, limit, atEnd, ended, &length.Ending);
  if (!ended) return length;
  length.How = SongLength::End::Ends;
  if (choices.Loops == 0) return length;
  PlayChoices once = choices;
  once.Loops = 0;
  const std::uint64_t first = RunKeepingLast(file, once, length.Samples, length.FirstEnd, ended);
  // Without a single play that ends before the whole does, there is no stretch to loop, and the
  // song stays one that ends.
  if (first >= length.Samples || !ended) return length;
  length.How = SongLength::End::Loops;
  length.FirstPlay = first;
  if (!length.FirstEnd.empty() && length.FirstEnd.back().Sample != first) length.FirstEnd.clear();
  // One play more: at the end of the last play asked for it starts the next.
  PlayChoices more = choices;
  more.Loops = static_cast<std::uint16_t>(choices.Loops + 1);
  std::vector<TimedWrite> onward;
  // One sample past the end, so that the writes made at length.Samples itself are taken in.
  RunKeepingLast(file, more, length.Samples + 1, onward, ended);
  std::erase_if(onward, [&](const TimedWrite& w) { return w.Sample != length.Samples; });
  if (!atEnd.empty() && atEnd.back().Sample != length.Samples) atEnd.clear();
  // Counts the writes both runs begin with at that sample. If one makes A, B, C and the other A,
  // B, D, two are kept: from there on, stopping and playing again differ.
  while (length.KeptAtEnd < atEnd.size() && length.KeptAtEnd < onward.size() &&
         atEnd[length.KeptAtEnd] == onward[length.KeptAtEnd])
    ++length.KeptAtEnd;
  return length;
}

}  // namespace host
