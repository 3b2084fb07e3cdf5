#pragma once
// --video's writer as the session sees it: one narrow interface, so that the
// room that links the video encoders (host/video) stays apart from every
// other, and a program can be built, or run, without it. The encoders are a
// module of their own, loaded only for a video (host/files/video_module.h).
#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "host/display/frame.h"

namespace host {

// The containers --video makes, by the file name's extension in either case.
enum class VideoContainer { None, Mp4, WebM };
inline VideoContainer VideoContainerOf(std::string_view path) {
  static constexpr std::pair<std::string_view, VideoContainer> Extensions[] = {{".mp4", VideoContainer::Mp4},
                                                                              {".webm", VideoContainer::WebM}};
  for (const auto& [extension, container] : Extensions) {
    if (path.size() <= extension.size()) continue;
    const std::string_view tail = path.substr(path.size() - extension.size());
    if (std::equal(tail.begin(), tail.end(), extension.begin(),
                   [](char a, char b) { return (a >= 'A' && a <= 'Z' ? char(a - 'A' + 'a') : a) == b; }))
      return container;
  }
  return VideoContainer::None;
}

// Why `path` names no video this program makes (by its extension), or empty
// (for none, too).
inline std::string VideoPathProblem(std::string_view path) {
  if (path.empty() || VideoContainerOf(path) != VideoContainer::None) return {};
  return std::string(path) + ": --video makes .mp4 or .webm files";
}


class VideoOutput {
 public:
  virtual ~VideoOutput() = default;
  // Starts the file on `fd` (which stays the caller's; it must seek), in the
  // container `name`'s extension chooses; `name` is also the file's for
  // messages. `atOnce` is asked, while the encoders empty, whether the end
  // must come now (a second stop signal): then what they hold is dropped.
  virtual bool Open(int fd, const std::string& name, bool (*atOnce)()) = 0;
  // Display frame `frame` (1, 2, ... in order): the picture scanned out from
  // the start of frame - 1, with the sound made over the same time, and the
  // keyboard's lock lights (the BIOS keyboard flags `lights`) at its end.
  virtual bool WriteFrame(std::uint64_t frame, const Frame& picture, std::uint8_t lights) = 0;
  // The machine's samples (44100 Hz, mono) as they come.
  virtual bool WriteSound(std::span<const std::int16_t> samples) = 0;
  // Encodes what is left and completes the file. After the first failure
  // nothing more is encoded; Error() says why. False if anything failed;
  // Whole() says whether the file plays all the same.
  virtual bool Close() = 0;

  virtual const std::string& Error() const = 0;
  virtual bool Whole() const = 0;
};

// Makes the writer; a program without one passes none.
using VideoMaker = std::unique_ptr<VideoOutput> (*)();

}  // namespace host
