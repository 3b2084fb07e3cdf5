#pragma once
// The native hosts' outputs of a show: the recording, the WAV file, the VGM
// log of the FM chip's writes and the video, fed frame by frame and sample
// by sample through the per-retrace core, each put in place of the file it
// replaces only at the end. After a second stop signal they are completed
// as they stand.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "host/cli/options.h"
#include "host/core/show_core.h"
#include "host/files/output_file.h"
#include "host/files/recorder.h"
#include "host/files/sound_files.h"
#include "host/files/video_output.h"
#include "platform/opl2.h"

namespace host {

// The output files must be distinct from each other and from `reserved`
// (names the program itself writes in the current directory); empty when
// they are, else why not.
std::string OutputClash(const Options& options, std::span<const std::string_view> reserved);

class Session final : public FrameOutputs {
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

  // At each retrace the frame is recorded and encoded.
  bool WantsEveryFrame() const override;
  void AtRetrace(pc::Machine& machine, std::uint64_t frame, const Frame* picture) override;
  // The samples into the WAV file and the video.
  void AtSound(std::span<const std::int16_t> samples) override;

  // After Run, with the program's exit code: the screen as the program left
  // it and the last samples through `core`, the files completed and put in
  // place. An output that failed is told in one line, with what became of
  // it and the program's own status. Returns that frame's number.
  std::uint64_t Finish(ShowCore& core, int status);

  // The process's exit status for a program that ended with `code`: 1 when
  // a recording, WAV, VGM or video write failed (told by Finish), 255 when a
  // second stop signal cut the end short.
  int ExitStatus(int code) const;

 private:
  // What the recording's line holds beside the picture taken.
  static FrameFacts FactsOf(pc::Machine& machine, const Frame& picture);

  bool Start(std::string& error);
  void Tell(const std::string& line, int status);
  // After the program: the video holds the screen it left at frame `frame`
  // for --hold, its cursor blinking, with the chip's sound going on (the
  // song's release, then silence) to the end of the last frame.
  void HoldVideo(ShowCore& core, std::uint64_t frame);

  const Options& options_;
  VideoMaker makeVideo_;
  bool failed_ = false;
  // Each writer stops at its first failure, and says why in its error().
  std::optional<Recorder> recorder_;
  SoundFiles sound_;
  OutputFile videoFile_;  // outlives its writer
  std::unique_ptr<VideoOutput> video_;
};

}  // namespace host
