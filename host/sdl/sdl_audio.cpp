/*
 * Plays mono 16-bit sound by pushing samples into SDL's own queue. A device_ of 0 means closed:
 * Queue then drops its samples and QueuedSamples reports 0.
 */
#include "host/sdl/sdl_audio.h"

#include <SDL.h>

namespace host {

SdlAudio::~SdlAudio() {
  // The device goes before its subsystem, which is quit only if this object started it.
  if (device_ != 0) SDL_CloseAudioDevice(device_);
  if (initialisedAudio_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

bool SdlAudio::Open(std::string& error) {
  if (device_ != 0) return true;
  // Open can be tried again after the device failed; the flag keeps SDL's counted start matched by
  // the destructor's one quit.
  if (!initialisedAudio_) {
    // The process's own handlers turn Ctrl+C and SIGTERM into a break.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
      error = std::string("cannot start SDL audio: ") + SDL_GetError();
      return false;
    }
    initialisedAudio_ = true;
  }
  SDL_AudioSpec want{};
  want.freq = SampleRate;
  want.format = AUDIO_S16SYS;
  want.channels = 1;
  want.samples = 1024;
  want.callback = nullptr;  // fed with SDL_QueueAudio
  SDL_AudioSpec have{};
  // The 0 at the end allows no format changes, so SDL converts where the hardware differs and
  // `have` needs no check.
  device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (device_ == 0) {
    error = std::string("cannot open the audio device: ") + SDL_GetError();
    return false;
  }
  // SDL opens devices paused.
  SDL_PauseAudioDevice(device_, 0);
  return true;
}

void SdlAudio::Queue(std::span<const std::int16_t> samples) {
  if (device_ == 0 || samples.empty()) return;
  SDL_QueueAudio(device_, samples.data(), static_cast<Uint32>(samples.size_bytes()));
}

std::size_t SdlAudio::QueuedSamples() const {
  if (device_ == 0) return 0;
  // SDL counts bytes: 2048 queued are 1024 samples.
  return SDL_GetQueuedAudioSize(device_) / sizeof(std::int16_t);
}

}  // namespace host
