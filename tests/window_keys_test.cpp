// The window's keys reach the PC by position, as a PC keyboard's scan codes
// do, and the window keeps its own keys from the PC.
#include <gtest/gtest.h>

#include <SDL_keyboard.h>

#include <memory>
#include <string>
#include <vector>

#include "host/sdl/sdl_input.h"
#include "platform/machine.h"

namespace {

using pc::Key;

TEST(HostKeys, ScancodesBecomeThePcKeyInTheSamePlace) {
  struct Case {
    SDL_Scancode Scancode;
    Key Expected;
  };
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

struct Step {
  enum Kind { Down, Repeat, Up, FocusLost } What;
  SDL_Scancode Scancode = SDL_SCANCODE_UNKNOWN;
  Uint16 Mod = KMOD_NONE;
  host::WindowKey Expected = host::WindowKey::None;
};

TEST(HostInput, KeysReachThePcAsItsKeyboardWouldGiveThem) {
  using host::WindowKey;
  using enum Step::Kind;
  constexpr std::uint8_t Shifts = pc::kbflag::LeftShift | pc::kbflag::RightShift | pc::kbflag::Ctrl | pc::kbflag::Alt;
  struct Case {
    std::string Name;
    bool Ended;
    std::vector<Step> Steps;
    std::uint8_t Flags;          // Shift, Ctrl and Alt bits of 0040:0017 after the steps
    std::vector<std::uint16_t> Buffer;  // the keys waiting after the steps
    bool BreakSeen = false;      // the BIOS break flag set
  };
  const Case cases[] = {
      {"a letter", false, {{Down, SDL_SCANCODE_A}, {Up, SDL_SCANCODE_A}}, 0, {0x1E61}},
      {"two Ctrls, one bit until both are up", false,
       {{Down, SDL_SCANCODE_LCTRL}, {Down, SDL_SCANCODE_RCTRL}, {Up, SDL_SCANCODE_LCTRL}},
       pc::kbflag::Ctrl, {}},
      {"two Ctrls, both up", false,
       {{Down, SDL_SCANCODE_LCTRL}, {Down, SDL_SCANCODE_RCTRL}, {Up, SDL_SCANCODE_LCTRL}, {Up, SDL_SCANCODE_RCTRL}},
       0, {}},
      {"Ctrl+Pause is Ctrl-Break", false,
       {{Down, SDL_SCANCODE_LCTRL}, {Down, SDL_SCANCODE_PAUSE}, {Up, SDL_SCANCODE_PAUSE}, {Up, SDL_SCANCODE_LCTRL}},
       0, {0x0000}, true},
      {"F11 is the window's", false,
       {{Down, SDL_SCANCODE_F11, KMOD_NONE, WindowKey::FullScreen}, {Repeat, SDL_SCANCODE_F11}, {Up, SDL_SCANCODE_F11}},
       0, {}},
      {"Alt+Enter is the window's, Alt the PC's", false,
       {{Down, SDL_SCANCODE_LALT},
        {Down, SDL_SCANCODE_RETURN, KMOD_LALT, WindowKey::FullScreen},
        {Up, SDL_SCANCODE_RETURN},
        {Up, SDL_SCANCODE_LALT}},
       0, {}},
      {"Enter still down after Alt comes up stays the window's", false,
       {{Down, SDL_SCANCODE_LALT},
        {Down, SDL_SCANCODE_KP_ENTER, KMOD_LALT, WindowKey::FullScreen},
        {Up, SDL_SCANCODE_LALT},
        {Repeat, SDL_SCANCODE_KP_ENTER},
        {Up, SDL_SCANCODE_KP_ENTER}},
       0, {}},
      {"Ctrl+Alt+Enter is the PC's", false,
       {{Down, SDL_SCANCODE_LCTRL}, {Down, SDL_SCANCODE_LALT}, {Down, SDL_SCANCODE_RETURN, KMOD_LALT | KMOD_LCTRL}},
       pc::kbflag::Ctrl | pc::kbflag::Alt, {0x1C00}},
      {"keys held when the window loses the keyboard come up", false,
       {{Down, SDL_SCANCODE_LSHIFT}, {Down, SDL_SCANCODE_RALT}, {FocusLost}}, 0, {}},
      {"after the end a key ends the hold", true, {{Down, SDL_SCANCODE_SPACE, KMOD_NONE, WindowKey::EndsHold}}, 0, {}},
      {"after the end a lone Shift or lock key does not, nor a repeat", true,
       {{Down, SDL_SCANCODE_RSHIFT}, {Down, SDL_SCANCODE_CAPSLOCK}, {Down, SDL_SCANCODE_SCROLLLOCK},
        {Repeat, SDL_SCANCODE_B}},
       0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto machine = std::make_unique<pc::Machine>(pc::MachineConfig{false});
    host::SdlInput input(machine->keyboard);
    for (const Step& step : c.Steps) {
      if (step.What == FocusLost) {
        input.FocusLost(c.Ended);
        continue;
      }
      SDL_KeyboardEvent event{};
      event.type = step.What == Up ? SDL_KEYUP : SDL_KEYDOWN;
      event.repeat = step.What == Repeat ? 1 : 0;
      event.keysym.scancode = step.Scancode;
      event.keysym.mod = step.Mod;
      EXPECT_EQ(input.OnKey(event, c.Ended), step.Expected) << SDL_GetScancodeName(step.Scancode);
    }
    EXPECT_EQ(machine->memory.Read8({pc::BiosDataSegment, pc::bda::KeyboardFlags}) & Shifts, c.Flags);
    std::vector<std::uint16_t> buffer;
    while (!machine->keyboard.BufferEmpty()) buffer.push_back(machine->keyboard.ReadBuffer());
    EXPECT_EQ(buffer, c.Buffer);
    EXPECT_EQ(machine->memory.Read8({pc::BiosDataSegment, pc::bda::BreakFlag}) == 0x80, c.BreakSeen);
  }
}

}  // namespace
