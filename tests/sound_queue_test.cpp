// The live hosts' sound queue against an output that takes whole chunks at
// its own clock, as SDL's device does: fed a frame's sound at each retrace,
// the retraces a little late at random, the queue never leaves the output a
// short chunk, and trails the picture by no more than it must.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <span>
#include <vector>

#include "host/live/sound_queue.h"
#include "platform/machine.h"
#include "platform/sound.h"

namespace {

// Plays at exactly the sample rate: every `chunk` samples' time it takes a
// chunk from the queue (one sample at a time for 0); a chunk it finds short
// is played out with silence, an underrun.
class ChunkedOutput final : public host::SoundOutput {
 public:
  ChunkedOutput(std::size_t chunk, double firstTake) : chunk_(chunk), nextTake_(firstTake) {}
  void Queue(std::span<const std::int16_t> samples) override { queued_ += samples.size(); }
  std::size_t QueuedSamples() const override { return queued_; }
  std::size_t ChunkSamples() const override { return chunk_; }

  // Plays what is due before sample time `t`.
  void PlayTo(double t) {
    const std::size_t take = std::max<std::size_t>(chunk_, 1);
    for (; nextTake_ < t; nextTake_ += double(take)) {
      if (queued_ < take && sounding_) ++underruns_;
      sounding_ = sounding_ || queued_ > 0;
      queued_ -= std::min(queued_, take);
    }
  }
  int Underruns() const { return underruns_; }

 private:
  std::size_t chunk_;
  double nextTake_;  // sample time
  std::size_t queued_ = 0;
  bool sounding_ = false;
  int underruns_ = 0;
};

struct Fed {
  int Underruns;
  double MeanQueued;  // samples, at the retraces
};

// A minute of retraces, each up to `lateMs` late, with the pacer's shifts.
Fed FeedAMinute(std::size_t chunk, std::uint32_t seed, double lateMs) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> late(0, lateMs * 1e-3 * pc::SampleRate);
  ChunkedOutput output(chunk, std::uniform_real_distribution<double>(0, double(std::max<std::size_t>(chunk, 1)))(rng));
  host::SoundQueue queue(output);
  std::chrono::nanoseconds shift{0};
  double queued = 0;
  const std::uint64_t frames = 60 * 70;
  for (std::uint64_t frame = 1; frame <= frames; ++frame) {
    const std::int64_t due = pc::FrameStart(frame) + shift.count();
    output.PlayTo(double(due) * 1e-9 * pc::SampleRate + late(rng));
    const std::vector<std::int16_t> sound(
        pc::SamplesBefore(pc::FrameStart(frame)) - pc::SamplesBefore(pc::FrameStart(frame - 1)));
    shift += queue.Feed(sound);
    queued += double(output.QueuedSamples());
  }
  return {output.Underruns(), queued / double(frames)};
}

TEST(SoundQueue, AChunkedOutputNeverFindsAShortChunkAndTheQueueStaysShallow) {
  const double frame = double(pc::SampleRate) * double(pc::FrameStart(1)) / 1e9;  // samples
  for (const std::size_t chunk : {0u, 512u, 1024u, 1536u, 2048u}) {
    for (std::uint32_t seed : {1u, 2u, 3u, 4u}) {
      SCOPED_TRACE(testing::Message() << "chunk " << chunk << ", seed " << seed);
      const Fed r = FeedAMinute(chunk, seed, 4);
      EXPECT_EQ(r.Underruns, 0);
      // No deeper than a chunk's fall and a little over two frames; for an
      // output that takes a few at a time, two and a half frames as ever.
      EXPECT_LT(r.MeanQueued, std::max(2.75 * frame, double(chunk) / 2 + 2.25 * frame));
      if (chunk == 0) {
        EXPECT_NEAR(r.MeanQueued, 2.5 * frame, frame / 4);
      }
    }
  }
}

}  // namespace
