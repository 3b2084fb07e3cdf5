// The FM driver's status byte, written only where function 1 points and
// only while a song of the program's plays; and its timer, ticking at the
// exact moments its clock divisor gives, with the samples before each
// moment rendered on the way.
#include <gtest/gtest.h>

#include <vector>

#include "platform/clock.h"
#include "tests/fm_rig.h"

namespace {

using namespace testing_support;  // the rig of tests/fm_rig.h

// --- the status byte ------------------------------------------------------------------------

TEST(FmDriverStatus, PlayThenEndOfTrack) {
  FmRig m;
  EXPECT_EQ(m.driver.StatusValue(), 0);
  m.LoadAndPlay(CmfFile({0, 0x90, 60, 100, 10, 0x80, 60, 0, 5, 0xFF, 0x2F, 0}));
  EXPECT_EQ(m.Status(), 0xFF);
  EXPECT_EQ(m.driver.StatusValue(), 0xFF);
  // The end sits at song tick 15, which the 16th tick after play handles.
  for (int i = 0; i < 15; ++i) m.Tick();
  EXPECT_EQ(m.Status(), 0xFF);
  m.Tick();
  EXPECT_EQ(m.Status(), 0);
  EXPECT_EQ(m.driver.StatusValue(), 0);
  EXPECT_FALSE(m.Playing()) << "no loop";
}

TEST(FmDriverStatus, MarkerControllerSetsTheByte) {
  FmRig m;
  m.LoadAndPlay(CmfFile({0, 0xB0, 0x66, 0x05, 2, 0xB3, 0x66, 0x7F, 2, 0xFF, 0x2F, 0}));
  m.Tick();
  EXPECT_EQ(m.Status(), 0x05);
  m.Tick();
  m.Tick();
  EXPECT_EQ(m.Status(), 0x7F);
  EXPECT_EQ(m.driver.StatusValue(), 0x7F);
  m.TickUntilEnd(100);
  EXPECT_EQ(m.Status(), 0);
}

TEST(FmDriverStatus, WrittenOnlyWhereFunctionOnePoints) {
  FmRig m;
  m.LoadAndPlay(CmfFile({0, 0xB0, 0x66, 0x05, 3, 0xFF, 0x2F, 0}));
  m.TickUntilEnd(100);
  // Move the byte, then withdraw it: nothing at all may be written afterwards.
  constexpr FarPtr elsewhere{0x3000, 0x0123};
  m.Call(FmFunction::SetStatusAddress, elsewhere.Offset, 0, elsewhere.Segment);
  m.Call(FmFunction::PlayMusic, OneInstrumentMusic, 0, SongSegment);
  EXPECT_EQ(m.memory->Read8(elsewhere), 0xFF);
  EXPECT_EQ(m.Status(), 0) << "the old place keeps its last value";
  m.TickUntilEnd(100);
  EXPECT_EQ(m.memory->Read8(elsewhere), 0);

  m.Call(FmFunction::SetStatusAddress, 0, 0, 0);
  m.memory->Write8({0, 0}, 0x5A);  // a write to 0:0 itself must show too
  auto before = std::make_unique<pc::Memory>(*m.memory);
  m.Call(FmFunction::PlayMusic, OneInstrumentMusic, 0, SongSegment);
  EXPECT_EQ(m.driver.StatusValue(), 0xFF);
  m.TickUntilEnd(100);
  m.Call(FmFunction::PlayMusic, OneInstrumentMusic, 0, SongSegment);
  m.Call(FmFunction::StopMusic);
  m.Call(FmFunction::PlayMusic, OneInstrumentMusic, 0, SongSegment);
  m.Call(FmFunction::ResetDriver);
  m.Call(FmFunction::PlayMusic, OneInstrumentMusic, 0, SongSegment);
  m.driver.Unload();
  EXPECT_EQ(std::memcmp(before->At(0), m.memory->At(0), pc::Memory::Size), 0);
}

TEST(FmDriverStatus, StopAndResetEndTheSongAndKeyEverythingOff) {
  for (const FmFunction function : {FmFunction::StopMusic, FmFunction::ResetDriver}) {
    SCOPED_TRACE(int(function));
    FmRig m;
    // A held chord and a drum in rhythm mode.
    m.LoadAndPlay(CmfFile({0, 0xB0, 0x67, 1, 0, 0xCB, 1, 0, 0x90, 60, 100, 0, 64, 100, 0, 0x9B, 36, 100, 96, 0xFF,
                           0x2F, 0},
                          {Sine, Hit}));
    m.Render(0.1);
    ASSERT_EQ(m.chip[0xB0] & 0x20, 0x20);
    ASSERT_EQ(m.chip[0xBD] & 0x1F, 0x10);
    EXPECT_EQ(m.Call(function), 0);
    EXPECT_EQ(m.Status(), 0);
    EXPECT_FALSE(m.Playing());
    for (int v = 0; v < 9; ++v) EXPECT_EQ(m.chip[0xB0 + v] & 0x20, 0) << "voice " << v;
    EXPECT_EQ(m.chip[0xBD] & 0x1F, 0) << "drums";
    const auto tail = m.Render(2.0);
    EXPECT_LT(Rms(tail, tail.size() * 3 / 4), Rms(tail, 0, tail.size() / 4) / 10) << "what rings on dies away";
  }
}

TEST(FmDriverStatus, UnloadForgetsAddressesAndSong) {
  FmRig m;
  m.LoadAndPlay(CmfFile(OneLongNote));
  m.Call(FmFunction::SetSysExHandler, 0x0040, 0, pc::ProgramCodeSegment);
  m.Render(0.1);
  EXPECT_FALSE(m.driver.Idle());
  m.driver.Unload();
  EXPECT_TRUE(m.driver.Idle());
  EXPECT_EQ(m.Status(), 0xFF) << "DOS owns that memory now";
  EXPECT_FALSE(m.Playing());
  EXPECT_LT(Rms(m.Render(0.05)), 20) << "silenced at once";
  m.Call(FmFunction::PlayMusic, OneInstrumentMusic, 0, SongSegment);
  EXPECT_EQ(m.Status(), 0xFF);
  EXPECT_EQ(m.driver.StatusValue(), 0xFF);
}

// --- the timer and the clock ------------------------------------------------------------------

TEST(FmDriverTimer, TickTimesAreExact) {
  struct Case {
    std::uint16_t ax;
    double hz;
  };
  for (const Case c : {Case{12428, 96.0077}, Case{0, 18.2065}, Case{1193, 1000.15}}) {
    SCOPED_TRACE(c.ax);
    FmRig m;
    const std::int64_t divisor = c.ax == 0 ? 65536 : c.ax;
    // A song of one very long delay keeps the timer going for hours.
    m.Place(CmfFile({0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0x2F, 0}));
    const std::int64_t anchor = 12'345'678;
    m.driver.AdvanceTo(anchor, nullptr);
    m.Call(FmFunction::SetClockRate, c.ax);
    m.Call(FmFunction::SetInstruments, 0x28, 1, SongSegment);
    m.Call(FmFunction::PlayMusic, OneInstrumentMusic, 0, SongSegment);
    EXPECT_EQ(m.driver.NextTimerTickNs(), anchor + divisor * Second / pc::PitClockHz);
    const std::int64_t hour = std::int64_t(c.hz * 3600);
    std::int64_t last = 0;
    for (std::int64_t i = 1; i <= hour; ++i) {
      last = m.driver.NextTimerTickNs();
      m.Tick();
    }
    const std::int64_t counts = hour * divisor;
    const std::int64_t expected = anchor + counts / pc::PitClockHz * Second +
                                  counts % pc::PitClockHz * Second / pc::PitClockHz;
    EXPECT_EQ(last, expected);
    EXPECT_NEAR(double(hour) / (double(last - anchor) / 1e9), c.hz, 0.001 * c.hz);
  }
}

TEST(FmDriverTimer, PlayKeepsThePhaseOfTheClockCall) {
  FmRig m;
  m.Place(CmfFile({0x10, 0xFF, 0x2F, 0}));
  m.driver.AdvanceTo(1000, nullptr);
  m.Call(FmFunction::SetClockRate, 12428);
  m.Call(FmFunction::SetInstruments, 0x28, 1, SongSegment);
  m.driver.AdvanceTo(1000 + Second / 2, nullptr);  // half a second later, between ticks 48 and 49
  m.Call(FmFunction::PlayMusic, OneInstrumentMusic, 0, SongSegment);
  EXPECT_EQ(m.driver.NextTimerTickNs(), 1000 + 49 * 12428 * Second / pc::PitClockHz);
}

// Advancing to a time: the samples before it, the ticks up to it, and a
// tick before the sample of its own moment. Steps of any size give the same.
TEST(FmDriverTimer, AdvancingRendersTheSamplesBeforeTheTimeAndTheTicksUpToIt) {
  const auto song = CmfFile({0, 0x90, 69, 100, 3, 0x80, 69, 0, 2, 0xFF, 0x2F, 0});
  FmRig whole;
  whole.LoadAndPlay(song);
  std::vector<std::int16_t> one;
  whole.driver.AdvanceTo(Second / 10, &one);
  EXPECT_EQ(one.size(), pc::SamplesBefore(Second / 10));
  EXPECT_EQ(whole.driver.Now(), Second / 10);
  EXPECT_EQ(whole.Status(), 0) << "the song's six ticks ran";

  FmRig steps;
  steps.LoadAndPlay(song);
  std::vector<std::int16_t> many;
  for (std::int64_t t = 1; t <= Second / 10; t += 7919) steps.driver.AdvanceTo(t, &many);
  steps.driver.AdvanceTo(Second / 10, &many);
  EXPECT_EQ(many, one);
  EXPECT_EQ(steps.writes, whole.writes);

  // The first tick's writes shape the sample of its own moment.
  const std::int64_t firstTick = 12428 * Second / pc::PitClockHz;
  for (const ChipWrite& w : whole.writes) {
    if (w.Reg == 0xB0 && (w.Value & 0x20)) {
      EXPECT_EQ(w.Sample, pc::SamplesBefore(firstTick));
    }
  }

  // Time does not go back.
  whole.driver.AdvanceTo(5, &one);
  EXPECT_EQ(one.size(), pc::SamplesBefore(Second / 10));
}

TEST(FmDriverTimer, SampleMomentsAndCountsAgree) {
  for (std::uint64_t n : {0ull, 1ull, 2ull, 441ull, 44099ull, 44100ull, 44101ull, 123456789ull}) {
    EXPECT_EQ(pc::SamplesBefore(pc::SampleTimeNs(n)), n) << n;
    EXPECT_EQ(pc::SamplesBefore(pc::SampleTimeNs(n) + 1), n + 1) << n;
  }
  EXPECT_EQ(pc::SamplesBefore(0), 0u);
  EXPECT_EQ(pc::SamplesBefore(-5), 0u);
  EXPECT_EQ(pc::SamplesBefore(Second), pc::SampleRate);
}

}  // namespace
