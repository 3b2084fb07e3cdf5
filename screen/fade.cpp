/*
 * Copies the DAC's colours into FadePalette, then darkens them one level per pass, writing all 256
 * back and pausing each time, until the screen is black.
 */
#include "screen/screen.h"

std::array<std::uint8_t, 768> FadePalette;

void ReadPalette() {
  for (int index = 0; index < 256; ++index) {
    // The DAC steps from red to green to blue by itself, so one index write serves three reads.
    pc::OutPort(0x3C7, static_cast<std::uint8_t>(index));
    for (int c = 0; c < 3; ++c) FadePalette[static_cast<std::size_t>(index * 3 + c)] = pc::InPort(0x3C9);
  }
}

void FadePaletteOut(std::uint16_t delayMs) {
  ReadPalette();
  // 75 passes: every level has reached 0 after 63, the rest write black again.
  for (std::uint8_t pass = 1; pass <= 75; ++pass) {
    for (int index = 0; index < 256; ++index) {
      std::uint8_t* entry = &FadePalette[static_cast<std::size_t>(index * 3)];
      for (int c = 0; c < 3; ++c)
        if (entry[c] > 0) --entry[c];
      SetDacColour(static_cast<std::uint8_t>(index), entry[0], entry[1], entry[2]);
    }
    rt::Delay(delayMs);
  }
}
