/*
 * Shrinks a line on row 100 towards the middle of the screen, then draws a single dot there and
 * brightens it through its DAC entry.
 */
#include <cstring>

#include "screen/screen.h"

namespace {
constexpr std::uint16_t LineRow = 100;
constexpr std::uint16_t DotOffset = 100 * 320 + 160;
constexpr std::uint8_t GlowEntry = 31;
}  // namespace

void SwitchOffEffect() {
  std::uint8_t* fb = pc::FrameBuffer();
  std::memset(fb, 31, PictureSize);
  std::memset(fb, 0, PictureSize);

  std::int16_t lineColour = 31;
  for (std::int16_t i = 0; i <= 159; ++i) {
    const auto colour = static_cast<std::uint8_t>(lineColour);
    DrawSpan(0, 319, LineRow, 0);
    DrawSpan(i, 160, LineRow, colour);
    DrawSpan(160, static_cast<std::int16_t>(319 - i), LineRow, colour);
    rt::Delay(1);
    // Ten steps, at i = 14, 29 and on to 149, take the entry from 31 to 21.
    if (i % 15 == 14) --lineColour;
  }

  // Blacked first, so the dot does not show before its glow is raised.
  SetDacColour(GlowEntry, 0, 0, 0);
  ClearFrameBuffer();
  fb[DotOffset] = GlowEntry;
  for (std::uint8_t i = 0; i <= 63; ++i) {
    SetDacColour(GlowEntry, i, i, i);
    rt::Delay(6);
  }
}
