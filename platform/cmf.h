#pragma once
// The CMF song file as every player of it reads it: the signature, the
// header's fields and the instrument records. The advert's loader, the song
// player and the driver's own player take them from here.
#include <cstdint>

namespace pc::cmf {

inline constexpr char Signature[] = "CTMF";  // the file's first four bytes
inline constexpr std::uint16_t SignatureBytes = 4;

// Header fields, 16-bit little-endian words at these offsets.
inline constexpr std::uint16_t FormatVersion = 0x04;  // 0101h: 1.1
inline constexpr std::uint16_t InstrumentBlock = 0x06;
inline constexpr std::uint16_t MusicBlock = 0x08;
inline constexpr std::uint16_t TicksPerQuarter = 0x0A;
inline constexpr std::uint16_t ClockTicks = 0x0C;  // ticks per second
// Offsets of zero-ended strings in the file; 0 for none.
inline constexpr std::uint16_t Title = 0x0E;
inline constexpr std::uint16_t Composer = 0x10;
inline constexpr std::uint16_t Remarks = 0x12;
inline constexpr std::uint16_t InstrumentCount = 0x24;
inline constexpr std::uint16_t HeaderBytes = 0x28;

inline constexpr std::uint16_t InstrumentBytes = 16;
// An instrument change selects 0..127: players refuse a song with more.
inline constexpr std::uint16_t MaxInstruments = 128;

}  // namespace pc::cmf
