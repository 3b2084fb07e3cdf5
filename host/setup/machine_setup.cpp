#include "host/setup/machine_setup.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "host/signals/signals.h"

namespace host {

ShowSetup NativeShowSetup(const Options& options, bool fmDriverResident, HostDisk& disk, Session& session,
                          bool shows) {
  ShowSetup setup;
  setup.Machine.FmDriver = options.FmDriver;
  setup.Machine.FmDriverResident = fmDriverResident;
  setup.Machine.FmChipWrites = session.ChipWrites();
  setup.Disk = &disk;
  setup.Presses = options.Presses;
  setup.Outputs = &session;
  setup.Shows = shows;
  // SIGINT, SIGTERM, SIGHUP: a keyboard break, as a closed window is.
  setup.Stops = {StopRequested, StopAtOnce};
  return setup;
}

void EchoConsole(std::string_view text) {
  // A standard output that fails (a full device, a closed pipe) is said once;
  // the text is still on the PC's screen and the program goes on. After a
  // stop signal it is never waited for.
  static bool failed = false;
  if (failed) return;
  std::string plain;
  for (const char c : text)
    if (c != '\r') plain += c;
  if (!WriteText(STDOUT_FILENO, plain)) {
    failed = true;
    if (errno != EINTR)
      WriteText(STDERR_FILENO, std::string("vorlax: standard output: ") + std::strerror(errno) +
                                   "; the console's text is on the PC's screen only\n");
  }
}

}  // namespace host
