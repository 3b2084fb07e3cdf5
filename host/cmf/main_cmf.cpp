// vorlax-cmf: plays a CMF song through the stand-in PC's FM driver, the same
// way the advert starts its own song, to the sound device or as fast as it
// goes into a WAV file and a VGM log of the chip's writes.
#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

#include <version.h>

#include "host/cli/options.h"
#include "host/cli/usage.h"
#include "host/cmf/terminal.h"
#include "host/files/input_file.h"
#include "host/files/output_clash.h"
#include "host/files/output_file.h"
#include "host/files/vgm_writer.h"
#include "host/files/wav_writer.h"
#include "host/run/signals.h"
#include "host/sound/sdl_audio.h"
#include "platform/fm_driver.h"
#include "platform/fm_player.h"
#include "platform/memory.h"
#include "platform/sound.h"

namespace {

constexpr std::size_t MaxFileBytes = 512 * 1024;
constexpr std::uint16_t SongSegment = 0x2000;
constexpr double TailSeconds = 0.5;
constexpr std::size_t Chunk = 1024;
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
  if (b.size() < pc::cmf::HeaderBytes) return "not a CMF file (header cut short)";
  const std::uint32_t instruments = Field16(b, pc::cmf::InstrumentBlock);
  const std::uint32_t music = Field16(b, pc::cmf::MusicBlock);
  const std::uint32_t count = Field16(b, pc::cmf::InstrumentCount);
  if (count > MaxInstruments) return "broken CMF file: more than 128 instruments";
  if (instruments + count * 16 > b.size()) return "broken CMF file: instrument block past the end";
  if (music >= b.size()) return "broken CMF file: music block past the end";
  return {};
}

// "  1:23.4  playing" and what space does, for the terminal's status line.
std::string StatusLine(std::uint64_t songSamples, bool paused, bool ended, bool keys) {
  const std::uint64_t tenths = songSamples * 10 / pc::SampleRate;
  char time[32];
  std::snprintf(time, sizeof time, "%3llu:%02llu.%llu", static_cast<unsigned long long>(tenths / 600),
                static_cast<unsigned long long>(tenths / 10 % 60), static_cast<unsigned long long>(tenths % 10));
  std::string line = std::string(time) + (ended ? "  ended" : paused ? "  paused" : "  playing");
  if (keys && !ended) line += paused ? "  (space continues)" : "  (space pauses)";
  return line;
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
  if (opt.Help) return host::PrintForUser("vorlax-cmf", host::CmfUsageText());
  if (opt.Version) return host::PrintForUser("vorlax-cmf", "vorlax-cmf " VORLAX_VERSION "\n");
  // The song is read while the files are written: neither may be it.
  const host::NamedOutput files[] = {{"the song", opt.Song}, {"--wav", opt.WavPath}, {"--vgm", opt.VgmPath}};
  if (const std::string clash = host::OutputClash(files, {}, {}); !clash.empty()) {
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

  pc::Opl2WriteObserver toVgm;
  if (!opt.VgmPath.empty()) {
    // The log keeps its own first failure; it is told once, at the end.
    toVgm = [&](std::uint64_t at, std::uint8_t reg, std::uint8_t value) { vgm.write(at, reg, value); };
  }
  // Installed with the log listening: its first writes are the chip's set-up.
  pc::FmDriver driver(*memory, opt.FmDriver, std::move(toVgm));
  pc::FmPlayer player(driver, *memory);
  if (player.Start({SongSegment, 0}, opt.Transpose, opt.Loops) != 0)
    return Fail("the driver refused to play the song");

  // Live on the sound device: space pauses and continues, and the song's
  // time is shown on a terminal.
  std::optional<host::Terminal> terminal;
  if (!toFiles) terminal.emplace();
  bool paused = false;

  const auto songLimit = opt.Samples();
  const auto tailSamples = static_cast<std::uint64_t>(TailSeconds * pc::SampleRate);
  std::uint64_t songTime = 0;  // samples of song played, pauses left out
  std::uint64_t stopAt = 0;    // the tail's end, once the song has ended
  bool ended = false;
  bool stopped = false;
  std::uint64_t shownAt = 0;
  std::vector<std::int16_t> buf;
  buf.reserve(Chunk);
  for (std::uint64_t sample = driver.SamplesMade(); !ended || sample < stopAt; sample = driver.SamplesMade()) {
    if (host::StopRequested()) {
      // A stop signal: end the song as if its time were up, so that the
      // files are finished and the sound fades as the driver leaves it.
      stopped = true;
      break;
    }
    if (terminal) {
      for (const char key : terminal->ReadKeys()) {
        if (key != ' ' || ended) continue;
        const pc::FmFunction f = paused ? pc::FmFunction::ContinueMusic : pc::FmFunction::PauseMusic;
        if (player.Call(f).AX == 0) paused = !paused;
      }
    }
    std::uint64_t target = sample + Chunk;
    if (ended) {
      target = std::min(target, stopAt);
    } else if (!paused) {
      target = std::min(target, sample + (songLimit - songTime));
    }
    buf.clear();
    const std::uint64_t reached = pc::SamplesBefore(player.PlayTo(pc::SampleTimeNs(target), sounding ? &buf : nullptr));
    if (!ended && !paused) songTime += reached - sample;
    if (!ended && (!player.Playing() || songTime >= songLimit)) {
      if (player.Playing()) player.Call(pc::FmFunction::StopMusic);
      ended = true;
      paused = false;
      stopAt = reached + tailSamples;
    }
    // A file that failed takes no more; the song goes on while another one still does.
    if (toFiles && (opt.WavPath.empty() || !wav.error().empty()) && (opt.VgmPath.empty() || !vgm.error().empty()))
      break;
    if (!opt.WavPath.empty()) {
      wav.append(buf);
    } else if (!toFiles) {
      audio.Queue(buf);
      if (terminal && reached >= shownAt) {
        shownAt = reached + pc::SampleRate / 10;
        terminal->ShowStatus(StatusLine(songTime, paused, ended, terminal->TakesKeys()));
      }
      // Keep about a quarter of a second queued: enough to ride out a busy
      // moment, little enough that Ctrl+C and space act soon.
      while (audio.QueuedSamples() > pc::SampleRate / 4 && !host::StopRequested())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  player.Finish();
  const std::uint64_t sample = driver.SamplesMade();

  if (!toFiles) {
    while (audio.QueuedSamples() > 0 && !host::StopRequested())
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  terminal.reset();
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
