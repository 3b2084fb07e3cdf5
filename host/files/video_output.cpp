/*
 * Decides from the end of a file name which video container is meant, and words the refusal for a
 * name that fits none.
 */
#include "host/files/video_output.h"

#include <algorithm>

namespace host {

VideoContainer VideoContainerOf(std::string_view path) {
  static constexpr std::pair<std::string_view, VideoContainer> Extensions[] = {{".mp4", VideoContainer::Mp4},
                                                                              {".webm", VideoContainer::WebM}};
  for (const auto& [extension, container] : Extensions) {
    // A bare ".mp4" gives None; the check also keeps the subtraction below from wrapping.
    if (path.size() <= extension.size()) continue;
    const std::string_view tail = path.substr(path.size() - extension.size());
    // Only the path's side is folded, so the table must stay lower case: "A.MP4" matches ".mp4".
    if (std::equal(tail.begin(), tail.end(), extension.begin(),
                   [](char a, char b) { return (a >= 'A' && a <= 'Z' ? char(a - 'A' + 'a') : a) == b; }))
      return container;
  }
  return VideoContainer::None;
}

std::string VideoPathProblem(std::string_view path) {
  if (path.empty() || VideoContainerOf(path) != VideoContainer::None) return {};
  return std::string(path) + ": --video makes .mp4 or .webm files";
}

}  // namespace host
