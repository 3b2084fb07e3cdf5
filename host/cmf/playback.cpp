#include "host/cmf/playback.h"

#include <algorithm>

namespace host {

Playback::Playback(std::span<const std::uint8_t> file, const PlayChoices& choices, std::uint64_t limit,
                   pc::Opl2WriteObserver chipWrites)
    : file_(file), choices_(choices), limit_(limit), run_(std::make_unique<SongRun>(file, choices, std::move(chipWrites))) {
  if (!run_->Started()) state_ = State::Done;
}

void Playback::Step(std::size_t chunk, std::vector<std::int16_t>* sink) {
  if (sink != nullptr) sink->clear();
  const std::uint64_t from = run_->Sample();
  switch (state_) {
    case State::Done:
      return;
    case State::Paused:
      run_->PlayTo(from + chunk, sink);
      return;
    case State::Releasing: {
      const std::uint64_t reached = run_->PlayTo(std::min(from + chunk, releaseEnd_), sink);
      position_ += reached - from;
      if (reached >= releaseEnd_) state_ = State::Done;
      return;
    }
    case State::Playing:
      break;
  }
  const std::uint64_t reached = run_->PlayTo(from + std::min<std::uint64_t>(chunk, limit_ - position_), sink);
  position_ += reached - from;
  if (!run_->Playing()) {
    // A song that ended by itself; the stop is for a driver that plays on
    // past a marker of 0 in the status byte.
    run_->Stop();
    endedAt_ = reached;
    releaseEnd_ = reached + std::min(ReleaseSamples, limit_ - position_);
    state_ = releaseEnd_ > reached ? State::Releasing : State::Done;
  } else if (position_ >= limit_) {
    run_->Stop();
    state_ = State::Done;
  }
}

void Playback::TogglePause() {
  if (state_ == State::Playing && run_->Pause()) {
    state_ = State::Paused;
  } else if (state_ == State::Paused && run_->Continue()) {
    state_ = State::Playing;
  }
}

void Playback::SeekTo(std::uint64_t position) {
  if (state_ == State::Done) return;
  const bool paused = state_ == State::Paused;
  run_ = std::make_unique<SongRun>(file_, choices_);
  state_ = State::Playing;
  position_ = 0;
  // Unheard, the run is where a run played to there would be, but for what
  // the chip sounded: it starts afresh from there.
  Step(static_cast<std::size_t>(std::min(position, limit_)), nullptr);
  if (state_ == State::Releasing) state_ = State::Done;  // nothing sounded to release
  if (paused && state_ == State::Playing) TogglePause();
}

void Playback::End() {
  if (state_ == State::Done) return;
  run_->Stop();
  state_ = State::Done;
}

}  // namespace host
