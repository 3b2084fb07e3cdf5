#include "host/headless/headless_host.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "host/core/show_core.h"
#include "host/headless/progress_line.h"
#include "host/run/machine_setup.h"
#include "host/run/scratch_directory.h"
#include "host/run/session.h"
#include "platform/machine.h"

namespace host {
namespace {

class HeadlessHost final : public pc::Host {
 public:
  HeadlessHost(pc::Machine& machine, ShowCore& core) : machine_(machine), core_(core) {}

  void OnRetrace(std::uint64_t frame) override {
    core_.AtRetrace(frame);
    core_.TakeSound();
    progress_.Update(frame, machine_.Now());
  }

  void OnConsoleOutput(std::string_view text) override {
    progress_.Clear();
    EchoConsole(text);
  }

  ProgressLine& Progress() { return progress_; }

 private:
  pc::Machine& machine_;
  ShowCore& core_;
  ProgressLine progress_;
};

}  // namespace

int RunHeadless(const Options& options, const std::function<void()>& program, VideoMaker makeVideo,
                const std::function<void(pc::Machine&)>& prepare) {
  Session session(options, makeVideo);
  std::string error;
  if (!session.Open(error)) {
    std::fprintf(stderr, "vorlax: %s\n", error.c_str());
    return 1;
  }
  HostDisk disk;
  const std::unique_ptr<pc::Machine> owned = MakeMachine(options, !options.NoSound, disk, session);
  pc::Machine& machine = *owned;
  // Nothing is shown: a picture is taken only for the files that keep every one.
  ShowCore core(machine, options.Presses, &session, false);
  HeadlessHost host(machine, core);
  machine.SetHost(&host);
  if (prepare) prepare(machine);
  const auto wallStart = std::chrono::steady_clock::now();
  const int code = machine.Run(program);
  host.Progress().Clear();  // before the lines Finish may tell
  std::fputs(UnwritableDirectoryLine(code).c_str(), stderr);
  session.Finish(core, machine, code);
  if (const char* timing = std::getenv("VORLAX_TIMING"); timing != nullptr && std::string_view(timing) == "1") {
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - wallStart;
    std::fprintf(stderr, "show-seconds %.3f wall-seconds %.3f\n", double(machine.Now()) / 1e9, wall.count());
  }
  machine.SetHost(nullptr);
  return session.ExitStatus(code);
}

}  // namespace host
