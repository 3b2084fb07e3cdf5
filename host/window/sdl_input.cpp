/*
 * Turns SDL key events into presses and releases on the PC's keyboard, or into an answer for the
 * window itself. OnKey decides: a key the window takes is marked in swallowed_ until it comes up,
 * and the others go through KeyDown and KeyUp to keys_, which is addressed by scancode while Table
 * names the PC key. Once the program has ended nothing more is passed on. FocusLost clears both
 * records, since releases may then never arrive.
 */
#include "host/window/sdl_input.h"

#include <array>
#include <utility>

namespace host {
namespace {

using pc::Key;

// Several scancodes may share one PC key (both Ctrls, both Enters), but a scancode belongs here
// once: of two rows for it, Lookup would keep the later.
constexpr std::pair<SDL_Scancode, Key> Table[] = {
    {SDL_SCANCODE_ESCAPE, Key::Esc},
    {SDL_SCANCODE_1, Key::D1}, {SDL_SCANCODE_2, Key::D2}, {SDL_SCANCODE_3, Key::D3},
    {SDL_SCANCODE_4, Key::D4}, {SDL_SCANCODE_5, Key::D5}, {SDL_SCANCODE_6, Key::D6},
    {SDL_SCANCODE_7, Key::D7}, {SDL_SCANCODE_8, Key::D8}, {SDL_SCANCODE_9, Key::D9},
    {SDL_SCANCODE_0, Key::D0},
    {SDL_SCANCODE_MINUS, Key::Minus}, {SDL_SCANCODE_EQUALS, Key::Equals},
    {SDL_SCANCODE_BACKSPACE, Key::Backspace}, {SDL_SCANCODE_TAB, Key::Tab},
    {SDL_SCANCODE_Q, Key::Q}, {SDL_SCANCODE_W, Key::W}, {SDL_SCANCODE_E, Key::E},
    {SDL_SCANCODE_R, Key::R}, {SDL_SCANCODE_T, Key::T}, {SDL_SCANCODE_Y, Key::Y},
    {SDL_SCANCODE_U, Key::U}, {SDL_SCANCODE_I, Key::I}, {SDL_SCANCODE_O, Key::O},
    {SDL_SCANCODE_P, Key::P},
    {SDL_SCANCODE_LEFTBRACKET, Key::LeftBracket}, {SDL_SCANCODE_RIGHTBRACKET, Key::RightBracket},
    {SDL_SCANCODE_RETURN, Key::Enter}, {SDL_SCANCODE_KP_ENTER, Key::Enter},
    {SDL_SCANCODE_LCTRL, Key::LeftCtrl}, {SDL_SCANCODE_RCTRL, Key::LeftCtrl},
    {SDL_SCANCODE_A, Key::A}, {SDL_SCANCODE_S, Key::S}, {SDL_SCANCODE_D, Key::D},
    {SDL_SCANCODE_F, Key::F}, {SDL_SCANCODE_G, Key::G}, {SDL_SCANCODE_H, Key::H},
    {SDL_SCANCODE_J, Key::J}, {SDL_SCANCODE_K, Key::K}, {SDL_SCANCODE_L, Key::L},
    {SDL_SCANCODE_SEMICOLON, Key::Semicolon}, {SDL_SCANCODE_APOSTROPHE, Key::Apostrophe},
    {SDL_SCANCODE_GRAVE, Key::Backquote},
    {SDL_SCANCODE_LSHIFT, Key::LeftShift}, {SDL_SCANCODE_BACKSLASH, Key::Backslash},
    {SDL_SCANCODE_NONUSBACKSLASH, Key::Backslash},
    {SDL_SCANCODE_Z, Key::Z}, {SDL_SCANCODE_X, Key::X}, {SDL_SCANCODE_C, Key::C},
    {SDL_SCANCODE_V, Key::V}, {SDL_SCANCODE_B, Key::B}, {SDL_SCANCODE_N, Key::N},
    {SDL_SCANCODE_M, Key::M},
    {SDL_SCANCODE_COMMA, Key::Comma}, {SDL_SCANCODE_PERIOD, Key::Period},
    {SDL_SCANCODE_SLASH, Key::Slash}, {SDL_SCANCODE_KP_DIVIDE, Key::Slash},
    {SDL_SCANCODE_RSHIFT, Key::RightShift}, {SDL_SCANCODE_KP_MULTIPLY, Key::KeypadStar},
    {SDL_SCANCODE_LALT, Key::LeftAlt}, {SDL_SCANCODE_RALT, Key::LeftAlt},
    {SDL_SCANCODE_SPACE, Key::Space},
    {SDL_SCANCODE_CAPSLOCK, Key::CapsLock},
    {SDL_SCANCODE_F1, Key::F1}, {SDL_SCANCODE_F2, Key::F2}, {SDL_SCANCODE_F3, Key::F3},
    {SDL_SCANCODE_F4, Key::F4}, {SDL_SCANCODE_F5, Key::F5}, {SDL_SCANCODE_F6, Key::F6},
    {SDL_SCANCODE_F7, Key::F7}, {SDL_SCANCODE_F8, Key::F8}, {SDL_SCANCODE_F9, Key::F9},
    {SDL_SCANCODE_F10, Key::F10}, {SDL_SCANCODE_F11, Key::F11}, {SDL_SCANCODE_F12, Key::F12},
    {SDL_SCANCODE_NUMLOCKCLEAR, Key::NumLock}, {SDL_SCANCODE_SCROLLLOCK, Key::ScrollLock},
    {SDL_SCANCODE_KP_7, Key::Keypad7}, {SDL_SCANCODE_KP_8, Key::Keypad8},
    {SDL_SCANCODE_KP_9, Key::Keypad9}, {SDL_SCANCODE_KP_MINUS, Key::KeypadMinus},
    {SDL_SCANCODE_KP_4, Key::Keypad4}, {SDL_SCANCODE_KP_5, Key::Keypad5},
    {SDL_SCANCODE_KP_6, Key::Keypad6}, {SDL_SCANCODE_KP_PLUS, Key::KeypadPlus},
    {SDL_SCANCODE_KP_1, Key::Keypad1}, {SDL_SCANCODE_KP_2, Key::Keypad2},
    {SDL_SCANCODE_KP_3, Key::Keypad3}, {SDL_SCANCODE_KP_0, Key::Keypad0},
    {SDL_SCANCODE_KP_PERIOD, Key::KeypadPeriod},
};

// Scancodes of interest are all below 256: a direct lookup.
constexpr std::array<std::uint8_t, 256> Lookup = [] {
  std::array<std::uint8_t, 256> t{};
  // Places without a row stay 0, which PcKeyOf reads as no key, so a Key must have a value from 1
  // to 255 to survive the cast. A scancode of 256 or more here would not compile.
  for (const auto& [scancode, key] : Table) t[static_cast<std::size_t>(scancode)] = static_cast<std::uint8_t>(key);
  return t;
}();

// F11, or Alt with either Enter.
bool IsFullScreenKey(const SDL_Keysym& key) {
  if (key.scancode == SDL_SCANCODE_F11) return true;
  const bool enter = key.scancode == SDL_SCANCODE_RETURN || key.scancode == SDL_SCANCODE_KP_ENTER;
  // Ctrl+Alt+Enter stays the PC's, while Num Lock or Caps Lock being on makes no difference. F11
  // counts whatever is held with it.
  return enter && (key.mod & KMOD_ALT) != 0 && (key.mod & (KMOD_CTRL | KMOD_SHIFT | KMOD_GUI)) == 0;
}

// Whether the PC's keyboard gives a waiting key for it (a lone Shift or
// lock key gives none).
bool GivesAKey(SDL_Scancode scancode) {
  // Because Alt alone counts for nothing, Alt+Enter can still switch full screen after the program
  // has ended, without the Alt ending the hold first.
  switch (scancode) {
    case SDL_SCANCODE_LSHIFT: case SDL_SCANCODE_RSHIFT: case SDL_SCANCODE_LCTRL: case SDL_SCANCODE_RCTRL:
    case SDL_SCANCODE_LALT: case SDL_SCANCODE_RALT: case SDL_SCANCODE_LGUI: case SDL_SCANCODE_RGUI:
    case SDL_SCANCODE_MODE: case SDL_SCANCODE_CAPSLOCK: case SDL_SCANCODE_NUMLOCKCLEAR:
    case SDL_SCANCODE_SCROLLLOCK:
      return false;
    default:
      return true;
  }
}

}  // namespace

std::optional<pc::Key> PcKeyOf(SDL_Scancode scancode) {
  const auto i = static_cast<std::size_t>(scancode);
  // A negative scancode becomes a huge index in the cast and fails the size check too.
  if (i >= Lookup.size() || Lookup[i] == 0) return std::nullopt;
  return static_cast<pc::Key>(Lookup[i]);
}

WindowKey SdlInput::OnKey(const SDL_KeyboardEvent& event, bool ended) {
  const SDL_Scancode scancode = event.keysym.scancode;
  if (scancode < 0 || scancode >= SDL_NUM_SCANCODES) return WindowKey::None;
  const auto at = static_cast<std::size_t>(scancode);
  const bool repeat = event.repeat != 0;
  if (event.type == SDL_KEYUP) {
    // The release follows its press: if the window took the press, the PC must not see a release
    // without one, even when Alt came up first.
    if (swallowed_[at]) {
      swallowed_[at] = false;
    } else if (!ended) {
      KeyUp(scancode);
    }
    return WindowKey::None;
  }
  // Tested before `ended`, so full screen works during the hold as well. An Enter already down for
  // the PC when Alt joins it remains the PC's, or its release would be swallowed and the key left
  // down there.
  if (IsFullScreenKey(event.keysym) && !keys_.Held(at)) {
    swallowed_[at] = true;
    // Holding the keys switches once, not at every repeat.
    return repeat ? WindowKey::None : WindowKey::FullScreen;
  }
  if (swallowed_[at]) return WindowKey::None;  // repeats of it after Alt has come up
  // A key still repeating from before the end must not dismiss the last screen; it takes a fresh
  // press.
  if (ended) return !repeat && GivesAKey(scancode) ? WindowKey::EndsHold : WindowKey::None;
  KeyDown(scancode, repeat);
  return WindowKey::None;
}

void SdlInput::FocusLost(bool ended) {
  if (!ended) keys_.ReleaseAll(keyboard_);
  // A mark left over from a release that never came would swallow the next ordinary press of that
  // key.
  swallowed_.fill(false);
}

void SdlInput::KeyDown(SDL_Scancode scancode, bool repeat) {
  // Pause has no row in Table, so it arrives with no PC key and only this flag; Scroll Lock brings
  // both.
  const bool breakKey = scancode == SDL_SCANCODE_PAUSE || scancode == SDL_SCANCODE_SCROLLLOCK;
  // The place is the scancode, not the PC key, so left and right Ctrl are told apart although both
  // are LeftCtrl.
  keys_.Down(keyboard_, static_cast<std::size_t>(scancode), PcKeyOf(scancode), breakKey, repeat);
}

void SdlInput::KeyUp(SDL_Scancode scancode) { keys_.Up(keyboard_, static_cast<std::size_t>(scancode)); }

}  // namespace host
