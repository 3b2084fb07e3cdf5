#pragma once
// What both hosts do at every retrace and at the end of the program: take the
// frame, record it, strike the scripted keys, collect the sound and write the
// WAV file, the VGM log of the FM chip's writes and the video, each put in
// place of the file it replaces only at the end.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/cli/options.h"
#include "host/display/frame.h"
#include "host/files/output_file.h"
#include "host/files/recorder.h"
#include "host/files/vgm_writer.h"
#include "host/files/video_output.h"
#include "host/files/wav_writer.h"
#include "platform/machine.h"

namespace host {

// The output files must be distinct from each other and from `reserved`
// (names the program itself writes in the current directory); empty when
// they are, else why not.
std::string OutputClash(const Options& options, std::span<const std::string_view> reserved);

class Session {
 public:
  // `makeVideo` makes --video's writer; without one, --video is refused.
  Session(const Options& options, VideoMaker makeVideo);

  // Checks every output the options ask for, then starts them all: the
  // recording, the WAV file, the VGM log and the video. Nothing is touched
  // unless every one can be written; false with `error` when one cannot,
  // and then nothing any of them made is left.
  bool Open(std::string& error);

  // For the machine's config: the VGM log takes the chip's writes from the
  // driver's installation at power-on (nothing without a log).
  pc::Opl2WriteObserver ChipWrites();

  // The start of retrace `frame`: the picture is captured (when recording,
  // writing a video or when `wantPicture`) and recorded, then the scripted keys for this frame
  // are struck. A stop signal is a keyboard break here; a second one ends
  // the program where it stands. Returns whether Picture() holds this frame.
  bool AtRetrace(pc::Machine& machine, std::uint64_t frame, bool wantPicture);

  // The samples made since the last call (also written to the WAV file and
  // the video);
  // valid until the next call.
  std::span<const std::int16_t> TakeAudio(pc::Machine& machine);

  // After Run, with the program's exit code: one more frame of the screen as
  // the program left it, the last samples, the files completed and put in
  // place. An output that failed is told in one line, with what became of
  // it and the program's own status. Returns that frame's number.
  std::uint64_t Finish(pc::Machine& machine, int status);

  const Frame& Picture() const { return picture_; }
  // The process's exit status for a program that ended with `code`: 1 when
  // a recording, WAV, VGM or video write failed (told by Finish), 255 when a
  // second stop signal cut the end short.
  int ExitStatus(int code) const;

  static FrameFacts FactsOf(pc::Machine& machine);

 private:
  bool Start(std::string& error);
  void Tell(const std::string& line, int status);

  const Options& options_;
  std::vector<ScriptedPress> presses_;  // by frame, stable
  std::size_t nextPress_ = 0;
  Frame picture_;
  std::vector<std::int16_t> audio_;
  bool failed_ = false;
  // Each writer stops at its first failure, and says why in its error().
  std::optional<Recorder> recorder_;
  OutputFile wavFile_, vgmFile_, videoFile_;  // outlive their writers
  std::optional<WavWriter> wav_;
  std::optional<VgmWriter> vgm_;
  VideoMaker makeVideo_;
  std::unique_ptr<VideoOutput> video_;
};

}  // namespace host
