#include "host/common/machine_setup.h"

#include <cstdio>

namespace host {

std::unique_ptr<pc::Machine> MakeMachine(const Options& options, bool fmDriverResident, HostDisk& disk,
                                         Session& session) {
  pc::MachineConfig config;
  config.FmDriverRelease = options.FmDriver;
  config.FmDriverResident = fmDriverResident;
  auto machine = std::make_unique<pc::Machine>(config);
  machine->dos.UseDisk(&disk);
  session.Attach(*machine);
  return machine;
}

void EchoConsole(std::string_view text) {
  for (const char c : text)
    if (c != '\r') std::fputc(c, stdout);
  std::fflush(stdout);
}

}  // namespace host
