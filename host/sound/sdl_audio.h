#pragma once
// The sound device the show's sound queue plays from.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "host/live/sound_queue.h"

namespace host {

// The default SDL audio device at pc::SampleRate, mono, signed 16-bit, fed by
// queueing samples (no callback) so that the caller keeps sound in step
// with its own clock. Its buffer is 46 ms: PulseAudio asks for a quarter of
// it at a time and SDL's thread wakes for each ask, a wake-up that costs more
// than the work it does; at 35 ms the thread took a quarter more, at 23 ms
// the server a third more. Mono, as made: a stereo stream cost no less.
class SdlAudio final : public SoundOutput {
 public:
  SdlAudio() = default;
  ~SdlAudio();
  SdlAudio(const SdlAudio&) = delete;
  SdlAudio& operator=(const SdlAudio&) = delete;

  // Opens and starts the device; false with the sound system's reason when
  // there is none. The sound libraries print nothing of their own.
  bool Open(std::string& error);
  void Queue(std::span<const std::int16_t> samples) override;
  std::size_t QueuedSamples() const override;
  std::size_t ChunkSamples() const override { return chunk_; }
  bool IsOpen() const { return device_ != 0; }
  // What is queued is dropped, to be heard no more.
  void Clear();
  // The device stops taking from the queue, or starts again.
  void Hold(bool held);

 private:
  std::uint32_t device_ = 0;  // SDL_AudioDeviceID
  bool initialisedAudio_ = false;
  std::size_t chunk_ = 0;  // the device's buffer, in samples
};

}  // namespace host
