// The stand-in PC's own behaviour that the advert leans on: the keyboard's
// INT 9, interrupts through the vector table, and the ways a program ends.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include "platform/machine.h"
#include "platform/pc.h"
#include "runtime/runtime.h"
#include "tests/cmf_builder.h"
#include "tests/support.h"

using testing_support::Program;
using testing_support::TestHost;

namespace {

// Read from the BIOS data area in memory, where a program of the time would look, so the tests see
// what a program sees.
std::uint8_t Flags(pc::Machine& m) { return m.memory.Read8({pc::BiosDataSegment, pc::bda::KeyboardFlags}); }

TEST(Keyboard, LocksAndShiftsChangeFlagsButPutNoKey) {
  pc::Machine m({.FmDriverResident = false});
  const std::uint8_t start = Flags(m);
  for (pc::Key k : {pc::Key::LeftShift, pc::Key::RightShift, pc::Key::LeftCtrl, pc::Key::LeftAlt,
                    pc::Key::CapsLock, pc::Key::NumLock, pc::Key::ScrollLock})
    m.keyboard.Press(k);
  EXPECT_TRUE(m.keyboard.BufferEmpty()) << "a lone shift or lock key is no waiting key";
  // XOR against the starting value keeps the check independent of how the locks stood at boot.
  // Each lock has flipped its bit once, and the shift, Ctrl and Alt bits must be back as they were
  // after release.
  EXPECT_EQ(Flags(m), start ^ (pc::kbflag::CapsLock | pc::kbflag::NumLock | pc::kbflag::ScrollLock));
  // Held down, a lock key toggles once, not with every repeat.
  m.keyboard.KeyDown(pc::Key::CapsLock);
  m.keyboard.KeyDown(pc::Key::CapsLock);
  m.keyboard.KeyUp(pc::Key::CapsLock);
  // The earlier press turned the bit on and this hold turned it off again. Had the repeated
  // KeyDown toggled as well, the bit would be set here.
  EXPECT_EQ(Flags(m) & pc::kbflag::CapsLock, 0);
}

TEST(Keyboard, CharactersFollowCapsLockShiftAndCtrl) {
  struct Case {
    std::uint8_t locks;
    bool shift, ctrl;
    pc::Key key;
    // The word as INT 16h delivers it: scan code in the high byte, character in the low byte.
    // 0x1E61 is scan code 1Eh with 'a'; Ctrl-C gives character 03h, and keypad 7 without Num Lock
    // gives character 0.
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
    // Overwrites the whole flags byte, so a case starts with exactly its own locks whatever the
    // machine boots with. It relies on the keyboard taking its lock state from this byte.
    m.memory.Write8({pc::BiosDataSegment, pc::bda::KeyboardFlags}, c.locks);
    // Shift stays down for the key that follows. It needs no release because the machine is
    // discarded at the end of the case.
    if (c.shift) m.keyboard.KeyDown(pc::Key::LeftShift);
    m.keyboard.Press(c.key, c.ctrl);
    ASSERT_FALSE(m.keyboard.BufferEmpty());
    EXPECT_EQ(m.keyboard.ReadBuffer(), c.word) << int(c.key);
  }
}

TEST(Keyboard, CtrlBreakLeavesAZeroKeyInAnEmptiedBufferAndRaisesInt1Bh) {
  pc::Machine m({.FmDriverResident = false});
  int raised = 0;
  m.InstallHandler(0x1B, {0x3000, 0}, [&](pc::RegisterBlock&) { ++raised; });
  // Puts a key in the buffer for Ctrl-Break to throw away. If the buffer were not emptied first,
  // the read below would return this A instead of 0.
  m.keyboard.Press(pc::Key::A);
  m.keyboard.Press(pc::Key::Break, true);
  EXPECT_EQ(m.keyboard.ReadBuffer(), 0x0000);
  EXPECT_TRUE(m.keyboard.BufferEmpty());
  EXPECT_EQ(raised, 1);
}

// A program may point a vector anywhere; the INT goes there, as on the PC.
TEST(Interrupts, GoWhereverTheVectorPoints) {
  constexpr pc::FarPtr Planted{0x3000, 0x0000};
  struct Case {
    const char* what;
    std::uint8_t n;
    // 2FFF:0010 and 3000:0000 are both linear address 30000h, so the second case must find the
    // handler planted under the other spelling.
    std::optional<pc::FarPtr> target;  // none: where INT 10h points
    // 4C07h would be DOS's "terminate with code 7", so if DOS answered in place of the vector's
    // target, Run would return 7. 0013h asks the video BIOS for mode 13h, which shows in
    // modeAfter.
    std::uint16_t ax, axAfter;
    std::uint8_t modeAfter;
  } cases[] = {
      {"DOS's vector at a program's handler", 0x21, Planted, 0x4C07, 0xBEEF, 3},
      {"the same code by another segment:offset", 0x60, pc::FarPtr{0x2FFF, 0x0010}, 0x4C07, 0xBEEF, 3},
      {"DOS's vector at the video BIOS", 0x21, std::nullopt, 0x0013, 0x0013, 0x13},
      {"no code there: as an IRET", 0x61, pc::FarPtr{0x3000, 0x0100}, 0x4C07, 0x4C07, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pc::Machine m({.FmDriverResident = false});
    // PlaceHandler only puts code at an address; no vector points there until SetVector does. That
    // lets the cases vary the vector and the code separately.
    m.PlaceHandler(Planted, [](pc::RegisterBlock& r) { r.AX = 0xBEEF; });
    m.SetVector(c.n, c.target.value_or(m.Vector(0x10)));
    pc::RegisterBlock r;
    r.AX = c.ax;
    const std::int64_t before = m.Now();
    EXPECT_EQ(m.Run([&] { m.CallInterrupt(c.n, r); }), 0) << "DOS must not have run";
    EXPECT_EQ(r.AX, c.axAfter);
    EXPECT_EQ(m.video.Mode(), c.modeAfter);
    // The charge is the same whoever answers, even where the vector leads to no code at all.
    EXPECT_EQ(m.Now() - before, pc::Machine::InterruptCallNs);
  }
}

// Lets time pass while the program is already ending, so that retraces, and the close requested
// from them, fall inside the exit chain.
void AdvanceInExitChain() { rt::Delay(100); }

TEST(ProgramEnd, AWindowCloseInTheExitChainKeepsTheExitCode) {
  pc::Machine m({.FmDriverResident = false});
  TestHost host(m);
  // Asks for a close at each retrace. The body halts without a delay of its own, and the delay in
  // the exit chain is what brings the retraces.
  host.onRetrace = [&](std::uint64_t) { m.RequestBreak(); };
  const int code = m.Run(Program([] {
    rt::ExitChain() = AdvanceInExitChain;
    rt::Halt(7);
  }));
  EXPECT_EQ(code, 7);
  // Nor does a close that came after the end reach the next program.
  host.onRetrace = nullptr;
  // A request left over from the first program would end this delay with 255, as a window close
  // does in a running program, instead of letting it finish with 0.
  EXPECT_EQ(m.Run(Program([] { rt::Delay(100); })), 0);
}

TEST(ProgramEnd, CtrlCSeenByTheInputStatusCallEndsWith255) {
  pc::Machine m({.FmDriverResident = false});
  // Pressed before the program starts, so the key is already waiting at the first status call.
  m.keyboard.Press(pc::Key::C, true);
  bool returned = false;
  const int code = m.Run(Program([&] {
    pc::KeyWaiting();
    returned = true;
  }));
  EXPECT_EQ(code, 255);
  // The program ends inside KeyWaiting, so the statement after that call must not run.
  EXPECT_FALSE(returned);
  EXPECT_TRUE(m.keyboard.BufferEmpty()) << "DOS took the Ctrl-C";
}

// However the program ends, the vectors its run-time took are as they were.
TEST(ProgramEnd, TheRunTimePutsBackTheVectorsItTook) {
  struct Case {
    const char* what;
    // Runs inside the program, after the console start-up and just before the body, so the key or
    // close request meets the vectors as the run-time has set them. An empty function means there
    // is nothing to prepare.
    std::function<void(pc::Machine&)> before;
    std::function<void()> body;
    int code;
  } cases[] = {
      {"Halt", {}, [] { rt::Halt(3); }, 3},
      {"the end of the main block", {}, [] {}, 0},
      {"a run-time error", {}, [] { rt::RunError(100, "Here"); }, 100},
      {"Ctrl-C", [](pc::Machine& m) { m.keyboard.Press(pc::Key::C, true); }, [] { pc::KeyWaiting(); }, 255},
      {"a window close", [](pc::Machine& m) { m.RequestBreak(); }, [] { rt::Delay(1); }, 255},
      {"Ctrl-Break at the console", [](pc::Machine& m) { m.keyboard.Press(pc::Key::Break, true); },
       [] { rt::ConsoleWrite("x"); }, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pc::Machine m({.FmDriverResident = false});
    // Taken before the program starts; these are the values that must be back once Run has
    // returned.
    const pc::FarPtr ctrlBreak = m.Vector(0x1B), ctrlC = m.Vector(0x23);
    const int code = m.Run(Program([&] {
      rt::ConsoleStartUp();
      if (c.before) c.before(m);
      c.body();
    }));
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(m.Vector(0x1B), ctrlBreak);
    EXPECT_EQ(m.Vector(0x23), ctrlC);
  }
}

// The resident FM driver reaches a program's own code at the address the
// program gave it: its system-exclusive handler, called from the timer.
TEST(FmDriverOnTheMachine, CallsTheProgramsSystemExclusiveHandlerFromItsTimer) {
  pc::Machine m;
  const pc::FarPtr handler{pc::ProgramCodeSegment, 0x0040};
  std::vector<pc::RegisterBlock> seen;
  // The handler asks the driver something, which takes no time of the clock.
  std::int64_t calledAt = -1, returnedAt = -1;
  m.PlaceHandler(handler, [&](pc::RegisterBlock& r) {
    seen.push_back(r);
    calledAt = m.Now();
    pc::RegisterBlock version;
    // A nested call of the driver's own interrupt, made while the driver is calling this handler
    // from its timer. Both times are recorded to show that the call is not charged to the clock.
    m.CallInterrupt(0x80, version);
    returnedAt = m.Now();
  });
  // After two ticks a system-exclusive message of two bytes, 12h 34h; then a note, and the end of
  // the song five ticks later.
  const auto song = testing_support::CmfFile({2, 0xF0, 2, 0x12, 0x34, 0, 0x90, 60, 100, 5, 0xFF, 0x2F, 0});
  std::memcpy(m.memory.At(pc::Linear({0x3000, 0})), song.data(), song.size());
  auto call = [&](pc::FmFunction f, std::uint16_t ax = 0, std::uint16_t cx = 0, std::uint16_t dx = 0) {
    pc::RegisterBlock r;
    r.BX = static_cast<std::uint16_t>(f);
    r.AX = ax;
    r.CX = cx;
    r.DX = dx;
    m.CallInterrupt(0x80, r);
    return r.AX;
  };
  m.Run(Program([&] {
    call(pc::FmFunction::SetSysExHandler, handler.Offset, 0, handler.Segment);
    call(pc::FmFunction::SetInstruments, 0x28, 1, 0x3000);
    // The timer runs at about 1,193,180 Hz, so a divisor of 12428 gives 96 ticks a second. The
    // song's seven ticks take about 73 ms and fit in the 100 ms advanced below.
    call(pc::FmFunction::SetClockRate, 12428);
    // The music starts at 38h: 28h bytes of header and one 16-byte instrument record.
    EXPECT_EQ(call(pc::FmFunction::PlayMusic, 0x38, 0, 0x3000), 0);
    m.Advance(100'000'000);
  }));
  ASSERT_EQ(seen.size(), 1u);
  // The handler gets DX:AX pointing at the message data, three bytes into the music, past the
  // delay, F0h and the length. Comparing linear addresses accepts any segment:offset pair for that
  // byte.
  EXPECT_EQ(pc::Linear({seen[0].DX, seen[0].AX}), pc::Linear({0x3000, 0x38 + 3}));
  EXPECT_EQ(seen[0].CX, 2);
  EXPECT_EQ(returnedAt, calledAt) << "the clock stands still inside the driver's interrupt";
}

}  // namespace
