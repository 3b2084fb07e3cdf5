/*
 * Puts the compiled-in song and picture into the program's memory, writes blocks of that memory
 * out as files, and deletes those files through DOS. LoadEmbeddedAssets has to come before the
 * files are written from its copies.
 */
#include <algorithm>
#include <cstring>

#include "sequence/assets/embedded_assets.h"
#include "sequence/sequence.h"

namespace {
// The 80-byte name buffer handed to DOS: a length byte, the characters, a zero.
constexpr pc::FarPtr DeleteNameBuffer{pc::ProgramDataSegment, 0x0010};
}  // namespace

void LoadEmbeddedAssets() {
  std::memcpy(pc::MemorySpan(EmbeddedSongAt, EmbeddedSongLength).data(), EmbeddedSong, EmbeddedSongLength);
  std::memcpy(pc::MemorySpan(EmbeddedPictureAt, EmbeddedPictureLength).data(), EmbeddedPicture,
              EmbeddedPictureLength);
}

void WriteScratchFile(std::string_view name, pc::FarPtr data, std::uint16_t length) {
  constexpr std::string_view place = "WriteScratchFile";
  rt::Assign(ScratchFile, name);
  rt::Rewrite(ScratchFile, 1, place);
  // Records are one byte long here, so the record count is the length in bytes.
  rt::BlockWrite(ScratchFile, data, length, place);
  rt::Close(ScratchFile, place);
}

void DeleteScratchFile(std::string_view name) {
  // A length byte, 78 characters and the closing zero make up the 80 bytes.
  const std::size_t length = std::min<std::size_t>(name.size(), 78);
  pc::Mem().Write8(DeleteNameBuffer, static_cast<std::uint8_t>(length));
  for (std::size_t i = 0; i < length; ++i)
    pc::Mem().Write8(DeleteNameBuffer + static_cast<std::uint16_t>(1 + i), static_cast<std::uint8_t>(name[i]));
  pc::Mem().Write8(DeleteNameBuffer + static_cast<std::uint16_t>(1 + length), 0);

  pc::RegisterBlock regs;
  regs.AX = 0x4100;
  regs.DS = DeleteNameBuffer.Segment;
  // DOS wants a zero-terminated name, so DS:DX points past the length byte.
  regs.DX = static_cast<std::uint16_t>(DeleteNameBuffer.Offset + 1);
  pc::CallDos(regs);
  // Whatever DOS answers, the run goes on.
}
