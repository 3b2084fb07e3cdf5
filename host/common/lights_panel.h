#pragma once
// The window's keyboard panel: a slim strip beneath the picture, where the
// three lock lights of the PC's keyboard are shown as a keyboard shows them.
#include <cstdint>

namespace host {

// Paints the strip (XRGB, `pitch` in pixels) with the lights of the BIOS
// keyboard flag byte `flags`: Num Lock, Caps Lock and Scroll Lock, each a
// small LED (green lit, dark grey unlit) with its label.
void DrawLightsPanel(std::uint32_t* pixels, int pitch, int width, int height, std::uint8_t flags);

}  // namespace host
