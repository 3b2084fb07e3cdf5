#pragma once
// The window's layout and its keyboard panel: the PC's picture at 4:3 with
// a slim strip beneath it, where the three lock lights of the PC's keyboard
// are shown as a keyboard shows them.
#include <SDL_rect.h>

#include <cstdint>

namespace host {

struct WindowLayout {
  SDL_Rect Picture;  // 4:3
  SDL_Rect Strip;    // beneath the picture, as wide, a twentieth of its height
  SDL_Rect Content;  // both together; black bars around it
};

// The largest picture with its strip that fits a window of width x height,
// in the middle of it.
WindowLayout LayOut(int width, int height);

// The window size that shows the picture at `pictureWidth` x 3/4 of it.
inline constexpr int WindowHeightFor(int pictureWidth) {
  const int picture = pictureWidth * 3 / 4;
  return picture + picture / 20;
}

// Paints the strip (XRGB, `pitch` in pixels) with the lights of the BIOS
// keyboard flag byte `flags`: Num Lock, Caps Lock and Scroll Lock, each a
// small LED (green lit, dark grey unlit) with its label.
void DrawLightsPanel(std::uint32_t* pixels, int pitch, int width, int height, std::uint8_t flags);

}  // namespace host
