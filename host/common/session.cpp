/*
 * Drives the output files of one run from the machine's retraces. Open comes first, since
 * ChipWrites hands out an observer only when a VGM log exists; AtRetrace and TakeAudio then feed
 * the writers through the shared picture_ and audio_ buffers, and Finish adds the last frame and
 * closes up. A failing writer is reported once and dropped while the others go on, and failed_
 * remembers it for the caller.
 */
#include "host/common/session.h"

#include <algorithm>
#include <cstdio>

#include "host/common/signals.h"

namespace host {

// Keeps a reference to the options, so they must outlive the session. The stable sort leaves
// presses for the same frame in the order they were given.
Session::Session(const Options& options) : options_(options), presses_(options.Presses) {
  std::stable_sort(presses_.begin(), presses_.end(),
                   [](const ScriptedPress& a, const ScriptedPress& b) { return a.Frame < b.Frame; });
}

bool Session::Open(std::string& error) {
  if (!options_.RecordDir.empty()) {
    // The recorder goes first, so a directory it creates already exists when another output's path
    // lies inside it.
    recorder_.emplace();
    const std::string others[] = {options_.WavPath, options_.VgmPath, options_.VideoPath};
    if (!recorder_->Open(options_.RecordDir, others, error)) return false;
  }
  if (!options_.WavPath.empty()) {
    wav_.emplace();
    if (!wav_->open(options_.WavPath)) {
      error = wav_->error();
      return false;
    }
  }
  if (!options_.VgmPath.empty()) {
    vgm_.emplace();
    if (!vgm_->open(options_.VgmPath)) {
      error = vgm_->error();
      return false;
    }
  }
  if (!options_.VideoPath.empty()) {
    video_.emplace();
    if (!video_->Open(options_.VideoPath)) {
      error = video_->error();
      return false;
    }
  }
  return true;
}

pc::Opl2WriteObserver Session::ChipWrites() {
  if (!vgm_) return {};
  // The observer holds this session's address, so the session must stay in place until Finish
  // detaches it.
  return [this](std::uint64_t sample, std::uint8_t reg, std::uint8_t value) {
    if (!vgmFailed_ && !vgm_->write(sample, reg, value)) {
      vgmFailed_ = true;
      Report(vgm_->error());
    }
  };
}

void Session::Report(const std::string& error) {
  std::fprintf(stderr, "vorlax: %s\n", error.c_str());
  failed_ = true;
}

FrameFacts Session::FactsOf(pc::Machine& machine) {
  FrameFacts facts;
  facts.Mode = machine.video.Mode();
  facts.KeyboardFlags = machine.memory.Read8({pc::BiosDataSegment, pc::bda::KeyboardFlags});
  if (pc::FmDriver* fm = machine.Fm()) facts.FmStatus = fm->StatusValue();
  return facts;
}

bool Session::AtRetrace(pc::Machine& machine, std::uint64_t frame, bool wantPicture) {
  // SIGINT, SIGTERM, SIGHUP: a keyboard break, as a closed window is.
  if (StopRequested() && machine.ProgramRunning()) machine.RequestBreak();
  const bool recording = recorder_ && recorder_->error().empty();
  const bool captured = recording || video_ || wantPicture;
  // Captured before the scripted keys are struck, so the picture shows the screen without their
  // effect. WriteVideoFrame below reuses this picture_ and relies on video_ having forced the
  // capture.
  if (captured) CaptureFrame(machine, frame, picture_);
  if (recording && !recorder_->Write(frame, picture_, FactsOf(machine))) Report(recorder_->error());
  WriteVideoFrame(frame);
  // Presses for frames already past are skipped, not struck late. With presses at 5, 5 and 9,
  // frame 5 strikes two and leaves nextPress_ at 2.
  for (; nextPress_ < presses_.size() && presses_[nextPress_].Frame <= frame; ++nextPress_)
    if (presses_[nextPress_].Frame == frame)
      machine.keyboard.Press(presses_[nextPress_].Key, presses_[nextPress_].WithCtrl);
  return captured;
}

std::span<const std::int16_t> Session::TakeAudio(pc::Machine& machine) {
  machine.TakeAudio(audio_);
  if (wav_ && !wavFailed_ && !wav_->append(audio_)) {
    wavFailed_ = true;
    Report(wav_->error());
  }
  if (video_ && !video_->WriteSound(audio_)) VideoFailed();
  return audio_;
}

void Session::WriteVideoFrame(std::uint64_t frame) {
  if (video_ && !video_->WriteFrame(frame, picture_)) VideoFailed();
}

void Session::VideoFailed() {
  // The message belongs to the writer, so it is printed before reset destroys it.
  Report(video_->error());
  video_.reset();
}

std::uint64_t Session::Finish(pc::Machine& machine) {
  const std::uint64_t last = machine.FramesShown() + 1;
  CaptureFrame(machine, last, picture_);
  if (recorder_ && recorder_->error().empty()) {
    if (!recorder_->Write(last, picture_, FactsOf(machine)) || !recorder_->Close()) Report(recorder_->error());
  }
  WriteVideoFrame(last);
  TakeAudio(machine);
  // finish runs even after a failed append, because it also closes the file; wavFailed_ only keeps
  // the same failure from being reported twice.
  if (wav_ && !wav_->finish() && !wavFailed_) Report(wav_->error());
  if (vgm_) {
    // Detached before the log is finished, so no chip write reaches a closed file.
    if (pc::FmDriver* fm = machine.Fm()) fm->ObserveChipWrites(nullptr);
    if (!vgm_->finish(machine.SamplesMade()) && !vgmFailed_) Report(vgm_->error());
  }
  if (video_ && !video_->Close()) VideoFailed();
  return last;
}

}  // namespace host
