#pragma once
// A CMF song file as the song player takes it: read whole, checked as the
// driver will meet it, and what its header says about it.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace host {

struct SongFile {
  static constexpr std::size_t MaxBytes = 512 * 1024;

  std::string Name;  // as the user gave it
  std::vector<std::uint8_t> Bytes;
  std::uint16_t FormatVersion = 0;  // 0101h: 1.1
  std::uint16_t Instruments = 0;
  std::uint16_t TicksPerQuarter = 0;
  std::uint16_t TicksPerSecond = 0;
  // Empty where the header names none, or where what it names is not text.
  std::string Title, Composer, Remarks;

  // The name without its directories, for a status line.
  std::string ShortName() const;
};

// Reads and checks `name` into `song`; empty, or the line that says why it
// cannot be played ("NAME: not a CMF file").
std::string ReadSongFile(const std::string& name, SongFile& song);

// Why the bytes cannot be played, or empty when the header is sound.
std::string CheckSong(std::span<const std::uint8_t> bytes);
// The header's fields and strings, from bytes CheckSong passed.
void ReadHeader(SongFile& song);

// The string a header field (Title, Composer, Remarks) points at, where it
// is text: wholly outside the header, the instrument records and the music
// (which runs to the end of the file), printable ASCII, ended by a zero
// byte within MaxTextBytes. Empty otherwise, or for an offset of 0.
inline constexpr std::size_t MaxTextBytes = 1024;
std::string HeaderText(std::span<const std::uint8_t> bytes, std::uint16_t field);

}  // namespace host
