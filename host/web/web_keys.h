#pragma once
// The page's keyboard as the PC's: keys by their place on the keyboard (the
// DOM's KeyboardEvent.code, as the PC's scan codes are), under the rules the
// window keeps too (host/live/pc_keys.h).
#include <cstddef>
#include <optional>
#include <string_view>

#include "host/live/pc_keys.h"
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
  static std::optional<std::size_t> Place(std::string_view code);  // the key's row in the table

  PcKeys keys_;  // by row
};

}  // namespace host
