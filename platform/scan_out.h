#pragma once
// What the VGA scans out at a moment, as a host takes its picture: the mode,
// the pixels of mode 13h or the character cells of the text mode, the DAC
// and the text cursor. A view into the machine's memory, good until the
// machine runs on; plain data, so that what handles pictures needs nothing
// else of the PC.
#include <array>
#include <cstdint>
#include <span>

namespace pc {

struct DacEntry {
  std::uint8_t Red = 0, Green = 0, Blue = 0;  // 6-bit levels
  friend bool operator==(const DacEntry&, const DacEntry&) = default;
};
using Palette = std::array<DacEntry, 256>;

// Text mode: the 16 attribute colours are DAC entries 0..5, 14h, 7, 38h..3Fh.
inline constexpr std::array<std::uint8_t, 16> TextColourDacIndex = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F};

struct ScanOut {
  static constexpr int Width13h = 320, Height13h = 200;
  static constexpr int TextColumns = 80, TextRows = 25;

  std::uint8_t Mode = 0x03;
  bool Graphics() const { return Mode == 0x13; }
  // Mode 13h: 320x200 colour indices, rows top down. Every other mode is
  // shown as the 80x25 text screen: its character and attribute pairs.
  std::span<const std::uint8_t> Memory;
  const Palette* Dac = nullptr;
  int CursorColumn = 0, CursorRow = 0;  // the text cursor's cell; outside the screen: none
};

}  // namespace pc
