// The FM driver's sequencer, rule by rule: how it reads the music stream,
// which voice takes each note, the instruments it writes, and the
// silencing (the notes' levels, pitch and sound: fm_sound_test.cpp).

#include <gtest/gtest.h>

#include <vector>

#include "tests/fm_rig.h"

namespace {

using namespace testing_support;  // the rig of tests/fm_rig.h

// --- reading the stream ------------------------------------------------------------------

// Each stream is read as the plain one beside it: the same writes at the
// same moments.
TEST(FmStream, ReadsAsTheOriginalDoes) {
  const Bytes tune = Cat({On(0, 60, 100, 4), Off(0, 60, 0), End});
  struct Case {
    const char* name;
    Bytes stream, plain;
  };
  Bytes longSysEx = {0, 0xF0, 0x81, 0x00};
  longSysEx.insert(longSysEx.end(), {0xF7, 0x90, 0x3E, 0x64});
  longSysEx.insert(longSysEx.end(), 124, 0x90);
  longSysEx.push_back(0);
  Bytes longMeta = {0, 0xFF, 0x01, 0x81, 0x00};
  longMeta.insert(longMeta.end(), 128, 0x90);
  longMeta.push_back(0);
  const std::vector<Case> cases = {
      {"F0h skips the bytes its variable-length count gives, F7h among them", Cat({longSysEx, tune}), Cat({{0}, tune})},
      {"F7h the same", Cat({{0, 0xF7, 3, 0x90, 0x3E, 0x64, 0}, tune}), Cat({{0}, tune})},
      {"F1h, F4h..F6h, F8h..FBh, FDh, FEh take no data",
       Cat({{0, 0xF1, 0, 0xF4, 0, 0xF5, 0, 0xF6, 0, 0xF8, 0, 0xF9, 0, 0xFA, 0, 0xFB, 0, 0xFD, 0, 0xFE, 0}, tune}),
       Cat({{0}, tune})},
      {"FCh ends the song as the end of the track", Cat({{0}, On(0, 60, 100, 4), {0xFC, 0}, On(0, 62), End}),
       Cat({{0}, On(0, 60, 100, 4), End})},
      {"other meta events are passed over by their variable-length length", Cat({longMeta, tune}), Cat({{0}, tune})},
      {"a data byte where a status is expected runs a meta event's handler again",
       Cat({{0}, On(0, 60, 100, 4), {0xFF, 0x06, 0x01, 0x41, 0, 0x2F, 0x00, 0}, On(0, 62), End}),
       Cat({{0}, On(0, 60, 100, 4), End})},
      {"... and F0h's, which reads a count again",
       Cat({{0, 0xF0, 1, 0x55, 0, 0x02, 0x90, 0x3E, 0}, tune}), Cat({{0}, tune})},
      {"... and one without data, the byte left for the delay", Cat({{0, 0xF1, 0, 4}, tune}), Cat({{4}, tune})},
      {"a data byte before any status byte is a note-off on channel 0",
       Cat({{0, 0x3C, 0x7F, 0, 0x3E, 0x64, 0}, tune}), Cat({{0}, tune})},
      {"key pressure, channel pressure and pitch bend are read and passed over",
       Cat({{0, 0xA0, 0x3C, 0x40, 0, 0xD0, 0x10, 0, 0x20, 0, 0xE0, 0x00, 0x40, 0, 0x7F, 0x7F, 0}, tune}),
       Cat({{0}, tune})},
      {"a note-on of velocity 0 is a note-off", Cat({{0}, On(0, 60, 100, 4), {0x90, 60, 0, 0}, End}),
       Cat({{0}, On(0, 60, 100, 4), {0x80, 60, 0x40, 0}, End})},
      {"running status carries channel messages", Cat({{0, 0x90, 60, 100, 4, 60, 0, 0}, End}), Cat({{0}, tune})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto plain = SongWrites(c.plain);
    ASSERT_GT(plain.size(), 9u);
    EXPECT_EQ(SongWrites(c.stream), plain);
  }
}

// Where the original would read past the end of memory or spin for ever in
// its timer interrupt, the song ends instead: silenced, the status byte 0.
TEST(FmStream, StreamsThatRunPastMemoryOrNeverPauseEndTheSong) {
  struct Case {
    const char* name;
    Bytes music;
    FarPtr at;  // where the music block goes
    std::uint16_t instrumentCount = 1;
    FarPtr instruments{SongSegment, 0x28};
  };
  Bytes zeroDelayLoop;
  for (int i = 0; i < 4000; ++i) zeroDelayLoop.insert(zeroDelayLoop.end(), {0x90, 60, 100, 0});
  const std::vector<Case> cases = {
      {"varlen cut short by the end of the block", {0, 0x90, 60, 100, 0x81}, {0x2000, 0x100}},
      {"varlen running off the end of memory", {0, 0x90, 60, 100, 0x81}, {0xFFFF, 0xFFFB}},
      {"varlen of too many bytes", {0, 0x90, 60, 100, 0x80, 0x80, 0x80, 0x80, 0x81}, {0x2000, 0x100}},
      {"endless zero-delay notes", Cat({{0}, zeroDelayLoop}), {0x2000, 0x100}},
      {"only zeros after the block", {0}, {0x2000, 0x100}},
      {"stray data bytes", {0, 0x40, 0x40, 0x40}, {0x2000, 0x100}},
      {"sysex never ended", {0, 0xF0, 1, 2, 3}, {0x2000, 0x100}},
      {"meta of huge length", {0, 0xFF, 0x01, 0xFF, 0xFF, 0xFF, 0x7F}, {0x2000, 0x100}},
      {"sysex count past the end of memory", {0, 0xF0, 0xFF, 0xFF, 0xFF, 0x7F}, {0xF000, 0}},
      {"music block at FFFF:FFFF", {0, 0x90, 60, 100, 0}, {0xFFFF, 0xFFFF}},
      {"instruments at FFFF:FFFF",
       {0, 0xC0, 5, 0, 0x90, 60, 100, 10},
       {0x2000, 0x100},
       200,
       {0xFFFF, 0xFFFF}},
      {"instrument count huge",
       {0, 0xC0, 127, 0, 0x90, 60, 100, 10, 0xC0, 0x7F, 0, 0x90, 61, 100, 10},
       {0x2000, 0x100},
       0xFFFF,
       {0xF000, 0}},
      {"no instruments", {0, 0x90, 60, 100, 10}, {0x2000, 0x100}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FmRig m;
    for (std::size_t i = 0; i < c.music.size(); ++i)
      m.memory->Write8(FarPtr{c.at.Segment, 0} + static_cast<std::uint16_t>(c.at.Offset + i), c.music[i]);
    std::memcpy(m.memory->At(pc::Linear({SongSegment, 0x28})), Sine.data(), 16);
    m.Call(FmFunction::SetStatusAddress, pc::FmPlayer::DefaultStatusByte.Offset, 0,
           pc::FmPlayer::DefaultStatusByte.Segment);
    m.Call(FmFunction::SetClockRate, 12428);
    m.Call(FmFunction::SetInstruments, c.instruments.Offset, c.instrumentCount, c.instruments.Segment);
    ASSERT_EQ(m.Call(FmFunction::PlayMusic, c.at.Offset, 0, c.at.Segment), 0);
    m.Render(0.05);
    m.TickUntilEnd(100000);
    EXPECT_FALSE(m.Playing());
    EXPECT_EQ(m.Status(), 0);
    EXPECT_EQ(m.chip[0xBD] & 0x1F, 0) << "silenced";
  }
  // A loop for ever of a song that never pauses ends the same way.
  FmRig loop(FmDriverVersion::V1_30B);
  loop.Place(CmfFile({0, 0x90, 60, 100, 0, 0xFF, 0x2F, 0}));
  loop.player.Start({SongSegment, 0}, 0, 0xFFFF);
  loop.TickUntilEnd(10);
  EXPECT_FALSE(loop.Playing());
  EXPECT_EQ(loop.ticks, 1);
  EXPECT_EQ(loop.Status(), 0);
}

// --- voices --------------------------------------------------------------------------------

// Which voice each note-on takes, seen in the writes that key it on, and
// whether its instrument was written.
TEST(FmVoices, ChoiceAndInstrumentWrites) {
  struct Case {
    const char* name;
    Bytes music;                  // after the first delay; each event followed by its delay
    std::vector<int> voices;      // of the note-ons, in order
    std::vector<bool> instrument;  // whether each note-on wrote its voice's instrument
  };
  Bytes nineHeld;
  for (int v = 0; v < 9; ++v) nineHeld = Cat({nineHeld, On(v, 40 + v)});
  const std::vector<bool> allWritten(11, true);
  const std::vector<Case> cases = {
      {"a fresh voice for each new channel", Cat({On(0, 60), On(1, 60), On(2, 60)}), {0, 1, 2}, {true, true, true}},
      {"the channel's own released voice before a fresh one",
       Cat({On(0, 60), On(1, 62), Off(0, 60), On(0, 64)}),
       {0, 1, 0},
       {true, true, false}},
      {"another channel's released voice only when none is fresh",
       Cat({nineHeld, Off(4, 44), Off(2, 42), On(0, 70)}),
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 2},
       std::vector<bool>(10, true)},
      {"a voice its channel's instrument change marked unused before any released one",
       Cat({nineHeld, Off(2, 42), Off(5, 45), {0xC5, 0, 1}, On(7, 70)}),
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 5},
       std::vector<bool>(10, true)},
      {"a voice marked unused no longer counts as its channel's",
       Cat({nineHeld, Off(1, 41), Off(3, 43), {0xC3, 0, 1, 0xC1, 0, 1}, On(3, 70)}),
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 1},
       std::vector<bool>(10, true)},
      {"else the oldest note is cut", Cat({nineHeld, On(3, 70), On(3, 71)}), {0, 1, 2, 3, 4, 5, 6, 7, 8, 0, 1},
       allWritten},
      {"an instrument change on the channel has its voice written again, even to the same number",
       Cat({On(0, 60), Off(0, 60), {0xC0, 1, 1}, On(0, 60), Off(0, 60), {0xC0, 1, 1}, On(0, 60), Off(0, 60), On(0, 60)}),
       {0, 0, 0, 0},
       {true, true, true, false}},
      {"a note-off keys off the first voice with that note",
       Cat({On(0, 60), On(0, 60), Off(0, 60), On(0, 62)}),
       {0, 1, 0},
       {true, true, false}},
      {"six voices in rhythm mode",
       Cat({{0xB0, 0x67, 1, 1}, On(0, 40), On(1, 41), On(2, 42), On(3, 43), On(4, 44), On(5, 45), On(6, 46)}),
       {0, 1, 2, 3, 4, 5, 0},
       std::vector<bool>(7, true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> voices;
    std::vector<bool> instrument;
    bool wroteInstrument = false;
    for (const ChipWrite& w : SongWrites(Cat({{0}, c.music, End}), {Sine, Hit})) {
      if (w.Reg >= 0x20 && w.Reg <= 0x35) wroteInstrument = true;
      if (w.Reg >= 0xB0 && w.Reg <= 0xB8 && (w.Value & 0x20) != 0) {
        voices.push_back(w.Reg - 0xB0);
        instrument.push_back(wroteInstrument);
        wroteInstrument = false;
      }
      if (w.Reg == 0xBD) wroteInstrument = false;  // the rhythm mode's reset
    }
    EXPECT_EQ(voices, c.voices);
    EXPECT_EQ(instrument, c.instrument);
  }
}

// The age is counted in timer ticks that carry events since a voice's
// F-number was set; the oldest is stolen, the lowest voice on a tie, and
// the stolen voice is keyed off first.
TEST(FmVoices, StealingTakesTheOldestByTicksWithEvents) {
  // Nine notes in one tick, then a delay of `delay` ticks.
  auto nineAtOnce = [](int delay) {
    Bytes out;
    for (int v = 0; v < 9; ++v) out = Cat({out, On(v, 40 + v, 100, v == 8 ? delay : 0)});
    return out;
  };
  Bytes nineApart;
  for (int v = 0; v < 9; ++v) nineApart = Cat({nineApart, On(v, 40 + v)});
  struct Case {
    const char* name;
    Bytes music;
    std::vector<int> stolen;  // voices of the note-ons after the ninth
  };
  const std::vector<Case> cases = {
      {"all of a tick are as old: the lowest, even just stolen",
       Cat({nineAtOnce(0), On(9, 60, 100, 0), On(9, 61, 100, 1)}), {0, 0}},
      {"a later tick's note is younger", Cat({nineAtOnce(2), On(9, 60, 100, 0), On(9, 61, 100, 3), On(9, 62)}),
       {0, 1, 2}},
      // The retune keys voice 0 on again; the steal then takes voice 1.
      {"a retune of a held note sets its age again", Cat({nineApart, {0xB0, 0x68, 8, 1}, On(9, 60)}), {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> voices;
    for (const ChipWrite& w : SongWrites(Cat({{0}, c.music, End})))
      if (w.Reg >= 0xB0 && w.Reg <= 0xB8 && (w.Value & 0x20) != 0) voices.push_back(w.Reg - 0xB0);
    ASSERT_GE(voices.size(), 9u);
    EXPECT_EQ(std::vector<int>(voices.begin() + 9, voices.end()), c.stolen);
  }
  // The writes of a steal: key-off of the old note, the new channel's
  // instrument, level, frequency with the key on.
  const auto writes = SongWrites(Cat({{0}, nineApart, On(9, 60), End}), {Sine});
  const std::vector<RegValue> steal = TickWrites(writes, 10);
  ASSERT_EQ(steal.size(), 2u + 10 + 3);
  EXPECT_EQ(steal[0], (RegValue{0xA0, 0xB0}));  // note 40, E2, as it was
  EXPECT_EQ(steal[1], (RegValue{0xB0, 0x09}));
  EXPECT_EQ(steal[2], (RegValue{0x20, Sine[0]}));
  EXPECT_EQ(steal[12].first, 0x43);
  EXPECT_EQ(steal[13], (RegValue{0xA0, 0x57}));
  EXPECT_EQ(steal[14], (RegValue{0xB0, 0x31}));
}

// V is the carrier volume the voice saved when it last took an instrument:
// neither the table's bytes since nor the channel's number count until it
// takes one again.
TEST(FmVoices, AVoiceKeepsTheVolumeOfTheInstrumentItLastTook) {
  Instrument loud = Sine, soft = Sine;
  loud[3] = 0x00;  // V = 3Fh
  soft[3] = 0x20;  // V = 1Fh
  soft[1] = 0x22;
  FmRig m;
  m.LoadAndPlay(CmfFile(Cat({{0}, On(0, 60, 127), Off(0, 60), On(0, 60, 127), Off(0, 60), {0xC0, 0, 1},
                             On(0, 60, 127), {0xC0, 1, 1}, Off(0, 60), On(0, 60, 127), End}),
                        {loud, soft}));
  const std::uint32_t record0 = pc::Linear({SongSegment, 0x28});
  auto levelAt = [&](int tick) {
    while (m.ticks < tick) m.Tick();
    return int(m.chip[0x43]);
  };
  const int full = 0x3F - 0x3F * 255 / 256, quiet = 0x3F - 0x1F * 255 / 256;
  EXPECT_EQ(levelAt(1), full);
  *m.memory->At(record0 + 3) = 0x3F;  // the table now says V = 0
  EXPECT_EQ(levelAt(3), full) << "the voice's own V, the instrument not written again";
  EXPECT_EQ(levelAt(6), 0x3F) << "after the channel's Cn it takes the instrument again";
  m.Tick();  // C0 1 while the note is held: rewritten at once
  EXPECT_EQ(m.chip[0x23], soft[1]);
  EXPECT_EQ(levelAt(9), quiet) << "V from the instrument the held voice took";
}

TEST(FmVoices, InstrumentChangeRewritesHeldVoicesAtOnceByItsNumberModuloTheCount) {
  Instrument other = Sine;
  other[0] = 0x07, other[1] = 0x0B, other[2] = 0x15, other[4] = 0xA1, other[5] = 0xB2;
  other[6] = 0x33, other[7] = 0x44, other[8] = 0x01, other[9] = 0x02, other[10] = 0x0C;
  // Channel 0 holds two notes, channel 1 one; 5 modulo 2 is instrument 1.
  const auto writes = SongWrites(Cat({{0}, On(0, 60, 100, 0), On(1, 62, 100, 0), On(0, 64), {0xC0, 5, 1}, End}),
                                 {Sine, other});
  const std::vector<RegValue> change = TickWrites(writes, 2);
  std::vector<RegValue> expected;
  for (const std::uint8_t m : {std::uint8_t{0x00}, std::uint8_t{0x02}}) {  // voices 0 and 2
    expected.insert(expected.end(), {{0x20 + m, other[0]}, {0x23 + m, other[1]}, {0x40 + m, other[2]},
                                     {0x60 + m, other[4]}, {0x63 + m, other[5]}, {0x80 + m, other[6]},
                                     {0x83 + m, other[7]}, {0xE0 + m, other[8]}, {0xE3 + m, other[9]},
                                     {static_cast<std::uint8_t>(0xC0 + m), other[10]}});
  }
  EXPECT_EQ(change, expected) << "no level: the note keeps its own";
}

TEST(FmVoices, ASongWithoutInstrumentsWritesNone) {
  struct Case {
    FmDriverVersion version;
    int velocity;
    std::uint8_t level;
  };
  // V = 0: 3Fh in 1.22; 1.30B takes away the table's offset where it is positive.
  for (const Case c : {Case{FmDriverVersion::V1_22, 100, 0x3F}, Case{FmDriverVersion::V1_30B, 100, 0x39},
                       Case{FmDriverVersion::V1_30B, 127, 0x00}, Case{FmDriverVersion::V1_30B, 20, 0x3F}}) {
    SCOPED_TRACE(testing::Message() << "velocity " << c.velocity);
    // Instrument changes, a melodic one and a drum's, amid the rhythm
    // control in the first tick; a note in the second, a snare's in the third.
    const auto writes = SongWrites(Cat({{0, 0xC0, 3, 0, 0xB0, 0x67, 1, 0, 0xCC, 2, 1}, On(0, 60, c.velocity),
                                        {0x9C, 60, static_cast<std::uint8_t>(c.velocity), 1}, End}),
                                   {}, c.version);
    EXPECT_EQ(TickWrites(writes, 1).size(), 117u + 1) << "the rhythm control's reset and BDh alone";
    EXPECT_EQ(TickWrites(writes, 2), (std::vector<RegValue>{{0x43, c.level}, {0xA0, 0x57}, {0xB0, 0x31}}));
    EXPECT_EQ(TickWrites(writes, 3).front(), (RegValue{0x54, c.level}));
  }
}

// A drum's V comes from its channel's last instrument change in rhythm mode,
// survives the rhythm control's reset, and is 0 (silent) when its slot
// never took an instrument (the slots' whole rule: fm_voice_rules_test.cpp).
TEST(FmVoices, ADrumsVolumeComesFromItsChannelsLastInstrumentChange) {
  Instrument snareA = Hit, snareB = Hit;
  snareA[2] = 0x90;  // key scaling 2, level 10h: V = 2Fh
  snareB[2] = 0x08;  // V = 37h
  const Bytes music = Cat({{0, 0xB0, 0x67, 1, 0, 0xCC, 0, 0, 0xCC, 1, 0}, {0x9C, 38, 127, 1},
                           {0xB0, 0x67, 1, 0}, {0x9C, 38, 127, 1}, {0x9D, 38, 127, 1}, End});
  for (const FmDriverVersion version : {FmDriverVersion::V1_22, FmDriverVersion::V1_30B}) {
    SCOPED_TRACE(version == FmDriverVersion::V1_22 ? "1.22" : "1.30B");
    FmRig m(version);
    m.LoadAndPlay(CmfFile(music, {snareA, snareB}));
    m.Tick();
    const std::uint8_t full = version == FmDriverVersion::V1_22 ? 0x3F - 0x37 * 255 / 256 : 0x00;
    EXPECT_EQ(m.chip[0x54], full) << "the second Cn's V";
    m.Tick();
    EXPECT_EQ(m.chip[0x54], full) << "kept through the rhythm control";
    m.Tick();
    EXPECT_EQ(m.chip[0x52], version == FmDriverVersion::V1_22 ? 0x3F : 0x00) << "the tom-tom never had one";
  }
  FmRig keyScale;
  keyScale.LoadAndPlay(CmfFile({0, 0xB0, 0x67, 1, 0, 0xCC, 0, 0, 0x9C, 38, 127, 1, 0xFF, 0x2F, 0}, {snareA}));
  keyScale.Tick();
  EXPECT_EQ(keyScale.chip[0x54], 0x80 | (0x3F - 0x2F * 255 / 256));
  // Before rhythm mode, the drum channel's Cn is an ordinary channel's: the
  // snare's slot never took an instrument.
  FmRig before;
  before.LoadAndPlay(CmfFile({0, 0xCC, 1, 0, 0xB0, 0x67, 1, 0, 0x9C, 38, 127, 1, 0xFF, 0x2F, 0}, {snareA, snareB}));
  before.Tick();
  EXPECT_EQ(before.chip[0x54], 0x3F) << "the Cn before rhythm mode";
}

TEST(FmVoices, SilencingGoesFromTheHighestVoiceDownWith83hBeforeEachKeyOff) {
  // Voices 0, 2 and 5 still held at the end.
  const Bytes six = Cat({On(0, 60, 100, 0), On(1, 61, 100, 0), On(2, 62, 100, 0), On(3, 63, 100, 0),
                         On(4, 64, 100, 0), On(5, 65)});
  const auto melodic = SongWrites(Cat({{0}, six, Off(1, 61, 0), Off(3, 63, 0), Off(4, 64), End}));
  const std::vector<RegValue> end = TickWrites(melodic, 3);
  const std::vector<RegValue> expected = {
      {0x83, 0x13}, {0x83, 0x13}, {0x83, 0x13}, {0x83, 0x13}, {0xA5, 0xCA}, {0xB5, 0x11},
      {0x83, 0x13}, {0x83, 0x13}, {0x83, 0x13}, {0xA2, 0x81}, {0xB2, 0x11}, {0x83, 0x13},
      {0x83, 0x13}, {0xA0, 0x57}, {0xB0, 0x11}, {0xBD, 0xC0}};
  EXPECT_EQ(end, expected);

  // Rhythm mode: six voices, the drums' keys cleared, the mode kept.
  const auto rhythm = SongWrites(Cat({{0, 0xB0, 0x67, 1, 0, 0xCB, 1, 0}, On(0, 60, 100, 0), {0x9B, 36, 100, 1}, End}),
                                 {Sine, Hit});
  const std::vector<RegValue> rhythmEnd = TickWrites(rhythm, 2);
  std::vector<RegValue> expectedRhythm(6, {0x83, 0x13});
  expectedRhythm.insert(expectedRhythm.end(), {{0xA0, 0x57}, {0xB0, 0x11}, {0xBD, 0xE0}});
  EXPECT_EQ(rhythmEnd, expectedRhythm);
}

}  // namespace
