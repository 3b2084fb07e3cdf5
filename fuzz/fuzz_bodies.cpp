#include "fuzz/fuzz_bodies.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "host/disk/host_disk.h"
#include "music/music.h"
#include "platform/fm_driver.h"
#include "platform/machine.h"
#include "platform/sound.h"
#include "runtime/runtime.h"
#include "screen/screen.h"

namespace fuzz {
namespace {

// --- shared helpers ------------------------------------------------------------

constexpr std::uint32_t BdaLinear = std::uint32_t{pc::BiosDataSegment} * 16;
constexpr std::uint32_t HeapLinear = std::uint32_t{pc::HeapFirstSegment} * 16;
constexpr std::uint32_t HeapEndLinear = std::uint32_t{pc::HeapEndSegment} * 16;
constexpr std::uint32_t VideoLinear = std::uint32_t{pc::VideoSegment13h} * 16;

// A half-open range of linear addresses that a body allows to change.
struct Range {
  std::uint32_t From, To;
};

// The first linear address outside `allowed` where the two images differ, or -1.
std::int64_t FirstChangeOutside(const std::uint8_t* before, const std::uint8_t* after, std::vector<Range> allowed) {
  std::sort(allowed.begin(), allowed.end(), [](Range a, Range b) { return a.From < b.From; });
  std::uint32_t at = 0;
  auto check = [&](std::uint32_t to) -> std::int64_t {
    if (to > at && std::memcmp(before + at, after + at, to - at) != 0) {
      for (std::uint32_t i = at; i < to; ++i)
        if (before[i] != after[i]) return i;
    }
    return -1;
  };
  for (const Range& r : allowed) {
    if (const std::int64_t bad = check(std::min(r.From, pc::Memory::Size)); bad >= 0) return bad;
    at = std::max(at, std::min(r.To, pc::Memory::Size));
  }
  return check(pc::Memory::Size);
}

std::string Hex(std::int64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "%05llX", static_cast<unsigned long long>(v));
  return text;
}

bool WriteWholeFile(const char* name, const std::uint8_t* data, std::size_t size) {
  std::FILE* f = std::fopen(name, "wb");
  if (f == nullptr) return false;
  const bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

// One machine's storage for the whole process: a fresh machine per input
// without a fresh megabyte from the allocator each time. Its disk is the
// current directory.
pc::Machine& FreshMachine(pc::MachineConfig config) {
  static host::HostDisk disk;
  static std::optional<pc::Machine> machine;
  machine.reset();
  machine.emplace(config);
  machine->dos.UseDisk(&disk);
  return *machine;
}

std::vector<std::uint8_t>& Snapshot() {
  static std::vector<std::uint8_t> image(pc::Memory::Size);
  return image;
}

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

// --- sequencer ----------------------------------------------------------------
//
// The input is a count byte, that many commands, and then a blob of bytes
// that starts out placed at 2800:0000, where a loaded song would be.
// Commands (opcode byte modulo 8, then its arguments):
//   0 place  seg16 off16     copy the blob to seg:off too (linear, onwards)
//   1 status ptr             function 1
//   2 table  ptr count16     function 2, any count
//   3 clock  ax16            function 4
//   4 shift  ax16            function 5
//   5 play   ptr             function 6 (the first four only)
//   6 other  b [ax cx dx di] b 0..2: function 7, 8 or 9; b 3 and up: function
//                            (b - 3) % 16 with the four words that follow
//   7 ticks  n16             up to n timer ticks, one sample after each
// After the commands the timer runs on while a song plays, all within one
// budget of ticks. A pointer is a mode byte and two words a, b:
//   mode % 3 == 0  a:b
//   mode % 3 == 1  the last placement + a (in-segment, as a program adds)
//   mode % 3 == 2  the last placement + the word at blob[a] (a CMF header field)
// Every input runs on both driver releases.

namespace {

constexpr int MaxCommands = 64;
constexpr int MaxPlays = 4;
constexpr int TickBudget = 10000;  // for each release: 20000 an input
constexpr std::size_t MaxBlob = 0x10000;
constexpr pc::FarPtr BlobHome{0x2800, 0};
constexpr std::uint8_t FirstFullCall = 3;

// What the driver's install writes into its own image, and the channel-enable
// bytes that function 8 writes again.
constexpr std::uint32_t ImageLinear = std::uint32_t{pc::FmDriver::ImageSegment} * 16;
constexpr std::uint32_t ImageBytes = pc::FmDriver::BuiltInInstrumentsOffset + pc::FmDriver::BuiltInInstrumentCount * 16;
constexpr std::uint32_t EnableLinear = ImageLinear + pc::FmDriver::ChannelEnableOffset;

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t U8() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::uint16_t U16() {
    const std::uint8_t lo = U8();
    return static_cast<std::uint16_t>(lo | (U8() << 8));
  }
  const std::uint8_t* Rest() const { return data_ + std::min(pos_, size_); }
  std::size_t RestSize() const { return size_ - std::min(pos_, size_); }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

struct SequencerRig {
  // The driver's memory as its own heap object, so that a read past its end
  // is the sanitizer's to see; `expected` is what it must hold.
  std::unique_ptr<pc::Memory> memory = std::make_unique<pc::Memory>();
  std::vector<std::uint8_t> expected = std::vector<std::uint8_t>(pc::Memory::Size, 0);
  std::optional<pc::FmDriver> driver;
};

SequencerRig& Rig() {
  static SequencerRig rig;
  return rig;
}

std::string RunSequencer(const std::uint8_t* data, std::size_t size, pc::FmDriverVersion version) {
  SequencerRig& rig = Rig();
  pc::Memory& memory = *rig.memory;
  rig.driver.reset();
  rig.driver.emplace(memory, version);
  pc::FmDriver& fm = *rig.driver;
  std::memcpy(rig.expected.data() + ImageLinear, memory.At(ImageLinear), ImageBytes);

  // The commands come first: set them aside to find where the blob starts.
  Reader in(data, size);
  const int commands = in.U8() % (MaxCommands + 1);
  std::vector<std::uint8_t> script;
  for (int c = 0; c < commands; ++c) {
    static constexpr std::array<int, 8> ArgBytes = {4, 5, 7, 2, 2, 5, 1, 2};
    const std::uint8_t op = in.U8();
    script.push_back(op);
    for (int i = 0; i < ArgBytes[op % 8]; ++i) script.push_back(in.U8());
    if (op % 8 == 6 && script.back() >= FirstFullCall)
      for (int i = 0; i < 8; ++i) script.push_back(in.U8());
  }
  const std::uint8_t* blob = in.Rest();
  const std::size_t blobSize = std::min(in.RestSize(), MaxBlob);

  std::vector<Range> placed;
  std::vector<std::uint32_t> statusAt;
  auto place = [&](pc::FarPtr at) {
    const std::uint32_t start = pc::Linear(at);
    for (std::size_t i = 0; i < blobSize; ++i) {
      const std::uint32_t a = static_cast<std::uint32_t>((start + i) % pc::Memory::Size);
      *memory.At(a) = blob[i];
      rig.expected[a] = blob[i];
    }
    const std::uint32_t end = static_cast<std::uint32_t>(start + blobSize);
    placed.push_back({start, std::min(end, pc::Memory::Size)});
    if (end > pc::Memory::Size) placed.push_back({0, end - pc::Memory::Size});
  };
  pc::FarPtr lastPlacement = BlobHome;
  place(BlobHome);

  std::string fault;
  int ticks = 0;
  std::vector<std::int16_t> sound;
  // The driver's contract with the machine's clock: its next tick is always
  // after the moment it was last advanced to.
  auto checkSchedule = [&](const char* after) {
    const std::int64_t next = fm.NextTimerTickNs();
    if (next != pc::FmDriver::Never && next <= fm.Now() && fault.empty())
      fault += std::string("the next timer tick is not after the current time, after ") + after + "; ";
  };
  auto tick = [&]() {
    const std::int64_t next = fm.NextTimerTickNs();
    fm.AdvanceTo(next == pc::FmDriver::Never ? fm.Now() + 1'000'000 : next, nullptr);
    checkSchedule("a tick");
    // One sample heard, unless more ticks come before it (a fast clock):
    // the budget counts the driver's ticks.
    const std::int64_t sample = pc::SampleTimeNs(fm.SamplesMade() + 1);
    if (fm.NextTimerTickNs() > sample) {
      sound.clear();
      fm.AdvanceTo(sample, &sound);
      if (sound.size() != 1 && fault.empty())
        fault += "advancing by one sample's time rendered " + std::to_string(sound.size()) + "; ";
    }
    ++ticks;
  };
  auto call = [&](std::uint16_t function, pc::RegisterBlock regs, const char* name) {
    regs.BX = function;
    fm.Call(regs);
    checkSchedule(name);
    return regs;
  };
  Reader ops(script.data(), script.size());
  auto pointer = [&]() -> pc::FarPtr {
    const std::uint8_t mode = ops.U8();
    const std::uint16_t a = ops.U16();
    const std::uint16_t b = ops.U16();
    switch (mode % 3) {
      case 0: return {a, b};
      case 1: return lastPlacement + a;
      default: {
        const std::uint16_t field =
            a + 1u < blobSize ? static_cast<std::uint16_t>(blob[a] | (blob[a + 1u] << 8)) : std::uint16_t{0};
        return lastPlacement + field;
      }
    }
  };

  int plays = 0;
  for (int c = 0; c < commands; ++c) {
    pc::RegisterBlock regs;
    switch (ops.U8() % 8) {
      case 0: {
        const std::uint16_t segment = ops.U16();
        lastPlacement = {segment, ops.U16()};
        place(lastPlacement);
        break;
      }
      case 1: {
        const pc::FarPtr p = pointer();
        regs.DX = p.Segment;
        regs.AX = p.Offset;
        call(1, regs, "function 1");
        if (!p.IsNil()) statusAt.push_back(pc::Linear(p));
        break;
      }
      case 2: {
        const pc::FarPtr p = pointer();
        regs.DX = p.Segment;
        regs.AX = p.Offset;
        regs.CX = ops.U16();
        call(2, regs, "function 2");
        break;
      }
      case 3:
        regs.AX = ops.U16();
        call(4, regs, "function 4");
        break;
      case 4:
        regs.AX = ops.U16();
        call(5, regs, "function 5");
        break;
      case 5: {
        const pc::FarPtr p = pointer();
        if (plays++ >= MaxPlays) break;
        regs.DX = p.Segment;
        regs.AX = p.Offset;
        const std::uint16_t answer = call(6, regs, "function 6").AX;
        if (answer != 0 && answer != pc::FmDriver::AlreadyPlaying) fault += "function 6 refused a song; ";
        break;
      }
      case 6: {
        const std::uint8_t b = ops.U8();
        if (b < FirstFullCall) {
          call(static_cast<std::uint16_t>(7 + b), regs, "function 7, 8 or 9");
          break;
        }
        const auto function = static_cast<std::uint16_t>((b - FirstFullCall) % 16);
        regs.AX = ops.U16();
        regs.CX = ops.U16();
        regs.DX = ops.U16();
        regs.DI = ops.U16();
        if (function == 6 && plays++ >= MaxPlays) break;
        call(function, regs, "a function");
        if (function == 1 && !pc::FarPtr{regs.DX, regs.AX}.IsNil()) statusAt.push_back(pc::Linear({regs.DX, regs.AX}));
        break;
      }
      default:
        for (int n = ops.U16(); n > 0 && ticks < TickBudget; --n) tick();
        break;
    }
  }
  while (ticks < TickBudget && fm.NextTimerTickNs() != pc::FmDriver::Never) tick();

  // Nothing but the status bytes and the driver's own channel-enable bytes
  // may have changed.
  for (const std::uint32_t a : statusAt) rig.expected[a] = *memory.At(a);
  std::memcpy(rig.expected.data() + EnableLinear, memory.At(EnableLinear), 16);
  if (std::memcmp(memory.At(0), rig.expected.data(), pc::Memory::Size) != 0) {
    const std::int64_t bad = FirstChangeOutside(rig.expected.data(), memory.At(0), {});
    fault += "the driver wrote to memory at " + Hex(bad) + "; ";
  }
  // Back to zero for the next input, whatever this one did.
  placed.push_back({ImageLinear, ImageLinear + ImageBytes});
  for (const Range& r : placed) {
    std::memset(memory.At(r.From), 0, r.To - r.From);
    std::memset(rig.expected.data() + r.From, 0, r.To - r.From);
  }
  for (const std::uint32_t a : statusAt) *memory.At(a) = rig.expected[a] = 0;
  if (!fault.empty()) {
    memory.Clear();
    std::fill(rig.expected.begin(), rig.expected.end(), std::uint8_t{0});
  }
  return fault;
}

}  // namespace

std::string SequencerBody(const std::uint8_t* data, std::size_t size) {
  for (const pc::FmDriverVersion version : {pc::FmDriverVersion::V1_22, pc::FmDriverVersion::V1_30B}) {
    if (std::string fault = RunSequencer(data, size, version); !fault.empty())
      return (version == pc::FmDriverVersion::V1_22 ? "1.22: " : "1.30B: ") + fault;
  }
  return {};
}

}  // namespace fuzz
