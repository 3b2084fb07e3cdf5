#pragma once
// The FM driver on its own for the driver's tests: memory, the driver with
// every chip write kept, a player to call it, and ways to let time pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include "platform/fm_driver.h"
#include "platform/fm_player.h"
#include "platform/sound.h"
#include "tests/cmf_builder.h"
#include "tests/support.h"

namespace testing_support {

// The driver's names the tests speak in, with the rig's own.
using pc::FarPtr;
using pc::FmDriver;
using pc::FmDriverVersion;
using pc::FmFunction;

inline constexpr std::uint16_t SongSegment = 0x2000;
inline constexpr std::int64_t Second = 1'000'000'000;
// Where a song made by CmfFile with one instrument has its music block.
inline constexpr std::uint16_t OneInstrumentMusic = 0x38;
// A song of one note, middle C held for 96 ticks, then its end.
inline const std::vector<std::uint8_t> OneLongNote = {0, 0x90, 60, 100, 96, 0xFF, 0x2F, 0};


struct FmRig {
  explicit FmRig(pc::FmDriverVersion version = pc::FmDriverVersion::V1_22)
      : driver(*memory, version, [this](std::uint64_t at, std::uint8_t reg, std::uint8_t value) {
          writes.push_back({at, reg, value});
          chip[reg] = value;
        }) {}

  std::unique_ptr<pc::Memory> memory = std::make_unique<pc::Memory>();
  std::vector<ChipWrite> writes;
  std::array<std::uint8_t, 256> chip{};  // each register as last written
  pc::FmDriver driver;
  pc::FmPlayer player{driver, *memory};
  std::int64_t ticks = 0;  // timer ticks run by Tick and Render

  pc::RegisterBlock CallRegs(pc::FmFunction f, std::uint16_t ax = 0, std::uint16_t cx = 0, std::uint16_t dx = 0,
                             std::uint16_t di = 0) {
    return player.Call(f, ax, cx, dx, di);
  }
  std::uint16_t Call(pc::FmFunction f, std::uint16_t ax = 0, std::uint16_t cx = 0, std::uint16_t dx = 0,
                     std::uint16_t di = 0) {
    return CallRegs(f, ax, cx, dx, di).AX;
  }

  void Place(const std::vector<std::uint8_t>& file, std::uint16_t segment = SongSegment) {
    const std::uint32_t at = pc::Linear({segment, 0});
    std::memcpy(memory->At(at), file.data(), std::min<std::size_t>(file.size(), pc::Memory::Size - at));
  }
  // A whole song file at segment:0000, started as a player does.
  std::uint16_t LoadAndPlay(const std::vector<std::uint8_t>& file, std::uint16_t segment = SongSegment,
                            std::int16_t transpose = 0) {
    Place(file, segment);
    return player.Start({segment, 0}, transpose);
  }

  std::uint8_t Status() const { return player.Status(); }
  bool Playing() const { return driver.NextTimerTickNs() != pc::FmDriver::Never; }
  std::size_t Mark() const { return writes.size(); }
  std::vector<ChipWrite> WritesSince(std::size_t mark) const {
    return {writes.begin() + static_cast<std::ptrdiff_t>(mark), writes.end()};
  }

  // The next timer tick, its time passing unheard; none while no song plays.
  void Tick() {
    const std::int64_t t = driver.NextTimerTickNs();
    if (t == pc::FmDriver::Never) return;
    driver.AdvanceTo(t, nullptr);
    ++ticks;
  }
  // Timer only, no sound: up to `limit` ticks or the end of the song.
  void TickUntilEnd(std::int64_t limit) {
    for (std::int64_t i = 0; i < limit && Playing(); ++i) Tick();
  }
  // The next `seconds` of sound, tick by tick so that the ticks are counted.
  std::vector<std::int16_t> Render(double seconds) {
    std::vector<std::int16_t> out;
    const std::int64_t end = pc::SampleTimeNs(driver.SamplesMade() + static_cast<std::uint64_t>(seconds * pc::SampleRate));
    for (std::int64_t t = driver.NextTimerTickNs(); t <= end; t = driver.NextTimerTickNs()) {
      driver.AdvanceTo(t, &out);
      ++ticks;
    }
    driver.AdvanceTo(end, &out);
    return out;
  }
};

using RegValue = std::pair<std::uint8_t, std::uint8_t>;

// The writes a whole song makes after its start, up to its end.
inline std::vector<ChipWrite> SongWrites(const Bytes& music, const std::vector<Instrument>& instruments = {Sine},
                                  FmDriverVersion version = FmDriverVersion::V1_22) {
  FmRig m(version);
  m.LoadAndPlay(CmfFile(music, instruments));
  const std::size_t mark = m.Mark();
  m.TickUntilEnd(100000);
  return m.WritesSince(mark);
}

// The writes of one timer tick: the `n`th (from 1) that carries any.
inline std::vector<RegValue> TickWrites(const std::vector<ChipWrite>& writes, int n) {
  std::vector<RegValue> out;
  std::uint64_t at = 0;
  int seen = 0;
  for (const ChipWrite& w : writes) {
    if (seen == 0 || w.Sample != at) {
      at = w.Sample;
      ++seen;
    }
    if (seen == n) out.emplace_back(w.Reg, w.Value);
  }
  return out;
}

// --- the sound, measured ----------------------------------------------------------

inline double Rms(const std::vector<std::int16_t>& s, std::size_t from = 0, std::size_t to = SIZE_MAX) {
  to = std::min(to, s.size());
  double sum = 0;
  for (std::size_t i = from; i < to; ++i) sum += double(s[i]) * s[i];
  return to > from ? std::sqrt(sum / double(to - from)) : 0.0;
}

// Rising zero crossings per second.
inline double Frequency(const std::vector<std::int16_t>& s, std::size_t from) {
  std::size_t first = 0, last = 0, count = 0;
  for (std::size_t i = from + 1; i < s.size(); ++i) {
    if (s[i - 1] < 0 && s[i] >= 0) {
      if (count == 0) first = i;
      last = i;
      ++count;
    }
  }
  return count < 2 ? 0.0 : double(count - 1) * pc::SampleRate / double(last - first);
}

// Strength of one frequency in a stretch of samples (Goertzel, Hann window
// so that neighbouring notes don't leak in).
inline double Strength(const std::vector<std::int16_t>& s, std::size_t from, std::size_t to, double hz) {
  const double w = 2 * M_PI * hz / pc::SampleRate;
  const double c = 2 * std::cos(w);
  double a = 0, b = 0;
  for (std::size_t i = from; i < to; ++i) {
    const double hann = 0.5 - 0.5 * std::cos(2 * M_PI * double(i - from) / double(to - from));
    const double v = s[i] * hann + c * a - b;
    b = a;
    a = v;
  }
  return std::sqrt(a * a + b * b - c * a * b) / double(to - from);
}

inline double NoteHz(double note) { return 440.0 * std::exp2((note - 69) / 12.0); }
// The driver's F-numbers were figured for a 50 kHz chip; the chip runs at 49716 Hz.
inline double DriverHz(double note) { return NoteHz(note) * 49716.0 / 50000.0; }

// --- files beside the checkout ----------------------------------------------------

inline std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::filesystem::path SharedDir() { return std::filesystem::path(VORLAX_SOURCE_DIR) / ".." / "shared"; }
inline std::filesystem::path SampleSongDir() { return SharedDir() / "cmf"; }

}  // namespace testing_support
