/*
 * Sleeps until a frame's due time, counted from start_ rather than from the previous frame, so
 * small oversleeps don't add up.
 */
#include "host/sdl/pacer.h"

#include <thread>

#include "platform/machine.h"

namespace host {
namespace {

constexpr std::chrono::nanoseconds MaxLag = std::chrono::milliseconds(250);

}  // namespace

Pacer::Clock::time_point Pacer::Due(std::uint64_t frame) const {
  return start_ + std::chrono::nanoseconds(pc::Machine::FrameStart(frame));
}

void Pacer::WaitFor(std::uint64_t frame) {
  const auto due = Due(frame);
  const auto now = Clock::now();
  if (now - due > MaxLag) {
    // When 400 ms late, say, start_ moves so that this frame is due now, and later frames keep
    // normal pace instead of rushing.
    start_ = now - std::chrono::nanoseconds(pc::Machine::FrameStart(frame));
    return;
  }
  if (due > now) std::this_thread::sleep_until(due);
}

}  // namespace host
