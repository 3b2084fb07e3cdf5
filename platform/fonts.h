#pragma once
#include <array>
#include <cstdint>
namespace pc {
// The machine's character ROM. Bit 7 of a row byte is the leftmost dot; row 0 is the top.
extern const std::array<std::uint8_t, 256 * 8> Font8x8;    // graphics modes
extern const std::array<std::uint8_t, 256 * 16> Font8x16;  // 80x25 text mode
}
