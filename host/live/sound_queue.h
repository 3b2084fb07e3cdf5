#pragma once
// The show's sound kept in step with the picture, whatever plays it: a
// frame's worth of samples at each retrace, queued on an output that plays
// them at its own clock.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

namespace host {

// Where the samples go: 44100 Hz mono, signed 16-bit, played in order.
class SoundOutput {
 public:
  virtual ~SoundOutput() = default;
  virtual void Queue(std::span<const std::int16_t> samples) = 0;
  // Queued and not yet played.
  virtual std::size_t QueuedSamples() const = 0;
  // How many samples the output takes from the queue at once (0: a few at a time).
  virtual std::size_t ChunkSamples() const { return 0; }
};

// Keeps the queue near two and a half frames, or more for an output that
// takes large chunks at once: half a chunk and a frame and three quarters,
// so that it never finds less than a chunk there. Sound trails the picture
// by that and the output's own buffer.
class SoundQueue {
 public:
  explicit SoundQueue(SoundOutput& output);

  // Queues `samples`. Returns how much later the show's frames should come
  // (earlier when negative) to follow the output's clock: a queue that keeps
  // growing means the output plays slower than the wall clock.
  std::chrono::nanoseconds Feed(std::span<const std::int16_t> samples);

 private:
  SoundOutput& output_;
  std::size_t target_;   // samples
  double averageQueue_;  // the queue's level, smoothed, in samples
};

}  // namespace host
