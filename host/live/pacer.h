#pragma once
// Holds the machine's virtual time to the wall clock: each retrace waits for
// its moment, sleeping in the window, until the next animation frame in the page.
#include <chrono>
#include <cstdint>

namespace host {

class Pacer {
 public:
  using Clock = std::chrono::steady_clock;

  // Frame 0 starts now.
  void Start() { start_ = Clock::now(); }
  // Retrace `frame` is due now, and the frames after it keep pace from here.
  void StartAt(std::uint64_t frame);

  // Whether retrace `frame` is due now. Far behind (a stall, a dragged
  // window, a hidden tab) the frames start again from here rather than
  // hurry to catch up, and it is.
  bool IsDue(std::uint64_t frame);

  // Sleeps until retrace `frame` is due.
  void WaitFor(std::uint64_t frame);

  // Every later frame comes `delta` later (earlier when negative): the sound
  // device's clock is not ours, and the show follows it.
  void Shift(std::chrono::nanoseconds delta) { start_ += delta; }

  // The moment retrace `frame` is due.
  Clock::time_point Due(std::uint64_t frame) const;

 private:
  Clock::time_point start_ = Clock::now();
};

}  // namespace host
