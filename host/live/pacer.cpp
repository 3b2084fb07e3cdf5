/*
 * Maps frame numbers to wall-clock moments through one origin, `start_`, which moves when the show
 * falls too far behind.
 */
#include "host/live/pacer.h"

#include <thread>

#include "platform/clock.h"

namespace host {
namespace {

constexpr std::chrono::nanoseconds MaxLag = std::chrono::milliseconds(250);

}  // namespace

Pacer::Clock::time_point Pacer::Due(std::uint64_t frame) const {
  return start_ + std::chrono::nanoseconds(pc::FrameStart(frame));
}

void Pacer::StartAt(std::uint64_t frame) {
  start_ = Clock::now() - std::chrono::nanoseconds(pc::FrameStart(frame));
}

bool Pacer::IsDue(std::uint64_t frame) {
  const auto now = Clock::now();
  // 300 ms late, the origin moves to make this frame due now; 200 ms late, it stays, and frames
  // run without sleeping until caught up.
  if (now - Due(frame) > MaxLag) {
    start_ = now - std::chrono::nanoseconds(pc::FrameStart(frame));
    return true;
  }
  return Due(frame) <= now;
}

void Pacer::WaitFor(std::uint64_t frame) {
  if (!IsDue(frame)) std::this_thread::sleep_until(Due(frame));
}

}  // namespace host
