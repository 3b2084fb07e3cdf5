#pragma once
// The tests' one way to make a CMF song: the header fields a player reads,
// the instrument records, then the music block.
#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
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

// Pieces of a music block: each event followed by the delay to the next.
using Bytes = std::vector<std::uint8_t>;

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// A note-on or -off followed by a delay of one tick.
inline Bytes On(int ch, int note, int velocity = 100, int delay = 1) {
  return {static_cast<std::uint8_t>(0x90 | ch), static_cast<std::uint8_t>(note), static_cast<std::uint8_t>(velocity),
          static_cast<std::uint8_t>(delay)};
}
inline Bytes Off(int ch, int note, int delay = 1) { return On(ch, note, 0, delay); }
// MIDI's variable-length number: 7 bits a byte, the high bit on all but the last.
inline Bytes Number(std::uint32_t value) {
  Bytes out;
  for (int shift = 28; shift > 0; shift -= 7)
    if (value >> shift) out.push_back(static_cast<std::uint8_t>(0x80 | ((value >> shift) & 0x7F)));
  out.push_back(static_cast<std::uint8_t>(value & 0x7F));
  return out;
}
inline const Bytes End = {0xFF, 0x2F, 0};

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
