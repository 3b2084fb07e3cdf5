#pragma once
// The BIOS of the stand-in PC: its data area at 0040:0000 (the offsets and
// the keyboard's flag bits as the BIOS keeps them there), its ROM at F000
// (the stubs its services' vectors point at and the character sets), what
// it sets up at power-on, and its timer tick (INT 08h, 18.2 a second).
#include <cstdint>

#include "platform/clock.h"
#include "platform/memory.h"

namespace pc {

class Machine;

constexpr std::uint16_t BiosDataSegment = 0x0040;

// BIOS data area offsets (segment 0040h).
namespace bda {
constexpr std::uint16_t KeyboardFlags = 0x17;
constexpr std::uint16_t KeyboardFlags2 = 0x18;
constexpr std::uint16_t KeyBufferHead = 0x1A;
constexpr std::uint16_t KeyBufferTail = 0x1C;
constexpr std::uint16_t KeyBufferStart = 0x1E;  // 16 words up to 3Eh
constexpr std::uint16_t KeyBufferEnd = 0x3E;
constexpr std::uint16_t VideoMode = 0x49;
constexpr std::uint16_t ScreenColumns = 0x4A;
constexpr std::uint16_t CursorPosition = 0x50;  // page 0: column byte, row byte
constexpr std::uint16_t TimerTicks = 0x6C;
constexpr std::uint16_t BreakFlag = 0x71;
constexpr std::uint16_t ScreenRowsMinusOne = 0x84;
}  // namespace bda

// Keyboard flag bits at 0040:0017: the shift keys held and the locks on.
namespace kbflag {
constexpr std::uint8_t RightShift = 0x01;
constexpr std::uint8_t LeftShift = 0x02;
constexpr std::uint8_t Ctrl = 0x04;
constexpr std::uint8_t Alt = 0x08;
constexpr std::uint8_t ScrollLock = 0x10;
constexpr std::uint8_t NumLock = 0x20;
constexpr std::uint8_t CapsLock = 0x40;
constexpr std::uint8_t Insert = 0x80;
}  // namespace kbflag

// Keyboard flag bits at 0040:0018: the lock keys held down, so that a
// key's repeat toggles its lock only once.
namespace kbflag2 {
constexpr std::uint8_t ScrollLockHeld = 0x10;
constexpr std::uint8_t NumLockHeld = 0x20;
constexpr std::uint8_t CapsLockHeld = 0x40;
}  // namespace kbflag2

// 0040:0071 after a Ctrl-Break.
constexpr std::uint8_t BreakSeen = 0x80;

// The ROM: the services' stubs at F000:1000 + n, an IRET that every vector
// points at until something takes it, and the two character sets.
constexpr std::uint16_t BiosRomSegment = 0xF000;
constexpr std::uint16_t RomStubs = 0x1000;
constexpr std::uint16_t RomIret = 0xFF53;
constexpr std::uint16_t Font8x8Offset = 0xA000;
constexpr std::uint16_t Font8x16Offset = 0xB000;
constexpr FarPtr RomStub(std::uint8_t n) { return {BiosRomSegment, static_cast<std::uint16_t>(RomStubs + n)}; }

class Bios {
 public:
  // The timer ticks at the PIT's clock over 65536: tick n comes at
  // n * 65536 s / PitClockHz after power-on.
  static constexpr std::int64_t TickStart(std::uint64_t tick) {
    return static_cast<std::int64_t>(tick * 65536ULL * 1'000'000'000ULL / PitClockHz);
  }

  explicit Bios(Machine& machine) : machine_(machine) {}

  // Power-on: every vector at the ROM's IRET, the character sets in the ROM
  // with INT 43h at the 8x8 one, an empty keyboard buffer and Num Lock on,
  // as most BIOSes leave it.
  void PowerOn();
  // INT 08h: the tick count at 0040:006C one up.
  void TimerTick();

 private:
  Machine& machine_;
};

}  // namespace pc
