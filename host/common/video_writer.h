#pragma once
// --video FILE: the show as a video with its sound, H.264 and AAC in MP4 or
// VP9 and Opus in WebM, by the file's extension. Every display frame becomes
// one video frame at the VGA's own rate (an exact time base of
// 14368000000/1007 ns a frame), so nothing is doubled or dropped; the
// sound's timestamps are its sample counts, so it stays in sync over any
// length.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "host/common/frame.h"

namespace host {

// Why `path` names no video this program makes (by its extension), or empty
// (for none, too).
std::string VideoPathProblem(std::string_view path);

class VideoWriter {
 public:
  // The picture at four times 320x200 on each axis, with the 4:3 shape.
  static constexpr int Width = 1280, Height = 960;

  VideoWriter();
  ~VideoWriter();
  VideoWriter(const VideoWriter&) = delete;
  VideoWriter& operator=(const VideoWriter&) = delete;

  // Starts both streams on `fd` (which stays the caller's; it must seek),
  // in the container `name`'s extension chooses; `name` is also the file's
  // for messages.
  bool Open(int fd, const std::string& name);
  // Display frame `frame` (1, 2, ... in order): the picture scanned out from
  // the start of frame - 1, with the sound made over the same time.
  bool WriteFrame(std::uint64_t frame, const Frame& picture);
  // The machine's samples (44100 Hz, mono) as they come.
  bool WriteSound(std::span<const std::int16_t> samples);
  // Encodes what is left and completes the file. After the first failure
  // nothing more is encoded; error() says why. After a second stop signal
  // what the encoders still hold is dropped and the file is completed with
  // what it has. False if anything failed; whole() says whether the file
  // plays all the same.
  bool Close();

  const std::string& error() const { return error_; }
  bool whole() const { return whole_; }

 private:
  struct Encoder;
  bool Fail(const std::string& what, int code);

  std::unique_ptr<Encoder> encoder_;
  std::string name_;
  std::string error_;
  bool whole_ = false;
};

}  // namespace host
