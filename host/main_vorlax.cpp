// vorlax: the Vorlax BBS advert on the stand-in PC, in a window or headless.
#include <cstdio>
#include <string>

#include <version.h>

#include "host/cli/options.h"
#include "host/cli/usage.h"
#include "host/files/video_module.h"
#include "host/headless/headless_host.h"
#include "host/disk/directory_lock.h"
#include "host/session/session.h"
#include "host/signals/signals.h"
#include "host/window/window_host.h"
#include "sequence/advert.h"

int main(int argc, char** argv) {
  std::string error;
  const std::optional<host::Options> options = host::ParseOptions(argc, argv, error);
  if (const auto answer = host::AnswerFirst("vorlax", options, error, host::UsageText(), "vorlax " VORLAX_VERSION "\n"))
    return *answer;

  if (const std::string clash = host::OutputClash(*options, AdvertScratchNames); !clash.empty()) {
    std::fprintf(stderr, "vorlax: %s\n", clash.c_str());
    return host::UsageExitCode;
  }
  if (const std::string problem = host::VideoPathProblem(options->VideoPath); !problem.empty()) {
    std::fprintf(stderr, "vorlax: %s\n", problem.c_str());
    return host::UsageExitCode;
  }
  // FFmpeg's libraries only for a video, and before anything is touched.
  host::VideoMaker makeVideo = nullptr;
  if (!options->VideoPath.empty() && (makeVideo = host::LoadVideoModule(error)) == nullptr) {
    std::fprintf(stderr, "vorlax: %s\n", error.c_str());
    return 1;
  }
  host::CatchStopSignals();
  // Held to the process's end; nothing of the show is touched without it.
  host::DirectoryLock lock;
  if (!lock.Take(error)) {
    std::fprintf(stderr, "vorlax: %s\n", error.c_str());
    return 1;
  }
  if (options->Headless && !host::ScriptsAKey(options->Presses))
    std::fprintf(stderr,
                 "vorlax: no key is scripted, so the show runs until stopped (Ctrl+C); "
                 "end it with --press FRAME, e.g. --press 1750\n");
  return options->Headless ? host::RunHeadless(*options, AdvertMain, makeVideo)
                           : host::RunWindow(*options, AdvertMain, makeVideo);
}
