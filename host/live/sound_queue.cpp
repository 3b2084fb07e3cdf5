/*
 * Tops up an output's queue and turns its level into a timing correction for the caller. Feed pads
 * an empty queue or trims an overfull one, then queues, and only then measures, so the level
 * includes the new samples.
 */
#include "host/live/sound_queue.h"

#include <algorithm>
#include <vector>

#include "platform/clock.h"
#include "platform/sound.h"

namespace host {
namespace {

constexpr double SamplesPerFrame = double(pc::SampleRate) * double(pc::FrameNumerator) /
                                   double(pc::FrameDenominator) / 1e9;
constexpr auto QueueLimit = static_cast<std::size_t>(7 * SamplesPerFrame);  // beyond: drop
constexpr double NsPerSample = 1e9 / pc::SampleRate;

}  // namespace

// The chunk term wins once a chunk exceeds one and a half frames. The average starts at the
// target, so the first corrections stay small.
SoundQueue::SoundQueue(SoundOutput& output)
    : output_(output),
      target_(static_cast<std::size_t>(
          std::max(2.5 * SamplesPerFrame, double(output.ChunkSamples()) / 2 + 1.75 * SamplesPerFrame))),
      averageQueue_(double(target_)) {}

std::chrono::nanoseconds SoundQueue::Feed(std::span<const std::int16_t> samples) {
  const std::size_t queued = output_.QueuedSamples();
  if (queued == 0 && target_ > samples.size()) {
    // Starting, or the output ran dry: a cushion of silence first.
    const std::vector<std::int16_t> silence(target_ - samples.size(), 0);
    // Silence and samples together make exactly the target.
    output_.Queue(silence);
  } else if (queued + samples.size() > QueueLimit) {
    // Far ahead of the picture: drop what would keep it there.
    samples = samples.first(std::min(samples.size(), target_ > queued ? target_ - queued : 0));
  }
  // May be empty after trimming, when the queue already stands at the target.
  output_.Queue(samples);
  const double level = double(output_.QueuedSamples());
  averageQueue_ += (level - averageQueue_) / 16.0;
  const double error = averageQueue_ - double(target_);
  // An average 128 samples over target gives one sample's time, about 23 µs at 44100 Hz; the clamp
  // caps it at 1 ms either way.
  return std::chrono::nanoseconds(static_cast<long long>(std::clamp(error * NsPerSample / 128.0, -1e6, 1e6)));
}

}  // namespace host
