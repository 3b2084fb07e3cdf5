#pragma once
// A run's sound as files: the WAV file and the VGM log of the FM chip's
// writes, checked together before either is made, written under temporary
// names and each put in place of the file it replaces only at the end. The
// show's session and the song player keep their sound files through this.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/files/output_file.h"
#include "host/files/vgm_writer.h"
#include "host/files/wav_writer.h"

namespace host {

class SoundFiles {
 public:
  // Whether each file asked for (an empty path: none) can be written;
  // `madeLater` as for OutputFile::Check. Touches nothing. Empty, or why not.
  std::string Check(const std::string& wavPath, const std::string& vgmPath, const std::string& madeLater = {});
  // Makes the files checked and starts them. Empty, or why not; the caller
  // then discards them.
  std::string Open();
  // Removes what Open made.
  void Discard();

  // The writers, when their file is asked for.
  WavWriter* Wav() { return wav_ ? &*wav_ : nullptr; }
  VgmWriter* Vgm() { return vgm_ ? &*vgm_ : nullptr; }
  // Every file asked for has stopped at a failed write.
  bool AllFailed() const;

  // Completes the files (a log not finished yet waits out the run to
  // `samples`) and puts them in place: the lines that tell a failure and
  // what became of the file, in order (SettleOutput's), none when all went well.
  std::vector<std::string> Finish(std::uint64_t samples);

 private:
  std::string wavPath_, vgmPath_;
  OutputFile wavFile_, vgmFile_;  // outlive their writers
  std::optional<WavWriter> wav_;
  std::optional<VgmWriter> vgm_;
};

}  // namespace host
