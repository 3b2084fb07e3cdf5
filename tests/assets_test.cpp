// The compiled-in picture and song, read back with decoders of the test's
// own, so a slip in the generators or in logo.txt / song.score shows here.

#include "sequence/assets/embedded_assets.h"

#include <gtest/gtest.h>

#include "sequence/sequence.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Each has its place in the program's memory, below the next one's.
TEST(EmbeddedAssets, FitTheirPlacesInTheProgramsMemory) {
  // The picture starts 0x200 paragraphs after the song, which leaves the song 8192 bytes.
  EXPECT_LE(EmbeddedSongLength, pc::Linear(EmbeddedPictureAt) - pc::Linear(EmbeddedSongAt));
  EXPECT_LE(EmbeddedPictureLength, pc::Linear({pc::HeapFirstSegment, 0}) - pc::Linear(EmbeddedPictureAt));
}

// ---------------------------------------------------------------- picture

constexpr int Width = 320, Height = 200;

// A rectangle of screen pixels whose edges belong to it: NameBox covers 14 rows and 159 columns.
struct Box {
  int top, bottom, left, right;  // inclusive
  bool Contains(int x, int y) const { return y >= top && y <= bottom && x >= left && x <= right; }
};
constexpr Box NameBox{2, 15, 91, 249};
constexpr Box BarBox{19, 35, 60, 275};

struct Run {
  int value, count;
};

// The runs in file order and the pixels they leave. Colour reads the palette straight from the
// embedded bytes, three per entry behind the 3-byte signature, so entry 15 starts at byte 48.
struct Picture {
  std::vector<Run> runs;
  std::vector<int> pixels = std::vector<int>(Width * Height, -1);  // -1: no run wrote it
  std::size_t trailing = 0;                                         // bytes after the last whole run
  int Pixel(int x, int y) const { return pixels[static_cast<std::size_t>(y * Width + x)]; }
  std::array<int, 3> Colour(int entry) const {
    const auto at = static_cast<std::size_t>(3 + 3 * entry);
    return {EmbeddedPicture[at], EmbeddedPicture[at + 1], EmbeddedPicture[at + 2]};
  }
};

// Runs are laid from the last pixel backwards; anything past 64000 is dropped
// here and caught by the count check.
const Picture& DecodedPicture() {
  // Decoded on the first call and then shared by the picture tests.
  static const Picture picture = [] {
    Picture p;
    const std::size_t length = EmbeddedPictureLength;
    int remaining = Width * Height;
    // The runs start behind 3 signature bytes and 768 palette bytes.
    std::size_t at = 771;
    for (; at + 3 <= length; at += 3) {
      // The count has its low byte first: the bytes 5, 40h, 01h are 320 pixels of entry 5.
      const Run r{EmbeddedPicture[at], EmbeddedPicture[at + 1] | EmbeddedPicture[at + 2] << 8};
      p.runs.push_back(r);
      for (int i = 0; i < r.count && remaining > 0; ++i) p.pixels[static_cast<std::size_t>(--remaining)] = r.value;
    }
    // The loop leaves at most two odd bytes. In a file shorter than 771 bytes `at` is already past
    // the end, and min keeps the unsigned subtraction from wrapping.
    p.trailing = length - std::min(at, length);
    return p;
  }();
  return picture;
}

TEST(EmbeddedPicture, IsAWellFormedPictureFile) {
  const Picture& p = DecodedPicture();
  ASSERT_GE(EmbeddedPictureLength, 771 + 3);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(EmbeddedPicture), 3), "YES");
  EXPECT_EQ(p.trailing, 0u) << "the file ends inside a run record";

  // The total is taken from the recorded counts, not the pixels, because the decoder stops
  // painting at 64000 and would hide an excess.
  long total = 0;
  for (std::size_t i = 0; i < p.runs.size(); ++i) {
    EXPECT_GT(p.runs[i].count, 0) << "run " << i;
    total += p.runs[i].count;
  }
  EXPECT_EQ(total, Width * Height);
  for (int y = 0; y < Height; ++y)
    for (int x = 0; x < Width; ++x) ASSERT_GE(p.Pixel(x, y), 0) << "no run covers (" << x << "," << y << ")";

  // The lower screen is one black run, first in the file; the top rows the last.
  ASSERT_FALSE(p.runs.empty());
  EXPECT_EQ(p.runs.front().value, 0);
  // Rows 36 to 199 lie below the bar, so the first run holds at least 164 * 320 = 52480 pixels.
  EXPECT_GE(p.runs.front().count, (Height - BarBox.bottom - 1) * Width);
  EXPECT_EQ(p.runs.back().value, 0);
  EXPECT_GE(p.runs.back().count, NameBox.top * Width);

  // DAC levels have six bits, so 63 is the brightest.
  for (int i = 0; i < 768; ++i) EXPECT_LE(EmbeddedPicture[3 + i], 63) << "palette byte " << i;
}

TEST(EmbeddedPicture, PaletteEntriesOthersRelyOn) {
  const Picture& p = DecodedPicture();
  // Entry 15 is the scroller's text colour, 21 to 31 are the shades of the switch-off line, and 0
  // is the black that both erase with.
  const std::map<int, std::array<int, 3>> expected = {
      {0, {0, 0, 0}},       {15, {63, 63, 63}},   {16, {63, 63, 63}}, {21, {42, 42, 42}},
      {22, {38, 38, 38}},   {23, {34, 34, 34}},   {24, {30, 30, 30}}, {25, {25, 25, 25}},
      {26, {21, 21, 21}},   {27, {17, 17, 17}},   {28, {13, 13, 13}}, {29, {9, 9, 9}},
      {30, {5, 5, 5}},      {31, {1, 1, 1}},      {32, {31, 0, 63}},  {47, {3, 0, 8}},
      {48, {63, 0, 31}},    {63, {8, 0, 3}},      {224, {0, 0, 0}},   {255, {0, 0, 0}}};
  for (const auto& [entry, rgb] : expected) EXPECT_EQ(p.Colour(entry), rgb) << "entry " << entry;

  // The name's and the bar's ramps darken step by step, so shading reads right.
  for (int e = 33; e < 64; ++e) {
    // Entry 48 starts the second ramp and is brighter than 47, the dark end of the first.
    if (e == 48) continue;
    const auto a = p.Colour(e - 1), b = p.Colour(e);
    EXPECT_LT(b[0] + b[1] + b[2], a[0] + a[1] + a[2]) << "entry " << e;
  }
}

TEST(EmbeddedPicture, DrawsOnlyTheNameAndTheBar) {
  const Picture& p = DecodedPicture();
  // Starts inside out, so the first lit pixel sets all four edges. If none is lit, the edge checks
  // below fail.
  Box seen{Height, -1, Width, -1};
  for (int y = 0; y < Height; ++y)
    for (int x = 0; x < Width; ++x) {
      const int v = p.Pixel(x, y);
      if (BarBox.Contains(x, y)) {
        EXPECT_TRUE(v >= 48 && v <= 63) << "bar pixel (" << x << "," << y << ") is " << v;
      } else if (NameBox.Contains(x, y)) {
        EXPECT_TRUE(v == 0 || (v >= 33 && v <= 39)) << "name pixel (" << x << "," << y << ") is " << v;
        if (v != 0) {
          seen.top = std::min(seen.top, y), seen.bottom = std::max(seen.bottom, y);
          seen.left = std::min(seen.left, x), seen.right = std::max(seen.right, x);
        }
      } else {
        EXPECT_EQ(v, 0) << "(" << x << "," << y << ") should be black";
      }
    }
  // The name fills its box to every edge.
  EXPECT_EQ(seen.top, NameBox.top);
  EXPECT_EQ(seen.bottom, NameBox.bottom);
  EXPECT_EQ(seen.left, NameBox.left);
  EXPECT_EQ(seen.right, NameBox.right);
}

TEST(EmbeddedPicture, NameIsSixSeparateLetters) {
  const Picture& p = DecodedPicture();
  int letters = 0;
  bool inLetter = false;
  for (int x = NameBox.left; x <= NameBox.right; ++x) {
    bool lit = false;
    for (int y = NameBox.top; y <= NameBox.bottom; ++y) lit = lit || p.Pixel(x, y) != 0;
    // Counts each step from an empty column to a lit one. Letters need an empty column between
    // them, and a letter with an empty column inside would count twice.
    if (lit && !inLetter) ++letters;
    inLetter = lit;
  }
  EXPECT_EQ(letters, 6);
}

TEST(EmbeddedPicture, BarGlowsFromItsCoreToItsRim) {
  const Picture& p = DecodedPicture();
  // The bar's middle: row 27 lies halfway between 19 and 35, and column 168 is next to the
  // midpoint of 60 and 275.
  EXPECT_EQ(p.Pixel(168, 27), 48);
  for (int y = BarBox.top; y <= BarBox.bottom; ++y)
    for (int x = BarBox.left; x <= BarBox.right; ++x) {
      const bool rim = y == BarBox.top || y == BarBox.bottom || x == BarBox.left || x == BarBox.right;
      if (rim) {
        EXPECT_EQ(p.Pixel(x, y), 63) << "rim (" << x << "," << y << ")";
      }
      // The brightest shade may appear only in a patch of 3 rows by 21 columns around the middle.
      if (p.Pixel(x, y) == 48) {
        EXPECT_TRUE(y >= 26 && y <= 28 && x >= 158 && x <= 178) << "core shade at (" << x << "," << y << ")";
      }
    }

  // The shades may be dithered, so compare 8-pixel averages along a row.
  auto mean = [&](int x0, int y) {
    int sum = 0;
    for (int x = x0; x < x0 + 8; ++x) sum += p.Pixel(x, y);
    return sum / 8.0;
  };
  constexpr double slack = 0.5;  // what a dither can shift an average by
  // Up and down from the core row, every stretch of the bar darkens.
  for (int x : {61, 100, 140, 164, 200, 240, 267}) {
    // A higher entry is a darker shade in this ramp, so darkening means that the mean must not
    // drop by more than the slack.
    for (int y = 27; y > BarBox.top; --y) EXPECT_GE(mean(x, y - 1) + slack, mean(x, y)) << x << "," << y;
    for (int y = 27; y < BarBox.bottom; ++y) EXPECT_GE(mean(x, y + 1) + slack, mean(x, y)) << x << "," << y;
  }
  // And sideways from the core.
  for (int x = 174; x + 16 <= BarBox.right; x += 8) EXPECT_GE(mean(x + 8, 27) + slack, mean(x, 27)) << x;
  for (int x = 155; x - 8 >= BarBox.left + 1; x -= 8) EXPECT_GE(mean(x - 8, 27) + slack, mean(x, 27)) << x;
  // Each side darkens all the way: just inside the rim the glow has faded.
  EXPECT_GE(mean(BarBox.left + 1, 27), 60);
  EXPECT_GE(mean(BarBox.right - 8, 27), 60);
  EXPECT_GE(p.Pixel(168, BarBox.top + 1), 60);
  EXPECT_GE(p.Pixel(168, BarBox.bottom - 1), 60);
}

// ---------------------------------------------------------------- song

int Word(int at) { return EmbeddedSong[at] | EmbeddedSong[at + 1] << 8; }

// One sounded note, its start and end in ticks. Equality covers all four fields, which
// DoubledPartsMatch relies on.
struct Note {
  int on, off, key, velocity;
  bool operator==(const Note&) const = default;
};

// What ParseSong gathers. When error is not empty the walk stopped early and the rest is
// incomplete, so the tests that use it first assert that error is empty.
struct Song {
  std::array<std::vector<Note>, 16> notes;
  std::array<int, 16> program{};
  std::map<std::pair<int, int>, std::vector<int>> controls;  // (channel, number) -> values at tick 0
  // Channel events counted before the first control 67h; -1 means that there was none.
  int eventsBeforeRhythmControl = -1;                        // in stream order
  std::set<int> eventChannels;
  int endTick = -1;
  std::size_t endAt = 0;  // byte offset just after FF 2F 00
  bool offAfterOn = false;
  std::string error;
};

// Walks the music block: delays are MIDI variable-length numbers, running
// status carries the last channel status over.
Song ParseSong() {
  Song s;
  s.program.fill(-1);
  const std::size_t length = EmbeddedSongLength;
  // The header word at 08h holds the offset of the music block.
  std::size_t at = static_cast<std::size_t>(Word(0x08));
  auto next = [&]() -> int {
    // The catch below turns this into Song::error, so a damaged song fails its tests instead of
    // being read past its end.
    if (at >= length) throw std::runtime_error("music block runs past the end of the file");
    return EmbeddedSong[at++];
  };
  auto varlen = [&] {
    int v = 0;
    for (int i = 0; i < 4; ++i) {
      const int b = next();
      // Seven bits come from each byte, and a set top bit means another follows: 83h 00h gives 3 *
      // 128 = 384 ticks.
      v = v << 7 | (b & 0x7F);
      if (!(b & 0x80)) return v;
    }
    throw std::runtime_error("delay longer than four bytes");
  };
  // Notes are held here from note-on to note-off. The map has one place per key, so a key can
  // sound only once at a time on a channel.
  std::array<std::map<int, std::pair<int, int>>, 16> sounding;  // key -> (on tick, velocity)
  int tick = 0, status = -1, lastOnTick = -1, events = 0;
  try {
    while (true) {
      // Delays are relative to the event before, so tick is their running sum.
      tick += varlen();
      int b = next();
      // A meta event is a type, a length and that many bytes. Apart from end of track it is
      // skipped, and like an F0h block it does not count in events.
      if (b == 0xFF) {
        const int type = next();
        const int len = varlen();
        for (int i = 0; i < len; ++i) next();
        if (type == 0x2F) {
          s.endTick = tick;
          s.endAt = at;
          break;
        }
        continue;
      }
      if (b == 0xF0) {
        while (next() != 0xF7) {}
        continue;
      }
      if (b < 0x80) {
        if (status < 0) throw std::runtime_error("running status with no status before it");
        // The byte is already the first data byte, so step back and let next() deliver it again as
        // d1.
        --at;
        b = status;
      }
      status = b;
      const int channel = b & 0x0F;
      s.eventChannels.insert(channel);
      const int kind = b & 0xF0;
      const int d1 = next();
      // Program change and channel pressure carry one data byte. Reading a second would swallow
      // the start of the next delay.
      const int d2 = (kind == 0xC0 || kind == 0xD0) ? 0 : next();
      const auto ch = static_cast<std::size_t>(channel);
      // A note-on with velocity 0 is a note-off in MIDI and falls through to the next branch.
      if (kind == 0x90 && d2 > 0) {
        if (sounding[ch].count(d1)) throw std::runtime_error("note struck twice without a note-off");
        sounding[ch][d1] = {tick, d2};
        lastOnTick = tick;
      } else if (kind == 0x80 || kind == 0x90) {
        const auto it = sounding[ch].find(d1);
        if (it == sounding[ch].end()) throw std::runtime_error("note-off for a note not sounding");
        s.notes[ch].push_back({it->second.first, tick, d1, it->second.second});
        sounding[ch].erase(it);
        // lastOnTick is shared by the channels, so a note-on in one and a later note-off in
        // another at the same tick also set this.
        if (lastOnTick == tick) s.offAfterOn = true;
      } else if (kind == 0xC0) {
        if (tick == 0) s.program[ch] = d1;
      } else if (kind == 0xB0) {
        // Values are appended rather than overwritten, so a control sent twice at the start shows
        // up in the comparison.
        if (tick == 0) s.controls[{channel, d1}].push_back(d2);
        if (d1 == 0x67 && s.eventsBeforeRhythmControl < 0) s.eventsBeforeRhythmControl = events;
      }
      ++events;
    }
    // Reached only through the end-of-track event, as the other ways out of the loop throw.
    for (const auto& ch : sounding)
      if (!ch.empty()) throw std::runtime_error("notes still sounding at the end of the track");
  } catch (const std::exception& e) {
    s.error = e.what();
  }
  // Notes were stored in the order they ended. Sorting by start lets the tests pair them by index
  // and take front() as the earliest.
  for (auto& ch : s.notes) std::sort(ch.begin(), ch.end(), [](const Note& a, const Note& b) { return a.on < b.on; });
  return s;
}

class EmbeddedSongTest : public ::testing::Test {
 protected:
  static const Song& song() {
    static const Song s = ParseSong();
    return s;
  }
};

TEST_F(EmbeddedSongTest, HeaderFields) {
  // The 28h header bytes and two instruments of 16 bytes end at 48h, and the checks below read up
  // to there.
  ASSERT_GE(EmbeddedSongLength, 0x48);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(EmbeddedSong), 4), "CTMF");
  // Instruments start at 28h and music at 48h; 0Ah and 0Ch give 96 ticks per beat and 96 per
  // second, and 24h counts the instruments.
  const std::vector<std::pair<int, int>> words = {
      {0x04, 0x0101}, {0x06, 0x28}, {0x08, 0x48}, {0x0A, 96}, {0x0C, 96},
      {0x0E, 0},      {0x10, 0},    {0x12, 0},    {0x24, 2},  {0x26, 60}};
  for (const auto& [offset, value] : words) EXPECT_EQ(Word(offset), value) << "word at " << offset;
  // The sixteen bytes from 14h flag the channels in use, here 0 to 8.
  for (int ch = 0; ch < 16; ++ch) EXPECT_EQ(EmbeddedSong[0x14 + ch], ch <= 8 ? 1 : 0) << "channel " << ch;
}

TEST_F(EmbeddedSongTest, InstrumentsCanSound) {
  for (int i = 0; i < 2; ++i) {
    // An instrument is a set of OPL register values, with the modulator's byte before the
    // carrier's in each pair.
    const std::uint8_t* r = EmbeddedSong + 0x28 + 16 * i;
    SCOPED_TRACE("instrument " + std::to_string(i));
    // An operator with attack rate 0 never sounds; a silent carrier plays nothing.
    EXPECT_NE(r[4] >> 4, 0) << "modulator attack";
    EXPECT_NE(r[5] >> 4, 0) << "carrier attack";
    // The low six bits are attenuation, so a smaller value is louder.
    EXPECT_LT(r[3] & 0x3F, 0x20) << "carrier level";
    EXPECT_LE(r[8], 3) << "modulator wave";
    EXPECT_LE(r[9], 3) << "carrier wave";
    EXPECT_LE(r[10], 0x0F) << "C0h has only feedback and connection";
    for (int b = 11; b < 16; ++b) EXPECT_EQ(r[b], 0) << "unused byte " << b;
  }
}

TEST_F(EmbeddedSongTest, TrackEndsWithEndOfTrackThenFF) {
  const Song& s = song();
  ASSERT_EQ(s.error, "");
  ASSERT_GE(EmbeddedSongLength, 4);
  const std::uint8_t* tail = EmbeddedSong + EmbeddedSongLength - 4;
  EXPECT_EQ(tail[0], 0xFF);
  EXPECT_EQ(tail[1], 0x2F);
  EXPECT_EQ(tail[2], 0x00);
  EXPECT_EQ(tail[3], 0xFF);
  // Exactly one byte, the closing FFh, may follow the event at which the parser stopped.
  EXPECT_EQ(s.endAt, EmbeddedSongLength - 1u) << "the end-of-track event is not the last event";
  // At 96 ticks per beat this is 50 beats.
  EXPECT_EQ(s.endTick, 4800);
}

TEST_F(EmbeddedSongTest, ChannelSetupAtTheStart) {
  const Song& s = song();
  ASSERT_EQ(s.error, "");
  for (int ch = 0; ch < 16; ++ch) {
    // -1 stands for no program change at tick 0. Channels 4 and 5, the bass, take instrument 1,
    // and the other used channels take 0.
    const int expected = ch > 8 ? -1 : (ch == 4 || ch == 5) ? 1 : 0;
    EXPECT_EQ(s.program[static_cast<std::size_t>(ch)], expected) << "channel " << ch;
  }
  for (int ch : s.eventChannels) EXPECT_LE(ch, 8) << "event on a channel marked unused";
  const std::map<std::pair<int, int>, std::vector<int>> controls = {
      {{0, 0x67}, {0}}, {{4, 0x69}, {25}}, {{6, 0x69}, {17}}, {{7, 0x69}, {15}}, {{8, 0x69}, {12}}};
  // Comparing whole maps also fails on a control at tick 0 that is not listed.
  EXPECT_EQ(s.controls, controls);
  // Zero means that 67h is the first channel event of all, ahead of the program changes it would
  // otherwise undo.
  EXPECT_EQ(s.eventsBeforeRhythmControl, 0) << "the driver puts every channel back on instrument 0 at 67h";
}

TEST_F(EmbeddedSongTest, EachChannelKeepsToItsRange) {
  const Song& s = song();
  ASSERT_EQ(s.error, "");
  // The lowest and highest key a channel may play, and the one velocity all its notes share.
  struct Part {
    int channel, low, high, velocity;
  };
  const std::vector<Part> parts = {{0, 71, 81, 116}, {1, 55, 65, 101}, {2, 55, 65, 101}, {3, 55, 65, 101},
                                   {4, 41, 48, 95},  {5, 29, 36, 95},  {6, 55, 65, 101}, {7, 55, 65, 101},
                                   {8, 55, 65, 101}};
  for (const Part& part : parts) {
    const auto& notes = s.notes[static_cast<std::size_t>(part.channel)];
    EXPECT_FALSE(notes.empty()) << "channel " << part.channel;
    for (const Note& n : notes) {
      EXPECT_TRUE(n.key >= part.low && n.key <= part.high) << "channel " << part.channel << " key " << n.key;
      EXPECT_EQ(n.velocity, part.velocity) << "channel " << part.channel << " at " << n.on;
    }
  }
  for (std::size_t ch = 9; ch < 16; ++ch) EXPECT_TRUE(s.notes[ch].empty()) << "channel " << ch;
}

TEST_F(EmbeddedSongTest, DoubledPartsMatch) {
  const Song& s = song();
  ASSERT_EQ(s.error, "");
  // Channels 6, 7 and 8 repeat 1, 2 and 3 note for note, including timing and velocity.
  for (std::size_t ch = 1; ch <= 3; ++ch) EXPECT_EQ(s.notes[ch + 5], s.notes[ch]) << "channel " << ch + 5;

  // The bass is one line an octave apart.
  ASSERT_EQ(s.notes[5].size(), s.notes[4].size());
  for (std::size_t i = 0; i < s.notes[4].size(); ++i) {
    Note low = s.notes[4][i];
    // Only the key is lowered in the copy, so timing and velocity must match as they are: key 45
    // on channel 4 needs key 33 on channel 5.
    low.key -= 12;
    EXPECT_EQ(s.notes[5][i], low) << "bass note " << i;
  }

  // Channels 1..3 strike their chords together.
  for (std::size_t ch = 2; ch <= 3; ++ch) {
    ASSERT_EQ(s.notes[ch].size(), s.notes[1].size());
    for (std::size_t i = 0; i < s.notes[1].size(); ++i) {
      // Keys are left out, as each channel plays its own note of the chord.
      EXPECT_EQ(s.notes[ch][i].on, s.notes[1][i].on);
      EXPECT_EQ(s.notes[ch][i].off, s.notes[1][i].off);
    }
  }
}

TEST_F(EmbeddedSongTest, Timeline) {
  const Song& s = song();
  ASSERT_EQ(s.error, "");
  ASSERT_FALSE(s.notes[0].empty());
  // 16 beats of 96 ticks make 1536.
  EXPECT_EQ(s.notes[0].front().on, 1536) << "the lead enters after sixteen beats";
  // Each start value lies beyond any real tick, so the first note replaces it.
  int lastOn = -1, lastOff = -1, firstOn = 1 << 30;
  for (const auto& ch : s.notes)
    for (const Note& n : ch) {
      lastOn = std::max(lastOn, n.on), lastOff = std::max(lastOff, n.off);
      firstOn = std::min(firstOn, n.on);
      EXPECT_LT(n.on, n.off);
    }
  EXPECT_EQ(firstOn, 0);
  // The last notes start at beat 48 and end with the track at beat 50, so no silence trails the
  // song.
  EXPECT_EQ(lastOn, 4608);
  EXPECT_EQ(lastOff, 4800);
  EXPECT_FALSE(s.offAfterOn) << "at one tick, note-offs must come before note-ons";
}

TEST_F(EmbeddedSongTest, StaysInAMinor) {
  const Song& s = song();
  ASSERT_EQ(s.error, "");
  // Keys are reduced to their place in the octave, with C as 0: key 69 gives 9, an A.
  const std::set<int> scale = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
  for (std::size_t ch = 0; ch < 16; ++ch)
    for (const Note& n : s.notes[ch])
      EXPECT_TRUE(scale.count(n.key % 12)) << "channel " << ch << " key " << n.key << " at " << n.on;
}

}  // namespace
