#include "host/session/session.h"

#include <unistd.h>

#include <utility>
#include <vector>

#include "host/files/output_clash.h"
#include "host/signals/signals.h"
#include "platform/machine.h"

namespace host {

std::string OutputClash(const Options& options, std::span<const std::string_view> reserved) {
  const NamedOutput files[] = {{"--wav", options.WavPath}, {"--vgm", options.VgmPath}, {"--video", options.VideoPath}};
  return OutputClash(files, options.RecordDir, reserved);
}

Session::Session(const Options& options, VideoMaker makeVideo) : options_(options), makeVideo_(makeVideo) {}

bool Session::Open(std::string& error) {
  if (!options_.VideoPath.empty() && makeVideo_ == nullptr) {
    error = options_.VideoPath + ": this program makes no video";
    return false;
  }
  const std::string others[] = {options_.WavPath, options_.VgmPath, options_.VideoPath};
  std::string madeLater;  // a new --record directory may hold this run's other outputs too
  if (!options_.RecordDir.empty()) {
    recorder_.emplace();
    if (!recorder_->Check(options_.RecordDir, others, error)) return false;
    madeLater = recorder_->MadeAt();
  }
  if (error = sound_.Check(options_.WavPath, options_.VgmPath, madeLater); !error.empty()) return false;
  if (!options_.VideoPath.empty() && !(error = videoFile_.Check(options_.VideoPath, madeLater)).empty()) return false;
  if (Start(error)) return true;
  // What the others made goes too: the files first, as they may be in a
  // recording's new directory.
  video_.reset();
  sound_.Discard();
  videoFile_.Discard();
  recorder_.reset();
  return false;
}

bool Session::Start(std::string& error) {
  if (recorder_ && !recorder_->Open(error)) return false;
  if (error = sound_.Open(); !error.empty()) return false;
  if (!options_.VideoPath.empty()) {
    if (error = videoFile_.Create(); !error.empty()) return false;
    video_ = makeVideo_();
    if (!video_->Open(videoFile_.Descriptor(), options_.VideoPath, StopAtOnce)) {
      error = video_->Error();
      return false;
    }
  }
  return true;
}

pc::Opl2WriteObserver Session::ChipWrites() {
  VgmWriter* vgm = sound_.Vgm();
  if (vgm == nullptr) return {};
  // The log keeps its own first failure; it is told once, at the end.
  return [vgm](std::uint64_t sample, std::uint8_t reg, std::uint8_t value) { vgm->Write(sample, reg, value); };
}

void Session::Tell(const std::string& line, int status) {
  if (line.empty()) return;
  failed_ = true;
  WriteText(STDERR_FILENO, "vorlax: " + line + "; the show itself ended with status " + std::to_string(status) + "\n");
}

FrameFacts Session::FactsOf(pc::Machine& machine, const Frame& picture) {
  FrameFacts facts;
  facts.Mode = picture.Mode;
  facts.Lights = machine.keyboard.LockLights();
  if (pc::FmDriver* fm = machine.Fm()) facts.FmStatus = fm->StatusValue();
  return facts;
}

bool Session::WantsEveryFrame() const { return (recorder_ && recorder_->Error().empty()) || video_; }

void Session::AtRetrace(pc::Machine& machine, std::uint64_t frame, const Frame* picture) {
  if (picture != nullptr && recorder_ && recorder_->Error().empty())
    recorder_->Write(frame, *picture, FactsOf(machine, *picture));

  // After the program, at once means now: the encoder's frame is the one
  // thing here that takes time.
  if (picture != nullptr && video_ && (machine.ProgramRunning() || !StopAtOnce()))
    video_->WriteFrame(frame, *picture, machine.keyboard.LockLights());
}

void Session::AtSound(std::span<const std::int16_t> samples) {
  if (WavWriter* wav = sound_.Wav()) wav->Append(samples);
  if (video_) video_->WriteSound(samples);
}

void Session::HoldVideo(ShowCore& core, std::uint64_t frame) {
  if (options_.HoldNs <= 0) return;
  pc::Machine& machine = core.Machine();
  const std::int64_t until = machine.Now() + options_.HoldNs;
  const std::uint8_t lights = machine.keyboard.LockLights();
  // The machine goes on for the video alone: the other outputs, and the
  // host (no longer attached), ended with the program.
  std::vector<std::int16_t> samples;
  for (;;) {
    // The sound to the end of this frame, then the next frame's picture,
    // until the sound has reached the end of the hold.
    machine.AdvanceTo(pc::FrameStart(frame));
    machine.TakeAudio(samples);
    if (StopAtOnce() || !video_->WriteSound(samples) || pc::FrameStart(frame) >= until) break;
    ++frame;
    // The text screen's cursor and blinking characters go on blinking.
    core.Take(frame);
    if (!video_->WriteFrame(frame, core.Picture(), lights)) break;
  }
}


int Session::ExitStatus(int code) const { return failed_ ? 1 : StopAtOnce() ? 255 : code; }

std::uint64_t Session::Finish(ShowCore& core, int status) {
  pc::Machine& machine = core.Machine();
  const std::uint64_t last = core.TakeLast();
  core.TakeSound();
  if (pc::FmDriver* fm = machine.Fm(); fm != nullptr && sound_.Vgm() != nullptr) fm->ObserveChipWrites(nullptr);
  for (const std::string& line : sound_.Finish(machine.SamplesMade())) Tell(line, status);
  if (video_) {
    HoldVideo(core, last);
    video_->Close();
    Tell(SettleOutput(videoFile_, video_->Error(), video_->Whole(), "the show up to there"), status);
  }
  // The recording last: this run's other outputs in its directory go with it.
  if (recorder_) {
    std::string error;
    const bool inPlace = recorder_->Settle(error);
    const std::string line = recorder_->Error();
    if (!error.empty()) {
      Tell(line.empty() ? error : line + "; " + error, status);
    } else if (!line.empty()) {
      const std::uint64_t frames = recorder_->Frames();
      Tell(line + (!inPlace    ? "; the earlier recording in " + options_.RecordDir + " is left as it was"
                   : frames == 0 ? std::string("; it holds no frame")
                                 : "; it holds frames 1 to " + std::to_string(frames)),
           status);
    }
  }
  return last;
}

}  // namespace host
