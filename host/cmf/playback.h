#pragma once
// One song played from its start as a listener meets it: the song's time
// (pauses not counted), pausing, seeking, the release after its end and the
// time asked for (--seconds), which ends it wherever it is.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "host/cmf/song_run.h"

namespace host {

class Playback {
 public:
  // After a song that ends by itself, its last notes' release is kept this
  // long: most instruments' have faded by then.
  static constexpr std::uint64_t ReleaseSamples = 22050;

  enum class State { Playing, Paused, Releasing, Done };

  // `limit`: the samples asked for, the release included. `chipWrites` sees
  // the first run's writes, from the driver's installation on.
  Playback(std::span<const std::uint8_t> file, const PlayChoices& choices, std::uint64_t limit,
           pc::Opl2WriteObserver chipWrites = {});

  bool Started() const { return run_->Started(); }
  State CurrentState() const { return state_; }
  // Samples of song played; the release counts, pauses do not.
  std::uint64_t Position() const { return position_; }
  // Where the song ended by itself, in samples of the run (when it did).
  std::uint64_t EndedAt() const { return endedAt_; }
  // Samples the run has made, pauses included: the files' length.
  std::uint64_t Sample() const { return run_->Sample(); }

  // Renders up to `chunk` samples into `sink` (cleared first), or lets them
  // pass unheard without one; nothing once Done.
  void Step(std::size_t chunk, std::vector<std::int16_t>* sink);
  void TogglePause();
  // Plays from `position` samples of song on: a fresh run of the song, taken
  // there unheard; a paused song stays paused. Beyond the song's end, it ends.
  void SeekTo(std::uint64_t position);
  // The song stopped where it is, without its release: Done.
  void End();
  // The end of the run (function 7 and a reset), written at its last sample.
  void Finish() { run_->Finish(); }

 private:
  std::span<const std::uint8_t> file_;
  PlayChoices choices_;
  std::uint64_t limit_;
  std::unique_ptr<SongRun> run_;
  State state_ = State::Playing;
  std::uint64_t position_ = 0;
  std::uint64_t endedAt_ = 0;
  std::uint64_t releaseEnd_ = 0;  // in samples of the run
};

}  // namespace host
