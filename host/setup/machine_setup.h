#pragma once
// What the native hosts do alike around the show's PC: set it up as the
// options ask, with its disk on the current directory, the session taking
// its outputs and the process's stop signals as the stops asked for; and
// echo its console on the process's standard output.
#include <string_view>

#include "host/cli/options.h"
#include "host/core/show_core.h"
#include "host/disk/host_disk.h"
#include "host/session/session.h"

namespace host {

// The core's set-up: the chosen driver release, resident as the host says
// (a sound device, a recording, --no-sound), `session` taking the chip's
// writes from power-on and every frame it wants; `disk` and `session` must
// outlive the core. `shows`: the host puts the picture on a screen.
ShowSetup NativeShowSetup(const Options& options, bool fmDriverResident, HostDisk& disk, Session& session,
                          bool shows);

// The program's console text, DOS line ends made plain, written at once; a
// failed write is told once on stderr and ends the echo.
void EchoConsole(std::string_view text);

}  // namespace host
