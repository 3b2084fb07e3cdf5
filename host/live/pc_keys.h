#pragma once
// The rules by which a host's keyboard drives the PC's, whatever the host
// calls its keys: a key the PC has goes down and up as pressed; both Ctrls
// and both Alts are the one Ctrl and Alt of the BIOS flags, set by the first
// down and cleared by the last up; Ctrl with Pause (or Scroll Lock) is the
// PC's Ctrl-Break; and every key held can be let go at once, as when the
// host loses the keyboard.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/keyboard.h"

namespace host {

class PcKeys {
 public:
  // Host key numbers (SDL's scancodes, the rows of the page's key table) stay below this.
  static constexpr std::size_t Places = 512;

  // The host's key `place` went down; `key` is the PC's key there (none for
  // one the PC lacks), `breakKey` whether it is Pause or Scroll Lock.
  void Down(pc::Keyboard& keyboard, std::size_t place, std::optional<pc::Key> key, bool breakKey, bool repeat);
  void Up(pc::Keyboard& keyboard, std::size_t place);
  void ReleaseAll(pc::Keyboard& keyboard);
  bool Held(std::size_t place) const { return place < Places && held_[place] != Free; }

 private:
  static constexpr std::uint8_t Free = 0;  // else the PC key held there, or Key::Break
  bool HeldAnywhere(pc::Key key) const;

  std::array<std::uint8_t, Places> held_{};
};

}  // namespace host
