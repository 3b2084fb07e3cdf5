#pragma once
// The character sets as they are drawn: each glyph its code and one string
// per dot row, '#' lit and '.' dark, assembled into the ROM's bytes when the
// machine is compiled. Codes not drawn stay blank.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pc::font_art {

template <std::size_t Rows>
struct Glyph {
  int code;
  std::array<std::string_view, Rows> rows;
};

template <std::size_t Rows>
using Rom = std::array<std::uint8_t, 256 * Rows>;

// A bad row (wrong width, stray character), a missing row, a doubled code,
// a printable code left out or drawn without ink, or ink on NUL or space
// stops the build here instead of showing up on screen. Bit 7 of a row byte
// is the leftmost dot.
template <std::size_t Rows, std::size_t Count>
consteval Rom<Rows> Assemble(const Glyph<Rows> (&art)[Count]) {
  Rom<Rows> rom{};
  std::array<bool, 256> drawn{};
  for (const Glyph<Rows>& glyph : art) {
    if (glyph.code < 0 || glyph.code > 255) throw "glyph code out of range";
    const auto code = static_cast<std::size_t>(glyph.code);
    if (drawn[code]) throw "glyph drawn twice";
    drawn[code] = true;
    for (std::size_t row = 0; row < Rows; ++row) {
      const std::string_view dots = glyph.rows[row];
      if (dots.size() != 8) throw "glyph row is not 8 dots wide (or row missing)";
      unsigned bits = 0;
      for (const char dot : dots) {
        if (dot != '#' && dot != '.') throw "glyph rows use only '#' and '.'";
        bits = (bits << 1) | (dot == '#' ? 1u : 0u);
      }
      rom[code * Rows + row] = static_cast<std::uint8_t>(bits);
    }
  }
  auto inked = [&](std::size_t code) {
    for (std::size_t row = 0; row < Rows; ++row)
      if (rom[code * Rows + row] != 0) return true;
    return false;
  };
  for (std::size_t code = 32; code <= 126; ++code) {
    if (!drawn[code]) throw "printable ASCII glyph missing";
    if (code != ' ' && !inked(code)) throw "every printable glyph but space needs ink";
  }
  if (inked(0) || inked(' ')) throw "NUL and space must stay blank";
  return rom;
}

}  // namespace pc::font_art
