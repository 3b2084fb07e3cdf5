#pragma once
// A displayed frame as a host takes it at the start of a retrace: mode 13h
// as its 320x200 colour indices and the DAC's colours, text mode as the
// 720x400 picture the VGA would scan out (9x16 character cells). Plain
// data: what handles frames needs nothing of the PC.
#include <array>
#include <cstdint>
#include <vector>

namespace host {

struct Rgb {
  std::uint8_t Red = 0, Green = 0, Blue = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

struct RowRun {
  int First = 0, Last = 0;  // rows, both in the run
  friend bool operator==(const RowRun&, const RowRun&) = default;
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

  // How it follows the frame taken before it: Version counts the takes
  // that changed anything (0: a picture of no take, such as one read from a
  // file), and Changed holds the runs of rows, top down, that differ from
  // the picture of Version - 1; every row where that can't be told row by
  // row (the first take, another mode, another palette).
  std::uint64_t Version = 0;
  std::vector<RowRun> Changed;
};

// A 6-bit DAC level as an 8-bit one, the top bits repeated into the bottom.
constexpr std::uint8_t WidenDac(std::uint8_t v) {
  return static_cast<std::uint8_t>((v << 2) | (v >> 4));
}

}  // namespace host
