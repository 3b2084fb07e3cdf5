/*
 * Drawing, retrace timing and colours go straight to video memory and the VGA ports, while mode
 * changes and the font address go through the video BIOS.
 */
#include <cstring>

#include "screen/screen.h"

pc::FarPtr FontPointer;

void SetVideoMode(std::uint8_t mode) { pc::Int10h_SetMode(mode); }

void FetchFontPointer() { FontPointer = pc::Int10h_GetFont8x8(); }

void ClearFrameBuffer() {
  // 32000 zero words from A000:0000.
  std::memset(pc::FrameBuffer(), 0, 2 * 32000);
}

void DrawSpan(std::int16_t x1, std::int16_t x2, std::uint16_t y, std::uint8_t colour) {
  std::int16_t left = x1, right = x2;
  if (left > right) std::swap(left, right);
  std::uint8_t* video = pc::Mem().At(pc::Linear({VideoSegment, 0}));
  // 16-bit address arithmetic: whatever a caller passes stays in the segment.
  auto at = static_cast<std::uint16_t>(y * 320 + left);
  // The right end is left out: 0 to 319 paints columns 0 to 318, and equal ends paint nothing.
  for (int n = right - left; n > 0; --n) video[at++] = colour;
}

void WaitForRetrace() {
  // A retrace already under way is let pass first, so the return comes at the start of a fresh
  // one.
  while ((pc::InPort(0x3DA) & 0x08) != 0) {
  }
  while ((pc::InPort(0x3DA) & 0x08) == 0) {
  }
}

void SetDacColour(std::uint8_t index, std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  pc::OutPort(0x3C8, index);
  pc::OutPort(0x3C9, red);
  pc::OutPort(0x3C9, green);
  pc::OutPort(0x3C9, blue);
}
