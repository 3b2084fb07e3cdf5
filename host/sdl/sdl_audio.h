#pragma once
// The default SDL audio device at 44100 Hz, mono, signed 16-bit, fed by
// queueing samples (no callback) so that the caller keeps sound in step
// with its own clock.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace host {

class SdlAudio {
 public:
  static constexpr int SampleRate = 44100;

  SdlAudio() = default;
  ~SdlAudio();
  SdlAudio(const SdlAudio&) = delete;
  SdlAudio& operator=(const SdlAudio&) = delete;

  // Opens and starts the device; false with a message when there is none.
  bool Open(std::string& error);
  void Queue(std::span<const std::int16_t> samples);
  std::size_t QueuedSamples() const;
  bool IsOpen() const { return device_ != 0; }

 private:
  std::uint32_t device_ = 0;  // SDL_AudioDeviceID
  bool initialisedAudio_ = false;
};

}  // namespace host
