#pragma once
// What the native hosts do alike around the stand-in PC: build it as the options
// ask, and echo its console on the process's standard output.
#include <memory>
#include <string_view>

#include "host/cli/options.h"
#include "host/run/host_disk.h"
#include "host/run/session.h"
#include "platform/machine.h"

namespace host {

// A fresh machine with the chosen driver release, its files on `disk` (the
// current directory; it must outlive the machine), and `session` taking the
// chip's writes from power-on. Whether the driver is resident is the host's
// to say (a sound device, a recording, --no-sound). A megabyte of memory: on
// the heap, not the stack.
std::unique_ptr<pc::Machine> MakeMachine(const Options& options, bool fmDriverResident, HostDisk& disk,
                                         Session& session);

// The program's console text, DOS line ends made plain, written at once; a
// failed write is told once on stderr and ends the echo.
void EchoConsole(std::string_view text);

}  // namespace host
