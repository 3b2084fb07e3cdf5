/*
 * Gives the program plain functions for reaching the machine it runs on, which is looked up
 * through Current() at each call, so nothing is kept here. DOS and BIOS services go the way a real
 * program takes: a fresh register block is loaded, the interrupt raised, and the answer read from
 * the block. Memory, ports and time go straight to the machine.
 */
#include "platform/pc.h"

#include "platform/machine.h"

namespace pc {

Memory& Mem() { return Current().memory; }

std::span<std::uint8_t> MemorySpan(FarPtr at, std::uint32_t bytes) { return Mem().Span(at, bytes); }

void CallInterrupt(std::uint8_t n, RegisterBlock& regs) { Current().CallInterrupt(n, regs); }

void PlaceHandler(FarPtr entry, InterruptHandler handler) {
  Current().PlaceHandler(entry, std::move(handler));
}

void Spin(std::int64_t ns) { Current().Advance(ns); }

FarPtr GetInterruptVector(std::uint8_t n) {
  RegisterBlock regs;
  // AH holds the function and AL the vector, so n = 1Bh makes AX 351Bh.
  regs.AX = static_cast<std::uint16_t>(0x3500 | n);
  CallDos(regs);
  return {regs.ES, regs.BX};
}

bool KeyWaiting() {
  RegisterBlock regs;
  regs.AX = 0x0B00;
  CallDos(regs);
  return regs.AL() != 0;
}

std::uint8_t InPort(std::uint16_t port) { return Current().In(port); }
void OutPort(std::uint16_t port, std::uint8_t value) { Current().Out(port, value); }

void Int10h_SetMode(std::uint8_t mode) {
  RegisterBlock regs;
  // A mode fits in AL, which leaves AH at 0, the set-mode function.
  regs.AX = mode;
  CallInterrupt(0x10, regs);
}

FarPtr Int10h_GetFont8x8() {
  RegisterBlock regs;
  regs.AX = 0x1130;
  regs.BX = 0x0100;
  CallInterrupt(0x10, regs);
  return {regs.ES, regs.BP};
}

void Int10h_LoadDac(FarPtr table) {
  RegisterBlock regs;
  regs.AX = 0x1012;
  regs.BX = 0;
  regs.CX = 256;
  regs.ES = table.Segment;
  regs.DX = table.Offset;
  CallInterrupt(0x10, regs);
}

// The keyboard interrupt only runs between platform operations, so each of
// these is one indivisible read-modify-write of the flag byte.
void KeyboardFlagsOr(std::uint8_t bits) {
  const FarPtr at{BiosDataSegment, bda::KeyboardFlags};
  Mem().Write8(at, static_cast<std::uint8_t>(Mem().Read8(at) | bits));
}

void KeyboardFlagsAnd(std::uint8_t mask) {
  const FarPtr at{BiosDataSegment, bda::KeyboardFlags};
  Mem().Write8(at, static_cast<std::uint8_t>(Mem().Read8(at) & mask));
}

// Writes through this pointer cost no machine time; it dangles once the machine is destroyed.
std::uint8_t* FrameBuffer() { return Mem().At(Linear({VideoSegment13h, 0})); }

}  // namespace pc
