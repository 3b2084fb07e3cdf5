// The window's keys reach the PC by position, as a PC keyboard's scan codes do.
#include <gtest/gtest.h>

#include <SDL_keyboard.h>

#include "host/sdl/sdl_input.h"

namespace {

using pc::Key;

// Holds host::PcKeyOf to a table of SDL scancodes, which name a place on the keyboard and not the
// letter printed there, so the user's layout plays no part. The function is called directly and
// needs no window. Its result is either a key or empty, and the two tests cover one outcome each.
TEST(HostKeys, ScancodesBecomeThePcKeyInTheSamePlace) {
  struct Case {
    SDL_Scancode Scancode;
    Key Expected;
  };
  // Several keys may share one PC key: the right Ctrl and Alt count as the left ones, and the
  // keypad's Enter as the main one. The two Shift keys stay apart.
  const Case cases[] = {
      {SDL_SCANCODE_ESCAPE, Key::Esc},        {SDL_SCANCODE_1, Key::D1},
      {SDL_SCANCODE_0, Key::D0},              {SDL_SCANCODE_Q, Key::Q},
      {SDL_SCANCODE_A, Key::A},               {SDL_SCANCODE_Z, Key::Z},
      {SDL_SCANCODE_M, Key::M},               {SDL_SCANCODE_SPACE, Key::Space},
      {SDL_SCANCODE_RETURN, Key::Enter},      {SDL_SCANCODE_KP_ENTER, Key::Enter},
      {SDL_SCANCODE_BACKSPACE, Key::Backspace}, {SDL_SCANCODE_TAB, Key::Tab},
      {SDL_SCANCODE_GRAVE, Key::Backquote},   {SDL_SCANCODE_SLASH, Key::Slash},
      {SDL_SCANCODE_LSHIFT, Key::LeftShift},  {SDL_SCANCODE_RSHIFT, Key::RightShift},
      {SDL_SCANCODE_LCTRL, Key::LeftCtrl},    {SDL_SCANCODE_RCTRL, Key::LeftCtrl},
      {SDL_SCANCODE_LALT, Key::LeftAlt},      {SDL_SCANCODE_RALT, Key::LeftAlt},
      {SDL_SCANCODE_CAPSLOCK, Key::CapsLock}, {SDL_SCANCODE_NUMLOCKCLEAR, Key::NumLock},
      {SDL_SCANCODE_SCROLLLOCK, Key::ScrollLock}, {SDL_SCANCODE_KP_7, Key::Keypad7},
      {SDL_SCANCODE_KP_0, Key::Keypad0},      {SDL_SCANCODE_KP_PERIOD, Key::KeypadPeriod},
      {SDL_SCANCODE_KP_MINUS, Key::KeypadMinus}, {SDL_SCANCODE_KP_MULTIPLY, Key::KeypadStar},
      {SDL_SCANCODE_F1, Key::F1},             {SDL_SCANCODE_F10, Key::F10},
      {SDL_SCANCODE_F11, Key::F11},           {SDL_SCANCODE_F12, Key::F12},
  };
  for (const Case& c : cases) {
    const auto key = host::PcKeyOf(c.Scancode);
    // Has to stop the test here, since the next line reads the key and an empty result has none.
    ASSERT_TRUE(key) << SDL_GetScancodeName(c.Scancode);
    EXPECT_EQ(*key, c.Expected) << SDL_GetScancodeName(c.Scancode);
  }
}

TEST(HostKeys, KeysThePcLacksAreDropped) {
  // Pause is only Ctrl-Break (with Ctrl, handled by the window); the rest
  // have no key on this keyboard.
  for (const SDL_Scancode s : {SDL_SCANCODE_PAUSE, SDL_SCANCODE_UP, SDL_SCANCODE_LGUI, SDL_SCANCODE_PRINTSCREEN,
                               SDL_SCANCODE_UNKNOWN, SDL_SCANCODE_AUDIOPLAY})
    EXPECT_FALSE(host::PcKeyOf(s)) << SDL_GetScancodeName(s);
}

}  // namespace
