/*
 * Emulates a VGA card and its video BIOS on top of the machine's memory. A mode set clears the
 * screen, loads default colours and resets the DAC port counters and the BIOS data area. After
 * that the picture changes through direct writes to screen memory, INT 10h calls, or DAC values
 * sent a byte at a time through the ports. The cursor lives only in the BIOS data area, so the INT
 * 10h cursor functions, the teletype and the scan-out all work from the same two bytes. Mode 13h
 * has its own path, and every other mode number is treated as 80x25 text.
 */
#include "platform/video.h"

#include <cstring>

#include "platform/fonts.h"
#include "platform/machine.h"

namespace pc {
namespace {

constexpr std::uint32_t FrameBufferLinear = std::uint32_t{VideoSegment13h} * 16;
constexpr std::uint32_t TextLinear = std::uint32_t{TextSegment} * 16;
constexpr int TextColumns = 80, TextRows = 25;
// Mode 13h text uses 8x8 glyphs, so 320x200 pixels give 40 by 25 cells.
constexpr int GraphicsColumns = 40, GraphicsRows = 25;

// The colours the BIOS loads at a mode set: the sixteen text colours, a
// grey ramp, nine wheels of 24 hues (three strengths, three saturations),
// and black.
Palette DefaultPalette() {
  static constexpr std::uint8_t Text16[16][3] = {
      {0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},  {42, 0, 0},   {42, 0, 42},
      {42, 21, 0},  {42, 42, 42}, {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63},
      {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63}};
  // Zero-filled first: the wheels end at entry 32 + 9 * 24 - 1 = 247, and 248 to 255 stay black
  // because nothing writes them.
  Palette g{};
  for (int i = 0; i < 16; ++i) g[static_cast<std::size_t>(i)] = {Text16[i][0], Text16[i][1], Text16[i][2]};
  static constexpr std::uint8_t Greys[16] = {0, 5, 8, 11, 14, 17, 20, 24, 28, 32, 36, 40, 45, 50, 56, 63};
  for (int i = 0; i < 16; ++i) g[static_cast<std::size_t>(16 + i)] = {Greys[i], Greys[i], Greys[i]};
  static constexpr int Strength[3] = {63, 28, 16};
  int index = 32;
  for (const int hi : Strength) {
    for (int saturation = 0; saturation < 3; ++saturation) {
      const int lo = hi * saturation * 2 / 7;  // paler wheels lift the lowest component
      // Five levels for four steps, since the fifth is where the next segment takes over. With lo
      // 0 and hi 63 they are 0, 15, 31, 47, 63.
      const int steps[5] = {lo, lo + (hi - lo) / 4, lo + (hi - lo) / 2, lo + 3 * (hi - lo) / 4, hi};
      // Blue, magenta, red, yellow, green, cyan and back: four steps between each.
      for (int hue = 0; hue < 24; ++hue) {
        // Each segment moves one component while the others stay at lo or hi. Falling segments
        // index with 4 - k so they start at hi, where the rising one before them was heading. Hue
        // 9 is segment 2, k 1: red 63, green 15, blue 0 on the strongest wheel.
        const int seg = hue / 4, k = hue % 4;
        int r = lo, gr = lo, b = lo;
        switch (seg) {
          case 0: r = steps[k]; b = hi; break;
          case 1: r = hi; b = steps[4 - k]; break;
          case 2: r = hi; gr = steps[k]; break;
          case 3: r = steps[4 - k]; gr = hi; break;
          case 4: gr = hi; b = steps[k]; break;
          default: gr = steps[4 - k]; b = hi; break;
        }
        g[static_cast<std::size_t>(index++)] = {static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(gr),
                                               static_cast<std::uint8_t>(b)};
      }
    }
  }
  return g;
}

Palette TextPalette() {
  Palette p = DefaultPalette();
  for (int i = 0; i < 64; ++i) {
    // Each component has a strong bit worth 42 and a weak one worth 21. Entry 14h has bits 4 and 2
    // set, giving red 42, green 21, blue 0, which is the brown of text colour 6.
    auto level = [&](int lowBit, int highBit) {
      return static_cast<std::uint8_t>(((i >> highBit) & 1) * 42 + ((i >> lowBit) & 1) * 21);
    };
    p[static_cast<std::size_t>(i)] = {level(5, 2), level(4, 1), level(3, 0)};
  }
  return p;
}

}  // namespace

void Video::Reset() {
  SetMode(3);
}

void Video::LoadDefaultDac(std::uint8_t mode) { dac_ = mode == 0x13 ? DefaultPalette() : TextPalette(); }

void Video::SetMode(std::uint8_t mode) {
  Memory& mem = machine_.memory;
  // Bit 7 is not part of the mode number: 93h selects mode 13h.
  mode_ = mode & 0x7F;
  if (mode_ == 0x13) {
    // Clears the full 64 KB segment, not just the 64000 visible bytes.
    std::memset(mem.At(FrameBufferLinear), 0, 0x10000);
  } else {
    for (int i = 0; i < TextColumns * TextRows; ++i) {
      mem.At(TextLinear)[i * 2] = ' ';
      mem.At(TextLinear)[i * 2 + 1] = 0x07;
    }
  }
  // Colours the program loaded earlier are lost at each mode set.
  LoadDefaultDac(mode_);
  // A colour triple left half sent or half read must not shift the components of the next one.
  writeIndex_ = writeComponent_ = readIndex_ = readComponent_ = 0;
  mem.Write8({BiosDataSegment, bda::VideoMode}, mode_);
  mem.Write16({BiosDataSegment, bda::ScreenColumns}, mode_ == 0x13 ? GraphicsColumns : TextColumns);
  mem.Write8({BiosDataSegment, bda::ScreenRowsMinusOne}, TextRows - 1);
  mem.Write16({BiosDataSegment, bda::CursorPosition}, 0);
}

void Video::Int10h(RegisterBlock& regs) {
  // A teletype character takes no time worth counting; every other function
  // costs the INT itself.
  if (regs.AH() != 0x0E) machine_.Advance(Machine::InterruptCallNs);
  Memory& mem = machine_.memory;
  switch (regs.AH()) {
    case 0x00:
      SetMode(regs.AL());
      break;
    case 0x02:  // set cursor: DH row, DL column
      // Low byte column, high byte row: the same layout as DX, so function 03h can read both back
      // as one word.
      mem.Write8({BiosDataSegment, bda::CursorPosition}, static_cast<std::uint8_t>(regs.DX));
      mem.Write8({BiosDataSegment, bda::CursorPosition + 1}, static_cast<std::uint8_t>(regs.DX >> 8));
      break;
    case 0x03:
      regs.DX = mem.Read16({BiosDataSegment, bda::CursorPosition});
      // The cursor shape is a fixed answer; no state is kept for it.
      regs.CX = 0x0607;
      break;
    case 0x0E:  // BL: the colour in graphics modes, and here the attribute in text modes too (0 keeps it)
      Teletype(static_cast<char>(regs.AL()), regs.BL());
      break;
    case 0x0F:
      regs.AX = static_cast<std::uint16_t>((mem.Read8({BiosDataSegment, bda::ScreenColumns}) << 8) | mode_);
      break;
    case 0x10:
      if (regs.AL() == 0x12) {  // load a block of DAC entries from ES:DX
        FarPtr from{regs.ES, regs.DX};
        for (std::uint16_t i = 0; i < regs.CX; ++i) {
          // The entry number wraps at 256: BX 250 with CX 10 fills 250 to 255, then 0 to 3.
          DacEntry& e = dac_[static_cast<std::uint8_t>(regs.BX + i)];
          e.Red = mem.Read8(from) & 0x3F;
          e.Green = mem.Read8(from + 1) & 0x3F;
          e.Blue = mem.Read8(from + 2) & 0x3F;
          from = from + 3;
        }
      }
      break;
    case 0x11:
      if (regs.AL() == 0x30) {  // font information
        // BH 01h follows vector 43h, so a font the program has installed there is the one
        // reported. The other choices point into the BIOS ROM.
        const FarPtr font = regs.BH() == 0x01 ? machine_.Vector(0x43)
                            : regs.BH() == 0x06 ? FarPtr{BiosRomSegment, Font8x16Offset}
                                                : FarPtr{BiosRomSegment, Font8x8Offset};
        regs.ES = font.Segment;
        regs.BP = font.Offset;
        regs.CX = regs.BH() == 0x06 ? 16 : 8;
        regs.DX = static_cast<std::uint16_t>((regs.DX & 0xFF00) | (TextRows - 1));
      }
      break;
    default:
      break;
  }
}

std::uint8_t Video::In(std::uint16_t port, bool again) {
  switch (port) {
    case 0x3DA: {
      // Input status 1: bits 0 and 3 in vertical retrace. A poll that keeps
      // reading the same value skips to the moment it changes.
      std::uint8_t value = machine_.InRetrace() ? 0x09 : 0x00;
      // Saves a waiting loop from spinning through emulated time. Inside retrace the clock jumps
      // to the end of the retrace, otherwise to the start of the next frame. The status is then
      // taken afresh, because the jump has changed it.
      if (again && value == lastStatus_) {
        const std::uint64_t frame = machine_.FramesShown();
        machine_.AdvanceTo(machine_.InRetrace() ? FrameStart(frame) + RetraceNs
                                                : FrameStart(frame + 1));
        value = machine_.InRetrace() ? 0x09 : 0x00;
      }
      lastStatus_ = value;
      return value;
    }
    case 0x3C7: return readComponent_ == 0 && writeComponent_ == 0 ? 0x00 : 0x03;
    case 0x3C8: return writeIndex_;
    case 0x3C9: {
      const DacEntry& e = dac_[readIndex_];
      const std::uint8_t v = readComponent_ == 0 ? e.Red : readComponent_ == 1 ? e.Green : e.Blue;
      // After blue the index moves on by itself, so a program can read the whole palette after
      // setting the index once. Being 8 bits wide, it wraps from 255 to 0.
      if (++readComponent_ == 3) {
        readComponent_ = 0;
        ++readIndex_;
      }
      return v;
    }
    default: return 0xFF;
  }
}

void Video::Out(std::uint16_t port, std::uint8_t value) {
  switch (port) {
    case 0x3C7:
      readIndex_ = value;
      readComponent_ = 0;
      break;
    case 0x3C8:
      writeIndex_ = value;
      writeComponent_ = 0;
      break;
    case 0x3C9: {
      // DAC levels have 6 bits; the top two are dropped.
      const std::uint8_t v = value & 0x3F;
      if (writeComponent_ == 0) pending_.Red = v;
      else if (writeComponent_ == 1) pending_.Green = v;
      else pending_.Blue = v;
      // The entry changes once all three components are in.
      if (++writeComponent_ == 3) {
        // Committing a whole entry keeps a half-sent colour off the screen. The index then
        // advances, wrapping after 255, ready for the next triple.
        dac_[writeIndex_++] = pending_;
        writeComponent_ = 0;
      }
      break;
    }
    default:
      break;
  }
}

pc::ScanOut Video::ScanOut() const {
  const Memory& mem = machine_.memory;
  pc::ScanOut view;
  view.Mode = mode_;
  // Nothing is copied: the view points at live memory, 64000 bytes for mode 13h or 4000 for text.
  view.Memory = view.Graphics() ? std::span(mem.At(FrameBufferLinear), std::size_t{320} * 200)
                                : std::span(mem.At(TextLinear), std::size_t{TextColumns} * TextRows * 2);
  view.Dac = &dac_;
  view.CursorColumn = mem.Read8({BiosDataSegment, bda::CursorPosition});
  view.CursorRow = mem.Read8({BiosDataSegment, bda::CursorPosition + 1});
  return view;
}

void Video::ScrollTextUp(std::uint8_t attribute) {
  std::uint8_t* text = machine_.memory.At(TextLinear);
  // Source and destination overlap, hence memmove. It moves 24 rows of 160 bytes, and the freed
  // bottom row starts at byte 3840.
  std::memmove(text, text + TextColumns * 2, TextColumns * 2 * (TextRows - 1));
  for (int c = 0; c < TextColumns; ++c) {
    text[(TextRows - 1) * TextColumns * 2 + c * 2] = ' ';
    text[(TextRows - 1) * TextColumns * 2 + c * 2 + 1] = attribute;
  }
}

void Video::Teletype(char ch, std::uint8_t colour) {
  Memory& mem = machine_.memory;
  const FarPtr cursorAt{BiosDataSegment, bda::CursorPosition};
  int column = mem.Read8(cursorAt);
  int row = mem.Read8(cursorAt + 1);
  const bool graphics = mode_ == 0x13;
  const int columns = graphics ? GraphicsColumns : TextColumns;
  const int rows = graphics ? GraphicsRows : TextRows;
  switch (ch) {
    // Control characters only move the cursor: a line feed keeps the column, and a backspace
    // erases nothing and stops at column 0.
    case '\r': column = 0; break;
    case '\n': ++row; break;
    case '\b': if (column > 0) --column; break;
    case '\a': break;
    default:
      if (graphics) {
        // Glyphs come through vector 43h, eight bytes per character. The cast keeps codes above
        // 7Fh from becoming negative offsets.
        const std::uint8_t* glyph = mem.At(Linear(machine_.Vector(0x43)) + static_cast<std::uint8_t>(ch) * 8u);
        std::uint8_t* fb = mem.At(FrameBufferLinear);
        // Bit 7 is the leftmost pixel. Clear bits are painted 0, so the old cell is fully
        // replaced. Row 2, column 5 starts at byte 16 * 320 + 40 = 5160.
        for (int r = 0; r < 8; ++r)
          for (int b = 0; b < 8; ++b)
            fb[(row * 8 + r) * 320 + column * 8 + b] = (glyph[r] & (0x80 >> b)) != 0 ? colour : 0;
      } else {
        mem.At(TextLinear)[(row * TextColumns + column) * 2] = static_cast<std::uint8_t>(ch);
        if (colour != 0) mem.At(TextLinear)[(row * TextColumns + column) * 2 + 1] = colour;
      }
      // Wraps as soon as the last column is filled, so the stored column does not rest past the
      // edge.
      if (++column == columns) {
        column = 0;
        ++row;
      }
  }
  // One character adds at most one row, so scrolling a single line is enough. The cursor then
  // stays on the bottom row.
  if (row == rows) {
    row = rows - 1;
    if (graphics) {
      std::uint8_t* fb = mem.At(FrameBufferLinear);
      std::memmove(fb, fb + 320 * 8, 320 * 8 * (GraphicsRows - 1));
      std::memset(fb + 320 * 8 * (GraphicsRows - 1), 0, 320 * 8);
    } else {
      ScrollTextUp(0x07);
    }
  }
  mem.Write8(cursorAt, static_cast<std::uint8_t>(column));
  mem.Write8(cursorAt + 1, static_cast<std::uint8_t>(row));
  // The host keeps a copy of the console, with plain line ends.
  if (ch != '\r') machine_.ConsoleOutput(std::string_view(&ch, 1));
}

}  // namespace pc
