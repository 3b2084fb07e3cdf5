#include "host/sound/sdl_audio.h"

#include <SDL.h>

#include <algorithm>
#include <vector>

#include <dlfcn.h>

#include "platform/sound.h"

namespace host {
namespace {

extern "C" void IgnoreAlsaError(const char*, int, const char*, int, const char*, ...) {}

// ALSA reports a missing card on stderr through its own error handler, a
// screenful before our one line. SDL loads the library at run time; so do
// we, to give that one instance a silent handler (and keep it loaded, so
// the handler stays). Without ALSA there is nothing to quiet.
void QuietAlsa() {
  static const bool done = [] {
    void* library = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return false;
    using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
    using SetHandler = int (*)(Handler);
    const auto set = reinterpret_cast<SetHandler>(dlsym(library, "snd_lib_error_set_handler"));
    return set != nullptr && set(IgnoreAlsaError) == 0;
  }();
  (void)done;
}

}  // namespace

SdlAudio::~SdlAudio() {
  if (device_ != 0) SDL_CloseAudioDevice(device_);
  if (initialisedAudio_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

bool SdlAudio::Open(std::string& error) {
  if (device_ != 0) return true;
  if (!initialisedAudio_) {
    // The process's own handlers turn Ctrl+C and SIGTERM into a break.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    QuietAlsa();
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
      error = SDL_GetError();
      return false;
    }
    initialisedAudio_ = true;
  }
  SDL_AudioSpec want{};
  want.freq = int{pc::SampleRate};
  want.format = AUDIO_S16SYS;
  want.channels = 1;
  want.samples = 2048;
  want.callback = nullptr;  // fed with SDL_QueueAudio
  SDL_AudioSpec have{};
  device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (device_ == 0) {
    error = SDL_GetError();
    return false;
  }
  chunk_ = have.samples;
  SDL_PauseAudioDevice(device_, 0);
  return true;
}

void SdlAudio::Queue(std::span<const std::int16_t> samples) {
  if (device_ == 0 || samples.empty()) return;
  SDL_QueueAudio(device_, samples.data(), static_cast<Uint32>(samples.size_bytes()));
}

std::size_t SdlAudio::QueuedSamples() const {
  if (device_ == 0) return 0;
  return SDL_GetQueuedAudioSize(device_) / sizeof(std::int16_t);
}

void SdlAudio::Clear() {
  if (device_ != 0) SDL_ClearQueuedAudio(device_);
}

void SdlAudio::Hold(bool held) {
  if (device_ != 0) SDL_PauseAudioDevice(device_, held ? 1 : 0);
}

}  // namespace host
