/*
 * Runs a program with no display, joining a session, a show core and a host whose callbacks drive
 * the work. At each retrace the core goes first, then its sound is taken, then the progress line
 * is updated. The session opens before the core is built and finishes after the run, then turns
 * the program's code into the exit status.
 */
#include "host/headless/headless_host.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "host/core/show_core.h"
#include "host/disk/scratch_directory.h"
#include "host/headless/progress_line.h"
#include "host/setup/machine_setup.h"
#include "host/setup/timing.h"
#include "host/session/session.h"

namespace host {
namespace {

class HeadlessHost final : public pc::Host {
 public:
  explicit HeadlessHost(ShowCore& core) : core_(core) {}

  void OnRetrace(std::uint64_t frame) override {
    core_.AtRetrace(frame);
    core_.TakeSound();
    progress_.Update(frame, core_.Now());
  }

  void OnConsoleOutput(std::string_view text) override {
    // The progress line may share the terminal with this text, and a shorter text would leave its
    // tail showing.
    progress_.Clear();
    EchoConsole(text);
  }

  ProgressLine& Progress() { return progress_; }

 private:
  ShowCore& core_;
  ProgressLine progress_;
};

}  // namespace

int RunHeadless(const Options& options, const std::function<void()>& program, VideoMaker makeVideo,
                const PrepareRun& prepare) {
  Session session(options, makeVideo);
  std::string error;
  if (!session.Open(error)) {
    std::fprintf(stderr, "vorlax: %s\n", error.c_str());
    return 1;
  }
  HostDisk disk;
  // Nothing is shown: a picture is taken only for the files that keep every one.
  ShowCore core(NativeShowSetup(options, !options.NoSound, disk, session, false));
  HeadlessHost host(core);
  const auto wallStart = std::chrono::steady_clock::now();
  // `prepare` is called before Run starts, and the host it returns gets the callbacks.
  const int code = core.Run(program, prepare ? prepare(core.Machine(), host) : host);
  host.Progress().Clear();  // before the lines Finish may tell
  std::fputs(UnwritableDirectoryLine(code).c_str(), stderr);
  session.Finish(core, code);
  if (TimingAsked()) {
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - wallStart;
    // Now() counts nanoseconds: 2500000000 prints as 2.500.
    std::fprintf(stderr, "show-seconds %.3f wall-seconds %.3f\n", double(core.Now()) / 1e9, wall.count());
  }
  return session.ExitStatus(code);
}

}  // namespace host
