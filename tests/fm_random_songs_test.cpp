// The driver on random but valid songs, seed by seed: what must hold for
// any song. The two versions write the same but for the levels of notes;
// a run writes the same every time, and the same whatever lies around the
// song in memory; every note-on is played, and the song ends at its end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/fm_rig.h"
#include "tests/random_cmf.h"

namespace {

using namespace testing_support;  // the rig of tests/fm_rig.h

struct Played {
  std::vector<ChipWrite> writes;  // from the start of play to the song's end
  std::int64_t ticks = 0;
  FmDriver::SongEnd end = FmDriver::SongEnd::None;
};

// The song started as a player does, on a driver whose memory around the
// song holds `noise` (none: zeros), to its end.
Played Play(const RandomSong& song, FmDriverVersion version, std::uint32_t noise = 0) {
  FmRig m(version);
  if (noise != 0) {
    // Everything but the driver's own image, which its install wrote.
    std::mt19937 rng(noise);
    const std::uint32_t image = pc::Linear({FmDriver::ImageSegment, 0});
    const std::uint32_t imageEnd = image + FmDriver::BuiltInInstrumentsOffset + 16 * FmDriver::BuiltInInstrumentCount;
    for (std::uint32_t at = 0; at < pc::Memory::Size; at += 4) {
      const auto r = static_cast<std::uint32_t>(rng());
      if (at + 4 <= image || at >= imageEnd) std::memcpy(m.memory->At(at), &r, 4);
    }
  }
  m.Place(song.file);
  EXPECT_EQ(m.player.Start({SongSegment, 0}), 0);
  const std::size_t mark = m.Mark();
  m.TickUntilEnd(static_cast<std::int64_t>(song.ticks) + 2);
  return {m.WritesSince(mark), m.ticks, m.driver.LastSongEnd()};
}

// A note-on writes its level and then A0h; no other write of the driver's
// puts A0h..A8h right after a level register.
bool IsNoteLevel(const std::vector<ChipWrite>& w, std::size_t i) {
  return w[i].Reg >= 0x40 && w[i].Reg <= 0x55 && i + 1 < w.size() && w[i + 1].Reg >= 0xA0 && w[i + 1].Reg <= 0xA8;
}

// 300 songs in four runs of 75, side by side.
constexpr std::uint32_t SongsARun = 75;
class FmRandomSongs : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(FmRandomSongs, WhatHoldsForAnySong) {
  for (std::uint32_t seed = GetParam() * SongsARun + 1; seed <= (GetParam() + 1) * SongsARun; ++seed) {
    SCOPED_TRACE(testing::Message() << "MakeRandomSong(" << seed << ")");
    const RandomSong song = MakeRandomSong(seed);
    const Played old = Play(song, FmDriverVersion::V1_22);

    EXPECT_EQ(old.end, FmDriver::SongEnd::Finished);
    EXPECT_EQ(old.ticks, static_cast<std::int64_t>(song.ticks) + 1) << "the end at its song tick";
    std::size_t levels = 0;
    for (std::size_t i = 0; i < old.writes.size(); ++i) levels += IsNoteLevel(old.writes, i);
    EXPECT_EQ(levels, static_cast<std::size_t>(song.noteOns)) << "every note-on played";

    // 1.30B: the same writes at the same moments; a note's level differs
    // but for its key-scale bits.
    const Played later = Play(song, FmDriverVersion::V1_30B);
    ASSERT_EQ(later.writes.size(), old.writes.size());
    for (std::size_t i = 0; i < old.writes.size(); ++i) {
      const ChipWrite& a = old.writes[i];
      const ChipWrite& b = later.writes[i];
      const std::uint8_t mask = IsNoteLevel(old.writes, i) ? 0xC0 : 0xFF;
      if (a.Sample != b.Sample || a.Reg != b.Reg || (a.Value & mask) != (b.Value & mask)) {
        ADD_FAILURE() << "write " << i << ": 1.22 " << std::hex << int(a.Reg) << "=" << int(a.Value) << " at "
                      << std::dec << a.Sample << ", 1.30B " << std::hex << int(b.Reg) << "=" << int(b.Value)
                      << " at " << std::dec << b.Sample;
        break;
      }
    }

    const Played again = Play(song, FmDriverVersion::V1_22, seed);
    EXPECT_TRUE(again.writes == old.writes) << "the same again, with noise all around the song";
    if (HasFailure()) break;  // the seed to replay is in the trace
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, FmRandomSongs, ::testing::Range(std::uint32_t{0}, std::uint32_t{4}),
                         [](const testing::TestParamInfo<std::uint32_t>& i) {
                           return "From" + std::to_string(i.param * SongsARun + 1);
                         });

}  // namespace
