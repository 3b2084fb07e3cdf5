#pragma once
// The sound device, and the show's sound kept in step with the picture on it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace host {

// The default SDL audio device at 44100 Hz, mono, signed 16-bit, fed by
// queueing samples (no callback) so that the caller keeps sound in step
// with its own clock.
class SdlAudio {
 public:
  static constexpr int SampleRate = 44100;

  SdlAudio() = default;
  ~SdlAudio();
  SdlAudio(const SdlAudio&) = delete;
  SdlAudio& operator=(const SdlAudio&) = delete;

  // Opens and starts the device; false with the sound system's reason when
  // there is none. The sound libraries print nothing of their own.
  bool Open(std::string& error);
  void Queue(std::span<const std::int16_t> samples);
  std::size_t QueuedSamples() const;
  bool IsOpen() const { return device_ != 0; }

 private:
  std::uint32_t device_ = 0;  // SDL_AudioDeviceID
  bool initialisedAudio_ = false;
};

// The show's sound, a frame's worth at each retrace, queued so that it
// trails the picture by about two and a half frames plus the device's own
// buffer (under 50 ms in all).
class SoundQueue {
 public:
  explicit SoundQueue(SdlAudio& device);

  // Queues `samples`. Returns how much later the show's frames should come
  // (earlier when negative) to follow the device's clock: a queue that keeps
  // growing means the device plays slower than the wall clock.
  std::chrono::nanoseconds Feed(std::span<const std::int16_t> samples);

 private:
  SdlAudio& device_;
  double averageQueue_;  // the queue's level, smoothed, in samples
};

}  // namespace host
