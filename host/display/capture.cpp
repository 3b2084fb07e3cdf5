/*
 * Keeps a copy of the VGA's picture up to date, redoing only the rows that differ.
 * FrameCapture::Take decides whether the old picture can be compared at all, then TakeGraphics
 * compares pixel rows, or TakeText compares character cells and has RenderTextRows draw the rows
 * that need it. Both report through Changed, and Take raises the picture's Version when a run was
 * reported. The kept dac_, cells_, cursor_ and blinkOn_ must match what the pixels were drawn
 * from, or a later change would be missed.
 */
#include "host/display/capture.h"

#include <algorithm>
#include <cstring>

#include "platform/fonts.h"

namespace host {
namespace {

// The cursor is an underline on the last two scan lines of its cell.
constexpr int CursorFirstLine = 14, CursorLastLine = 15;
constexpr std::size_t TextRowBytes = std::size_t{Frame::TextColumns} * 2;

// Line-graphics characters: the VGA repeats their eighth column into the ninth
// so that boxes join up.
constexpr bool NinthColumnRepeats(std::uint8_t ch) { return ch >= 0xC0 && ch <= 0xDF; }

// Each cell is a character byte and then its attribute, whose top bit asks for blinking.
bool RowBlinks(const std::uint8_t* row) {
  for (std::size_t column = 0; column < Frame::TextColumns; ++column)
    if ((row[column * 2 + 1] & 0x80) != 0) return true;
  return false;
}

}  // namespace

Rgb WidenDac(const pc::DacEntry& e) { return {WidenDac(e.Red), WidenDac(e.Green), WidenDac(e.Blue)}; }

// Draws text rows firstRow up to but not including endRow, clamped to the screen. `cells` and
// `rgb` are the starts of the whole screen and the whole picture, not of the first row drawn.
void RenderTextRows(const std::uint8_t* cells, const pc::Palette& dac, TextCursor cursor, std::uint64_t frame,
                    int firstRow, int endRow, std::uint8_t* rgb) {
  std::array<Rgb, 16> colours;
  for (std::size_t i = 0; i < colours.size(); ++i) colours[i] = WidenDac(dac[pc::TextColourDacIndex[i]]);
  const bool blinkOn = BlinkOn(frame);
  constexpr std::size_t RowBytes = std::size_t{Frame::WidthText} * 3;

  for (int row = std::max(firstRow, 0); row < std::min(endRow, Frame::TextRows); ++row) {
    for (int column = 0; column < Frame::TextColumns; ++column) {
      const std::uint8_t* cell = cells + (row * Frame::TextColumns + column) * 2;
      const std::uint8_t ch = cell[0];
      const std::uint8_t attribute = cell[1];
      // The attribute's top bit is blink, so the background has three bits: 0x9F is colour 15 on
      // colour 1, blinking.
      const Rgb back = colours[(attribute >> 4) & 0x07];
      Rgb fore = colours[attribute & 0x0F];
      // In the off phase the character is drawn in its background colour. The cursor is drawn in
      // `fore` as well, so on such a cell it vanishes too.
      if ((attribute & 0x80) != 0 && !blinkOn) fore = back;
      const bool cursorHere = cursor.Visible && cursor.Row == row && cursor.Column == column;
      const std::uint8_t* glyph = pc::Font8x16.data() + std::size_t{ch} * Frame::CellHeight;
      std::uint8_t* out = rgb + std::size_t(row) * Frame::CellHeight * RowBytes +
                          std::size_t(column) * Frame::CellWidth * 3;
      for (int line = 0; line < Frame::CellHeight; ++line, out += RowBytes) {
        // Nine dots: the glyph's eight, then the ninth column.
        unsigned bits = unsigned{glyph[line]} << 1;
        // The shift left bit 0 free for the ninth dot. A glyph line of 0xFF becomes 0x1FE, and
        // 0x1FF once its last dot is repeated.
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

// Adds rows first to last, joining them to the run that ends just above. Callers must report top
// down: 4, 5 and 9 give the runs 4-5 and 9-9.
void FrameCapture::Changed(int first, int last) {
  std::vector<RowRun>& runs = picture_.Changed;
  if (!runs.empty() && runs.back().Last == first - 1) runs.back().Last = last;
  else runs.push_back({first, last});
}

bool FrameCapture::Take(const pc::ScanOut& screen, std::uint64_t frame) {
  const bool graphics = screen.Graphics();
  // What can't be compared row by row is new in every row.
  const bool fresh = picture_.Version == 0 || screen.Mode != picture_.Mode || *screen.Dac != dac_;
  if (fresh) dac_ = *screen.Dac;
  // Set aside rather than dropped, since an unchanged picture keeps its Version and the runs must
  // go on describing that version.
  std::vector<RowRun> before = std::move(picture_.Changed);
  picture_.Changed.clear();
  picture_.Mode = screen.Mode;
  if (graphics) TakeGraphics(screen, fresh);
  else TakeText(screen, frame, fresh);
  if (picture_.Changed.empty()) {
    picture_.Changed = std::move(before);  // still what the picture's version changed
    return false;
  }
  ++picture_.Version;
  return true;
}

void FrameCapture::TakeGraphics(const pc::ScanOut& screen, bool fresh) {
  constexpr auto RowBytes = std::size_t{Frame::Width13h};
  if (fresh) {
    picture_.Format = Frame::Kind::Indexed;
    picture_.Width = Frame::Width13h;
    picture_.Height = Frame::Height13h;
    picture_.Pixels.assign(screen.Memory.begin(), screen.Memory.end());
    for (std::size_t i = 0; i < dac_.size(); ++i) picture_.Palette[i] = WidenDac(dac_[i]);
    Changed(0, Frame::Height13h - 1);
    return;
  }
  // Only the rows that differ are copied: the rest are the same already.
  for (int y = 0; y < Frame::Height13h; ++y) {
    const std::uint8_t* now = screen.Memory.data() + std::size_t(y) * RowBytes;
    std::uint8_t* kept = picture_.Pixels.data() + std::size_t(y) * RowBytes;
    if (std::memcmp(now, kept, RowBytes) == 0) continue;
    std::memcpy(kept, now, RowBytes);
    Changed(y, y);
  }
}

void FrameCapture::TakeText(const pc::ScanOut& screen, std::uint64_t frame, bool fresh) {
  const TextCursor cursor{screen.CursorColumn, screen.CursorRow, CursorVisible(frame)};
  const bool blinkOn = BlinkOn(frame);
  std::array<bool, Frame::TextRows> redraw{};
  if (fresh) {
    picture_.Format = Frame::Kind::Rgb;
    picture_.Width = Frame::WidthText;
    picture_.Height = Frame::HeightText;
    picture_.Pixels.resize(std::size_t{Frame::WidthText} * Frame::HeightText * 3);
    cells_.assign(screen.Memory.begin(), screen.Memory.end());
    redraw.fill(true);
  } else {
    // Cells are compared and copied first, so that the blink test below reads the new attributes.
    for (std::size_t row = 0; row < redraw.size(); ++row) {
      const std::uint8_t* now = screen.Memory.data() + row * TextRowBytes;
      std::uint8_t* kept = cells_.data() + row * TextRowBytes;
      if (std::memcmp(now, kept, TextRowBytes) == 0) continue;
      std::memcpy(kept, now, TextRowBytes);
      redraw[row] = true;
    }
    // The cursor's row before and after, and every row a blink phase reaches.
    if (cursor != cursor_)
      for (const int row : {cursor_.Row, cursor.Row})
        if (row >= 0 && row < Frame::TextRows) redraw[std::size_t(row)] = true;
    // A phase change alters no cell, so the comparison above can't see it; rows without a blinking
    // cell are left alone.
    if (blinkOn != blinkOn_)
      for (std::size_t row = 0; row < redraw.size(); ++row)
        redraw[row] = redraw[row] || RowBlinks(cells_.data() + row * TextRowBytes);
  }
  cursor_ = cursor;
  blinkOn_ = blinkOn;
  // Neighbouring rows are drawn in one call. Text rows 2 and 3, at 16 scan lines each, are
  // reported as picture rows 32 to 63.
  for (int row = 0; row < Frame::TextRows;) {
    if (!redraw[std::size_t(row)]) {
      ++row;
      continue;
    }
    int end = row + 1;
    while (end < Frame::TextRows && redraw[std::size_t(end)]) ++end;
    RenderTextRows(cells_.data(), dac_, cursor, frame, row, end, picture_.Pixels.data());
    Changed(row * Frame::CellHeight, end * Frame::CellHeight - 1);
    row = end;
  }
}

}  // namespace host
