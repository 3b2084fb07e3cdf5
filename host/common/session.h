#pragma once
// What both hosts do at every retrace and at the end of the program: take the
// frame, record it, strike the scripted keys, collect the sound and write the
// WAV file, the VGM log of the FM chip's writes and the video.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/common/frame.h"
#include "host/common/options.h"
#include "host/common/recorder.h"
#include "host/common/vgm_writer.h"
#include "host/common/video_writer.h"
#include "host/common/wav_writer.h"
#include "platform/machine.h"

namespace host {

class Session {
 public:
  explicit Session(const Options& options);

  // Starts the recording, the WAV file, the VGM log and the video the options ask for.
  bool Open(std::string& error);

  // For the machine's config: the VGM log takes the chip's writes from the
  // driver's installation at power-on (nothing without a log).
  pc::Opl2WriteObserver ChipWrites();

  // The start of retrace `frame`: the picture is captured (when recording,
  // writing a video or when `wantPicture`) and recorded, then the scripted keys for this frame
  // are struck. Returns whether Picture() holds this frame.
  bool AtRetrace(pc::Machine& machine, std::uint64_t frame, bool wantPicture);

  // The samples made since the last call (also written to the WAV file and
  // the video);
  // valid until the next call.
  std::span<const std::int16_t> TakeAudio(pc::Machine& machine);

  // After Run: one more frame of the screen as the program left it, the last
  // samples, the files closed. Returns that frame's number.
  std::uint64_t Finish(pc::Machine& machine);

  const Frame& Picture() const { return picture_; }
  // A recording, WAV, VGM or video write failed (already reported on stderr).
  bool OutputFailed() const { return failed_; }

  static FrameFacts FactsOf(pc::Machine& machine);

 private:
  void Report(const std::string& error);
  void WriteVideoFrame(std::uint64_t frame);
  void VideoFailed();  // reported once; no more is written

  const Options& options_;
  std::vector<ScriptedPress> presses_;  // by frame, stable
  std::size_t nextPress_ = 0;
  std::optional<Recorder> recorder_;
  std::optional<WavWriter> wav_;
  std::optional<VgmWriter> vgm_;
  Frame picture_;
  std::vector<std::int16_t> audio_;
  bool failed_ = false;
  bool wavFailed_ = false;  // the WAV file stops at its first failed write
  bool vgmFailed_ = false;  // and so does the VGM log
  std::optional<VideoWriter> video_;  // reset at its first failure
};

}  // namespace host
