// The rules by which a host's keyboard drives the PC's, whatever the host
// calls its keys: tested here once, on places of our own; the window's and
// the page's keys reach them through tests/window_keys_test.cpp.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/live/pc_keys.h"
#include "platform/machine.h"

namespace {

using pc::Key;

// Places on a host's keyboard, numbered as a host might, with the PC key
// each one is (none for a key the PC lacks) and whether it is Pause or
// Scroll Lock.
struct Place {
  std::size_t At;
  std::optional<Key> Is;
  bool BreakKey = false;
};
const Place LeftCtrl{3, Key::LeftCtrl}, RightCtrl{300, Key::LeftCtrl};
const Place LeftAlt{4, Key::LeftAlt}, RightAlt{301, Key::LeftAlt};
const Place LeftShift{5, Key::LeftShift}, A{10, Key::A}, C{11, Key::C}, Q{12, Key::Q};
const Place Pause{20, std::nullopt, true}, ScrollLock{21, Key::ScrollLock, true};
const Place Beyond{host::PcKeys::Places, Key::A};  // past the places the host may use

TEST(PcKeys, KeepTheRulesOfThePcKeyboard) {
  enum Kind { Down, Repeat, Up, LetGo };
  struct Event {
    Kind What;
    Place Where = A;
  };
  struct Case {
    const char* Name;
    std::vector<Event> Events;
    std::uint8_t Flags;                 // Shift, Ctrl and Alt bits of 0040:0017 afterwards
    std::vector<std::uint16_t> Buffer;  // the keys waiting afterwards
    bool Break = false;                 // the BIOS break flag set
  };
  constexpr std::uint8_t Ctrl = pc::kbflag::Ctrl, Alt = pc::kbflag::Alt, Shift = pc::kbflag::LeftShift;
  const Case cases[] = {
      {"a letter", {{Down, A}, {Up, A}}, 0, {0x1E61}},
      {"Ctrl-C", {{Down, LeftCtrl}, {Down, C}}, Ctrl, {0x2E03}},
      {"two Ctrls, one bit until both are up", {{Down, LeftCtrl}, {Down, RightCtrl}, {Up, LeftCtrl}}, Ctrl, {}},
      {"two Ctrls, both up", {{Down, LeftCtrl}, {Down, RightCtrl}, {Up, LeftCtrl}, {Up, RightCtrl}}, 0, {}},
      {"two Ctrls let go the other way round",
       {{Down, LeftCtrl}, {Down, RightCtrl}, {Up, RightCtrl}, {Up, LeftCtrl}}, 0, {}},
      {"both Alts, one let go", {{Down, RightAlt}, {Down, LeftAlt}, {Up, RightAlt}}, Alt, {}},
      {"Ctrl+Pause is Ctrl-Break, once however long it is held",
       {{Down, LeftCtrl}, {Down, Pause}, {Repeat, Pause}, {Up, Pause}}, Ctrl, {0x0000}, true},
      {"Ctrl+Pause, both up", {{Down, LeftCtrl}, {Down, Pause}, {Up, Pause}, {Up, LeftCtrl}}, 0, {0x0000}, true},
      {"Ctrl with Scroll Lock is Ctrl-Break", {{Down, RightCtrl}, {Down, ScrollLock}}, Ctrl, {0x0000}, true},
      {"Pause alone is no key", {{Down, Pause}, {Up, Pause}}, 0, {}},
      {"a held key repeats", {{Down, Q}, {Repeat, Q}}, 0, {0x1071, 0x1071}},
      {"the host lost the keyboard: every key held comes up",
       {{Down, LeftShift}, {Down, LeftCtrl}, {Down, RightAlt}, {LetGo}}, 0, {}},
      {"a key up never down", {{Up, LeftShift}}, 0, {}},
      {"held Shift", {{Down, LeftShift}}, Shift, {}},
      {"a place past the host's", {{Down, Beyond}, {Up, Beyond}}, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto machine = std::make_unique<pc::Machine>(pc::MachineConfig{false});
    pc::Keyboard& keyboard = machine->keyboard;
    host::PcKeys keys;
    for (const Event& e : c.Events) {
      if (e.What == Down || e.What == Repeat) keys.Down(keyboard, e.Where.At, e.Where.Is, e.Where.BreakKey, e.What == Repeat);
      if (e.What == Up) keys.Up(keyboard, e.Where.At);
      if (e.What == LetGo) keys.ReleaseAll(keyboard);
    }
    const std::uint8_t flags = machine->memory.Read8({pc::BiosDataSegment, pc::bda::KeyboardFlags});
    EXPECT_EQ(flags & (Ctrl | Alt | Shift | pc::kbflag::RightShift), c.Flags);
    std::vector<std::uint16_t> buffer;
    while (!keyboard.BufferEmpty()) buffer.push_back(keyboard.ReadBuffer());
    EXPECT_EQ(buffer, c.Buffer);
    EXPECT_EQ(machine->memory.Read8({pc::BiosDataSegment, pc::bda::BreakFlag}) == pc::BreakSeen, c.Break);
  }
}

}  // namespace
