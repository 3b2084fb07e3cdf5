#pragma once
// The window's keyboard panel: a slim strip beneath the picture, where the
// three lock lights of the PC's keyboard are shown as a keyboard shows them.
#include <cstdint>

namespace host {

// Paints the strip (XRGB, `pitch` in pixels) with the lights of the BIOS
// keyboard flag byte `flags`: Num Lock, Caps Lock and Scroll Lock, each a
// small LED (green lit, dark grey unlit) with its label; without `labels`,
// larger LEDs alone, for a strip too small to read them on. Whatever the
// size, it writes only inside width x height; what does not fit is cut.
void DrawLightsPanel(std::uint32_t* pixels, int pitch, int width, int height, std::uint8_t flags,
                     bool labels = true);

// Whether the labels of a strip `height` pixels tall come out at least
// `minLabelHeight` pixels tall and fit in its `width` and height.
bool LightsLabelsFit(int width, int height, int minLabelHeight);
// Whether the lights alone fit the strip, each large enough to be told lit.
bool LightsFit(int width, int height);

}  // namespace host
