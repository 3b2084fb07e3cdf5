// The picture loader's and the song loader's bodies.
#include "fuzz/fuzz_bodies.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "music/music.h"
#include "platform/machine.h"
#include "runtime/runtime.h"
#include "screen/screen.h"

namespace fuzz {
namespace {

// --- picture ------------------------------------------------------------------


constexpr const char* PictureFile = "PIC";
constexpr std::uint8_t GuardByte = 0xA5;
constexpr std::uint32_t GuardBelow = 4096;  // free memory under the heap

// What the loader must show for these bytes: its exit code and the screen.
struct PictureOutcome {
  int exitCode = 0;
  std::vector<std::uint8_t> screen = std::vector<std::uint8_t>(PictureSize, 0);
  std::optional<pc::Palette> dac;  // none: the mode's default colours stay
};

PictureOutcome ExpectedPicture(const std::uint8_t* data, std::size_t size) {
  PictureOutcome out;
  if (size < 3) {
    out.exitCode = 100;
    return out;
  }
  if (data[0] != 'Y' || data[1] != 'E' || data[2] != 'S') return out;
  if (size < 771) {
    out.exitCode = 100;
    return out;
  }
  out.dac.emplace();
  for (std::size_t i = 0; i < 256; ++i) {
    const std::uint8_t* rgb = data + 3 + 3 * i;
    (*out.dac)[i] = {static_cast<std::uint8_t>(rgb[0] & 0x3F), static_cast<std::uint8_t>(rgb[1] & 0x3F),
                     static_cast<std::uint8_t>(rgb[2] & 0x3F)};
  }
  std::uint32_t remaining = PictureSize;
  for (std::size_t n = 257; n < size / 3 && remaining > 0; ++n) {
    const std::uint8_t* run = data + 3 * n;
    const std::uint32_t count = std::min<std::uint32_t>(run[1] | (run[2] << 8), remaining);
    remaining -= count;
    std::fill_n(out.screen.begin() + remaining, count, run[0]);
  }
  return out;
}

}  // namespace

std::string PictureBody(const std::uint8_t* data, std::size_t size) {
  if (!WriteWholeFile(PictureFile, data, size)) return "the host could not write the picture file";
  pc::Machine& m = FreshMachine({.FmDriverResident = false});
  std::vector<std::uint8_t>& before = Snapshot();
  bool returned = false;
  std::size_t openHandles = 0;
  pc::Palette defaults{};
  const int code = m.Run([&] {
    SetVideoMode(0x13);
    defaults = m.video.Dac();
    // Guards around the heap block the work buffer comes from: below it, and
    // the rest of the heap above it.
    std::memset(m.memory.At(HeapLinear - GuardBelow), GuardByte, GuardBelow);
    std::memset(m.memory.At(HeapLinear + PictureSize), GuardByte, HeapEndLinear - HeapLinear - PictureSize);
    // From here on the program: the run-time's start and end leave memory as they found it.
    std::memcpy(before.data(), m.memory.At(0), pc::Memory::Size);
    rt::StartUp();
    LoadPicture(PictureFile);
    returned = true;
    openHandles = m.dos.OpenHandles();
    rt::Halt(0);
  });

  std::string fault;
  if (returned && openHandles != 0) fault += "a file handle was left open; ";
  // The work buffer, what the loader reads into (palette, signature, run),
  // the name handed to DOS, the screen, the clock's tick count and, for a
  // run-time error line, the cursor.
  const std::uint32_t readInto = pc::Linear(PaletteBuffer);
  const std::uint32_t dosName = pc::Linear({pc::ProgramDataSegment, pc::ProgramDataBytes - 0x80});
  const std::int64_t bad = FirstChangeOutside(before.data(), m.memory.At(0),
                                              {{HeapLinear, HeapLinear + PictureSize},
                                               {readInto, pc::Linear(RunBuffer) + 3},
                                               {dosName, dosName + 0x80},
                                               {VideoLinear, VideoLinear + 0x10000},
                                               {BdaLinear + pc::bda::TimerTicks, BdaLinear + pc::bda::TimerTicks + 4},
                                               {BdaLinear + pc::bda::CursorPosition, BdaLinear + pc::bda::CursorPosition + 2}});
  if (bad >= 0) fault += "memory changed at " + Hex(bad) + "; ";

  const PictureOutcome want = ExpectedPicture(data, size);
  if (code != want.exitCode) {
    fault += "exit code " + std::to_string(code) + ", expected " + std::to_string(want.exitCode) + "; ";
  } else if (code == 0) {
    if (std::memcmp(m.memory.At(VideoLinear), want.screen.data(), PictureSize) != 0)
      fault += "the screen differs from the file's runs; ";
    if (m.video.Dac() != want.dac.value_or(defaults)) fault += "the DAC differs from the file's palette; ";
  }
  return fault;
}

// --- song ---------------------------------------------------------------------

namespace {
constexpr const char* SongFile = "SONG";
// Long enough for a few bars at the usual clock rates, short enough for speed.
constexpr std::int64_t SongPlayNs = 2'000'000'000;
}  // namespace

std::string SongBody(const std::uint8_t* data, std::size_t size) {
  if (!WriteWholeFile(SongFile, data, size)) return "the host could not write the song file";
  // The header's format version, which the player never reads, picks the
  // driver: both releases meet every song.
  const bool later = size > 4 && (data[4] & 1) != 0;
  pc::Machine& m = FreshMachine({.FmDriver = later ? pc::FmDriverVersion::V1_30B : pc::FmDriverVersion::V1_22});
  std::vector<std::uint8_t>& before = Snapshot();
  std::string fault = CmfInfoFault(data, size);
  m.Run([&] {
    rt::StartUp();
    ZeroMusicState();
    MusicInit();
    if (!DriverPresent) {
      fault += "the resident driver was not found; ";
      return;
    }
    pc::FarPtr song;
    const bool loaded = LoadSong(song, SongFile);
    if (m.dos.OpenHandles() != 0) fault += "a file handle was left open; ";
    if (!loaded) {
      if (MusicError != 210 && MusicError != 220) fault += "LoadSong failed with " + std::to_string(MusicError) + "; ";
      return;
    }
    // The block holds the file as it was, up to the block's end.
    const std::size_t blockBytes = std::size_t{static_cast<std::uint16_t>((size + 15) / 16)} * 16;
    if (std::memcmp(m.memory.At(pc::Linear(song)), data, std::min(size, blockBytes)) != 0)
      fault += "the loaded block differs from the file; ";

    if (!PlaySong(song)) {
      if (MusicError != 400) fault += "PlaySong failed with " + std::to_string(MusicError) + "; ";
      return;
    }
    // While it plays, the driver writes the status byte and nothing else.
    std::memcpy(before.data(), m.memory.At(0), pc::Memory::Size);
    m.Advance(SongPlayNs);
    std::vector<std::int16_t> audio;
    m.TakeAudio(audio);
    const std::uint32_t status = pc::Linear(MusicStatus.Address());
    const std::int64_t bad = FirstChangeOutside(
        before.data(), m.memory.At(0),
        {{status, status + 1}, {BdaLinear + pc::bda::TimerTicks, BdaLinear + pc::bda::TimerTicks + 4}});
    if (bad >= 0) fault += "memory changed at " + Hex(bad) + " while the song played; ";
    if (MusicStatus != m.Fm()->StatusValue()) fault += "the status byte and the driver disagree; ";

    if (MusicStatus != 0 && !StopSong()) fault += "StopSong failed; ";
    if (!ResetDriver()) fault += "ResetDriver failed; ";
    if (!FreeSong(song)) fault += "FreeSong failed; ";
  });
  return fault;
}


}  // namespace fuzz
