#pragma once
// The user's keyboard as the PC's: SDL keys become PC keys by position, as
// the scan codes of a PC keyboard are, and the window keeps its own keys
// (full screen) from the PC.
#include <SDL_events.h>
#include <SDL_scancode.h>

#include <array>
#include <chrono>
#include <optional>

#include "host/live/pc_keys.h"
#include "platform/keyboard.h"

namespace host {

// The PC key behind an SDL scancode. None for keys the stand-in PC's
// keyboard does not have. Both Ctrls and both Alts are the one Ctrl and Alt
// of the BIOS flags; the keypad's Enter and slash are the main ones.
std::optional<pc::Key> PcKeyOf(SDL_Scancode scancode);

// What a key meant to the window itself.
enum class WindowKey {
  None,        // the PC's, or nothing
  FullScreen,  // F11, or Alt with either Enter: the PC sees neither its press nor its release
  EndsHold,    // a key after the program ended: the last screen may go
};

static_assert(SDL_NUM_SCANCODES <= PcKeys::Places);

class SdlInput {
 public:
  explicit SdlInput(pc::Keyboard& keyboard) : keyboard_(keyboard) {}

  // A key event from the window. While the program runs (`ended` false) its
  // keys reach the PC; afterwards a key the PC's keyboard would give (a
  // lone Shift, Ctrl, Alt or lock key is none) only ends the hold.
  WindowKey OnKey(const SDL_KeyboardEvent& event, bool ended);

  // The window lost the keyboard: keys held now would never come up.
  void FocusLost(bool ended);

 private:
  void KeyDown(SDL_Scancode scancode, bool repeat);
  void KeyUp(SDL_Scancode scancode);

  pc::Keyboard& keyboard_;
  PcKeys keys_;  // by scancode
  std::array<bool, SDL_NUM_SCANCODES> swallowed_{};  // the window's own keys, down
};

// The mouse pointer as media players keep it: always shown in a window; in
// full screen hidden, and shown again for two seconds each time the mouse
// moves.
class PointerTimer {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration ShownAfterMoving = std::chrono::seconds(2);

  void Moved(Clock::time_point now) { shownUntil_ = now + ShownAfterMoving; }
  bool Shown(bool fullScreen, Clock::time_point now) const { return !fullScreen || now < shownUntil_; }

 private:
  Clock::time_point shownUntil_{};
};

}  // namespace host
