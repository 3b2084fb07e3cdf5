#pragma once
// The stand-in PC's memory: one flat array of the real-mode address space,
// reached through segment:offset far pointers exactly as on the 8086.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace pc {

struct FarPtr {
  std::uint16_t Segment = 0;
  std::uint16_t Offset = 0;

  constexpr bool IsNil() const { return Segment == 0 && Offset == 0; }
  // Offsets wrap inside their segment, as 16-bit address arithmetic does.
  constexpr FarPtr operator+(std::uint16_t delta) const {
    return {Segment, static_cast<std::uint16_t>(Offset + delta)};
  }
  friend constexpr bool operator==(FarPtr, FarPtr) = default;
};

constexpr std::uint32_t Linear(FarPtr p) { return std::uint32_t{p.Segment} * 16u + p.Offset; }

// Fixed places of the PC's memory map.
constexpr std::uint16_t ProgramCodeSegment = 0x0700;  // the program's routines that vectors point at
constexpr std::uint16_t ProgramDataSegment = 0x0800;  // the program's data that others reach by address
constexpr std::uint16_t ProgramDataBytes = 0x1000;
constexpr std::uint16_t ProgramConstantsSegment = 0x1000;  // the compiled-in files, as the image holds them
constexpr std::uint16_t HeapFirstSegment = 0x1600;    // the program's heap, inside its own block
constexpr std::uint16_t HeapEndSegment = 0x2800;
constexpr std::uint16_t ArenaFirstSegment = 0x2800;   // DOS memory blocks are carved from here ...
constexpr std::uint16_t ArenaEndSegment = 0xA000;     // ... up to the video memory
constexpr std::uint16_t VideoSegment13h = 0xA000;
constexpr std::uint16_t TextSegment = 0xB800;

class Memory {
 public:
  // 1 MiB plus the 64 KiB less 16 bytes that FFFF:FFFF reaches without the A20 wrap.
  static constexpr std::uint32_t Size = 0x110000;

  Memory() : bytes_(Size) {}

  std::uint8_t Read8(FarPtr p) const { return bytes_[Linear(p)]; }
  void Write8(FarPtr p, std::uint8_t v) { bytes_[Linear(p)] = v; }
  std::uint16_t Read16(FarPtr p) const {
    return static_cast<std::uint16_t>(Read8(p) | (Read8(p + 1) << 8));
  }
  void Write16(FarPtr p, std::uint16_t v) {
    Write8(p, static_cast<std::uint8_t>(v));
    Write8(p + 1, static_cast<std::uint8_t>(v >> 8));
  }
  // Linear access for ranges that the caller has kept inside Size.
  std::uint8_t* At(std::uint32_t linear) { return bytes_.data() + linear; }
  // The bytes from a far pointer on, as a buffer handed over by address is:
  // linear, and cut at the end of memory.
  std::span<std::uint8_t> Span(FarPtr at, std::uint32_t bytes) {
    const std::uint32_t start = Linear(at);
    return {bytes_.data() + start, std::min(bytes, Size - start)};
  }
  const std::uint8_t* At(std::uint32_t linear) const { return bytes_.data() + linear; }
  void Clear() { std::fill(bytes_.begin(), bytes_.end(), std::uint8_t{0}); }

 private:
  // On the heap by itself, so that a sanitizer sees any access past its end.
  std::vector<std::uint8_t> bytes_;
};

}  // namespace pc
