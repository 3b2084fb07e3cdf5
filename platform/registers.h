#pragma once
#include <cstdint>
#include <functional>

namespace pc {

// Ten 16-bit registers in the order the program keeps them; a software
// interrupt loads them, runs, and stores all ten back.
struct RegisterBlock {
  std::uint16_t AX = 0, BX = 0, CX = 0, DX = 0, BP = 0, SI = 0, DI = 0, DS = 0, ES = 0, Flags = 0;

  static constexpr std::uint16_t CarryFlag = 0x0001;

  std::uint8_t AH() const { return static_cast<std::uint8_t>(AX >> 8); }
  std::uint8_t AL() const { return static_cast<std::uint8_t>(AX); }
  std::uint8_t BH() const { return static_cast<std::uint8_t>(BX >> 8); }
  std::uint8_t BL() const { return static_cast<std::uint8_t>(BX); }
  void SetAH(std::uint8_t v) { AX = static_cast<std::uint16_t>((AX & 0x00FF) | (v << 8)); }
  void SetAL(std::uint8_t v) { AX = static_cast<std::uint16_t>((AX & 0xFF00) | v); }
  bool Carry() const { return (Flags & CarryFlag) != 0; }
  void SetCarry(bool on) {
    Flags = static_cast<std::uint16_t>(on ? (Flags | CarryFlag) : (Flags & ~CarryFlag));
  }
};

// The code at an address that a vector may point at: registers in, registers out.
using InterruptHandler = std::function<void(RegisterBlock&)>;

}  // namespace pc
