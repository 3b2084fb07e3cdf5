#pragma once
// --record DIR: every displayed frame as DIR/frame-NNNNNN.png and one line
// of DIR/frames.tsv with the video mode, the three lock bits of the BIOS
// keyboard flags and the FM driver's status byte.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "host/common/frame.h"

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
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Creates DIR (and its parents) when missing and starts frames.tsv. A
  // directory that holds an earlier recording has it removed first, so that
  // no stale frame stays beside the new ones; one that holds anything else
  // (but the files in `alsoWritten`, this run's other outputs) is refused.
  bool Open(const std::string& dir, std::span<const std::string> alsoWritten, std::string& error);
  // After the first failure the recording stops; error() says why.
  bool Write(std::uint64_t frame, const Frame& picture, const FrameFacts& facts);
  bool Close();

  const std::string& error() const { return error_; }
  static std::string PngName(std::uint64_t frame);  // frame-000001.png
  // frames.tsv or a frame-NNNNNN.png: a name the recorder writes.
  static bool IsRecordingName(std::string_view name);
  static std::string TsvLine(std::uint64_t frame, const FrameFacts& facts);

 private:
  std::string dir_;
  std::FILE* tsv_ = nullptr;
  std::string error_;
};

}  // namespace host
