/*
 * Carries a run's WAV and VGM outputs from path check to final files. Check stores the paths, Open
 * creates each file and starts a writer on its descriptor, and Finish or Discard ends them. An
 * empty path leaves its writer unset, and the later steps go by that. Check must come before Open,
 * which reads the stored paths.
 */
#include "host/files/sound_files.h"

namespace host {

std::string SoundFiles::Check(const std::string& wavPath, const std::string& vgmPath, const std::string& madeLater) {
  wavPath_ = wavPath;
  vgmPath_ = vgmPath;
  std::string error;
  if (!wavPath.empty()) error = wavFile_.Check(wavPath, madeLater);
  if (error.empty() && !vgmPath.empty()) error = vgmFile_.Check(vgmPath, madeLater);
  return error;
}

std::string SoundFiles::Open() {
  std::string error;
  if (!wavPath_.empty()) {
    if (error = wavFile_.Create(); !error.empty()) return error;
    if (!wav_.emplace().Open(wavFile_.Descriptor(), wavPath_)) return wav_->Error();
  }
  if (!vgmPath_.empty()) {
    if (error = vgmFile_.Create(); !error.empty()) return error;
    if (!vgm_.emplace().Open(vgmFile_.Descriptor(), vgmPath_)) return vgm_->Error();
  }
  return {};
}

void SoundFiles::Discard() {
  // The writers work on the files' descriptors, so they go first.
  wav_.reset();
  vgm_.reset();
  wavFile_.Discard();
  vgmFile_.Discard();
}

bool SoundFiles::AllFailed() const {
  // An unset writer passes its test like a failed one; the last term keeps a run without sound
  // files from counting as failed.
  return (!wav_ || !wav_->Error().empty()) && (!vgm_ || !vgm_->Error().empty()) && (wav_ || vgm_);
}

std::vector<std::string> SoundFiles::Finish(std::uint64_t samples) {
  std::vector<std::string> lines;
  auto settle = [&](OutputFile& file, const std::string& error, bool whole, std::uint64_t held) {
    if (std::string line = SettleOutput(file, error, whole, FirstSeconds(held)); !line.empty())
      lines.push_back(std::move(line));
  };
  if (wav_) {
    wav_->Finish();
    settle(wavFile_, wav_->Error(), wav_->Whole(), wav_->Samples());
  }
  if (vgm_) {
    if (!vgm_->Finished()) vgm_->Finish(samples);
    settle(vgmFile_, vgm_->Error(), vgm_->Whole(), vgm_->Samples());
  }
  return lines;
}

}  // namespace host
