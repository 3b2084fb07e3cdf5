#include <algorithm>

#include "music/music.h"
#include "platform/cmf.h"

namespace {
constexpr std::string_view LoadPlace = "LoadSong";
constexpr std::size_t MaxNameLength = 255;  // the name is a length-prefixed string
constexpr std::uint16_t MaxReadBytes = 65535;
constexpr std::uint32_t TimerClockHz = 1193180;

std::uint16_t HeaderWord(pc::FarPtr song, std::uint16_t field) { return pc::Mem().Read16(song + field); }

std::string AsDosName(const std::string& fileName) { return fileName.substr(0, MaxNameLength); }

// segment:offset with the offset brought below 16, so that a block over
// 64 KiB can be filled by reads placed one behind the other.
pc::FarPtr Normalised(std::uint32_t linear) {
  return {static_cast<std::uint16_t>(linear >> 4), static_cast<std::uint16_t>(linear & 0x0F)};
}
}  // namespace

bool FileExists(const std::string& fileName) {
  const std::string name = AsDosName(fileName);
  rt::File f;
  rt::Assign(f, name);
  rt::SetIoChecking(false);
  rt::Reset(f, 1, "FileExists");
  rt::Close(f, "FileExists");  // after a failed open this only keeps the failure
  const std::uint16_t result = rt::IOResult();
  rt::SetIoChecking(true);
  return result == 0 && !name.empty();
}

bool LoadSong(pc::FarPtr& song, const std::string& fileName) {
  if (!FileExists(fileName)) {
    MusicError = 200;
    return false;
  }
  rt::File f;
  rt::Assign(f, AsDosName(fileName));
  rt::Reset(f, 1, LoadPlace);
  const std::uint32_t size = rt::FileSize(f, LoadPlace);

  const auto paragraphs = static_cast<std::uint16_t>((size + 15) / 16);
  MusicRegisters.SetAH(0x48);
  MusicRegisters.BX = paragraphs;
  pc::CallDos(MusicRegisters);
  if (MusicRegisters.BX == paragraphs)
    song = {MusicRegisters.AX, 0};
  else
    song = {};
  if (song.IsNil()) {
    rt::Close(f, LoadPlace);
    MusicError = 210;
    return false;
  }

  // Reads never run past the block, even for a file too large for a
  // 16-bit paragraph count.
  const std::uint32_t blockBytes = std::uint32_t{paragraphs} * 16;
  std::uint32_t loaded = 0;
  for (;;) {
    const auto want = static_cast<std::uint16_t>(std::min<std::uint32_t>(MaxReadBytes, blockBytes - loaded));
    const pc::FarPtr into = Normalised(pc::Linear(song) + loaded);
    const std::uint16_t got = rt::BlockRead(f, into, want, LoadPlace);
    if (got == 0) break;
    loaded += got;
  }
  rt::Close(f, LoadPlace);

  CurrentSong = song;
  for (std::uint16_t i = 0; i < pc::cmf::SignatureBytes; ++i) {
    if (pc::Mem().Read8(CurrentSong + i) != static_cast<std::uint8_t>(pc::cmf::Signature[i])) {
      MusicError = 220;
      return false;
    }
  }
  MusicError = 0;
  return true;
}

bool FreeSong(const pc::FarPtr& song) {
  MusicRegisters.SetAH(0x49);
  MusicRegisters.ES = song.Segment;
  pc::CallDos(MusicRegisters);
  // Only these two codes count as a refusal; the carry flag is not consulted.
  if (MusicRegisters.AX == 7 || MusicRegisters.AX == 9) {
    MusicError = 300;
    return false;
  }
  return true;
}

void SetClockRate(std::uint16_t ticksPerSecond) {
  // No rate at all gets the slowest the timer has: a divisor of 0 counts 65536.
  const std::uint32_t divisor = ticksPerSecond == 0 ? 0 : TimerClockHz / ticksPerSecond;
  MusicRegisters.AX = static_cast<std::uint16_t>(divisor);
  CallDriver(pc::FmFunction::SetClockRate);
}

bool SetInstruments(const pc::FarPtr& song) {
  CurrentSong = song;
  const std::uint16_t count = HeaderWord(CurrentSong, pc::cmf::InstrumentCount);
  if (count > pc::cmf::MaxInstruments) {
    MusicError = 400;
    return false;
  }
  MusicRegisters.CX = count;
  MusicRegisters.DX = CurrentSong.Segment;
  MusicRegisters.AX = static_cast<std::uint16_t>(CurrentSong.Offset + HeaderWord(CurrentSong, pc::cmf::InstrumentBlock));
  CallDriver(pc::FmFunction::SetInstruments);
  return true;
}

void TransposeSong(std::uint16_t semitones) {
  MusicRegisters.AX = semitones;
  CallDriver(pc::FmFunction::SetTranspose);
}

bool PlaySong(const pc::FarPtr& song) {
  CurrentSong = song;
  SetClockRate(HeaderWord(CurrentSong, pc::cmf::ClockTicks));
  if (!SetInstruments(song)) return false;
  MusicRegisters.DX = CurrentSong.Segment;
  MusicRegisters.AX = static_cast<std::uint16_t>(CurrentSong.Offset + HeaderWord(CurrentSong, pc::cmf::MusicBlock));
  CallDriver(pc::FmFunction::PlayMusic);
  if (MusicRegisters.AX == 0) return true;
  MusicError = 500;
  return false;
}

bool StopSong() {
  CallDriver(pc::FmFunction::StopMusic);
  // A song can end by itself between the caller's look at MusicStatus and
  // this call; then there was nothing left to stop, which is no failure.
  if (MusicRegisters.AX == 0 || MusicRegisters.AX == pc::fmanswer::NotPlaying) return true;
  MusicError = 510;
  return false;
}

bool ResetDriver() {
  CallDriver(pc::FmFunction::ResetDriver);
  if (MusicRegisters.AX == 0) return true;
  MusicError = 110;
  return false;
}
