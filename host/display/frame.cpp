/*
 * Turns the machine's video memory, DAC and BIOS cursor position into a Frame. CaptureFrame picks
 * the path by video mode: mode 13h keeps its colour indices beside a widened palette, while other
 * modes go through RenderTextScreen, which paints RGB dots from character cells and font glyphs.
 * The frame number only sets the blink phases, and no state is kept here between calls.
 */
#include "host/display/frame.h"

#include <algorithm>
#include <cstring>

#include "platform/fonts.h"

namespace host {
namespace {

// A real-mode segment begins at sixteen times its number, which gives the linear address passed to
// memory.At.
constexpr std::uint32_t FrameBufferLinear = std::uint32_t{pc::VideoSegment13h} * 16;
constexpr std::uint32_t TextLinear = std::uint32_t{pc::TextSegment} * 16;
// The cursor is an underline on the last two scan lines of its cell.
constexpr int CursorFirstLine = 14, CursorLastLine = 15;

// Line-graphics characters: the VGA repeats their eighth column into the ninth
// so that boxes join up.
constexpr bool NinthColumnRepeats(std::uint8_t ch) { return ch >= 0xC0 && ch <= 0xDF; }

}  // namespace

Rgb WidenDac(const pc::DacEntry& e) { return {WidenDac(e.Red), WidenDac(e.Green), WidenDac(e.Blue)}; }

void RenderTextScreen(const std::uint8_t* cells, const pc::Palette& dac, TextCursor cursor,
                      std::uint64_t frame, std::uint8_t* rgb) {
  std::array<Rgb, 16> colours;
  for (std::size_t i = 0; i < colours.size(); ++i)
    colours[i] = WidenDac(dac[pc::Video::TextColourDacIndex[i]]);
  const bool blinkOn = BlinkOn(frame);
  constexpr std::size_t RowBytes = std::size_t{Frame::WidthText} * 3;

  for (int row = 0; row < Frame::TextRows; ++row) {
    for (int column = 0; column < Frame::TextColumns; ++column) {
      const std::uint8_t* cell = cells + (row * Frame::TextColumns + column) * 2;
      const std::uint8_t ch = cell[0];
      const std::uint8_t attribute = cell[1];
      // Bit 7 means blink, so the background has only three bits: attribute 0x9E is colour 14 on
      // colour 1, blinking.
      const Rgb back = colours[(attribute >> 4) & 0x07];
      Rgb fore = colours[attribute & 0x0F];
      // The cursor is drawn in this colour too, so on a blinking cell it also vanishes during the
      // off phase, frames 32 to 63 for instance.
      if ((attribute & 0x80) != 0 && !blinkOn) fore = back;
      const bool cursorHere = cursor.Visible && cursor.Row == row && cursor.Column == column;
      const std::uint8_t* glyph = pc::Font8x16.data() + std::size_t{ch} * Frame::CellHeight;
      std::uint8_t* out = rgb + std::size_t(row) * Frame::CellHeight * RowBytes +
                          std::size_t(column) * Frame::CellWidth * 3;
      for (int line = 0; line < Frame::CellHeight; ++line, out += RowBytes) {
        // Nine dots: the glyph's eight, then the ninth column.
        unsigned bits = unsigned{glyph[line]} << 1;
        // The shift left bit 0, the ninth column, empty; a glyph row of 0xFF goes from 0x1FE to
        // 0x1FF here.
        if (NinthColumnRepeats(ch)) bits |= glyph[line] & 1u;
        if (cursorHere && line >= CursorFirstLine && line <= CursorLastLine) bits = 0x1FF;
        std::uint8_t* p = out;
        for (int dot = 8; dot >= 0; --dot, p += 3) {
          const Rgb& c = ((bits >> dot) & 1u) != 0 ? fore : back;
          p[0] = c.Red;
          p[1] = c.Green;
          p[2] = c.Blue;
        }
      }
    }
  }
}

void CaptureFrame(const pc::Machine& machine, std::uint64_t frame, Frame& out) {
  const pc::Memory& memory = machine.memory;
  out.Mode = machine.video.Mode();
  if (out.Mode == 0x13) {
    out.Format = Frame::Kind::Indexed;
    out.Width = Frame::Width13h;
    out.Height = Frame::Height13h;
    // Sized before the copy, since memcpy writes straight into the vector's storage.
    out.Pixels.resize(std::size_t{Frame::Width13h} * Frame::Height13h);
    std::memcpy(out.Pixels.data(), memory.At(FrameBufferLinear), out.Pixels.size());
    const pc::Palette& dac = machine.video.Dac();
    for (std::size_t i = 0; i < dac.size(); ++i) out.Palette[i] = WidenDac(dac[i]);
    return;
  }
  // Every other mode is shown as the 80x25 text screen the machine keeps.
  out.Format = Frame::Kind::Rgb;
  // Palette keeps whatever it held before, as RGB pixels don't use it.
  out.Width = Frame::WidthText;
  out.Height = Frame::HeightText;
  out.Pixels.resize(std::size_t{Frame::WidthText} * Frame::HeightText * 3);
  TextCursor cursor;
  // Column is the low byte and row the high one; a position outside 80x25 matches no cell, so no
  // cursor is drawn.
  cursor.Column = memory.Read8({pc::BiosDataSegment, pc::bda::CursorPosition});
  cursor.Row = memory.Read8({pc::BiosDataSegment, pc::bda::CursorPosition + 1});
  cursor.Visible = CursorVisible(frame);
  RenderTextScreen(memory.At(TextLinear), machine.video.Dac(), cursor, frame, out.Pixels.data());
}

}  // namespace host
