// Two rules of the voices that reach across a song: the V a note's level
// starts from belongs to a voice slot, which the drums share with the
// melodic voices they replace and which keeps it through resets and songs;
// and a voice's age is counted in 16 bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tests/fm_rig.h"

namespace {

using namespace testing_support;  // the rig of tests/fm_rig.h

Bytes Rhythm(int on) { return {0xB0, 0x67, static_cast<std::uint8_t>(on), 0}; }
Bytes Cn(int channel, int number) { return {static_cast<std::uint8_t>(0xC0 | channel), static_cast<std::uint8_t>(number), 0}; }
// `count` notes held on one channel in one tick: voices 0.. of a fresh play.
Bytes Held(int count, int channel = 0) {
  Bytes out;
  for (int i = 0; i < count; ++i) out = Cat({out, On(channel, 60 + i, 100, 0)});
  return out;
}
Bytes Released(int count, int channel = 0) {
  Bytes out;
  for (int i = 0; i < count; ++i) out = Cat({out, Off(channel, 60 + i, 0)});
  return out;
}

// Instruments whose level bytes all differ, so that the level a drum sounds
// at tells which instrument, and which of its operators, set the slot.
Instrument Levels(std::uint8_t modulator, std::uint8_t carrier) {
  Instrument i = Hit;
  i[2] = modulator;
  i[3] = carrier;
  return i;
}
const Instrument A = Levels(0x10, 0x08);
const Instrument B = Levels(0x20, 0x84);  // the carrier with key scaling 2
const Instrument C = Levels(0x30, 0x18);
constexpr std::uint8_t Never = 0x3F;  // the level byte of V = 0: a slot that never took an instrument

// The level a note at velocity 100 gets from a slot whose V came from
// `levelByte`: 1.22 scales V by (velocity OR 80h) / 256, 1.30B adds the
// table's +6 at (100 + 4) / 8; key scaling kept.
std::uint8_t LevelAt100(FmDriverVersion version, std::uint8_t levelByte) {
  const int v = 0x3F - (levelByte & 0x3F);
  const int out = version == FmDriverVersion::V1_22 ? 0x3F - v * (100 | 0x80) / 256 : 0x3F - std::min(v + 6, 0x3F);
  return static_cast<std::uint8_t>((levelByte & 0xC0) | out);
}

struct Song {
  Bytes music;  // after the first delay; each event with its delay
  std::vector<Instrument> instruments = {A, B};
};

// Channels 11..15 in rhythm mode, and the operator whose level each sets.
constexpr std::uint8_t BassDrum = 11, Snare = 12, TomTom = 13, Cymbal = 14, HiHat = 15;
std::uint8_t DrumLevelRegister(int channel) {
  constexpr std::uint8_t Op[] = {0x13, 0x14, 0x12, 0x15, 0x11};
  return static_cast<std::uint8_t>(0x40 + Op[channel - BassDrum]);
}

TEST(FmSlots, ADrumSoundsWithTheVItsSlotLastTook) {
  struct Case {
    const char* name;
    std::vector<Song> songs;  // played one after another on one driver; the drum's note ends the last
    int drum;
    std::uint8_t levelByte;   // the byte whose V and key scaling the drum's note must take
  };
  const std::vector<Case> cases = {
      {"a slot that never took an instrument", {{Rhythm(1)}}, BassDrum, Never},
      {"the bass drum takes voice 6's V", {{Cat({Held(7), Rhythm(1)})}}, BassDrum, A[3]},
      {"the snare voice 7's, read from the carrier in melodic mode", {{Cat({Held(8), Rhythm(1)})}}, Snare, A[3]},
      {"the tom-tom voice 8's", {{Cat({Held(9), Rhythm(1)})}}, TomTom, A[3]},
      {"the cymbal has a slot of its own", {{Cat({Held(9), Rhythm(1)})}}, Cymbal, Never},
      {"the hi-hat too", {{Cat({Held(9), Rhythm(1)})}}, HiHat, Never},
      {"a voice 6 short of its slot leaves the bass drum", {{Cat({Held(6), Rhythm(1)})}}, BassDrum, Never},
      {"the bass drum's Cn in rhythm mode, from the carrier",
       {{Cat({Held(7), Rhythm(1), Cn(BassDrum, 1)})}}, BassDrum, B[3]},
      {"the snare's, from the modulator", {{Cat({Held(8), Rhythm(1), Cn(Snare, 1)})}}, Snare, B[2]},
      {"the tom-tom's", {{Cat({Rhythm(1), Cn(TomTom, 1)})}}, TomTom, B[2]},
      {"the cymbal's", {{Cat({Rhythm(1), Cn(Cymbal, 1)})}}, Cymbal, B[2]},
      {"the hi-hat's", {{Cat({Rhythm(1), Cn(HiHat, 1)})}}, HiHat, B[2]},
      {"the Cn's number modulo the count", {{Cat({Rhythm(1), Cn(BassDrum, 3)})}}, BassDrum, B[3]},
      {"a melodic note on voice 6 after the drum's Cn",
       {{Cat({Rhythm(1), Cn(BassDrum, 1), Rhythm(0), Held(7), Rhythm(1)})}}, BassDrum, A[3]},
      {"a drum channel's Cn while rhythm mode is off leaves the drum's slot",
       {{Cat({Held(8), Released(8), Cn(Snare, 1), Rhythm(1)})}}, Snare, A[3]},
      {"... and is any channel's: it rewrites the voices it holds, voice 6 too",
       {{Cat({Held(7, Snare), Cn(Snare, 1), Rhythm(1)})}}, BassDrum, B[3]},
      {"a Cn rewriting a held voice 6", {{Cat({Held(7), Cn(0, 1), Rhythm(1)})}}, BassDrum, B[3]},
      {"a Cn on a channel whose voice 6 is released sets nothing",
       {{Cat({Held(7), Released(7), Cn(0, 1), Rhythm(1)})}}, BassDrum, A[3]},
      {"kept through 67h, either value",
       {{Cat({Rhythm(1), Cn(TomTom, 1), Rhythm(1), Rhythm(0), Rhythm(1)})}}, TomTom, B[2]},
      {"kept through function 8 into the next song, whatever its table",
       {{Cat({Rhythm(1), Cn(BassDrum, 1)})}, {Rhythm(1), {C}}}, BassDrum, B[3]},
      {"the next song's voice 6 sets it anew",
       {{Cat({Rhythm(1), Cn(BassDrum, 1)})}, {Cat({Held(7), Rhythm(1)}), {C}}}, BassDrum, C[3]},
      {"the next song's Cn in rhythm mode too",
       {{Cat({Held(9), Rhythm(1)})}, {Cat({Rhythm(1), Cn(TomTom, 0)}), {C}}}, TomTom, C[2]},
      {"a song without instruments sets none: the slot keeps its V",
       {{Cat({Rhythm(1), Cn(BassDrum, 1)})}, {Cat({Held(7), Rhythm(1), Cn(BassDrum, 0)}), {}}}, BassDrum, B[3]},
  };
  for (const FmDriverVersion version : {FmDriverVersion::V1_22, FmDriverVersion::V1_30B}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << (version == FmDriverVersion::V1_22 ? " (1.22)" : " (1.30B)"));
      FmRig m(version);
      std::size_t mark = 0;
      for (std::size_t i = 0; i < c.songs.size(); ++i) {
        Bytes music = Cat({{0}, c.songs[i].music});
        if (i + 1 == c.songs.size()) music = Cat({music, On(c.drum, 60)});
        music = Cat({music, End});
        mark = m.Mark();
        ASSERT_EQ(m.LoadAndPlay(CmfFile(music, c.songs[i].instruments)), 0);
        m.TickUntilEnd(100);
        ASSERT_FALSE(m.Playing());
      }
      const std::uint8_t reg = DrumLevelRegister(c.drum);
      const std::vector<ChipWrite> writes = m.WritesSince(mark);
      const auto note = std::find_if(writes.rbegin(), writes.rend(), [&](const ChipWrite& w) { return w.Reg == reg; });
      ASSERT_NE(note, writes.rend());
      EXPECT_EQ(int(note->Value), int(LevelAt100(version, c.levelByte)));
    }
  }
}

// Nine voices tuned on event ticks 1..9, then `filler` ticks that carry an
// event, the last of them followed by a wait: the tenth note steals the
// voice whose age, (now - then) modulo 65536, is the greatest.
TEST(FmAges, AnAgeIsSixteenBitsOfTicksWithEvents) {
  struct Case {
    const char* name;
    int filler;
    std::uint32_t wait;  // ticks without events before the tenth note
    int stolen;
  };
  const std::vector<Case> cases = {
      {"the oldest", 1, 1, 0},
      {"ticks without events do not age a voice", 1, 70000, 0},
      {"voice 0 at age 65535, the greatest", 65526, 1, 0},
      {"voice 0 at age 65536, as young as a note of now", 65527, 1, 1},
      {"four past the wrap: voice 5 is the oldest", 65531, 1, 5},
      {"all of them past it: the order as before", 65535, 1, 0},
      {"voice 0 at age 65535 once more round", 65526 + 65536, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes music = {0};
    for (int v = 0; v < 9; ++v) music = Cat({music, On(v, 40 + v)});
    // A controller no one heeds, then its running status.
    music.insert(music.end(), {0xBF, 0x07, 0x40});
    for (int i = 1; i < c.filler; ++i) music.insert(music.end(), {1, 0x07, 0x40});
    music = Cat({music, Number(c.wait), On(9, 70), End});
    FmRig m;
    ASSERT_EQ(m.LoadAndPlay(CmfFile(music, {Sine}, 1000)), 0);
    m.TickUntilEnd(300000);
    ASSERT_FALSE(m.Playing());
    std::vector<int> voices;
    for (const ChipWrite& w : m.writes)
      if (w.Reg >= 0xB0 && w.Reg <= 0xB8 && (w.Value & 0x20) != 0) voices.push_back(w.Reg - 0xB0);
    ASSERT_EQ(voices.size(), 10u);
    EXPECT_EQ(voices.back(), c.stolen);
  }
}

}  // namespace
