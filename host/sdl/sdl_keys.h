#pragma once
// The PC key behind an SDL scancode, by position on the keyboard as the
// scan codes of a PC keyboard are.
#include <SDL_scancode.h>

#include <optional>

#include "platform/keyboard.h"

namespace host {

// None for keys the stand-in PC's keyboard does not have. Both Ctrls and
// both Alts are the one Ctrl and Alt of the BIOS flags; the keypad's Enter
// and slash are the main ones.
std::optional<pc::Key> PcKeyOf(SDL_Scancode scancode);

}  // namespace host
