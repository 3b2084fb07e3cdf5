#pragma once
// The host without a display: virtual time runs as fast as it can, keys come
// from the command line, frames and sound go to files, the console to stdout.
#include <functional>

#include "host/common/options.h"

namespace host {

// Runs `program` on a fresh machine; returns the process's exit status.
int RunHeadless(const Options& options, const std::function<void()>& program);

}  // namespace host
