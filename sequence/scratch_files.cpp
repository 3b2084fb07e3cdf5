#include <algorithm>
#include <span>

#include "sequence/sequence.h"

namespace {
// The 80-byte name buffer handed to DOS: a length byte, the characters, a zero.
constexpr pc::FarPtr DeleteNameBuffer{pc::ProgramDataSegment, 0x0010};
}  // namespace

void WriteScratchFile(std::string_view name, const std::uint8_t* data, std::uint16_t length) {
  constexpr std::string_view place = "WriteScratchFile";
  pc::Assign(ScratchFile, name);
  pc::Rewrite(ScratchFile, 1, place);
  pc::BlockWrite(ScratchFile, std::span(data, length), length, place);
  pc::Close(ScratchFile, place);
}

void DeleteScratchFile(std::string_view name) {
  const std::size_t length = std::min<std::size_t>(name.size(), 78);
  pc::Mem().Write8(DeleteNameBuffer, static_cast<std::uint8_t>(length));
  for (std::size_t i = 0; i < length; ++i)
    pc::Mem().Write8(DeleteNameBuffer + static_cast<std::uint16_t>(1 + i), static_cast<std::uint8_t>(name[i]));
  pc::Mem().Write8(DeleteNameBuffer + static_cast<std::uint16_t>(1 + length), 0);

  pc::RegisterBlock regs;
  regs.AX = 0x4100;
  regs.DS = DeleteNameBuffer.Segment;
  regs.DX = static_cast<std::uint16_t>(DeleteNameBuffer.Offset + 1);
  pc::CallDos(regs);
  // Whatever DOS answers, the run goes on.
}
