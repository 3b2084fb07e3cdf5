#pragma once
// --record DIR: every displayed frame as DIR/frame-NNNNNN.png and one line
// of DIR/frames.tsv with the video mode, the three lock bits of the BIOS
// keyboard flags and the FM driver's status byte.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/display/frame.h"

namespace host {

struct FrameFacts {
  std::uint8_t Mode = 0x03;
  std::uint8_t KeyboardFlags = 0;            // 0040:0017
  std::optional<std::uint8_t> FmStatus;      // none without a resident driver
};

class Recorder {
 public:
  static constexpr const char* Header = "frame\tmode\tnum\tcaps\tscroll\tfm_status\n";

  Recorder() = default;
  ~Recorder();  // what Open made and Settle did not keep is removed
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Whether DIR can take this run's recording: a new directory (made with
  // its parents), an empty one, or one that holds an earlier recording and
  // nothing else but the files in `alsoWritten`, this run's other outputs.
  // Touches nothing.
  bool Check(const std::string& dir, std::span<const std::string> alsoWritten, std::string& error);
  // Makes the directory and starts frames.tsv. Beside an earlier recording
  // the frames go to a hidden directory in DIR until the end, so that the
  // earlier one stays if this one fails.
  bool Open(std::string& error);
  // After the first failure the recording stops; every frame it holds is
  // whole and has its line. error() says why.
  bool Write(std::uint64_t frame, const Frame& picture, const FrameFacts& facts);
  // At the end: a recording beside an earlier one takes its place whole
  // when complete, and is removed, the earlier one kept, when not. Returns
  // whether this run's recording is in DIR; `error` says why not when it
  // should have been.
  bool Settle(std::string& error);

  // The directory Open is to make (absolute), when Check found none.
  const std::string& MadeAt() const { return madeAt_; }
  const std::string& error() const { return error_; }
  std::uint64_t Frames() const { return frames_; }  // recorded whole
  bool ReplacesARecording() const { return !earlier_.empty(); }
  static std::string PngName(std::uint64_t frame);  // frame-000001.png
  // frames.tsv or a frame-NNNNNN.png: a name the recorder writes.
  static bool IsRecordingName(std::string_view name);
  static std::string TsvLine(std::uint64_t frame, const FrameFacts& facts);

 private:
  void Discard();

  std::string dir_;      // as the user named it
  std::string writeTo_;  // DIR, or the hidden directory in it
  std::string madeAt_;
  std::vector<std::string> earlier_;  // the earlier recording's files
  std::vector<std::string> made_;     // directories Open made, deepest last
  std::vector<std::uint64_t> written_;
  int tsv_ = -1;
  bool tsvMade_ = false;
  std::uint64_t tsvBytes_ = 0;
  std::uint64_t frames_ = 0;
  std::string error_;
};

}  // namespace host
