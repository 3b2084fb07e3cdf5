#pragma once
// The host without a display: virtual time runs as fast as it can, keys come
// from the command line, frames and sound go to files, the console to stdout.
#include <functional>

#include "host/cli/options.h"
#include "host/files/video_output.h"

namespace pc {
class Host;
class Machine;
}  // namespace pc

namespace host {

// Sees the machine and its host before the program starts, and gives the
// host the program runs with (the test-only fault host plants its faults
// there, around the headless one).
using PrepareRun = std::function<pc::Host&(pc::Machine& machine, pc::Host& host)>;

// Runs `program` on a fresh machine; returns the process's exit status.
// `makeVideo` makes --video's writer (none: --video is refused).
int RunHeadless(const Options& options, const std::function<void()>& program, VideoMaker makeVideo = nullptr,
                const PrepareRun& prepare = {});

}  // namespace host
