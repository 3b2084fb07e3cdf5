#pragma once
// A headless run that takes a while shows how far it is on one line of a
// terminal's stderr, rewritten in place: frames done, seconds of show and
// the speed against real time. Nothing when stderr is not a terminal.
#include <chrono>
#include <cstdint>

namespace host {

class ProgressLine {
 public:
  ProgressLine();
  // After retrace `frame`, at `showNs` of the machine's clock.
  void Update(std::uint64_t frame, std::int64_t showNs);
  // Takes the line away, before other output and at the end.
  void Clear();

 private:
  using Clock = std::chrono::steady_clock;
  bool terminal_;
  bool shown_ = false;
  Clock::time_point start_, next_;
};

}  // namespace host
