#pragma once
// The keyboard as the BIOS sees it: make and break codes arrive, the INT 9
// stand-in keeps the shift and lock bits of the flag byte and puts
// characters into the BIOS keyboard buffer.
#include <cstdint>

namespace pc {

// Keys by their scan code set 1 make code.
enum class Key : std::uint8_t {
  Esc = 0x01, D1 = 0x02, D2, D3, D4, D5, D6, D7, D8, D9, D0, Minus, Equals, Backspace, Tab,
  Q = 0x10, W, E, R, T, Y, U, I, O, P, LeftBracket, RightBracket, Enter, LeftCtrl,
  A = 0x1E, S, D, F, G, H, J, K, L, Semicolon, Apostrophe, Backquote, LeftShift, Backslash,
  Z = 0x2C, X, C, V, B, N, M, Comma, Period, Slash, RightShift, KeypadStar, LeftAlt, Space,
  CapsLock = 0x3A, F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, NumLock, ScrollLock,
  Keypad7 = 0x47, Keypad8, Keypad9, KeypadMinus, Keypad4, Keypad5, Keypad6, KeypadPlus,
  Keypad1, Keypad2, Keypad3, Keypad0, KeypadPeriod,
  F11 = 0x57, F12 = 0x58,
  // Ctrl+Pause on the enhanced keyboard: the BIOS raises INT 1Bh for it.
  Break = 0x7F,
};

class Machine;

class Keyboard {
 public:
  explicit Keyboard(Machine& machine) : machine_(machine) {}

  void KeyDown(Key key);
  void KeyUp(Key key);
  // A whole press and release, with Ctrl held around it when asked.
  void Press(Key key, bool withCtrl = false);

  // BIOS keyboard buffer (0040:001E..003D), as INT 16h sees it.
  bool BufferEmpty() const;
  std::uint16_t PeekBuffer() const;  // scan code in the high byte, character in the low
  std::uint16_t ReadBuffer();        // removes the key
  void FlushBuffer();

  // The lock lights as the BIOS keeps them in its flag byte: its Num Lock,
  // Caps Lock and Scroll Lock bits (kbflag::), the others clear.
  std::uint8_t LockLights() const;

 private:
  void PutKey(std::uint8_t scan, std::uint8_t ch);
  std::uint8_t Flags() const;
  void SetFlags(std::uint8_t flags);
  Machine& machine_;
};

}  // namespace pc
