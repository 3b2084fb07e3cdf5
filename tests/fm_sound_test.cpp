// The FM driver's notes as they sound: the levels velocity sets, the pitch
// from note, transpose and fine pitch, the drums of rhythm mode; then the
// sound the chip makes of them and the songs it meets.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "tests/fm_rig.h"

namespace {

using namespace testing_support;  // the rig of tests/fm_rig.h

// --- levels -------------------------------------------------------------------------------

TEST(FmLevels, VelocitySetsTheCarrierLevel) {
  struct Case {
    FmDriverVersion version;
    std::uint8_t channel;  // 11 and 12: the bass drum and the snare in rhythm mode
    std::uint8_t level;    // the instrument's level byte: key scaling, attenuation
    std::uint8_t velocity;
    std::uint8_t reg, value;  // the level register at the note
  };
  using enum FmDriverVersion;
  const std::vector<Case> cases = {
      // 1.22: the carrier's volume times (velocity OR 80h), over 256, key scaling kept.
      {V1_22, 0, 0x00, 127, 0x43, 0x01},
      {V1_22, 0, 0x00, 64, 0x43, 0x10},
      {V1_22, 0, 0x00, 1, 0x43, 0x20},
      {V1_22, 0, 0x85, 127, 0x43, 0x86},
      {V1_22, 0, 0x85, 1, 0x43, 0xA2},
      {V1_22, 0, 0x3F, 127, 0x43, 0x3F},
      {V1_22, 11, 0x00, 107, 0x53, 0x06},
      {V1_22, 12, 0x00, 76, 0x54, 0x0D},
      // 1.30B: the volume moved by the table at (velocity + 4) / 8.
      {V1_30B, 0, 0x85, 127, 0x43, 0x80},
      {V1_30B, 0, 0x85, 91, 0x43, 0x81},
      {V1_30B, 0, 0x85, 51, 0x43, 0x87},
      {V1_30B, 0, 0x85, 1, 0x43, 0x95},
      {V1_30B, 0, 0x20, 60, 0x43, 0x1F},
      {V1_30B, 12, 0x10, 76, 0x54, 0x0D},
      // The table's last step, +8, then 124..127 past its end: full level.
      {V1_30B, 0, 0x6A, 123, 0x43, 0x62},
      {V1_30B, 0, 0x6A, 124, 0x43, 0x40},
      {V1_30B, 0, 0x2A, 115, 0x43, 0x23},
      {V1_30B, 11, 0x2A, 126, 0x53, 0x00},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "channel " << int(c.channel) << " level " << int(c.level) << " velocity "
                                    << int(c.velocity));
    auto instrument = Sine;
    // The bass drum's level is its carrier's, the other drums' their one operator's.
    instrument[c.channel == 0 || c.channel == 11 ? 3 : 2] = c.level;
    FmRig m(c.version);
    m.LoadAndPlay(CmfFile({0, 0xB0, 0x67, c.channel != 0, 0, static_cast<std::uint8_t>(0xC0 | c.channel), 0, 0,
                           static_cast<std::uint8_t>(0x90 | c.channel), 60, c.velocity, 10, 0xFF, 0x2F, 0},
                          {instrument}));
    m.Tick();
    EXPECT_EQ(int(m.chip[c.reg]), int(c.value));
  }

  auto render = [](FmDriverVersion version, std::uint8_t velocity) {
    auto loud = Sine;
    loud[3] = 0;
    FmRig m(version);
    m.LoadAndPlay(CmfFile({0, 0x90, 64, velocity, 48, 0xFF, 0x2F, 0}, {loud}));
    return m.Render(0.5);
  };
  EXPECT_GT(Rms(render(V1_22, 127)), 4 * Rms(render(V1_22, 40))) << "about 16 dB apart";
  EXPECT_EQ(render(V1_30B, 127), render(V1_30B, 100)) << "both at full level";
}

// --- pitch --------------------------------------------------------------------------------

// A0h and B0h (without the key) for a note: the clamps, the octaves folded
// in at both ends, fine pitch across blocks and stopping at the table's
// ends, and the two steps that sit above a plain rounding.
TEST(FmPitch, FNumbersAndBlocks) {
  struct Case {
    const char* name;
    int note;
    std::int16_t transpose;
    Bytes before;  // a fine-pitch control ahead of the note
    std::uint16_t fnumber;
    int block;
  };
  const std::vector<Case> cases = {
      {"middle C", 60, 0, {}, 0x157, 4},
      {"A4", 69, 0, {}, 0x241, 4},
      {"the lowest C of block 0", 12, 0, {}, 0x157, 0},
      {"notes 0..11 in block 0's octave", 0, 0, {}, 0x157, 0},
      {"B of block 0", 11, 0, {}, 0x287, 0},
      {"B7", 107, 0, {}, 0x287, 7},
      {"108..119 an octave down", 108, 0, {}, 0x157, 7},
      {"119 as 107", 119, 0, {}, 0x287, 7},
      {"120..127 all as 107", 127, 0, {}, 0x287, 7},
      {"transposed up an octave", 60, 12, {}, 0x157, 5},
      {"transposed below 0", 10, -20, {}, 0x157, 0},
      {"transposed past 127", 100, 30, {}, 0x287, 7},
      {"fine down from C into the block below", 60, 0, {0xB0, 0x69, 127, 0}, 0x29A, 3},
      {"fine down from C by one step", 60, 0, {0xB0, 0x69, 1, 0}, 0x2AD, 3},
      {"fine below the lowest C stays at its F-number", 12, 0, {0xB0, 0x69, 4, 0}, 0x157, 0},
      {"... whatever the note", 0, 0, {0xB0, 0x69, 127, 0}, 0x157, 0},
      {"fine up at most from B7", 107, 0, {0xB0, 0x68, 127, 0}, 0x29A, 7},
      {"D# + 10/64", 63, 0, {0xB0, 0x68, 40, 0}, 0x19C, 4},
      {"F + 21/64", 65, 0, {0xB0, 0x68, 84, 0}, 0x1D3, 4},
      {"fine pitch is the channel's own", 60, 0, {0xB1, 0x68, 127, 0}, 0x157, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FmRig m;
    m.LoadAndPlay(CmfFile(Cat({{0}, c.before, {0x90, static_cast<std::uint8_t>(c.note), 100, 10}, End})), SongSegment,
                  c.transpose);
    m.Tick();
    EXPECT_EQ(m.chip[0xA0], c.fnumber & 0xFF);
    EXPECT_EQ(m.chip[0xB0], 0x20 | c.block << 2 | c.fnumber >> 8);
  }
}

TEST(FmPitch, PitchFromNoteTransposeAndFinePitch) {
  struct Case {
    const char* name;
    int note;
    std::int16_t transpose;
    Bytes before;      // events ahead of the note
    double semitones;  // expected pitch, from MIDI note 0
  };
  const std::vector<Case> cases = {
      {"A4", 69, 0, {}, 69},
      {"middle C", 60, 0, {}, 60},
      {"low E", 28, 0, {}, 28},
      {"high C", 96, 0, {}, 96},
      {"transposed up", 69, 12, {}, 81},
      {"transposed down", 69, -7, {}, 62},
      {"lowest octave sounds an octave up", 5, 0, {}, 17},
      {"transposed below the lowest", 10, -20, {}, 12},
      {"octave above the top block sounds an octave down", 113, 0, {}, 101},
      {"top notes all sound as B7", 125, 0, {}, 107},
      {"transposed past the top", 100, 30, {}, 107},
      {"fine up: value/4 steps of 1/64", 69, 0, {0xB0, 0x68, 64, 0}, 69.25},
      {"fine up at most", 69, 0, {0xB0, 0x68, 127, 0}, 69 + 31 / 64.0},
      {"fine down: rounded down", 69, 0, {0xB0, 0x69, 50, 0}, 69 - 13 / 64.0},
      {"fine down from C into the block below", 60, 0, {0xB0, 0x69, 40, 0}, 60 - 10 / 64.0},
      {"fine down at most, below the lowest C: stays at that C", 12, 0, {0xB0, 0x69, 127, 0}, 12},
      {"fine up at most from the top B", 107, 0, {0xB0, 0x68, 127, 0}, 107 + 31 / 64.0},
      {"fine on another channel", 69, 0, {0xB1, 0x68, 64, 0}, 69},
      {"pitch bend is not the driver's", 69, 0, {0xE0, 0x7F, 0x7F, 0}, 69},
      {"velocity leaves the pitch", 69, 0, {0x90, 69, 1, 0}, 69},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FmRig m;
    m.LoadAndPlay(CmfFile(Cat({{0}, c.before, {0x90, static_cast<std::uint8_t>(c.note), 100, 96}, End})), SongSegment,
                  c.transpose);
    const auto s = m.Render(0.6);
    EXPECT_NEAR(Frequency(s, 2000) / DriverHz(c.semitones), 1.0, 0.003);
  }
}

TEST(FmPitch, FinePitchRetunesSoundingNotes) {
  FmRig m;
  m.LoadAndPlay(CmfFile({0, 0x90, 69, 100, 48, 0xB0, 0x68, 127, 48, 0xFF, 0x2F, 0}));
  const auto s = m.Render(1.0);
  const std::vector<std::int16_t> late(s.begin() + 26000, s.end());
  EXPECT_NEAR(Frequency(late, 0) / DriverHz(69 + 31 / 64.0), 1.0, 0.003);
}

// --- rhythm mode --------------------------------------------------------------------------

TEST(FmRhythm, RhythmModeControlPutsEveryChannelBackOnInstrumentZero) {
  const Instrument other = {0x07, 0x0B, 0x3F, 0x08, 0xF0, 0xF0, 0x0F, 0x0F, 0x00, 0x00, 0x00};
  for (const bool resetFirst : {true, false}) {
    SCOPED_TRACE(resetFirst ? "control first" : "instrument first");
    const Bytes change = {0xC0, 1, 0}, rhythm = {0xB0, 0x67, 0, 0};
    FmRig m;
    m.LoadAndPlay(CmfFile(Cat({{0}, resetFirst ? rhythm : change, resetFirst ? change : rhythm, {0x90, 60, 100, 10},
                               End}),
                          {Sine, other}));
    m.Tick();
    EXPECT_EQ(m.chip[0x20], resetFirst ? other[0] : Sine[0]);
    EXPECT_EQ(m.chip[0x23], resetFirst ? other[1] : Sine[1]);
  }
}

TEST(FmRhythm, RhythmModeDrumsSound) {
  for (std::uint8_t channel = 11; channel <= 15; ++channel) {
    SCOPED_TRACE(int(channel));
    FmRig m;
    m.LoadAndPlay(CmfFile({0, 0xB0, 0x67, 1, 0, static_cast<std::uint8_t>(0xC0 | channel), 1, 0,
                           static_cast<std::uint8_t>(0x90 | channel), 48, 100, 48, 0xFF, 0x2F, 0},
                          {Sine, Hit}));
    const auto s = m.Render(0.3);
    EXPECT_GT(Rms(s, 0, 4410), 200);
  }
}

TEST(FmRhythm, RhythmModeLeavesSixMelodicVoices) {
  Bytes music = {0, 0xB0, 0x67, 1, 0, 0x90};
  for (int n = 0; n < 7; ++n) music.insert(music.end(), {static_cast<std::uint8_t>(48 + 3 * n), 127, 24});
  music.insert(music.end(), {96, 0xFF, 0x2F, 0});
  FmRig m;
  m.LoadAndPlay(CmfFile(music));
  const auto s = m.Render(1.9);
  const std::size_t at = 44100 * 3 / 2 + 4000;
  EXPECT_LT(Strength(s, at, at + 8192, DriverHz(48)), 30);
  EXPECT_GT(Strength(s, at, at + 8192, DriverHz(51)), 300);
  EXPECT_GT(Strength(s, at, at + 8192, DriverHz(66)), 300);
}

// --- the sound ----------------------------------------------------------------------------

TEST(FmSound, CraftedNoteSoundsAndEndsOnTime) {
  FmRig m;
  // Note on at once, off after half a second (48 ticks), end 12 ticks later.
  m.LoadAndPlay(CmfFile({0, 0x90, 69, 100, 48, 0x80, 69, 0, 12, 0xFF, 0x2F, 0}));
  const auto s = m.Render(1.0);
  EXPECT_GT(Rms(s, 2000, 20000), 500);
  EXPECT_NEAR(Frequency(s, 2000), DriverHz(69), 1.0);
  EXPECT_LT(Rms(s, 30000), 20) << "released at the note-off";
  EXPECT_FALSE(m.Playing());
  EXPECT_EQ(m.ticks, 61);
  EXPECT_EQ(m.Status(), 0);
}

TEST(FmSound, NoDcAndNoClippingOnAFullChord) {
  FmRig m;
  Bytes music = {0, 0x90};
  for (int v = 0; v < 9; ++v) music.insert(music.end(), {static_cast<std::uint8_t>(40 + 5 * v), 127, 0});
  music.pop_back();
  music.insert(music.end(), {96, 0xFF, 0x2F, 0});
  // A loud square-ish instrument (waveform 3 carries DC on the chip).
  const Instrument loud = {0x01, 0x21, 0x3F, 0x00, 0xF0, 0xF0, 0x0F, 0x0F, 0x00, 0x03, 0x00};
  m.LoadAndPlay(CmfFile(music, {loud}));
  const auto s = m.Render(1.0);
  double mean = 0;
  int extremes = 0;
  for (std::size_t i = 4410; i < s.size(); ++i) {
    mean += s[i];
    if (s[i] == 32767 || s[i] == -32768) ++extremes;
  }
  mean /= double(s.size() - 4410);
  EXPECT_GT(Rms(s, 4410), 2000);
  EXPECT_LT(std::abs(mean), 100);
  EXPECT_LT(extremes, 50);
}

TEST(FmSound, VoicesGoToNotesAndTheOldestIsCut) {
  // Ten notes on one channel, a tick apart, held: nine voices sound them all
  // until the tenth takes the voice of the first.
  Bytes music = {0, 0x90};
  for (int n = 0; n < 10; ++n) music.insert(music.end(), {static_cast<std::uint8_t>(48 + 3 * n), 127, 24});
  music.insert(music.end(), {96, 0xFF, 0x2F, 0});
  FmRig m;
  m.LoadAndPlay(CmfFile(music));
  const auto s = m.Render(3.2);
  const std::size_t beforeTenth = 89964, afterTenth = 101430;  // 2.04 s and 2.3 s; the tenth at 2.25 s
  auto strength = [&](int n, std::size_t at) { return Strength(s, at, at + 8192, DriverHz(48 + 3 * n)); };
  for (int n = 0; n < 9; ++n) EXPECT_GT(strength(n, beforeTenth), 300) << "note " << n << " before";
  EXPECT_LT(strength(0, afterTenth), 30) << "the oldest note is cut";
  for (int n = 1; n < 10; ++n) EXPECT_GT(strength(n, afterTenth), 300) << "note " << n;
}

// --- songs ----------------------------------------------------------------------------------

TEST(FmSongs, SampleSongsPlayWithSoundAndEnd) {
  struct Case {
    const char* file;
    std::int64_t ticks;  // song length, the sum of its delays
  };
  const auto dir = SampleSongDir();
  if (!std::filesystem::exists(dir / "SNDTRACK.CMF")) GTEST_SKIP() << "no sample songs in " << dir;
  for (const FmDriverVersion version : {FmDriverVersion::V1_22, FmDriverVersion::V1_30B}) {
    for (const Case c : {Case{"SNDTRACK.CMF", 17188}, Case{"2.CMF", 13754}, Case{"michaeld.cmf", 21444}}) {
      SCOPED_TRACE(c.file);
      FmRig m(version);
      ASSERT_EQ(m.LoadAndPlay(ReadBytes(dir / c.file)), 0);
      const auto s = m.Render(20.0);
      EXPECT_GT(Rms(s), 1000);
      m.TickUntilEnd(96 * 600);
      EXPECT_FALSE(m.Playing());
      EXPECT_EQ(m.ticks, c.ticks + 1);
      EXPECT_EQ(m.Status(), 0);
    }
  }
}

TEST(FmSongs, BrokenFilesEndWithoutHanging) {
  const auto dir = SampleSongDir() / "broken";
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << "no broken samples in " << dir;
  int seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    SCOPED_TRACE(entry.path().filename().string());
    ++seen;
    FmRig m;
    m.LoadAndPlay(ReadBytes(entry.path()));
    m.Render(1.0);
    m.TickUntilEnd(65536 * 600);
    EXPECT_FALSE(m.Playing());
  }
  EXPECT_GT(seen, 0);
}

}  // namespace
