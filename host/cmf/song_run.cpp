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
      driver_(*memory_, choices.Driver, std::move(chipWrites)),
      player_(driver_, *memory_) {
  const std::uint32_t base = pc::Linear({SongSegment, 0});
  std::memcpy(memory_->At(base), file.data(), std::min<std::size_t>(file.size(), pc::Memory::Size - base));
  started_ = player_.Start({SongSegment, 0}, choices.Transpose, choices.Loops) == 0;
}

std::uint64_t SongRun::PlayTo(std::uint64_t to, std::vector<std::int16_t>* sink) {
  return pc::SamplesBefore(player_.PlayTo(pc::SampleTimeNs(to), sink));
}

SongLength MeasureSong(std::span<const std::uint8_t> file, const PlayChoices& choices, std::uint64_t limit) {
  SongLength length;
  SongRun run(file, choices);
  length.Samples = run.Started() ? run.PlayTo(limit, nullptr) : 0;
  if (run.Started() && run.Playing()) return length;
  length.How = SongLength::End::Ends;
  if (choices.Loops == 0) return length;
  // Played once, the song ends where the second play would start.
  std::vector<TimedWrite> writes;
  PlayChoices once = choices;
  once.Loops = 0;
  SongRun single(file, once, [&](std::uint64_t sample, std::uint8_t reg, std::uint8_t value) {
    if (!writes.empty() && writes.back().Sample != sample) writes.clear();
    writes.push_back({sample, reg, value});
  });
  const std::uint64_t first = single.PlayTo(length.Samples, nullptr);
  if (first >= length.Samples || single.Playing()) return length;
  length.How = SongLength::End::Loops;
  length.FirstPlay = first;
  if (!writes.empty() && writes.back().Sample == first) length.LastWrites = std::move(writes);
  return length;
}

}  // namespace host
