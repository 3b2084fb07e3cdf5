#include "lights/lights.h"

#include "platform/pc.h"

// Each routine is one read-modify-write of its own bit; the BIOS keyboard
// handler shares the byte, and the other bits are its business.
void NumLockOn() { pc::KeyboardFlagsOr(0x20); }
void NumLockOff() { pc::KeyboardFlagsAnd(0xDF); }
void CapsLockOn() { pc::KeyboardFlagsOr(0x40); }
void CapsLockOff() { pc::KeyboardFlagsAnd(0xBF); }
void ScrollLockOn() { pc::KeyboardFlagsOr(0x10); }
void ScrollLockOff() { pc::KeyboardFlagsAnd(0xEF); }

void SetLightPhase(std::uint8_t phase) {
  if (phase == 1) NumLockOn(); else NumLockOff();
  if (phase == 2) CapsLockOn(); else CapsLockOff();
  if (phase == 3) ScrollLockOn(); else ScrollLockOff();
}
