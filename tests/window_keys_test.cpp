// The window's and the page's keys reach the PC by position, as a PC
// keyboard's scan codes do, and the window keeps its own keys from the PC.
#include <gtest/gtest.h>

#include <SDL_keyboard.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "host/window/sdl_input.h"
#include "host/web/web_keys.h"
#include "platform/machine.h"

namespace {

using pc::Key;

// Every key of the PC's keyboard by its place: its scan code, the SDL
// scancode and the DOM code of that place. Second places of one PC key
// (the right Ctrl and Alt, the keypad's Enter and slash, the key beside
// the left Shift) are the key they stand for; Pause is Ctrl-Break's only.
// Keys the PC lacks have scan code 0.
struct Position {
  std::uint8_t Scan;
  SDL_Scancode Sdl;
  const char* Dom;
};
constexpr Position Positions[] = {
    {0x01, SDL_SCANCODE_ESCAPE, "Escape"},
    {0x02, SDL_SCANCODE_1, "Digit1"}, {0x03, SDL_SCANCODE_2, "Digit2"}, {0x04, SDL_SCANCODE_3, "Digit3"},
    {0x05, SDL_SCANCODE_4, "Digit4"}, {0x06, SDL_SCANCODE_5, "Digit5"}, {0x07, SDL_SCANCODE_6, "Digit6"},
    {0x08, SDL_SCANCODE_7, "Digit7"}, {0x09, SDL_SCANCODE_8, "Digit8"}, {0x0A, SDL_SCANCODE_9, "Digit9"},
    {0x0B, SDL_SCANCODE_0, "Digit0"}, {0x0C, SDL_SCANCODE_MINUS, "Minus"}, {0x0D, SDL_SCANCODE_EQUALS, "Equal"},
    {0x0E, SDL_SCANCODE_BACKSPACE, "Backspace"}, {0x0F, SDL_SCANCODE_TAB, "Tab"},
    {0x10, SDL_SCANCODE_Q, "KeyQ"}, {0x11, SDL_SCANCODE_W, "KeyW"}, {0x12, SDL_SCANCODE_E, "KeyE"},
    {0x13, SDL_SCANCODE_R, "KeyR"}, {0x14, SDL_SCANCODE_T, "KeyT"}, {0x15, SDL_SCANCODE_Y, "KeyY"},
    {0x16, SDL_SCANCODE_U, "KeyU"}, {0x17, SDL_SCANCODE_I, "KeyI"}, {0x18, SDL_SCANCODE_O, "KeyO"},
    {0x19, SDL_SCANCODE_P, "KeyP"}, {0x1A, SDL_SCANCODE_LEFTBRACKET, "BracketLeft"},
    {0x1B, SDL_SCANCODE_RIGHTBRACKET, "BracketRight"}, {0x1C, SDL_SCANCODE_RETURN, "Enter"},
    {0x1C, SDL_SCANCODE_KP_ENTER, "NumpadEnter"}, {0x1D, SDL_SCANCODE_LCTRL, "ControlLeft"},
    {0x1D, SDL_SCANCODE_RCTRL, "ControlRight"},
    {0x1E, SDL_SCANCODE_A, "KeyA"}, {0x1F, SDL_SCANCODE_S, "KeyS"}, {0x20, SDL_SCANCODE_D, "KeyD"},
    {0x21, SDL_SCANCODE_F, "KeyF"}, {0x22, SDL_SCANCODE_G, "KeyG"}, {0x23, SDL_SCANCODE_H, "KeyH"},
    {0x24, SDL_SCANCODE_J, "KeyJ"}, {0x25, SDL_SCANCODE_K, "KeyK"}, {0x26, SDL_SCANCODE_L, "KeyL"},
    {0x27, SDL_SCANCODE_SEMICOLON, "Semicolon"}, {0x28, SDL_SCANCODE_APOSTROPHE, "Quote"},
    {0x29, SDL_SCANCODE_GRAVE, "Backquote"}, {0x2A, SDL_SCANCODE_LSHIFT, "ShiftLeft"},
    {0x2B, SDL_SCANCODE_BACKSLASH, "Backslash"}, {0x2B, SDL_SCANCODE_NONUSBACKSLASH, "IntlBackslash"},
    {0x2C, SDL_SCANCODE_Z, "KeyZ"}, {0x2D, SDL_SCANCODE_X, "KeyX"}, {0x2E, SDL_SCANCODE_C, "KeyC"},
    {0x2F, SDL_SCANCODE_V, "KeyV"}, {0x30, SDL_SCANCODE_B, "KeyB"}, {0x31, SDL_SCANCODE_N, "KeyN"},
    {0x32, SDL_SCANCODE_M, "KeyM"}, {0x33, SDL_SCANCODE_COMMA, "Comma"}, {0x34, SDL_SCANCODE_PERIOD, "Period"},
    {0x35, SDL_SCANCODE_SLASH, "Slash"}, {0x35, SDL_SCANCODE_KP_DIVIDE, "NumpadDivide"},
    {0x36, SDL_SCANCODE_RSHIFT, "ShiftRight"}, {0x37, SDL_SCANCODE_KP_MULTIPLY, "NumpadMultiply"},
    {0x38, SDL_SCANCODE_LALT, "AltLeft"}, {0x38, SDL_SCANCODE_RALT, "AltRight"},
    {0x39, SDL_SCANCODE_SPACE, "Space"}, {0x3A, SDL_SCANCODE_CAPSLOCK, "CapsLock"},
    {0x3B, SDL_SCANCODE_F1, "F1"}, {0x3C, SDL_SCANCODE_F2, "F2"}, {0x3D, SDL_SCANCODE_F3, "F3"},
    {0x3E, SDL_SCANCODE_F4, "F4"}, {0x3F, SDL_SCANCODE_F5, "F5"}, {0x40, SDL_SCANCODE_F6, "F6"},
    {0x41, SDL_SCANCODE_F7, "F7"}, {0x42, SDL_SCANCODE_F8, "F8"}, {0x43, SDL_SCANCODE_F9, "F9"},
    {0x44, SDL_SCANCODE_F10, "F10"}, {0x45, SDL_SCANCODE_NUMLOCKCLEAR, "NumLock"},
    {0x46, SDL_SCANCODE_SCROLLLOCK, "ScrollLock"},
    {0x47, SDL_SCANCODE_KP_7, "Numpad7"}, {0x48, SDL_SCANCODE_KP_8, "Numpad8"}, {0x49, SDL_SCANCODE_KP_9, "Numpad9"},
    {0x4A, SDL_SCANCODE_KP_MINUS, "NumpadSubtract"}, {0x4B, SDL_SCANCODE_KP_4, "Numpad4"},
    {0x4C, SDL_SCANCODE_KP_5, "Numpad5"}, {0x4D, SDL_SCANCODE_KP_6, "Numpad6"},
    {0x4E, SDL_SCANCODE_KP_PLUS, "NumpadAdd"}, {0x4F, SDL_SCANCODE_KP_1, "Numpad1"},
    {0x50, SDL_SCANCODE_KP_2, "Numpad2"}, {0x51, SDL_SCANCODE_KP_3, "Numpad3"}, {0x52, SDL_SCANCODE_KP_0, "Numpad0"},
    {0x53, SDL_SCANCODE_KP_PERIOD, "NumpadDecimal"},
    {0x57, SDL_SCANCODE_F11, "F11"}, {0x58, SDL_SCANCODE_F12, "F12"},
    {0, SDL_SCANCODE_PAUSE, "Pause"},
    {0, SDL_SCANCODE_UP, "ArrowUp"}, {0, SDL_SCANCODE_LEFT, "ArrowLeft"}, {0, SDL_SCANCODE_HOME, "Home"},
    {0, SDL_SCANCODE_INSERT, "Insert"}, {0, SDL_SCANCODE_DELETE, "Delete"}, {0, SDL_SCANCODE_PAGEUP, "PageUp"},
    {0, SDL_SCANCODE_LGUI, "MetaLeft"}, {0, SDL_SCANCODE_RGUI, "MetaRight"},
    {0, SDL_SCANCODE_APPLICATION, "ContextMenu"}, {0, SDL_SCANCODE_PRINTSCREEN, "PrintScreen"},
    {0, SDL_SCANCODE_F13, "F13"},
};

const Position& At(std::string_view dom) {
  for (const Position& p : Positions)
    if (p.Dom == dom) return p;
  throw std::invalid_argument(std::string(dom));
}

// What a press of a place leaves in the BIOS: the flag bytes, the keys
// waiting, the break flag.
struct Bios {
  std::uint8_t Flags = 0, Flags2 = 0, BreakFlag = 0;
  std::vector<std::uint16_t> Buffer;
  friend bool operator==(const Bios&, const Bios&) = default;
};

Bios Taken(pc::Machine& machine) {
  Bios b;
  b.Flags = machine.memory.Read8({pc::BiosDataSegment, pc::bda::KeyboardFlags});
  b.Flags2 = machine.memory.Read8({pc::BiosDataSegment, pc::bda::KeyboardFlags2});
  b.BreakFlag = machine.memory.Read8({pc::BiosDataSegment, pc::bda::BreakFlag});
  while (!machine.keyboard.BufferEmpty()) b.Buffer.push_back(machine.keyboard.ReadBuffer());
  return b;
}

SDL_KeyboardEvent SdlKey(SDL_Scancode scancode, bool down, bool repeat = false) {
  SDL_KeyboardEvent event{};
  event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  event.repeat = repeat ? 1 : 0;
  event.keysym.scancode = scancode;
  return event;
}

// The window and the page give the PC the same key for each place, the one
// of its scan code, and the same press, held key and Ctrl with it; the PC
// lacks the rest, and every key it has is at some place.
TEST(KeyPositions, TheWindowAndThePageGiveThePcTheKeyOfEachPlace) {
  std::vector<bool> reached(0x59, false);
  for (const Position& p : Positions) {
    SCOPED_TRACE(p.Dom);
    const std::optional<Key> sdl = host::PcKeyOf(p.Sdl), dom = host::PcKeyOfDomCode(p.Dom);
    if (p.Scan == 0) {
      EXPECT_FALSE(sdl);
      EXPECT_FALSE(dom);
    } else {
      ASSERT_TRUE(sdl && dom);
      EXPECT_EQ(static_cast<int>(*sdl), p.Scan);
      EXPECT_EQ(static_cast<int>(*dom), p.Scan);
      reached[p.Scan] = true;
    }
    // Pressed alone, held down, and with Ctrl, through each host's keys;
    // F11 is the window's own (below).
    for (const bool withCtrl : {false, true}) {
      if (p.Sdl == SDL_SCANCODE_F11) break;
      auto window = std::make_unique<pc::Machine>(pc::MachineConfig{false});
      host::SdlInput input(window->keyboard);
      if (withCtrl) input.OnKey(SdlKey(SDL_SCANCODE_LCTRL, true), false);
      input.OnKey(SdlKey(p.Sdl, true), false);
      input.OnKey(SdlKey(p.Sdl, true, true), false);
      const Bios windowHeld = Taken(*window);
      input.OnKey(SdlKey(p.Sdl, false), false);
      const Bios windowUp = Taken(*window);

      auto page = std::make_unique<pc::Machine>(pc::MachineConfig{false});
      host::WebKeys keys;
      if (withCtrl) keys.Down(page->keyboard, "ControlLeft", false);
      keys.Down(page->keyboard, p.Dom, false);
      keys.Down(page->keyboard, p.Dom, true);
      EXPECT_EQ(Taken(*page), windowHeld) << (withCtrl ? "with Ctrl" : "alone");
      keys.Up(page->keyboard, p.Dom);
      EXPECT_EQ(Taken(*page), windowUp) << (withCtrl ? "with Ctrl" : "alone");
    }
  }
  for (int scan = 0x01; scan <= 0x58; ++scan)
    EXPECT_EQ(reached[std::size_t(scan)], scan <= 0x53 || scan >= 0x57) << "scan code " << scan;
  // No other scancode is a PC key, and an empty code is none.
  for (int s = 0; s < SDL_NUM_SCANCODES; ++s) {
    const auto scancode = static_cast<SDL_Scancode>(s);
    bool listed = false;
    for (const Position& p : Positions) listed = listed || p.Sdl == scancode;
    if (!listed) {
      EXPECT_FALSE(host::PcKeyOf(scancode)) << SDL_GetScancodeName(scancode);
    }
  }
  EXPECT_FALSE(host::PcKeyOfDomCode(""));
}

// Both let go of every key held when they lose the keyboard.
TEST(KeyPositions, KeysHeldComeUpWhenTheHostLosesTheKeyboard) {
  auto window = std::make_unique<pc::Machine>(pc::MachineConfig{false});
  host::SdlInput input(window->keyboard);
  auto page = std::make_unique<pc::Machine>(pc::MachineConfig{false});
  host::WebKeys keys;
  for (const Position& p : {At("ControlLeft"), At("ShiftLeft"), At("AltRight")}) {
    input.OnKey(SdlKey(p.Sdl, true), false);
    keys.Down(page->keyboard, p.Dom, false);
  }
  constexpr std::uint8_t Shifts = pc::kbflag::LeftShift | pc::kbflag::Ctrl | pc::kbflag::Alt;
  ASSERT_EQ(Taken(*window).Flags & Shifts, Shifts);
  ASSERT_EQ(Taken(*page).Flags & Shifts, Shifts);
  input.FocusLost(false);
  keys.ReleaseAll(page->keyboard);
  EXPECT_EQ(Taken(*window).Flags & Shifts, 0);
  EXPECT_EQ(Taken(*page).Flags & Shifts, 0);
}

struct Step {
  enum Kind { Down, Repeat, Up, FocusLost } What;
  SDL_Scancode Scancode = SDL_SCANCODE_UNKNOWN;
  Uint16 Mod = KMOD_NONE;
  host::WindowKey Expected = host::WindowKey::None;
};

// The window keeps its own keys from the PC, and after the program's end a
// key only ends the hold; the rules of the keys themselves are
// tests/pc_keys_test.cpp's.
TEST(WindowKeys, TheWindowKeepsItsOwnKeysAndTheHold) {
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
    EXPECT_EQ(machine->memory.Read8({pc::BiosDataSegment, pc::bda::BreakFlag}) == pc::BreakSeen, c.BreakSeen);
  }
}

}  // namespace
