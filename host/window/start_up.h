#pragma once
// With VORLAX_TIMING=1, where the window's start-up time goes, told with
// its first frame: the process's age as the window host starts (loading the
// program and its libraries; counted from a start the kernel gives in
// hundredths of a second), SDL's video start and the window, the machine's
// set-up, and the machine's run to retrace 1 with that frame drawn and
// presented.
#include <chrono>

namespace host {

class StartUpTiming {
 public:
  using Clock = std::chrono::steady_clock;
  StartUpTiming();
  void VideoUp() { videoUp_ = Clock::now(); }
  void MachineUp() { machineUp_ = Clock::now(); }
  // The first frame is presented: the lines on stderr.
  void FirstFrame() const;

 private:
  long long loadedMs_;
  Clock::time_point start_ = Clock::now(), videoUp_{}, machineUp_{};
};

}  // namespace host
