#pragma once
// The PC's text screen as text, for the page to carry beside its picture
// (for a screen reader, and to select and copy).
#include <cstdint>
#include <string>
#include <string_view>

namespace host {

// The characters of the 80x25 char/attribute pairs of `cells` as UTF-8, in
// code page 437 as the VGA's font draws them: a line a row, without the
// blanks that end a row and the blank rows that end the screen.
std::string TextScreenText(const std::uint8_t* cells);

// Characters in code page 437, as the VGA's font draws them, as UTF-8.
std::string Cp437Text(std::string_view characters);

}  // namespace host
