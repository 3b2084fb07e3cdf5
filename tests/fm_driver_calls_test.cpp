// The FM driver's calling interface, function by function: what each
// answers in AX, what it writes to the chip and to memory, and what it
// answers when called out of turn.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/fm_rig.h"

namespace {

using namespace testing_support;  // the rig of tests/fm_rig.h

// Drops the sample number of each write, so that expected lists need only state registers and
// values; their order still counts.
std::vector<RegValue> RegValues(const std::vector<ChipWrite>& writes) {
  std::vector<RegValue> out;
  for (const ChipWrite& w : writes) out.emplace_back(w.Reg, w.Value);
  return out;
}

// The reset of the instruments: for each voice BDh, 08h, a silent
// instrument into both operators and the feedback byte to the operator
// offset plus the voice number.
std::vector<RegValue> ResetBlock() {
  // Offsets of the first operator of voices 0 to 8. The second operator lies three further on,
  // which is why the registers below come in pairs such as 20h and 23h.
  constexpr std::array<std::uint8_t, 9> Op = {0x00, 0x01, 0x02, 0x08, 0x09, 0x0A, 0x10, 0x11, 0x12};
  std::vector<RegValue> out;
  for (std::uint8_t v = 0; v < 9; ++v) {
    const std::uint8_t m = Op[v];
    // Thirteen writes a voice, 117 in all, in the exact order they must come. The last goes to m +
    // v: for voice 8 that is 12h + 8 = 1Ah.
    const std::vector<RegValue> voice = {
        {0xBD, 0xC0},     {0x08, 0x00},     {0x20 + m, 0x01}, {0x23 + m, 0x11}, {0x40 + m, 0x4F},
        {0x43 + m, 0x00}, {0x60 + m, 0xF1}, {0x63 + m, 0xF2}, {0x80 + m, 0x53}, {0x83 + m, 0x74},
        {0xE0 + m, 0x00}, {0xE3 + m, 0x00}, {static_cast<std::uint8_t>(m + v), 0x08}};
    out.insert(out.end(), voice.begin(), voice.end());
  }
  return out;
}


// --- installing, resetting, playing: the writes ----------------------------------------

TEST(FmDriverCalls, InstallingSetsUpTheChipOnceAndWritesTheImage) {
  FmRig m;
  // Building the rig already installs the driver, so these writes are there before any call. 20h
  // in 01h lets the E0h registers choose a waveform.
  std::vector<RegValue> expected = {{0x01, 0x20}, {0x08, 0x00}, {0xBD, 0xC0}};
  const std::vector<RegValue> block = ResetBlock();
  expected.insert(expected.end(), block.begin(), block.end());
  EXPECT_EQ(RegValues(m.writes), expected);
  std::string signature;
  for (std::uint16_t i = 0; i < 5; ++i) signature += char(m.memory->Read8({FmDriver::ImageSegment, std::uint16_t(0x103 + i)}));
  EXPECT_EQ(signature, "FMDRV");
  // One enable byte for each of the sixteen channels. They must start at 1, since a channel whose
  // byte is 0 starts no note.
  for (std::uint16_t c = 0; c < 16; ++c)
    EXPECT_EQ(m.memory->Read8({FmDriver::ImageSegment, std::uint16_t(FmDriver::ChannelEnableOffset + c)}), 1) << c;
}

TEST(FmDriverCalls, ResetWritesBdThenTheBlockAndNothingElse) {
  for (const FmDriverVersion version : {FmDriverVersion::V1_22, FmDriverVersion::V1_30B}) {
    FmRig m(version);
    // The block begins with its own BDh write, so C0h goes to BDh twice in a row: 1 + 117 = 118
    // writes.
    std::vector<RegValue> expected = {{0xBD, 0xC0}};
    const std::vector<RegValue> block = ResetBlock();
    expected.insert(expected.end(), block.begin(), block.end());
    ASSERT_EQ(expected.size(), 118u);
    // Taken after the rig is built, which leaves the installation's writes out of the comparison.
    std::size_t mark = m.Mark();
    EXPECT_EQ(m.Call(FmFunction::ResetDriver), 0);
    EXPECT_EQ(RegValues(m.WritesSince(mark)), expected) << "01h is the installation's alone";

    // While a song plays: its silencing first.
    m.LoadAndPlay(CmfFile(OneLongNote));
    // The first tick starts the note, so the reset finds a voice keyed on.
    m.Tick();
    mark = m.Mark();
    EXPECT_EQ(m.Call(FmFunction::ResetDriver), 0);
    std::vector<RegValue> playing;
    // The loop only counts to nine: the expected register is 83h each time, whatever the voice.
    for (int v = 8; v >= 0; --v) playing.push_back({0x83, 0x13});
    // B0h held 31h while the note sounded; 11h is the same value without the key-on bit 20h, so
    // the pitch stays and the note is released.
    playing.insert(playing.end(), {{0xA0, 0x57}, {0xB0, 0x11}, {0xBD, 0xC0}});
    playing.insert(playing.end(), expected.begin(), expected.end());
    EXPECT_EQ(RegValues(m.WritesSince(mark)), playing);
    EXPECT_EQ(m.Status(), 0);
    EXPECT_FALSE(m.Playing());
  }
}

TEST(FmDriverCalls, RhythmControlWritesTheBlockThenItsBd) {
  for (const std::uint8_t mode : {std::uint8_t{0}, std::uint8_t{1}}) {
    FmRig m;
    // Controller 67h switches rhythm mode. With its delay of 0 it is handled in the first tick,
    // and the end, ten ticks later, stays out of the measured writes.
    m.LoadAndPlay(CmfFile({0, 0xB0, 0x67, mode, 10, 0xFF, 0x2F, 0}));
    const std::size_t mark = m.Mark();
    m.Tick();
    std::vector<RegValue> expected = ResetBlock();
    ASSERT_EQ(expected.size(), 117u);
    // E0h is C0h with the rhythm bit 20h added. It has to come last, because the block before it
    // writes C0h to BDh nine times.
    expected.push_back({0xBD, mode ? std::uint8_t{0xE0} : std::uint8_t{0xC0}});
    EXPECT_EQ(RegValues(m.WritesSince(mark)), expected);
  }
}

TEST(FmDriverCalls, PlayWritesOnlyBd) {
  FmRig m;
  // The setup calls are made one by one here, so that the mark can stand directly before the play
  // call.
  m.Place(CmfFile(OneLongNote, {Sine, Hit}));
  m.Call(FmFunction::ResetDriver);
  // The instruments start at 28h and take 16 bytes each, so with two of them the music begins at
  // 28h + 20h = 48h, the offset given to PlayMusic below.
  m.Call(FmFunction::SetInstruments, 0x28, 2, SongSegment);
  m.Call(FmFunction::SetClockRate, 12428);
  const std::size_t mark = m.Mark();
  EXPECT_EQ(m.Call(FmFunction::PlayMusic, 0x48, 0, SongSegment), 0);
  EXPECT_EQ(RegValues(m.WritesSince(mark)), (std::vector<RegValue>{{0xBD, 0xC0}}));
}

// --- what each function answers ----------------------------------------------------------

TEST(FmDriverCalls, FunctionZeroAnswersTheVersion) {
  struct Case {
    FmDriverVersion version;
    std::uint16_t ax;
  };
  // The high byte is the major number and the low byte the minor one in binary: 16h is 22. The
  // driver called 1.30B answers 15h, which is 21.
  for (const Case c : {Case{FmDriverVersion::V1_22, 0x0116}, Case{FmDriverVersion::V1_30B, 0x0115}}) {
    FmRig m(c.version);
    const std::size_t mark = m.Mark();
    // The 1234h passed in AX shows that the answer is really written and not left over from the
    // call.
    EXPECT_EQ(m.Call(FmFunction::Version, 0x1234), c.ax);
    EXPECT_EQ(m.Mark(), mark) << "asking touches nothing";
  }
}

// Calls in a row on one driver, each with the AX it must answer.
TEST(FmDriverCalls, FunctionsCalledOutOfTurnSayWhy) {
  struct Step {
    FmFunction function;
    std::uint16_t ax;
  };
  using enum FmFunction;
  // Each answer depends on the steps before it. A paused song still counts as playing for
  // PlayMusic and StopMusic, but not for a second PauseMusic; once stopped or reset, it can no
  // longer be continued.
  const std::vector<Step> steps = {
      {StopMusic, pc::fmanswer::NotPlaying},      {PauseMusic, pc::fmanswer::NotPlaying},
      {ContinueMusic, pc::fmanswer::NotPaused},   {PlayMusic, 0},
      {PlayMusic, pc::fmanswer::AlreadyPlaying},  {ContinueMusic, pc::fmanswer::NotPaused},
      {PauseMusic, 0},                        {PauseMusic, pc::fmanswer::NotPlaying},
      {PlayMusic, pc::fmanswer::AlreadyPlaying},  {ContinueMusic, 0},
      {StopMusic, 0},                         {StopMusic, pc::fmanswer::NotPlaying},
      {ContinueMusic, pc::fmanswer::NotPaused},   {PlayMusic, 0},
      {PauseMusic, 0},                        {StopMusic, 0},
      {ContinueMusic, pc::fmanswer::NotPaused},   {PlayMusic, 0},
      {ResetDriver, 0},                       {StopMusic, pc::fmanswer::NotPlaying},
  };
  FmRig m;
  m.Place(CmfFile(OneLongNote));
  m.Call(ResetDriver);
  // A fresh driver has no status address. Without this call it would write no status byte, and
  // comparing the byte around a refusal would prove nothing.
  m.Call(SetStatusAddress, pc::FmPlayer::DefaultStatusByte.Offset, 0, pc::FmPlayer::DefaultStatusByte.Segment);
  m.Call(SetInstruments, 0x28, 1, SongSegment);
  m.Call(SetClockRate, 12428);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "step " << i << ", function " << int(steps[i].function));
    // Timer, status and write count are taken before the call, to be compared with what a refusal
    // leaves.
    const std::int64_t next = m.driver.NextTimerTickNs();
    const std::uint8_t status = m.Status();
    const std::size_t mark = m.Mark();
    // The music's address goes along with every function, so the PlayMusic steps need no case of
    // their own.
    EXPECT_EQ(m.Call(steps[i].function, OneInstrumentMusic, 0, SongSegment), steps[i].ax);
    if (steps[i].ax != 0) {
      EXPECT_EQ(m.Mark(), mark) << "a refusal writes nothing";
      EXPECT_EQ(m.driver.NextTimerTickNs(), next);
      EXPECT_EQ(m.Status(), status);
    }
    // Lets a playing song move on between steps, so the calls do not all meet it at its very
    // start.
    m.Tick();
  }
}

TEST(FmDriverCalls, FunctionsTheDriverLacksAnswerFFFFhAndChangeNothing) {
  struct Case {
    FmDriverVersion version;
    std::uint16_t bx;
  };
  // Function 15 is in the table for 1.22 only; for 1.30B the refused numbers start at 16. 100h
  // would pass for function 0 if only the low byte of BX were looked at.
  for (const Case c : {Case{FmDriverVersion::V1_22, 15}, Case{FmDriverVersion::V1_22, 16},
                       Case{FmDriverVersion::V1_30B, 16}, Case{FmDriverVersion::V1_30B, 0x100},
                       Case{FmDriverVersion::V1_30B, 0xFFFF}}) {
    SCOPED_TRACE(testing::Message() << "function " << c.bx);
    FmRig m(c.version);
    m.LoadAndPlay(CmfFile(OneLongNote));
    m.Tick();
    const std::int64_t next = m.driver.NextTimerTickNs();
    const std::size_t mark = m.Mark();
    // The registers are filled by hand because BX takes raw numbers here instead of an FmFunction.
    pc::RegisterBlock r;
    r.BX = c.bx;
    r.AX = 0x1234;
    m.driver.Call(r);
    EXPECT_EQ(r.AX, 0xFFFF);
    EXPECT_EQ(m.driver.NextTimerTickNs(), next);
    EXPECT_EQ(m.Mark(), mark);
    EXPECT_EQ(m.Status(), 0xFF);
  }
}

TEST(FmDriverCalls, StatusAddressAnswersThePreviousAndZeroesTheNewByte) {
  FmRig m;
  constexpr FarPtr first{0x3000, 0x0010}, second{0x3000, 0x0020};
  // Both bytes start out nonzero, so that the driver's zeroing of them can be seen.
  m.memory->Write8(first, 0x77);
  m.memory->Write8(second, 0x66);
  // The previous address comes back as a far pointer in DX:AX, so the whole register block is
  // needed and not AX alone.
  pc::RegisterBlock r = m.CallRegs(FmFunction::SetStatusAddress, first.Offset, 0, first.Segment);
  EXPECT_EQ((FarPtr{r.DX, r.AX}), (FarPtr{})) << "none before";
  EXPECT_EQ(m.memory->Read8(first), 0);
  r = m.CallRegs(FmFunction::SetStatusAddress, second.Offset, 0, second.Segment);
  EXPECT_EQ((FarPtr{r.DX, r.AX}), first);
  EXPECT_EQ(m.memory->Read8(second), 0);
  // A copy of the whole memory, so that a byte changed at any address by the next call shows up.
  auto before = std::make_unique<pc::Memory>(*m.memory);
  r = m.CallRegs(FmFunction::SetStatusAddress, 0, 0, 0);
  EXPECT_EQ((FarPtr{r.DX, r.AX}), second);
  EXPECT_EQ(std::memcmp(before->At(0), m.memory->At(0), pc::Memory::Size), 0) << "0:0 is no byte: nothing written";
}

TEST(FmDriverCalls, SmallFunctionsAnswerWhatTheyHold) {
  FmRig m;
  EXPECT_EQ(m.Call(FmFunction::SetSystemClockRate, 0x5D37), 0x5D37) << "the rate";
  EXPECT_EQ(m.Call(FmFunction::SetInstruments, 0x28, 3, SongSegment), 0);
  EXPECT_EQ(m.Call(FmFunction::SetClockRate, 12428), 0);
  // FFF4h is -12 as a signed word.
  EXPECT_EQ(m.Call(FmFunction::SetTranspose, 0xFFF4), 0);
  EXPECT_EQ(m.Call(FmFunction::SetSysExHandler, 0x1234, 0, 0x0700), 0);
  pc::RegisterBlock r = m.CallRegs(FmFunction::ChannelEnableAddress);
  EXPECT_EQ((FarPtr{r.DX, r.AX}), (FarPtr{FmDriver::ImageSegment, FmDriver::ChannelEnableOffset}));

  // The event being played: the first event after the first delay, then on.
  m.Place(CmfFile({2, 0x90, 60, 100, 1, 0x80, 60, 0, 1, 0xFF, 0x2F, 0}));
  m.Call(FmFunction::PlayMusic, OneInstrumentMusic, 0, SongSegment);
  r = m.CallRegs(FmFunction::EventAddress);
  // Compared as linear addresses, since different segment and offset pairs can name the same byte.
  // Byte 0 is the first delay, so the first event is at 1.
  EXPECT_EQ(pc::Linear({r.DX, r.AX}), pc::Linear({SongSegment, OneInstrumentMusic + 1}));
  for (int i = 0; i < 3; ++i) m.Tick();
  r = m.CallRegs(FmFunction::EventAddress);
  // The delay of 2 puts the note on in the third tick. Its three bytes fill 1 to 3 and the next
  // delay is at 4, so the event now waiting is at 5.
  EXPECT_EQ(pc::Linear({r.DX, r.AX}), pc::Linear({SongSegment, OneInstrumentMusic + 5}));
}

TEST(FmDriverCalls, PlantedRefusalsAnswerOneAndChangeNothing) {
  struct Case {
    const char* name;
    // A pointer to member lets one loop switch on a different fault in each case.
    bool FmDriver::Faults::*fault;
    FmFunction function;
  };
  for (const Case c : {Case{"play", &FmDriver::Faults::RefusePlay, FmFunction::PlayMusic},
                       Case{"stop", &FmDriver::Faults::RefuseStop, FmFunction::StopMusic},
                       Case{"reset", &FmDriver::Faults::RefuseReset, FmFunction::ResetDriver}}) {
    SCOPED_TRACE(c.name);
    FmRig m;
    ASSERT_EQ(m.LoadAndPlay(CmfFile(OneLongNote)), 0);
    m.Tick();
    const std::int64_t next = m.driver.NextTimerTickNs();
    // Set only once the song is playing; RefusePlay would otherwise already refuse the play that
    // the test starts from.
    m.driver.faults.*c.fault = true;
    m.memory->Write8(m.player.StatusByte(), 0x42);  // any write by the driver would show
    EXPECT_EQ(m.Call(c.function, OneInstrumentMusic, 0, SongSegment), 1);
    EXPECT_EQ(m.driver.NextTimerTickNs(), next);
    EXPECT_EQ(m.Status(), 0x42);
    // The driver's own status value is kept apart from the byte in memory: it still says FFh while
    // the memory holds the planted 42h.
    EXPECT_EQ(m.driver.StatusValue(), 0xFF);
    const auto sound = m.Render(0.1);
    EXPECT_GT(Rms(sound), 500) << "the note goes on sounding";
  }
}

// The test machine's way to end a song exactly between a player's look at
// the status byte and its stop: the stop then finds nothing playing.
TEST(FmDriverCalls, ASongThatEndsJustBeforeTheStopLeavesItNothingToStop) {
  FmRig m;
  m.LoadAndPlay(CmfFile(OneLongNote));
  m.Tick();
  ASSERT_EQ(m.Status(), 0xFF);
  m.driver.faults.SongEndsBeforeStop = true;
  const std::size_t mark = m.Mark();
  // The call first runs the song's end, which silences the chip and zeroes the status, and only
  // then looks for a song to stop.
  EXPECT_EQ(m.Call(FmFunction::StopMusic), pc::fmanswer::NotPlaying);
  EXPECT_EQ(m.Status(), 0);
  // Twelve writes in all. If the stop silenced the chip as well, there would be 24.
  std::vector<RegValue> silencing(9, {0x83, 0x13});
  silencing.insert(silencing.end(), {{0xA0, 0x57}, {0xB0, 0x11}, {0xBD, 0xC0}});
  EXPECT_EQ(RegValues(m.WritesSince(mark)), silencing) << "the song's own end, once";
}

// --- pause, continue, loop, fade, channels, system exclusive ---------------------------------

TEST(FmDriverCalls, PauseSilencesAndKeepsTheSongsPlace) {
  // A note at once, another 10 ticks later, the end 10 after that.
  FmRig m;
  m.LoadAndPlay(CmfFile({0, 0x90, 60, 100, 10, 0x90, 64, 100, 10, 0xFF, 0x2F, 0}));
  for (int i = 0; i < 4; ++i) m.Tick();
  std::size_t mark = m.Mark();
  EXPECT_EQ(m.Call(FmFunction::PauseMusic), 0);
  std::vector<RegValue> silencing(9, {0x83, 0x13});
  silencing.insert(silencing.end(), {{0xA0, 0x57}, {0xB0, 0x11}, {0xBD, 0xC0}});
  EXPECT_EQ(RegValues(m.WritesSince(mark)), silencing);
  EXPECT_EQ(m.Status(), 0xFF) << "the song is still there";
  EXPECT_EQ(m.driver.NextTimerTickNs(), FmDriver::Never) << "and does not move";
  // Three seconds pass with no tick due; the null pointer means that the samples are not
  // collected.
  m.driver.AdvanceTo(m.driver.Now() + 3 * Second, nullptr);
  EXPECT_EQ(m.Mark(), mark + silencing.size());

  EXPECT_EQ(m.Call(FmFunction::ContinueMusic), 0);
  const std::int64_t resumed = m.driver.Now();
  EXPECT_GT(m.driver.NextTimerTickNs(), resumed);
  mark = m.Mark();
  // Four ticks of the delay went before the pause: the second note comes at
  // the seventh tick after it.
  for (int i = 0; i < 6; ++i) m.Tick();
  EXPECT_EQ(m.Mark(), mark);
  m.Tick();
  ASSERT_GT(m.Mark(), mark);
  // The expected write borrows the actual sample number, so only register and value are tested.
  // 31h is 11h with the key-on bit.
  EXPECT_EQ(m.writes.back(), (ChipWrite{m.writes.back().Sample, 0xB0, 0x31})) << "on voice 0 again";
  m.TickUntilEnd(100);
  // Time spent paused adds no ticks, so the total is the same as for a song played straight
  // through.
  EXPECT_EQ(m.ticks, 4 + 7 + 10);
  EXPECT_EQ(m.Status(), 0);
}

TEST(FmDriverCalls, LoopCountPlaysTheSongAgainOn130BOnly) {
  // A note at once and off a tick later, the end a tick after that.
  const auto song = CmfFile({0, 0x90, 60, 100, 1, 0x80, 60, 0, 1, 0xFF, 0x2F, 0});
  // Counts key-ons of voice 0 only, which is enough for a song with one note at a time. The
  // releases write B0h without bit 20h and are not counted.
  auto keyOns = [](const std::vector<ChipWrite>& w) {
    return std::count_if(w.begin(), w.end(), [](const ChipWrite& x) { return x.Reg == 0xB0 && (x.Value & 0x20); });
  };
  {
    FmRig m(FmDriverVersion::V1_30B);
    m.Place(song);
    m.player.Start({SongSegment, 0});
    EXPECT_EQ(m.Call(FmFunction::SetLoopCount, 3), 0) << "the old count";
    // The call answers the count it replaces. A count of 2 means two repeats after the first play,
    // hence three key-ons.
    EXPECT_EQ(m.Call(FmFunction::SetLoopCount, 2), 3);
    m.TickUntilEnd(1000);
    EXPECT_EQ(keyOns(m.writes), 3);
    // A play has its note on, note off and end in three successive ticks, but the end's tick also
    // starts the next play. Each play thus adds two ticks, and the last end one more.
    EXPECT_EQ(m.ticks, 3 * 2 + 1) << "each play starts in the tick of the last one's end";
    EXPECT_EQ(m.Status(), 0);
    EXPECT_EQ(m.Call(FmFunction::SetLoopCount, 0xFFFF), 0) << "counted down";
  }
  {
    FmRig m(FmDriverVersion::V1_30B);
    m.Place(song);
    m.player.Start({SongSegment, 0});
    m.Call(FmFunction::SetLoopCount, 0xFFFF);
    m.TickUntilEnd(2000);
    EXPECT_TRUE(m.Playing()) << "for ever";
    // FFFFh is not counted down. At two ticks a play, the limit of 2000 ticks leaves room for 1000
    // key-ons.
    EXPECT_EQ(keyOns(m.writes), 1000);
    EXPECT_EQ(m.Call(FmFunction::StopMusic), 0);
  }
  FmRig old(FmDriverVersion::V1_22);
  old.Place(song);
  old.player.Start({SongSegment, 0});
  EXPECT_EQ(old.Call(FmFunction::SetLoopCount, 2), pc::fmanswer::NoSuchFunction);
  old.TickUntilEnd(1000);
  EXPECT_EQ(keyOns(old.writes), 1);
}

TEST(FmDriverCalls, FadeScalesTheNotesVolumeByLevelsOf256Hundredths) {
  struct Case {
    std::uint16_t value;
    std::uint16_t scaled;
  };
  // The answer is the target times 256 / 100, rounded down: 50 gives 128 and 99 gives 253.
  // Anything above 99 is held to 99 first, as with 100 and FFFEh.
  for (const Case c : {Case{0, 0}, Case{1, 2}, Case{50, 128}, Case{99, 253}, Case{100, 253}, Case{0xFFFE, 253}}) {
    FmRig m;
    EXPECT_EQ(m.Call(FmFunction::FadeMusic, 0xFFFF, 0, c.value, 1), c.scaled) << c.value;
  }
  // A loud instrument (V = 3Fh); notes at velocity 127 a tick apart:
  // 1.22 writes 3Fh - V' * 255 / 256 for V' = 3Fh * level / 256.
  auto loud = Sine;
  // Byte 3 goes to register 43h, the second operator's attenuation; 0 there is full volume.
  loud[3] = 0x00;
  std::vector<std::uint8_t> music = {0};
  // From the second tick on, each tick releases the old note and starts a new one, so register 43h
  // is set afresh eight times.
  for (int i = 0; i < 8; ++i) music.insert(music.end(), {0x90, 60, 127, 1, 0x80, 60, 0, 0});
  music.insert(music.end(), {0xFF, 0x2F, 0});
  auto levels = [&](std::uint16_t start, std::uint16_t target, std::uint16_t step, std::uint16_t ticks) {
    // A new rig for each curve, so that no fade starts from the volume the last one left. The step
    // is passed before the target, unlike in this lambda's own parameters.
    FmRig m;
    m.LoadAndPlay(CmfFile(music, {loud}));
    m.Call(FmFunction::FadeMusic, start, step, target, ticks);
    std::vector<int> out;
    for (int i = 0; i < 8; ++i) {
      m.Tick();
      out.push_back(m.chip[0x43]);
    }
    return out;
  };
  // Every division rounds down in turn, so their order matters. For 253: 63 * 253 / 256 = 62, then
  // 62 * 255 / 256 = 61, and 63 - 61 leaves 2.
  auto level = [](int scaled) { return 0x3F - 0x3F * scaled / 256 * 255 / 256; };
  EXPECT_EQ(levels(0xFFFF, 99, 0, 0), std::vector<int>(8, level(253))) << "at once: no step";
  EXPECT_EQ(levels(50, 50, 10, 1), std::vector<int>(8, level(128)));
  // From 99 to 0 by 10 every second tick (253, 228, ... scaled by 2.56).
  std::vector<int> down;
  // The step of 10 scales to 25. The volume drops before the notes of the same tick are played, so
  // the second note already has 228, as does the third.
  for (int i = 0; i < 8; ++i) down.push_back(level(std::max(253 - 25 * ((i + 1) / 2), 0)));
  EXPECT_EQ(levels(99, 0, 10, 2), down);
  // A step of 40 scales to 102. The third step would reach 306 and is held at the target's 253.
  EXPECT_EQ(levels(0, 99, 40, 1), (std::vector<int>{level(102), level(204), level(253), level(253), level(253),
                                                    level(253), level(253), level(253)}));
}

TEST(FmDriverCalls, AChannelWhoseEnableByteIsZeroStartsNoNote) {
  FmRig m;
  const pc::RegisterBlock r = m.CallRegs(FmFunction::ChannelEnableAddress);
  const FarPtr enables{r.DX, r.AX};
  m.LoadAndPlay(CmfFile({0, 0x91, 60, 100, 1, 0x90, 62, 100, 1, 0x91, 64, 100, 1, 0xFF, 0x2F, 0}));
  // Cleared after loading, because a reset sets the enable bytes back to 1, and before the first
  // tick, which would start the note.
  m.memory->Write8(enables + 1, 0);
  m.Tick();
  EXPECT_EQ(m.chip[0xB0] & 0x20, 0) << "channel 1's note did not start";
  m.Tick();
  EXPECT_EQ(m.chip[0xB0], 0x31) << "channel 0's did, on voice 0";
  m.memory->Write8(enables + 1, 1);
  m.Tick();
  // Channel 0's note still holds voice 0, so this one lands on voice 1.
  EXPECT_EQ(m.chip[0xB1] & 0x20, 0x20) << "let through again";
  m.Call(FmFunction::StopMusic);
  m.memory->Write8(enables + 5, 0);
  m.Call(FmFunction::ResetDriver);
  EXPECT_EQ(m.memory->Read8(enables + 5), 1) << "a reset lets every channel through";
}

TEST(FmDriverCalls, SystemExclusiveMessagesGoToTheHandler) {
  FmRig m;
  struct Seen {
    FarPtr entry, data;
    std::uint16_t length;
  };
  std::vector<Seen> seen;
  // Stands in for the far call into the program and records the entry address, the data pointer in
  // DX:AX and the length in CX.
  m.driver.SetFarCall([&](FarPtr entry, pc::RegisterBlock& r) { seen.push_back({entry, {r.DX, r.AX}, r.CX}); });
  // F0h with a count of 3, F7h with one of 2 (not the handler's), F0h with
  // a two-byte count of 130.
  std::vector<std::uint8_t> music = {0, 0xF0, 3, 0x11, 0x22, 0x33, 0, 0xF7, 2, 0x44, 0x55, 0, 0xF0, 0x81, 0x02};
  const std::vector<std::uint8_t> message(130, 0x01);
  music.insert(music.end(), message.begin(), message.end());
  music.insert(music.end(), {0, 0x90, 60, 100, 1, 0xFF, 0x2F, 0});
  m.LoadAndPlay(CmfFile(music));
  m.Tick();
  EXPECT_TRUE(seen.empty()) << "no handler given";
  // The first play has to be ended, or the second PlayMusic would be refused as already playing.
  m.Call(FmFunction::StopMusic);
  m.Call(FmFunction::SetSysExHandler, 0x0040, 0, pc::ProgramCodeSegment);
  m.Call(FmFunction::PlayMusic, OneInstrumentMusic, 0, SongSegment);
  m.Tick();
  ASSERT_EQ(seen.size(), 2u);
  const std::uint32_t music0 = pc::Linear({SongSegment, OneInstrumentMusic});
  EXPECT_EQ(seen[0].entry, (FarPtr{pc::ProgramCodeSegment, 0x0040}));
  // Delay, F0h and count fill bytes 0 to 2, so the handler is given the data itself, at 3.
  EXPECT_EQ(pc::Linear(seen[0].data), music0 + 3);
  EXPECT_EQ(seen[0].length, 3);
  // The first message's data ends at 5 and the F7h event takes 6 to 10. Delay, F0h and the two
  // count bytes follow at 11 to 14, so this data starts at 15.
  EXPECT_EQ(pc::Linear(seen[1].data), music0 + 15);
  EXPECT_EQ(seen[1].length, 130);
  // The note starts only if all three messages were skipped by their exact lengths.
  EXPECT_EQ(m.chip[0xB0], 0x31) << "and the note after them";
}

}  // namespace
