// The stand-in PC's own behaviour that the advert leans on: the keyboard's
// INT 9 and the ways a program ends.
#include <gtest/gtest.h>

#include "platform/machine.h"
#include "platform/pc.h"
#include "tests/support.h"

using testing_support::TestHost;

namespace {

std::uint8_t Flags(pc::Machine& m) { return m.memory.Read8({pc::BiosDataSegment, pc::bda::KeyboardFlags}); }

TEST(Keyboard, LocksAndShiftsChangeFlagsButPutNoKey) {
  pc::Machine m({.FmDriverResident = false});
  const std::uint8_t start = Flags(m);
  for (pc::Key k : {pc::Key::LeftShift, pc::Key::RightShift, pc::Key::LeftCtrl, pc::Key::LeftAlt,
                    pc::Key::CapsLock, pc::Key::NumLock, pc::Key::ScrollLock})
    m.keyboard.Press(k);
  EXPECT_TRUE(m.keyboard.BufferEmpty()) << "a lone shift or lock key is no waiting key";
  EXPECT_EQ(Flags(m), start ^ (pc::kbflag::CapsLock | pc::kbflag::NumLock | pc::kbflag::ScrollLock));
  // Held down, a lock key toggles once, not with every repeat.
  m.keyboard.KeyDown(pc::Key::CapsLock);
  m.keyboard.KeyDown(pc::Key::CapsLock);
  m.keyboard.KeyUp(pc::Key::CapsLock);
  EXPECT_EQ(Flags(m) & pc::kbflag::CapsLock, 0);
}

TEST(Keyboard, CharactersFollowCapsLockShiftAndCtrl) {
  struct Case {
    std::uint8_t locks;
    bool shift, ctrl;
    pc::Key key;
    std::uint16_t word;
  } cases[] = {
      {0, false, false, pc::Key::A, 0x1E61},
      {pc::kbflag::CapsLock, false, false, pc::Key::A, 0x1E41},
      {pc::kbflag::CapsLock, true, false, pc::Key::A, 0x1E61},
      {pc::kbflag::CapsLock, false, false, pc::Key::D1, 0x0231},  // Caps Lock leaves digits alone
      {0, true, false, pc::Key::D1, 0x0221},
      {0, false, true, pc::Key::C, 0x2E03},
      {0, false, false, pc::Key::Space, 0x3920},
      {pc::kbflag::NumLock, false, false, pc::Key::Keypad7, 0x4737},
      {0, false, false, pc::Key::Keypad7, 0x4700},
  };
  for (const Case& c : cases) {
    pc::Machine m({.FmDriverResident = false});
    m.memory.Write8({pc::BiosDataSegment, pc::bda::KeyboardFlags}, c.locks);
    if (c.shift) m.keyboard.KeyDown(pc::Key::LeftShift);
    m.keyboard.Press(c.key, c.ctrl);
    ASSERT_FALSE(m.keyboard.BufferEmpty());
    EXPECT_EQ(m.keyboard.ReadBuffer(), c.word) << int(c.key);
  }
}

TEST(Keyboard, CtrlBreakLeavesAZeroKeyInAnEmptiedBuffer) {
  pc::Machine m({.FmDriverResident = false});
  m.keyboard.Press(pc::Key::A);
  m.BreakHandlerInstalled = true;
  m.keyboard.Press(pc::Key::Break, true);
  EXPECT_EQ(m.keyboard.ReadBuffer(), 0x0000);
  EXPECT_TRUE(m.keyboard.BufferEmpty());
  EXPECT_TRUE(m.BreakNoted);
}

void AdvanceInExitChain() { pc::Delay(100); }

TEST(ProgramEnd, AWindowCloseInTheExitChainKeepsTheExitCode) {
  pc::Machine m({.FmDriverResident = false});
  TestHost host(m);
  host.onRetrace = [&](std::uint64_t) { m.RequestBreak(); };
  const int code = m.Run([] {
    pc::ExitChain() = AdvanceInExitChain;
    pc::Halt(7);
  });
  EXPECT_EQ(code, 7);
  // Nor does a close that came after the end reach the next program.
  host.onRetrace = nullptr;
  EXPECT_EQ(m.Run([] { pc::Delay(100); }), 0);
}

TEST(ProgramEnd, CtrlCSeenByTheInputStatusCallEndsWith255) {
  pc::Machine m({.FmDriverResident = false});
  m.keyboard.Press(pc::Key::C, true);
  bool returned = false;
  const int code = m.Run([&] {
    pc::KeyWaiting();
    returned = true;
  });
  EXPECT_EQ(code, 255);
  EXPECT_FALSE(returned);
  EXPECT_TRUE(m.keyboard.BufferEmpty()) << "DOS took the Ctrl-C";
}

}  // namespace
