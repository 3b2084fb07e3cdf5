// vorlax-cmf: plays a CMF song through the stand-in PC's FM driver, the same
// way the advert starts its own song, to the sound device or as fast as it
// goes into a WAV file and a VGM log of the chip's writes.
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
#include <utility>
#include <vector>

#include <unistd.h>

#include <SDL.h>

#include <version.h>

#include "host/common/input_file.h"
#include "host/common/options.h"
#include "host/common/output_file.h"
#include "host/common/signals.h"
#include "host/common/vgm_writer.h"
#include "host/common/wav_writer.h"
#include "host/sdl/sdl_audio.h"
#include "platform/fm_driver.h"
#include "platform/memory.h"

namespace {

constexpr std::size_t MaxFileBytes = 512 * 1024;
constexpr std::uint16_t SongSegment = 0x2000;
constexpr pc::FarPtr StatusByte{pc::ProgramDataSegment, 0x0000};
constexpr double TailSeconds = 0.5;
constexpr std::size_t Chunk = 1024;
constexpr std::uint32_t HeaderBytes = 0x28;
constexpr std::uint32_t MaxInstruments = 128;  // the advert refuses more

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
  if (count > MaxInstruments) return "broken CMF file: more than 128 instruments";
  if (instruments + count * 16 > b.size()) return "broken CMF file: instrument block past the end";
  if (music >= b.size()) return "broken CMF file: music block past the end";
  return {};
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
  std::string error;
  const std::optional<host::CmfOptions> parsed = host::ParseCmfOptions(argc, argv, error);
  if (!parsed) {
    std::fprintf(stderr, "vorlax-cmf: %s\n", error.c_str());
    return host::UsageExitCode;
  }
  const host::CmfOptions& opt = *parsed;
  if (opt.Help) {
    std::fputs(host::CmfUsageText().data(), stdout);
    return 0;
  }
  if (opt.Version) {
    std::puts("vorlax-cmf " VORLAX_VERSION);
    return 0;
  }
  if (const std::string clash = host::OutputClash(opt); !clash.empty()) {
    std::fprintf(stderr, "vorlax-cmf: %s\n", clash.c_str());
    return host::UsageExitCode;
  }
  host::CatchStopSignals();

  std::vector<std::uint8_t> bytes;
  if (const std::string why = host::ReadInputFile(opt.Song, MaxFileBytes, bytes); !why.empty())
    return Fail(opt.Song + ": " + why);
  if (const std::string why = CheckHeader(bytes); !why.empty()) {
    return Fail(opt.Song + ": " + why);
  }

  auto memory = std::make_unique<pc::Memory>();
  const std::uint32_t base = pc::Linear({SongSegment, 0});
  std::memcpy(memory->At(base), bytes.data(), bytes.size());

  // Files are rendered as fast as the machine goes; without any, the song
  // plays on the sound device. A VGM log alone needs no sound at all.
  const bool toFiles = !opt.WavPath.empty() || !opt.VgmPath.empty();
  const bool sounding = !toFiles || !opt.WavPath.empty();
  // Both files are checked before either is made; each is put in place of
  // the file it replaces only at the end.
  host::OutputFile wavFile, vgmFile;
  for (auto [path, file] : {std::pair{&opt.WavPath, &wavFile}, std::pair{&opt.VgmPath, &vgmFile}})
    if (!path->empty() && !(error = file->Check(*path)).empty()) return Fail(error);
  host::WavWriter wav;
  host::VgmWriter vgm;
  host::SdlAudio audio;
  if (!opt.WavPath.empty() && (!(error = wavFile.Create()).empty() || !wav.open(wavFile.Descriptor(), opt.WavPath)))
    return Fail(error.empty() ? wav.error() : error);
  if (!opt.VgmPath.empty() && (!(error = vgmFile.Create()).empty() || !vgm.open(vgmFile.Descriptor(), opt.VgmPath)))
    return Fail(error.empty() ? vgm.error() : error);
  if (!toFiles && !audio.Open(error))
    return Fail("no sound device (" + error + "); --wav FILE writes the song to a file");

  pc::FmDriver driver(*memory, opt.FmDriver);
  if (!opt.VgmPath.empty()) {
    driver.ObserveChipWrites(
        [&](std::uint64_t at, std::uint8_t reg, std::uint8_t value) { vgm.write(at, reg, value); });
  }

  // The advert's own order of calls.
  pc::RegisterBlock regs;
  const std::uint16_t ticks = Field16(bytes, 0x0C);
  // Rates under 19 per second need a divisor over 16 bits; the slowest the
  // timer can do (0 = 65536) is the nearest, and what no rate at all gets,
  // as in the advert.
  const std::uint32_t divisor = ticks == 0 ? 0 : 1193180u / ticks;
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

  const std::uint64_t songSamples = opt.Samples();
  const auto tailSamples = static_cast<std::uint64_t>(TailSeconds * pc::FmDriver::SampleRate);
  std::uint64_t sample = 0;
  std::uint64_t stopAt = songSamples;
  bool ended = false;
  std::vector<std::int16_t> buf;
  buf.reserve(Chunk);
  bool stopped = false;
  while (sample < stopAt) {
    if (host::StopRequested() && !stopped) {
      // A stop signal: end the song as if its time were up, so that the
      // files are finished and the sound fades as the driver leaves it.
      stopped = true;
      stopAt = sample;
      break;
    }
    buf.clear();
    for (std::size_t n = 0; n < Chunk && sample < stopAt; ++n) {
      const auto t = static_cast<std::int64_t>(sample * 1'000'000'000ull / pc::FmDriver::SampleRate);
      while (driver.NextTimerTickNs() <= t) driver.TimerTick();
      if (!ended && memory->Read8(StatusByte) == 0) {
        ended = true;
        stopAt = sample + tailSamples;
      }
      if (sounding) {
        buf.push_back(driver.NextSample());
      } else {
        driver.SkipSample();
      }
      ++sample;
    }
    if (!ended && sample >= songSamples) {
      ended = true;
      CallDriver(driver, 7, 0, 0, 0, 0, regs);
      stopAt = sample + tailSamples;
    }
    // A file that failed takes no more; the song goes on while another one still does.
    if (toFiles && (opt.WavPath.empty() || !wav.error().empty()) && (opt.VgmPath.empty() || !vgm.error().empty()))
      break;
    if (!opt.WavPath.empty()) {
      wav.append(buf);
    } else if (!toFiles) {
      audio.Queue(buf);
      // Keep about a quarter of a second queued: enough to ride out a busy
      // moment, little enough that Ctrl+C stops the sound soon.
      while (audio.QueuedSamples() > pc::FmDriver::SampleRate / 4 && !host::StopRequested())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  CallDriver(driver, 8, 0, 0, 0, 0, regs);

  if (!toFiles) {
    while (audio.QueuedSamples() > 0 && !host::StopRequested())
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const int status = stopped || host::StopRequested() ? 255 : 0;
  std::string lines;
  auto settle = [&](host::OutputFile& file, const std::string& failure, bool whole, std::uint64_t samples) {
    if (const std::string line = host::SettleOutput(file, failure, whole, host::FirstSeconds(samples)); !line.empty())
      lines += "vorlax-cmf: " + line + "; the player itself ended with status " + std::to_string(status) + "\n";
  };
  if (!opt.WavPath.empty()) {
    wav.finish();
    settle(wavFile, wav.error(), wav.whole(), wav.samples());
  }
  if (!opt.VgmPath.empty()) {
    vgm.finish(sample);
    settle(vgmFile, vgm.error(), vgm.whole(), vgm.samples());
  }
  if (lines.empty()) return status;
  host::WriteText(STDERR_FILENO, lines);
  return 1;
}
