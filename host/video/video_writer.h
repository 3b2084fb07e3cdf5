#pragma once
// --video FILE: the show as a video with its sound, H.264 and AAC in MP4 or
// VP9 and Opus in WebM, by the file's extension, the picture at four times
// 320x200 on each axis (1280x960, the 4:3 shape). Every display frame
// becomes one video frame at the VGA's own rate (an exact time base of
// 14368000000/1007 ns a frame), so nothing is doubled or dropped; the
// sound's timestamps are its sample counts, so it stays in sync over any
// length. The one room that links FFmpeg; the rest of the program sees it
// through these two functions and host/files/video_output.h.
#include <memory>
#include <string>
#include <string_view>

#include "host/files/video_output.h"

namespace host {

// Why `path` names no video this program makes (by its extension), or empty
// (for none, too).
std::string VideoPathProblem(std::string_view path);

std::unique_ptr<VideoOutput> MakeVideoWriter();

}  // namespace host
