#pragma once
// A displayed frame as the host takes it at the start of a retrace: mode 13h
// as its 320x200 colour indices and the DAC, text mode 3 as the 720x400
// picture the VGA would scan out (9x16 character cells).
#include <array>
#include <cstdint>
#include <vector>

#include "platform/machine.h"

namespace host {

struct Rgb {
  std::uint8_t Red = 0, Green = 0, Blue = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

struct Frame {
  enum class Kind { Indexed, Rgb };
  static constexpr int Width13h = 320, Height13h = 200;
  static constexpr int CellWidth = 9, CellHeight = 16;
  static constexpr int TextColumns = 80, TextRows = 25;
  static constexpr int WidthText = TextColumns * CellWidth, HeightText = TextRows * CellHeight;

  std::uint8_t Mode = 0x03;  // the video mode it was taken in
  Kind Format = Kind::Rgb;
  int Width = 0, Height = 0;
  std::vector<std::uint8_t> Pixels;  // one index, or red-green-blue, a pixel; rows top down
  std::array<Rgb, 256> Palette{};    // for Indexed
};

// A 6-bit DAC level as an 8-bit one, the top bits repeated into the bottom.
constexpr std::uint8_t WidenDac(std::uint8_t v) {
  return static_cast<std::uint8_t>((v << 2) | (v >> 4));
}
Rgb WidenDac(const pc::DacEntry& e);

// The hardware cursor's blink: on for 16 frames, off for 16.
constexpr std::uint64_t BlinkFrames = 16;
constexpr bool CursorVisible(std::uint64_t frame) { return (frame / BlinkFrames) % 2 == 0; }
// Characters with attribute bit 7 blink at half that rate.
constexpr bool BlinkOn(std::uint64_t frame) { return (frame / (2 * BlinkFrames)) % 2 == 0; }

struct TextCursor {
  int Column = -1, Row = -1;  // outside the screen: none
  bool Visible = false;
};

// Renders the 80x25 char/attribute pairs of `cells` into `rgb` (720x400x3).
// `frame` decides the blink phase of blinking characters.
void RenderTextScreen(const std::uint8_t* cells, const pc::Palette& dac, TextCursor cursor,
                      std::uint64_t frame, std::uint8_t* rgb);

// Captures the picture of retrace `frame` from video memory and the DAC.
void CaptureFrame(const pc::Machine& machine, std::uint64_t frame, Frame& out);

}  // namespace host
