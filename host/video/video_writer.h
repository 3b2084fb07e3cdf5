#pragma once
// --video FILE: the show as a video with its sound, H.264 and AAC in MP4 or
// VP9 and Opus in WebM, by the file's extension, the picture as
// video_picture.h lays it out. Every display frame
// becomes one video frame at the VGA's own rate (an exact time base of
// 14368000000/1007 ns a frame), so nothing is doubled or dropped; the
// sound's timestamps are its sample counts, so it stays in sync over any
// length. The one room that links FFmpeg, built as a module of its own
// that the show loads only for a video; the rest of the program sees it
// through host/files/video_output.h and the one name below.
#include <memory>

#include "host/files/video_output.h"

namespace host {

std::unique_ptr<VideoOutput> MakeVideoWriter();

}  // namespace host

// What the module shows the program that loads it (host/files/video_module.cpp):
// its writer's maker, under a name of C's.
extern "C" [[gnu::visibility("default")]] const host::VideoMaker vorlax_video_maker;
