#pragma once
// The PC as a program running on it sees it: its memory, software
// interrupts and ports, the CPU's time in the program's own loops, a few
// DOS and video BIOS functions by name, the keyboard flag byte and the mode
// 13h frame buffer. A driver is reached through its interrupt, as the
// program finds it.

#include <cstdint>
#include <span>

#include "platform/bios.h"
#include "platform/memory.h"
#include "platform/registers.h"

namespace pc {

Memory& Mem();
// The bytes from a far pointer on, cut at the end of memory.
std::span<std::uint8_t> MemorySpan(FarPtr at, std::uint32_t bytes);

// Raises software interrupt n with the block's registers; all ten come back.
void CallInterrupt(std::uint8_t n, RegisterBlock& regs);
inline void CallDos(RegisterBlock& regs) { CallInterrupt(0x21, regs); }

// The program's own routine at `entry`, run when an interrupt's vector
// points there (the stand-in runs the program's code natively, so this is
// how the code comes to be at that address).
void PlaceHandler(FarPtr entry, InterruptHandler handler);

// The CPU busy in the program's own loop for ns: time passes, and with it
// whatever the machine does between instructions.
void Spin(std::int64_t ns);

// INT 21h AH=35h: the far address stored in vector n.
FarPtr GetInterruptVector(std::uint8_t n);
// INT 21h AH=0Bh: a key is waiting; never reads it. A waiting Ctrl-C is a break.
bool KeyWaiting();

// Port I/O.
std::uint8_t InPort(std::uint16_t port);
void OutPort(std::uint16_t port, std::uint8_t value);

// INT 10h.
void Int10h_SetMode(std::uint8_t mode);                   // AH=00h
FarPtr Int10h_GetFont8x8();                               // AX=1130h BH=01h: ES:BP
void Int10h_LoadDac(FarPtr table);                        // AX=1012h BX=0 CX=256 ES:DX

// The BIOS keyboard flag byte at 0040:0017, changed one bit at a time with
// the keyboard interrupt held off, as a LOCK'd OR/AND would.
void KeyboardFlagsOr(std::uint8_t bits);
void KeyboardFlagsAnd(std::uint8_t mask);

// A byte of the program's data segment that others reach by its far address.
class FarByte {
 public:
  constexpr explicit FarByte(std::uint16_t offset) : at_{ProgramDataSegment, offset} {}
  operator std::uint8_t() const { return Mem().Read8(at_); }
  void operator=(std::uint8_t v) const { Mem().Write8(at_, v); }
  constexpr FarPtr Address() const { return at_; }

 private:
  FarPtr at_;
};

// The 320x200 frame buffer at A000:0000, one byte per pixel.
std::uint8_t* FrameBuffer();

}  // namespace pc
