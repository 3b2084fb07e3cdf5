#pragma once
// The keyboard light chaser: Num Lock, Caps Lock, Scroll Lock, all dark,
// one step per scroller character, through the BIOS keyboard flag byte.
#include <cstdint>

void NumLockOn();
void NumLockOff();
void CapsLockOn();
void CapsLockOff();
void ScrollLockOn();
void ScrollLockOff();
void SetLightPhase(std::uint8_t phase);
