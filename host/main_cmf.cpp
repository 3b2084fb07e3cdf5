// vorlax-cmf: plays a CMF song through the stand-in PC's FM driver, the same
// way the advert starts its own song, to a WAV file or the sound device.
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <SDL.h>

#include "host/common/wav_writer.h"
#include "host/sdl/sdl_audio.h"
#include "platform/fm_driver.h"
#include "platform/memory.h"

namespace {

constexpr std::size_t MaxFileBytes = 512 * 1024;
constexpr std::uint16_t SongSegment = 0x2000;
constexpr pc::FarPtr StatusByte{pc::ProgramDataSegment, 0x0000};
constexpr double DefaultSeconds = 600.0;
constexpr double TailSeconds = 0.5;
constexpr std::size_t Chunk = 1024;
constexpr std::uint32_t HeaderBytes = 0x28;
constexpr std::uint32_t MaxInstruments = 128;  // the advert refuses more

void Usage(std::FILE* to) {
  std::fprintf(to,
               "usage: vorlax-cmf SONG.CMF [--wav OUT.wav] [--seconds N]\n"
               "Plays a CMF song through the FM driver of the stand-in PC.\n"
               "  --wav OUT     write 44100 Hz mono 16-bit WAV instead of playing\n"
               "  --seconds N   stop after N seconds of song (default %.0f)\n"
               "  --help        show this text\n",
               DefaultSeconds);
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "vorlax-cmf: %s\n", message.c_str());
  return 1;
}

std::uint16_t Field16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

// Why the file can't be played, or empty when its header is sound.
std::string CheckHeader(const std::vector<std::uint8_t>& b) {
  if (b.size() < 4 || std::memcmp(b.data(), "CTMF", 4) != 0) return "not a CMF file";
  if (b.size() < HeaderBytes) return "not a CMF file (header cut short)";
  const std::uint32_t instruments = Field16(b, 0x06);
  const std::uint32_t music = Field16(b, 0x08);
  const std::uint32_t count = Field16(b, 0x24);
  if (Field16(b, 0x0C) == 0) return "broken CMF file: 0 clock ticks per second";
  if (count > MaxInstruments) return "broken CMF file: more than 128 instruments";
  if (instruments + count * 16 > b.size()) return "broken CMF file: instrument block past the end";
  if (music >= b.size()) return "broken CMF file: music block past the end";
  return {};
}

struct Options {
  std::string song;
  std::string wav;
  double seconds = DefaultSeconds;
};

// 0 to go on, else the exit code.
int ParseArgs(int argc, char** argv, Options& o, bool& done) {
  done = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      Usage(stdout);
      done = true;
      return 0;
    }
    if (a == "--wav" || a == "--seconds") {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "vorlax-cmf: %s needs a value\n", a.c_str());
        return 2;
      }
      const std::string v = argv[++i];
      if (a == "--wav") {
        o.wav = v;
      } else {
        char* end = nullptr;
        o.seconds = std::strtod(v.c_str(), &end);
        if (end == v.c_str() || *end != '\0' || !(o.seconds > 0) || o.seconds > 86400) {
          std::fprintf(stderr, "vorlax-cmf: --seconds wants a number of seconds, not '%s'\n",
                       v.c_str());
          return 2;
        }
      }
    } else if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr, "vorlax-cmf: unknown option %s\n", a.c_str());
      Usage(stderr);
      return 2;
    } else if (o.song.empty()) {
      o.song = a;
    } else {
      std::fprintf(stderr, "vorlax-cmf: one song at a time\n");
      return 2;
    }
  }
  if (o.song.empty()) {
    Usage(stderr);
    return 2;
  }
  return 0;
}

void CallDriver(pc::FmDriver& d, std::uint16_t bx, std::uint16_t ax, std::uint16_t cx,
                std::uint16_t dx, std::int64_t now, pc::RegisterBlock& regs) {
  regs.BX = bx;
  regs.AX = ax;
  regs.CX = cx;
  regs.DX = dx;
  d.Call(regs, now);
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  bool done = false;
  if (const int rc = ParseArgs(argc, argv, opt, done); rc != 0 || done) return rc;

  std::ifstream in(opt.song, std::ios::binary);
  if (!in) return Fail(opt.song + ": " + std::strerror(errno));
  in.seekg(0, std::ios::end);
  const auto size = static_cast<std::streamoff>(in.tellg());
  if (size < 0) return Fail(opt.song + ": cannot read");
  if (static_cast<std::size_t>(size) > MaxFileBytes) {
    return Fail(opt.song + ": too large for a CMF song (over 512 KiB)");
  }
  in.seekg(0);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  if (const std::string why = CheckHeader(bytes); !why.empty()) {
    return Fail(opt.song + ": " + why);
  }

  auto memory = std::make_unique<pc::Memory>();
  const std::uint32_t base = pc::Linear({SongSegment, 0});
  std::memcpy(memory->At(base), bytes.data(), bytes.size());

  host::WavWriter wav;
  host::SdlAudio audio;
  if (!opt.wav.empty()) {
    if (!wav.open(opt.wav)) return Fail(wav.error());
  } else {
    std::string error;
    if (!audio.Open(error)) return Fail(error + " (use --wav to write a file instead)");
  }

  // The advert's own order of calls.
  pc::FmDriver driver(*memory);
  pc::RegisterBlock regs;
  const std::uint16_t ticks = Field16(bytes, 0x0C);
  // Rates under 19 per second need a divisor over 16 bits; the slowest the
  // timer can do (0 = 65536) is the nearest.
  const std::uint32_t divisor = 1193180u / ticks;
  const auto ax4 = static_cast<std::uint16_t>(divisor > 0xFFFF ? 0 : divisor);
  CallDriver(driver, 8, 0, 0, 0, 0, regs);
  if (regs.AX != 0) return Fail("the driver refused the reset");
  memory->Write8(StatusByte, 0);
  CallDriver(driver, 1, StatusByte.Offset, 0, StatusByte.Segment, 0, regs);
  CallDriver(driver, 4, ax4, 0, 0, 0, regs);
  CallDriver(driver, 2, Field16(bytes, 0x06), Field16(bytes, 0x24), SongSegment, 0, regs);
  CallDriver(driver, 5, 0, 0, 0, 0, regs);
  CallDriver(driver, 6, Field16(bytes, 0x08), 0, SongSegment, 0, regs);
  if (regs.AX != 0) return Fail("the driver refused to play the song");

  const auto songSamples = static_cast<std::uint64_t>(opt.seconds * pc::FmDriver::SampleRate);
  const auto tailSamples = static_cast<std::uint64_t>(TailSeconds * pc::FmDriver::SampleRate);
  std::uint64_t sample = 0;
  std::uint64_t stopAt = songSamples;
  bool ended = false;
  std::vector<std::int16_t> buf;
  buf.reserve(Chunk);
  while (sample < stopAt) {
    buf.clear();
    while (buf.size() < Chunk && sample < stopAt) {
      const auto t = static_cast<std::int64_t>(sample * 1'000'000'000ull / pc::FmDriver::SampleRate);
      while (driver.NextTimerTickNs() <= t) driver.TimerTick();
      if (!ended && memory->Read8(StatusByte) == 0) {
        ended = true;
        stopAt = sample + tailSamples;
      }
      buf.push_back(driver.NextSample());
      ++sample;
    }
    if (!ended && sample >= songSamples) {
      ended = true;
      CallDriver(driver, 7, 0, 0, 0, 0, regs);
      stopAt = sample + tailSamples;
    }
    if (!opt.wav.empty()) {
      if (!wav.append(buf)) return Fail(wav.error());
    } else {
      audio.Queue(buf);
      // Keep about a quarter of a second queued: enough to ride out a busy
      // moment, little enough that Ctrl+C stops the sound soon. SDL turns
      // Ctrl+C and SIGTERM into a quit request once its audio is up.
      while (audio.QueuedSamples() > pc::FmDriver::SampleRate / 4) {
        if (SDL_QuitRequested()) return 130;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
  }
  CallDriver(driver, 8, 0, 0, 0, 0, regs);

  if (!opt.wav.empty()) {
    if (!wav.finish()) return Fail(wav.error());
  } else {
    while (audio.QueuedSamples() > 0 && !SDL_QuitRequested())
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}
