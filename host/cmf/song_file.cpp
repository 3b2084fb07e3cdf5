/*
 * Loads a song's bytes and refuses those whose header cannot be followed, then fills in the
 * header's numbers and texts. ReadSongFile runs the steps in order: CheckSong has to pass before
 * ReadHeader, which reads the fixed fields without a size check of its own. HeaderText checks its
 * bounds itself and gives an empty string for text it doesn't accept.
 */
#include "host/cmf/song_file.h"

#include <algorithm>
#include <cstring>

#include "host/files/input_file.h"
#include "platform/cmf.h"

namespace host {
namespace {

// Little-endian; the caller makes sure that at + 1 is inside the bytes.
std::uint16_t Field16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

}  // namespace

std::string SongFile::ShortName() const {
  // "a/b.cmf" gives "b.cmf"; a name ending in a slash stays whole, since nothing would be left of
  // it.
  const std::size_t slash = Name.find_last_of('/');
  return slash == std::string::npos || slash + 1 == Name.size() ? Name : Name.substr(slash + 1);
}

std::string CheckSong(std::span<const std::uint8_t> b) {
  namespace cmf = pc::cmf;
  if (b.size() < cmf::SignatureBytes || std::memcmp(b.data(), cmf::Signature, cmf::SignatureBytes) != 0)
    return "not a CMF file";
  if (b.size() < cmf::HeaderBytes) return "not a CMF file (header cut short)";
  const std::uint32_t instruments = Field16(b, cmf::InstrumentBlock);
  const std::uint32_t music = Field16(b, cmf::MusicBlock);
  const std::uint32_t count = Field16(b, cmf::InstrumentCount);
  if (count > cmf::MaxInstruments)
    return "broken CMF file: more than " + std::to_string(cmf::MaxInstruments) + " instruments";
  // Summed in 32 bits, so a large offset plus the records cannot wrap round and pass. Records that
  // end exactly at the file's end are accepted.
  if (instruments + count * cmf::InstrumentBytes > b.size()) return "broken CMF file: instrument block past the end";
  if (music >= b.size()) return "broken CMF file: music block past the end";
  return {};
}

std::string HeaderText(std::span<const std::uint8_t> b, std::uint16_t field) {
  namespace cmf = pc::cmf;
  if (b.size() < cmf::HeaderBytes) return {};
  const std::size_t at = Field16(b, field);
  if (at == 0 || at >= b.size()) return {};
  const std::size_t limit = std::min(b.size(), at + MaxTextBytes);
  std::size_t end = at;
  while (end < limit && b[end] >= 0x20 && b[end] < 0x7F) ++end;
  // Reaching the limit means no zero byte was found in time: 1023 characters and their zero fit,
  // 1024 do not.
  if (end == at || end == limit || b[end] != 0) return {};
  // The string and its zero byte [at, end], against each block the file has.
  const std::size_t instruments = Field16(b, cmf::InstrumentBlock);
  const std::size_t records = std::size_t{Field16(b, cmf::InstrumentCount)} * cmf::InstrumentBytes;
  const struct {
    std::size_t From, To;
  } blocks[] = {{0, cmf::HeaderBytes}, {instruments, instruments + records}, {Field16(b, cmf::MusicBlock), b.size()}};
  // The zero byte counts as part of the text: five characters at 40 end at 45, so a block starting
  // at 45 refuses them. An empty block refuses nothing.
  for (const auto& block : blocks)
    if (block.From < block.To && at < block.To && end >= block.From) return {};
  return std::string(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(end));
}

void ReadHeader(SongFile& song) {
  namespace cmf = pc::cmf;
  const std::span<const std::uint8_t> b = song.Bytes;
  song.FormatVersion = Field16(b, cmf::FormatVersion);
  song.Instruments = Field16(b, cmf::InstrumentCount);
  song.TicksPerQuarter = Field16(b, cmf::TicksPerQuarter);
  song.TicksPerSecond = Field16(b, cmf::ClockTicks);
  song.Title = HeaderText(b, cmf::Title);
  song.Composer = HeaderText(b, cmf::Composer);
  song.Remarks = HeaderText(b, cmf::Remarks);
}

std::string ReadSongFile(const std::string& name, SongFile& song) {
  song = {};
  song.Name = name;
  std::string why = ReadInputFile(name, SongFile::MaxBytes, song.Bytes);
  if (why.empty()) why = CheckSong(song.Bytes);
  if (!why.empty()) return name + ": " + why;
  ReadHeader(song);
  return {};
}

}  // namespace host
