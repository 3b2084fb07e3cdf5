#include "host/cmf/player.h"

#include <unistd.h>

#include <chrono>
#include <thread>

#include <version.h>

#include "host/cmf/playback.h"
#include "host/cmf/song_text.h"
#include "host/cmf/terminal.h"
#include "host/files/sound_files.h"
#include "host/signals/signals.h"
#include "host/sound/sdl_audio.h"
#include "platform/sound.h"

namespace host {
namespace {

constexpr std::size_t Chunk = 1024;
constexpr std::uint64_t SeekStep = 5 * pc::SampleRate;
constexpr auto StatusEvery = std::chrono::milliseconds(100);

void Say(const std::string& line) { WriteText(STDERR_FILENO, "vorlax-cmf: " + line + "\n"); }

PlayChoices ChoicesOf(const CmfOptions& o) { return {o.FmDriver, o.Transpose, o.Loops}; }

// Ctrl+Z, a continue, a resize; the sound device held while the player is stopped.
void Tend(Terminal& terminal, SdlAudio* audio) {
  terminal.Tend();
  if (!terminal.SuspendAsked()) return;
  if (audio != nullptr) audio->Hold(true);
  terminal.Suspend();
  if (audio != nullptr) audio->Hold(false);
}

// The status line at most every StatusEvery of the wall clock, and when
// `now` says so.
class StatusPace {
 public:
  bool Due(bool now) {
    const auto t = std::chrono::steady_clock::now();
    if (!now && t < next_) return false;
    next_ = t + StatusEvery;
    return true;
  }

 private:
  std::chrono::steady_clock::time_point next_{};
};

}  // namespace

int PlayLive(const std::vector<SongFile>& songs, const CmfOptions& options) {
  SdlAudio audio;
  if (std::string error; !audio.Open(error)) {
    Say("no sound device (" + error + "); --wav FILE writes the song to a file");
    return 1;
  }
  Terminal terminal;
  const PlayChoices choices = ChoicesOf(options);
  bool failed = false, quit = false;
  std::vector<std::int16_t> buf;
  buf.reserve(Chunk);
  for (std::size_t index = 0; index < songs.size() && !quit && !StopRequested();) {
    const SongFile& song = songs[index];
    const SongLength length = MeasureSong(song.Bytes, choices, options.Samples());
    Playback play(song.Bytes, choices, options.Samples());
    if (!play.Started()) {
      terminal.EndStatus();
      Say(song.Name + ": the driver refused to play the song");
      failed = true;
      ++index;
      continue;
    }
    std::size_t next = index + 1;
    StatusPace pace;
    while (play.CurrentState() != Playback::State::Done && !StopRequested()) {
      Tend(terminal, &audio);
      bool changed = false;
      for (const PlayerKey key : terminal.ReadKeys()) {
        changed = true;
        switch (key) {
          case PlayerKey::Quit: quit = true; play.End(); break;
          case PlayerKey::Pause: play.TogglePause(); break;
          case PlayerKey::Back:
            play.SeekTo(play.Position() > SeekStep ? play.Position() - SeekStep : 0);
            break;
          case PlayerKey::Forward: play.SeekTo(play.Position() + SeekStep); break;
          case PlayerKey::Start: play.SeekTo(0); break;
          case PlayerKey::Next: next = index + 1; play.End(); break;
          case PlayerKey::Previous: next = index > 0 ? index - 1 : 0; play.End(); break;
        }
        // What is queued is of the song as it was: the change is heard at once.
        if (key != PlayerKey::Pause) audio.Clear();
      }
      play.Step(Chunk, &buf);
      audio.Queue(buf);
      if (pace.Due(changed))
        terminal.ShowStatus(StatusText({&song, index, songs.size(), play.Position(), length.Samples, play.CurrentState(),
                                        false, terminal.TakesKeys(), options.FmDriver}));
      // About a quarter of a second queued: enough to ride out a busy
      // moment, little enough that keys act soon.
      while (audio.QueuedSamples() > pc::SampleRate / 4 && !StopRequested())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    index = next;
  }
  if (!quit) {
    while (audio.QueuedSamples() > 0 && !StopRequested()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return StopRequested() ? 255 : failed ? 1 : 0;
}

int WriteFiles(const SongFile& song, const CmfOptions& options) {
  SoundFiles files;
  if (std::string error = files.Check(options.WavPath, options.VgmPath); !error.empty() ||
                                                                          !(error = files.Open()).empty()) {
    files.Discard();
    Say(error);
    return 1;
  }
  const PlayChoices choices = ChoicesOf(options);
  const SongLength length = MeasureSong(song.Bytes, choices, options.Samples());
  VgmWriter* vgm = files.Vgm();
  if (vgm != nullptr)
    vgm->SetTag({song.Title, song.Composer,
                 "vorlax-cmf " VORLAX_VERSION ", FM driver " + std::string(FmDriverName(options.FmDriver)),
                 song.Remarks});
  // A log of a song that plays again ends where the next play would start,
  // and players loop it from where the second one started. Among the writes
  // at the first play's end, the loop starts after those a single play
  // makes there; at the last play's end, the driver's stop is left out.
  const bool loops = vgm != nullptr && length.How == SongLength::End::Loops;
  bool marked = false, logging = true;
  std::size_t seenAtStart = 0, seenAtEnd = 0;
  pc::Opl2WriteObserver toLog;
  if (vgm != nullptr) {
    toLog = [&](std::uint64_t sample, std::uint8_t reg, std::uint8_t value) {
      if (!logging) return;
      if (loops && !marked && sample >= length.FirstPlay) {
        const std::vector<TimedWrite>& before = length.FirstEnd;
        if (sample > length.FirstPlay || seenAtStart >= before.size() ||
            !(before[seenAtStart] == TimedWrite{sample, reg, value})) {
          vgm->MarkLoop(length.FirstPlay);
          marked = true;
        } else {
          ++seenAtStart;
        }
      }
      if (loops && sample == length.Samples && seenAtEnd++ >= length.KeptAtEnd) return;
      // The log keeps its own first failure; it is told once, at the end.
      vgm->Write(sample, reg, value);
    };
  }
  Playback play(song.Bytes, choices, options.Samples(), std::move(toLog));
  if (!play.Started()) {
    Say(song.Name + ": the driver refused to play the song");
    return 1;
  }
  WavWriter* wav = files.Wav();
  Terminal terminal;
  StatusPace pace;
  std::vector<std::int16_t> buf;
  buf.reserve(Chunk);
  while (play.CurrentState() != Playback::State::Done && !StopRequested() && !files.AllFailed()) {
    Tend(terminal, nullptr);
    for (const PlayerKey key : terminal.ReadKeys())
      if (key == PlayerKey::Quit) play.End();
    const bool playing = play.CurrentState() == Playback::State::Playing;
    play.Step(Chunk, wav != nullptr ? &buf : nullptr);
    if (loops && logging && playing && play.CurrentState() != Playback::State::Playing && play.EndedAt() == length.Samples) {
      if (!marked) vgm->MarkLoop(length.FirstPlay);
      vgm->Finish(play.EndedAt());
      logging = false;
    }
    if (wav != nullptr) wav->Append(buf);
    if (pace.Due(false))
      terminal.ShowStatus(StatusText({&song, 0, 1, play.Position(), length.Samples, play.CurrentState(), true,
                                      terminal.TakesKeys(), options.FmDriver}));
  }
  // Stopped before: the log holds no whole loop.
  if (vgm != nullptr && logging) vgm->ClearLoop();
  play.Finish();
  terminal.EndStatus();
  const int status = StopRequested() ? 255 : 0;
  std::string lines;
  for (const std::string& line : files.Finish(play.Sample()))
    lines += "vorlax-cmf: " + line + "; the player itself ended with status " + std::to_string(status) + "\n";
  if (lines.empty()) return status;
  WriteText(STDERR_FILENO, lines);
  return 1;
}

}  // namespace host
