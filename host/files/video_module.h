#pragma once
// --video's encoders (host/video) are a module of their own, linked against
// FFmpeg and loaded only when a video is asked for, so that no other run
// loads FFmpeg's libraries. The module sits beside the program that loads it,
// or, installed, in LIBDIR/vorlax.
#include <string>

#include "host/files/video_output.h"

namespace host {

// The module's maker of the writer, loaded from where this program's own
// file says and kept to the process's end; null with `error` (one line: what is
// missing and what to install) when it cannot be loaded.
VideoMaker LoadVideoModule(std::string& error);

}  // namespace host
