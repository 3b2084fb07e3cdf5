// vorlax: the Vorlax BBS advert on the stand-in PC, in a window or headless.
#include <cstdio>
#include <string>

#include <version.h>

#include "host/common/options.h"
#include "host/headless/headless_host.h"
#include "host/sdl/window_host.h"
#include "sequence/advert.h"

int main(int argc, char** argv) {
  std::string error;
  const std::optional<host::Options> options = host::ParseOptions(argc, argv, error);
  if (!options) {
    std::fprintf(stderr, "vorlax: %s\n", error.c_str());
    return host::UsageExitCode;
  }
  if (options->Help) {
    std::fputs(host::UsageText().data(), stdout);
    return 0;
  }
  if (options->Version) {
    std::puts("vorlax " VORLAX_VERSION);
    return 0;
  }
  return options->Headless ? host::RunHeadless(*options, AdvertMain) : host::RunWindow(*options, AdvertMain);
}
