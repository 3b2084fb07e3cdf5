#include "host/run/machine_setup.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "host/run/signals.h"

namespace host {

std::unique_ptr<pc::Machine> MakeMachine(const Options& options, bool fmDriverResident, HostDisk& disk,
                                         Session& session) {
  pc::MachineConfig config;
  config.FmDriver = options.FmDriver;
  config.FmDriverResident = fmDriverResident;
  config.FmChipWrites = session.ChipWrites();
  auto machine = std::make_unique<pc::Machine>(config);
  machine->dos.UseDisk(&disk);
  return machine;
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
