#include "host/common/machine_setup.h"

#include <cstdio>

namespace host {

std::unique_ptr<pc::Machine> MakeMachine(const Options& options, bool fmDriverResident) {
  pc::MachineConfig config;
  config.FmDriverRelease = options.FmDriver;
  config.FmDriverResident = fmDriverResident;
  return std::make_unique<pc::Machine>(config);
}

void EchoConsole(std::string_view text) {
  for (const char c : text)
    if (c != '\r') std::fputc(c, stdout);
  std::fflush(stdout);
}

}  // namespace host
