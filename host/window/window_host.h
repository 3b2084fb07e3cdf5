#pragma once
// The host with a window: the PC's screen at 4:3, its keyboard from the
// user's, its sound through the sound device, virtual time held to the wall
// clock by sleeping.
#include <functional>

#include "host/cli/options.h"
#include "host/files/video_output.h"

namespace host {

// Runs `program` in a window; returns the process's exit status (1 with one
// line on stderr when no window can be opened). `makeVideo` makes --video's
// writer (none: --video is refused).
int RunWindow(const Options& options, const std::function<void()>& program, VideoMaker makeVideo = nullptr);

}  // namespace host
