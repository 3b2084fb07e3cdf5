#pragma once
// PNG files of captured frames: indexed with the DAC as palette for mode
// 13h, RGB for the text screen. Written with zlib's fastest level so that a
// recording costs a headless run little, through libpng's full interface:
// its simplified one (png_image_write_*) always adds a colour-space chunk
// and chooses its own compression and row filters, so the same show would
// no longer make the same bytes.
#include <string>

#include "host/display/frame.h"

namespace host {

// False with `error` holding the reason when the file cannot be written.
bool WritePng(const std::string& path, const Frame& frame, std::string& error);
// The same into `fd`, which it closes; `name` is the file's for messages.
bool WritePng(int fd, const std::string& name, const Frame& frame, std::string& error);



}  // namespace host
