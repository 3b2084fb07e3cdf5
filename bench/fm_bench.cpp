// How fast the FM driver and its chip render a song: seconds of song per
// second of CPU. The advert and the CMF player need well over real time.
// And the chip alone on the song's writes: the whole Nuked OPL3 core, as the
// programs once ran it, beside the OPL2's share of it that they run now.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/fm_driver.h"
#include "platform/fm_player.h"
#include "platform/opl2_core.h"
#include "platform/sound.h"

namespace {

constexpr std::uint16_t SongSegment = 0x2000;

// A busy song of our own for when the sample songs are not beside the
// checkout: four-note chords, a bass line and drums in rhythm mode, 96 ticks
// a second, about 20 s long.
std::vector<std::uint8_t> CraftedSong() {
  const std::array<std::uint8_t, 16> pad = {0x21, 0x21, 0x1A, 0x05, 0xF2, 0x72, 0x34, 0x45,
                                            0x00, 0x00, 0x0C};
  const std::array<std::uint8_t, 16> bass = {0x01, 0x01, 0x10, 0x00, 0xF5, 0xF4, 0x55, 0x57,
                                             0x00, 0x00, 0x06};
  const std::array<std::uint8_t, 16> drum = {0x01, 0x01, 0x00, 0x00, 0xF8, 0xF8, 0xB5, 0xB5,
                                             0x00, 0x00, 0x01};
  std::vector<std::uint8_t> b(0x28, 0);
  std::memcpy(b.data(), "CTMF", 4);
  b[0x04] = 0x01;
  b[0x05] = 0x01;
  b[0x06] = 0x28;
  b[0x08] = 0x28 + 3 * 16;
  b[0x0C] = 96;
  b[0x24] = 3;
  for (const auto* r : {&pad, &bass, &drum}) b.insert(b.end(), r->begin(), r->end());
  auto ev = [&](std::uint8_t delay, std::initializer_list<std::uint8_t> bytes) {
    b.push_back(delay);
    b.insert(b.end(), bytes);
  };
  ev(0, {0xB0, 0x67, 1});
  ev(0, {0xC1, 1});
  for (std::uint8_t ch = 11; ch <= 15; ++ch) ev(0, {static_cast<std::uint8_t>(0xC0 | ch), 2});
  const std::array<std::uint8_t, 4> roots = {48, 53, 55, 50};
  for (int bar = 0; bar < 40; ++bar) {
    const std::uint8_t r = roots[static_cast<std::size_t>(bar % 4)];
    for (int n : {0, 4, 7, 11}) ev(0, {0x90, static_cast<std::uint8_t>(r + 12 + n), 100});
    for (int beat = 0; beat < 4; ++beat) {
      ev(0, {0x91, static_cast<std::uint8_t>(r - 12 + (beat % 2) * 7), 100});
      ev(0, {0x9B, 36, 100});
      ev(0, {0x9F, 42, 100});
      ev(6, {0x9F, 42, 0});
      ev(6, {0x9C, 38, 100});
      ev(6, {0x91, static_cast<std::uint8_t>(r - 12 + (beat % 2) * 7), 0});
      ev(0, {0x9B, 36, 0});
      ev(0, {0x9C, 38, 0});
    }
    ev(0, {0xB0, 0x68, static_cast<std::uint8_t>(bar % 8)});
    for (int n : {0, 4, 7, 11}) ev(0, {0x80, static_cast<std::uint8_t>(r + 12 + n), 0});
  }
  ev(12, {0xFF, 0x2F, 0x00});
  return b;
}

std::vector<std::uint8_t> ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The sample song if it can be found beside the checkout, else our own.
std::vector<std::uint8_t> BenchSong(std::string& name) {
  std::vector<std::filesystem::path> dirs;
  if (const char* env = std::getenv("VORLAX_CMF_DIR")) dirs.emplace_back(env);
#ifdef VORLAX_SOURCE_DIR
  dirs.emplace_back(std::filesystem::path(VORLAX_SOURCE_DIR) / ".." / "shared" / "cmf");
#endif
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    // A build directory beside the checkout or inside it.
    dirs.push_back(exe.parent_path() / ".." / "shared" / "cmf");
    dirs.push_back(exe.parent_path() / ".." / ".." / "shared" / "cmf");
  }
  dirs.emplace_back("../shared/cmf");
  for (const auto& d : dirs) {
    const auto file = d / "SNDTRACK.CMF";
    if (std::filesystem::exists(file, ec)) {
      name = "SNDTRACK.CMF";
      return ReadFile(file);
    }
  }
  name = "crafted";
  return CraftedSong();
}

void BM_RenderSong(benchmark::State& state) {
  std::string name;
  const auto song = BenchSong(name);
  const auto memory = std::make_unique<pc::Memory>();
  std::memcpy(memory->At(pc::Linear({SongSegment, 0})), song.data(), song.size());
  pc::FmDriver driver(*memory);
  pc::FmPlayer player(driver, *memory);
  player.Start({SongSegment, 0});
  std::vector<std::int16_t> out;
  out.reserve(pc::SampleRate);
  std::uint64_t rendered = 0;
  for (auto _ : state) {
    // One second of song a turn.
    out.clear();
    player.PlayTo(pc::SampleTimeNs(driver.SamplesMade() + pc::SampleRate), &out);
    benchmark::DoNotOptimize(out.data());
    rendered += out.size();
    if (!player.Playing()) player.Start({SongSegment, 0});  // play it again
  }
  state.SetLabel(name);
  state.counters["song_s_per_cpu_s"] = benchmark::Counter(
      static_cast<double>(rendered) / pc::SampleRate, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RenderSong)->Unit(benchmark::kMillisecond)->MinTime(2.0);

struct TimedWrite {
  std::uint64_t sample;
  std::uint8_t reg, value;
};

// Every write the driver makes while it plays the song once, with the
// sample it shapes; the chip's own work skipped.
std::vector<TimedWrite> SongWrites(const std::vector<std::uint8_t>& song, std::uint64_t& samples) {
  const auto memory = std::make_unique<pc::Memory>();
  std::memcpy(memory->At(pc::Linear({SongSegment, 0})), song.data(), song.size());
  std::vector<TimedWrite> writes;
  pc::FmDriver driver(*memory, pc::FmDriverVersion::V1_22,
                      [&](std::uint64_t at, std::uint8_t reg, std::uint8_t value) { writes.push_back({at, reg, value}); });
  pc::FmPlayer player(driver, *memory);
  player.Start({SongSegment, 0});
  // Unheard: no sink, so the chip makes nothing while the writes are taken.
  while (player.Playing()) player.PlayTo(pc::SampleTimeNs(driver.SamplesMade() + pc::SampleRate), nullptr);
  samples = driver.SamplesMade();
  return writes;
}

template <bool WholeCore>
void BM_ChipOnSongWrites(benchmark::State& state) {
  std::string name;
  std::uint64_t samples = 0;
  const std::vector<TimedWrite> writes = SongWrites(BenchSong(name), samples);
  auto chip = std::make_unique<opl3_chip>();
  std::uint64_t rendered = 0;
  for (auto _ : state) {
    OPL3_Reset(chip.get(), pc::SampleRate);
    std::size_t next = 0;
    std::int32_t sum = 0;
    std::vector<Bit16s> run;
    for (std::uint64_t s = 0; s < samples;) {
      for (; next < writes.size() && writes[next].sample <= s; ++next)
        OPL3_WriteReg(chip.get(), writes[next].reg, writes[next].value);
      // The whole core a sample at a time; the OPL2's share from one write to the next.
      const std::uint64_t end = next < writes.size() ? std::min(writes[next].sample, samples) : samples;
      if constexpr (WholeCore) {
        for (; s < end; ++s) {
          Bit16s out[2];
          OPL3_GenerateResampled(chip.get(), out);
          sum += out[0];
        }
      } else {
        run.resize(end - s);
        OPL2_GenerateStream(chip.get(), run.data(), static_cast<Bit32u>(run.size()));
        for (Bit16s v : run) sum += v;
        s = end;
      }
    }
    benchmark::DoNotOptimize(sum);
    rendered += samples;
  }
  state.SetLabel(name);
  state.counters["song_s_per_cpu_s"] = benchmark::Counter(
      static_cast<double>(rendered) / pc::SampleRate, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ChipOnSongWrites<true>)->Name("BM_ChipOnSongWrites/whole_opl3_core")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChipOnSongWrites<false>)->Name("BM_ChipOnSongWrites/opl2_share")->Unit(benchmark::kMillisecond);

}  // namespace
