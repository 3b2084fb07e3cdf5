// The song player's reader of a CMF file's header, as --info runs it.
#include <cstring>
#include <span>

#include "fuzz/fuzz_bodies.h"
#include "host/cmf/song_file.h"
#include "host/cmf/song_text.h"
#include "platform/sound.h"

namespace fuzz {

std::string CmfInfoFault(const std::uint8_t* data, std::size_t size) {
  host::SongFile song;
  song.Name = "SONG";
  song.Bytes.assign(data, data + size);
  if (!host::CheckSong(song.Bytes).empty()) return {};
  host::ReadHeader(song);
  std::string fault;
  // A string shown is text found at its offset in the file, ended by a zero.
  const std::pair<const std::string*, std::size_t> strings[] = {{&song.Title, 0x0E}, {&song.Composer, 0x10},
                                                                {&song.Remarks, 0x12}};
  for (const auto& [text, field] : strings) {
    if (text->empty()) continue;
    const std::size_t at = data[field] | std::size_t{data[field + 1]} << 8;
    if (at + text->size() >= size || std::memcmp(data + at, text->data(), text->size()) != 0 ||
        data[at + text->size()] != 0)
      fault += "a header string that is not the file's at its offset; ";
    for (const char c : *text)
      if (c < 0x20 || c > 0x7E) fault += "a header string that is not printable; ";
  }
  const std::string info = host::InfoText(song, {}, 2 * pc::SampleRate);
  std::size_t lines = 0;
  for (const char c : info) lines += c == '\n';
  if (lines != 10) fault += "--info's lines are not one a field; ";
  return fault;
}

}  // namespace fuzz
