#pragma once
// The stand-in PC's clocks, on the one virtual time counted in nanoseconds
// since power-on: the VGA's display frames, and the timer chip's input,
// which the BIOS tick and the FM driver's timer divide.
#include <cstdint>

namespace pc {

// One 70.086 Hz display frame is FrameNumerator / FrameDenominator ns.
inline constexpr std::int64_t FrameNumerator = 14'368'000'000;
inline constexpr std::int64_t FrameDenominator = 1007;
// Vertical sync: two of the frame's 449 lines.
inline constexpr std::int64_t RetraceNs = 63'550;

// The start of retrace `frame` (1, 2, ...).
constexpr std::int64_t FrameStart(std::uint64_t frame) {
  return static_cast<std::int64_t>(frame) * FrameNumerator / FrameDenominator;
}

// The programmable interval timer's input clock.
inline constexpr std::uint32_t PitClockHz = 1193182;

}  // namespace pc
