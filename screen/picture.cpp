#include <algorithm>
#include <cstring>

#include "screen/screen.h"

namespace {
constexpr std::string_view Place = "LoadPicture";
constexpr std::uint16_t HeaderRecords = 257;  // signature and palette: 771 bytes
}  // namespace

void LoadPicture(const std::string& name) {
  const pc::FarPtr work = rt::GetMem(PictureSize, Place);
  const std::span<std::uint8_t> picture = pc::MemorySpan(work, PictureSize);
  // Pixels that no run reaches stay black rather than show stale memory.
  std::fill(picture.begin(), picture.end(), std::uint8_t{0});

  rt::File file;
  rt::Assign(file, name);
  rt::Reset(file, 1, Place);
  const std::span<const std::uint8_t> signature = pc::MemorySpan(SignatureBuffer, 3);
  rt::BlockReadAll(file, SignatureBuffer, 3, Place);
  if (signature[0] == 'Y' && signature[1] == 'E' && signature[2] == 'S') {
    rt::BlockReadAll(file, PaletteBuffer, 768, Place);
    rt::Close(file, Place);
    pc::Int10h_LoadDac(PaletteBuffer);

    rt::Reset(file, 3, Place);
    std::uint32_t remaining = PictureSize;
    const std::uint32_t records = rt::FileSize(file, Place);
    const std::span<const std::uint8_t> run = pc::MemorySpan(RunBuffer, 3);
    // Runs fill the picture from its end backwards. One that does not fit
    // is cut to the room left, and then there is no room for any more.
    for (std::uint32_t n = HeaderRecords; n < records && remaining > 0; ++n) {
      rt::Seek(file, n, Place);
      rt::BlockReadAll(file, RunBuffer, 1, Place);
      const std::uint32_t count = std::min<std::uint32_t>(run[1] | (run[2] << 8), remaining);
      remaining -= count;
      std::memset(picture.data() + remaining, run[0], count);
    }
    rt::Close(file, Place);
  } else {
    rt::Close(file, Place);
  }
  std::memcpy(pc::FrameBuffer(), picture.data(), PictureSize);
  rt::FreeMem(work, PictureSize);
}
