#pragma once
// The page's keyboard as the PC's: keys by their place on the keyboard (the
// DOM's KeyboardEvent.code, as the PC's scan codes are), both Ctrls and both
// Alts the one of each the BIOS flags have, Ctrl with Pause or Scroll Lock
// the PC's Ctrl-Break, and every key let go when the page loses the keyboard.
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "platform/keyboard.h"

namespace host {

// The PC key at a DOM key code; none for keys the stand-in PC lacks.
std::optional<pc::Key> PcKeyOfDomCode(std::string_view code);

class WebKeys {
 public:
  void Down(pc::Keyboard& keyboard, std::string_view code, bool repeat);
  void Up(pc::Keyboard& keyboard, std::string_view code);
  void ReleaseAll(pc::Keyboard& keyboard);

 private:
  static constexpr std::size_t Places = 128;  // rows of the key table, at most
  std::optional<std::size_t> Place(std::string_view code) const;  // the key's row
  bool CtrlHeld() const;
  bool AltHeld() const;

  std::array<bool, Places> held_{};       // by row: down
  std::array<bool, Places> breakHeld_{};  // by row: down as Ctrl-Break
};

}  // namespace host
