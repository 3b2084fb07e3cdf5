#include "host/common/machine_setup.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace host {

std::unique_ptr<pc::Machine> MakeMachine(const Options& options, bool fmDriverResident, HostDisk& disk,
                                         Session& session) {
  pc::MachineConfig config;
  config.FmDriverRelease = options.FmDriver;
  config.FmDriverResident = fmDriverResident;
  config.FmChipWrites = session.ChipWrites();
  auto machine = std::make_unique<pc::Machine>(config);
  machine->dos.UseDisk(&disk);
  return machine;
}

void EchoConsole(std::string_view text) {
  // A standard output that fails (a full device, a closed pipe) is said once;
  // the text is still on the PC's screen and the program goes on.
  static bool failed = false;
  if (failed) return;
  for (const char c : text)
    if (c != '\r') std::fputc(c, stdout);
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    failed = true;
    std::fprintf(stderr, "vorlax: standard output: %s; the console's text is on the PC's screen only\n",
                 std::strerror(errno));
  }
}

}  // namespace host
