#pragma once
// The tests' one way to make a CMF song: the header fields a player reads,
// the instrument records, then the music block.
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace testing_support {

// A 16-byte instrument record: for 20h, 40h, 60h, 80h and E0h the
// modulator's byte then the carrier's, then C0h's, then 5 unused.
using Instrument = std::array<std::uint8_t, 16>;

// A sine: silent modulator, carrier at a fixed level that holds until
// key-off and then stops quickly.
inline constexpr Instrument Sine = {0x01, 0x21, 0x3F, 0x08, 0xF0, 0xF0, 0x0F, 0x0F, 0x00, 0x00, 0x00};
// A short percussive sound for the rhythm section.
inline constexpr Instrument Hit = {0x01, 0x01, 0x00, 0x00, 0xF8, 0xF8, 0xB5, 0xB5, 0x00, 0x00, 0x01};

inline constexpr std::size_t CmfHeaderBytes = 0x28;

// Header, records from 28h, the music block right behind them.
inline std::vector<std::uint8_t> CmfFile(const std::vector<std::uint8_t>& music,
                                         const std::vector<Instrument>& instruments = {Sine},
                                         std::uint16_t ticksPerSecond = 96) {
  std::vector<std::uint8_t> b(CmfHeaderBytes, 0);
  std::memcpy(b.data(), "CTMF", 4);
  auto put16 = [&](std::size_t at, std::size_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
  };
  put16(0x04, 0x0101);
  put16(0x06, CmfHeaderBytes);
  put16(0x08, CmfHeaderBytes + 16 * instruments.size());
  put16(0x0A, 48);
  put16(0x0C, ticksPerSecond);
  put16(0x24, instruments.size());
  for (const Instrument& r : instruments) b.insert(b.end(), r.begin(), r.end());
  b.insert(b.end(), music.begin(), music.end());
  return b;
}

}  // namespace testing_support
