#pragma once
// The host without a display: virtual time runs as fast as it can, keys come
// from the command line, frames and sound go to files, the console to stdout.
#include <functional>

#include "host/cli/options.h"
#include "host/files/video_output.h"

namespace pc {
class Machine;
}

namespace host {

// Runs `program` on a fresh machine; returns the process's exit status.
// `makeVideo` makes --video's writer (none: --video is refused). `prepare`
// sees the machine, its host already attached, before the program starts
// (the test-only fault host plants its faults there).
int RunHeadless(const Options& options, const std::function<void()>& program, VideoMaker makeVideo = nullptr,
                const std::function<void(pc::Machine&)>& prepare = {});

}  // namespace host
