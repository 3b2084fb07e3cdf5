#include <algorithm>
#include <cstring>

#include "screen/screen.h"

namespace {
constexpr std::string_view Place = "LoadPicture";
constexpr std::uint16_t HeaderRecords = 257;  // signature and palette: 771 bytes
}  // namespace

void LoadPicture(const std::string& name) {
  const pc::FarPtr work = pc::GetMem(PictureSize, Place);
  const std::span<std::uint8_t> picture = pc::MemorySpan(work, PictureSize);
  // Pixels that no run reaches stay black rather than show stale memory.
  std::fill(picture.begin(), picture.end(), std::uint8_t{0});

  pc::File file;
  pc::Assign(file, name);
  pc::Reset(file, 1, Place);
  std::array<std::uint8_t, 3> signature{};
  pc::BlockReadAll(file, signature, 3, Place);
  if (signature[0] == 'Y' && signature[1] == 'E' && signature[2] == 'S') {
    pc::BlockReadAll(file, pc::MemorySpan(PaletteBuffer, 768), 768, Place);
    pc::Close(file, Place);
    pc::Int10h_LoadDac(PaletteBuffer);

    pc::Reset(file, 3, Place);
    std::uint32_t remaining = PictureSize;
    const std::uint32_t records = pc::FileSize(file, Place);
    // Runs fill the picture from its end backwards. One that does not fit
    // is cut to the room left, and then there is no room for any more.
    for (std::uint32_t n = HeaderRecords; n < records && remaining > 0; ++n) {
      std::array<std::uint8_t, 3> run{};
      pc::Seek(file, n, Place);
      pc::BlockReadAll(file, run, 1, Place);
      const std::uint32_t count = std::min<std::uint32_t>(run[1] | (run[2] << 8), remaining);
      remaining -= count;
      std::memset(picture.data() + remaining, run[0], count);
    }
    pc::Close(file, Place);
  } else {
    pc::Close(file, Place);
  }
  std::memcpy(pc::FrameBuffer(), picture.data(), PictureSize);
  pc::FreeMem(work, PictureSize);
}
