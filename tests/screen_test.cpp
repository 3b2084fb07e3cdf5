#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "lights/lights.h"
#include "platform/machine.h"
#include "screen/screen.h"
#include "sequence/sequence.h"
#include "tests/support.h"

using testing_support::TestHost;

namespace {

// Rows are 320 bytes with no bounds check, so the caller keeps x within 0..319 and y within
// 0..199.
std::uint8_t Pixel(const std::uint8_t* fb, int x, int y) { return fb[y * 320 + x]; }

// Runs body as the program on a fresh machine in mode 13h; returns the exit code.
int RunInMode13h(pc::Machine& m, const std::function<void()>& body) {
  // The tests share one set of globals, so the state is zeroed before each body. A body that
  // returns, even early from a failed ASSERT, goes on to Halt(0).
  return m.Run(testing_support::Program([&] {
    ZeroScreenState();
    ZeroSequenceState();
    SetVideoMode(0x13);
    body();
  }));
}

TEST(DrawSpan, FillsHalfOpenSpanWhicheverWayRound) {
  // The smaller end is drawn and the larger is not: {10, 3} and {3, 10} both fill columns 3 to 9,
  // and equal ends fill nothing.
  struct Case {
    std::int16_t x1, x2;
    int first, last;  // filled columns, first > last for none
  } cases[] = {{5, 5, 1, 0}, {10, 3, 3, 9}, {3, 10, 3, 9}, {0, 319, 0, 318}, {0, 320, 0, 319}};
  for (const Case& c : cases) {
    pc::Machine m({.FmDriverResident = false});
    RunInMode13h(m, [&] {
      std::memset(pc::FrameBuffer(), 7, 64000);
      DrawSpan(c.x1, c.x2, 50, 42);
      for (int x = 0; x < 320; ++x) {
        const std::uint8_t want = (x >= c.first && x <= c.last) ? 42 : 7;
        ASSERT_EQ(Pixel(pc::FrameBuffer(), x, 50), want) << c.x1 << ".." << c.x2 << " column " << x;
      }
      // These two pixels are the bytes just before and just after row 50 in memory, offsets 15999
      // and 16320. They catch a span that spills over, which {0, 320} would do if its right end
      // were included.
      EXPECT_EQ(Pixel(pc::FrameBuffer(), 319, 49), 7);
      EXPECT_EQ(Pixel(pc::FrameBuffer(), 0, 51), 7);
    });
  }
}

TEST(WaitForRetrace, NeverReturnsAtOnceAndEndsAtARetraceStart) {
  pc::Machine m({.FmDriverResident = false});
  m.Run([&] {
    // Called in the middle of retrace 5: returns at the start of retrace 6.
    m.AdvanceTo(pc::FrameStart(5) + 10'000);
    ASSERT_TRUE(m.InRetrace());
    WaitForRetrace();
    EXPECT_EQ(m.FramesShown(), 6u);
    EXPECT_LT(m.Now() - pc::FrameStart(6), 10'000);
    // Called between retraces: the next one.
    m.AdvanceTo(pc::FrameStart(6) + 5'000'000);
    WaitForRetrace();
    EXPECT_EQ(m.FramesShown(), 7u);
    EXPECT_TRUE(m.InRetrace());
  });
}

TEST(SetDacColour, SameIndexTwiceSetsOneEntry) {
  pc::Machine m({.FmDriverResident = false});
  RunInMode13h(m, [&] {
    // Read before the writes, so that a second write running on into entry 11 would show up.
    const pc::DacEntry next = m.video.Dac()[11];
    SetDacColour(10, 1, 2, 3);
    SetDacColour(10, 4, 5, 6);
    EXPECT_EQ(m.video.Dac()[10], (pc::DacEntry{4, 5, 6}));
    EXPECT_EQ(m.video.Dac()[11], next);
  });
}

TEST(SineTable, HoldsTwoPeriodsAroundRow140) {
  BuildSineTable();
  const std::uint16_t first[10] = {140, 140, 141, 141, 141, 141, 142, 142, 142, 143};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(SineTable[i], first[i]) << i;
  // Both ends of a range are included. The crests lie at 24 to 40 and 152 to 167 and the troughs
  // at 88 to 103 and 215 to 231, which pins down two full periods.
  struct Range {
    int from, to;
    std::uint16_t value;
  } rows[] = {{0, 1, 140},     {24, 40, 146},   {63, 65, 140},   {88, 103, 134}, {126, 129, 140},
              {152, 167, 146}, {190, 192, 140}, {215, 231, 134}, {254, 255, 140}};
  for (const Range& r : rows)
    for (int i = r.from; i <= r.to; ++i) EXPECT_EQ(SineTable[i], r.value) << i;
  for (std::uint16_t v : SineTable) {
    EXPECT_GE(v, 134);
    EXPECT_LE(v, 146);
  }
}

// The scroller on a fresh machine: presses a key once `characters` have started.
struct ScrollerRun {
  // The callback keeps this, so the object must stay where it was built. m is declared before host
  // because host's constructor needs it.
  explicit ScrollerRun(std::uint32_t characters) : host(m) {
    host.keepFrames = true;
    host.onRetrace = [this, characters](std::uint64_t) {
      // LedCounter keeps its value over several retraces, so pressed limits this to a single key
      // press.
      if (LedCounter == characters && !pressed) {
        m.keyboard.Press(pc::Key::Space);
        pressed = true;
      }
    };
    exitCode = RunInMode13h(m, [&] {
      BuildSineTable();
      FetchFontPointer();
      // A marker in the top left corner, outside the band. The scroller's first erase pass has to
      // clear it, or the band check would find a stray colour.
      pc::FrameBuffer()[0] = 99;
      firstFrame = m.FramesShown();
      RunWaveScroller();
      retraces = m.FramesShown() - firstFrame;
      // Copied inside the body, while the program's last picture is still on the screen.
      std::memcpy(last.data(), pc::FrameBuffer(), last.size());
      flags = m.memory.Read8({pc::BiosDataSegment, pc::bda::KeyboardFlags});
      keyStillWaiting = !m.keyboard.BufferEmpty();
    });
  }
  pc::Machine m{{.FmDriverResident = false}};
  TestHost host;
  bool pressed = false;
  int exitCode = -1;
  std::uint64_t firstFrame = 0, retraces = 0;
  std::array<std::uint8_t, 64000> last{};
  std::uint8_t flags = 0;
  bool keyStillWaiting = false;
};

// ASSERT leaves only this helper, so a bad frame is reported once and the caller carries on. Dot
// row r sits at 2 * r plus a table value of 134 to 146, so y runs from 0 + 134 to 14 + 146 = 160.
void ExpectBandOnlyInItsRectangle(const std::uint8_t* fb) {
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 320; ++x) {
      const std::uint8_t v = Pixel(fb, x, y);
      if (v == 0) continue;
      ASSERT_EQ(v, 15) << x << "," << y;
      ASSERT_TRUE(y >= 134 && y <= 160 && x <= 283) << x << "," << y;
    }
}

TEST(WaveScroller, KeyWaitingAtEntryDrawsExactlyOneCharacter) {
  pc::Machine m({.FmDriverResident = false});
  TestHost host(m);
  std::uint64_t retraces = 0;
  RunInMode13h(m, [&] {
    BuildSineTable();
    FetchFontPointer();
    pc::FrameBuffer()[0] = 99;
    m.keyboard.Press(pc::Key::A);
    const std::uint64_t before = m.FramesShown();
    RunWaveScroller();
    retraces = m.FramesShown() - before;
    EXPECT_EQ(pc::FrameBuffer()[0], 0) << "the first erase pass clears offset 0";
    EXPECT_EQ(LedCounter, 1u);
    // 0x70 masks the three lock bits. One character started leaves 0x20, the value
    // SetLightPhase(1) gives.
    EXPECT_EQ(m.memory.Read8({pc::BiosDataSegment, pc::bda::KeyboardFlags}) & 0x70, 0x20);
    EXPECT_FALSE(m.keyboard.BufferEmpty()) << "the key is left for whoever reads next";
  });
  // A character is eight columns wide and the band moves one column a retrace. The waiting key
  // does not cut the character short.
  EXPECT_EQ(retraces, 8u);
}

TEST(WaveScroller, OneBandStepPerFrameWhiteDotsInsideTheBand) {
  ScrollerRun run(40);
  EXPECT_EQ(run.retraces, 8u * 40);
  EXPECT_TRUE(run.keyStillWaiting);
  // Frames captured at each retrace show the band as the previous step drew it.
  const auto& frames = run.host.frames;
  ASSERT_GE(frames.size(), run.firstFrame + 8 * 40);
  int changed = 0;
  for (std::size_t f = run.firstFrame + 1; f < frames.size(); ++f) {
    ExpectBandOnlyInItsRectangle(frames[f].data());
    if (frames[f] != frames[f - 1]) ++changed;
  }
  EXPECT_GT(changed, 8 * 40 - 20);  // blank spaces aside, every step moves something
  ExpectBandOnlyInItsRectangle(run.last.data());
}

TEST(WaveScroller, MessageWrapsToItsStart) {
  // The message starts with a blank; two characters past its end, "C" has
  // entered the band's last eight columns again.
  const std::uint32_t length = ScrollMessage[0];
  // The message is a length-prefixed string, with its length in element 0 and its first character
  // in element 1. Character length + 1 is therefore the first one again, and length + 2 is the
  // second.
  ScrollerRun run(length + 2);
  EXPECT_EQ(ScrollMessage[1], ' ');
  EXPECT_EQ(ScrollMessage[2], 'C');
  const std::uint8_t* font = run.m.memory.At(pc::Linear(FontPointer) + 8u * 'C');
  // Rebuild where the final redraw put each of those pixels, and who drew an offset last.
  const std::uint32_t steps = 8 * (length + 2);
  // Screen offset of band column n, font row r at a given step. Only y depends on the step, so
  // dots move up and down but not sideways. The phase advances by 5 modulo 255 and so repeats
  // after 51 steps: n = 0, r = 0 gives y = 140, x = 0, offset 44800 at both step 0 and step 51.
  auto offsetAt = [&](std::uint32_t step, int n, int r) {
    const std::uint32_t phase = (5 * step) % 255;
    const int y = 2 * r + SineTable[(phase + n + 8 * r) % 255];
    const int x = 2 * n + SineTable[(n + r) % 255] - 140;
    return static_cast<std::uint16_t>(320 * y + x);
  };
  // Each pixel erases where it stood a step before, then draws; the last event at an offset wins.
  std::map<std::uint16_t, std::pair<int, int>> owner;
  // The loop order must match the scroller's drawing order, because a later pixel's erase can wipe
  // out a dot drawn earlier at the same offset. Steps count from 0, so the last one is steps - 1.
  for (int n = 0; n < 140; ++n)
    for (int r = 0; r < 8; ++r) {
      owner[offsetAt(steps - 2, n, r)] = {-1, -1};
      owner[offsetAt(steps - 1, n, r)] = {n, r};
    }
  int lit = 0;
  for (const auto& [offset, nr] : owner) {
    const auto [n, r] = nr;
    // Drops erased offsets, marked -1, and the columns of earlier characters. Columns 132 to 139
    // hold the newest one, leftmost bit first: n = 135 tests 0x10.
    if (n < 132) continue;
    const bool set = (font[r] & (0x80 >> (n - 132))) != 0;
    EXPECT_EQ(run.last[offset], set ? 15 : 0) << "column " << n << " row " << r;
    lit += set;
  }
  // Guards against a pass in which the glyph was blank or fully hidden.
  EXPECT_GT(lit, 5);
}

TEST(KeyboardLights, PhasesSetOnlyTheLockBitsInOrder) {
  pc::Machine m({.FmDriverResident = false});
  m.Run([&] {
    const pc::FarPtr flags{pc::BiosDataSegment, pc::bda::KeyboardFlags};
    const std::uint8_t others = pc::kbflag::Insert | pc::kbflag::Alt | pc::kbflag::Ctrl |
                                pc::kbflag::LeftShift | pc::kbflag::RightShift;
    const std::uint8_t expected[4] = {0x00, 0x20, 0x40, 0x10};
    // Starting with the lock bits all clear and then all set shows that each phase both sets its
    // own bit and clears the others.
    for (std::uint8_t start : {std::uint8_t{0x00}, std::uint8_t{0x70}})
      for (std::uint8_t phase = 0; phase < 4; ++phase) {
        m.memory.Write8(flags, static_cast<std::uint8_t>(others | start));
        SetLightPhase(phase);
        EXPECT_EQ(m.memory.Read8(flags), others | expected[phase]) << int(phase);
        SetLightPhase(phase);
        EXPECT_EQ(m.memory.Read8(flags), others | expected[phase]) << "applied twice";
      }
  });
}

TEST(FadePaletteOut, EveryComponentFallsOneLevelAPassToBlack) {
  pc::Machine m({.FmDriverResident = false});
  TestHost host(m);
  // The DAC as each retrace found it; a long pause after each pass makes the passes easy to tell apart.
  std::vector<std::pair<std::int64_t, pc::DacEntry>> seen;
  // Every pass writes every entry, black ones too: entries 8 (black before
  // the fade) and 200 (4, 4, 16), set to white at a retrace once the fade
  // has read the DAC, are the fade's own again after the next pass. Set
  // between two of a program's writes of an entry, and its index given back.
  constexpr pc::DacEntry White{63, 63, 63};
  constexpr std::int64_t ReadPaletteNs = 256 * 4 * pc::Machine::PortAccessNs;
  constexpr std::array<std::uint8_t, 2> Watched = {8, 200};
  std::array<bool, 2> poked{};
  std::array<int, 2> undone{};
  std::array<pc::DacEntry, 2> written{};  // by the pass that last undid a poke
  bool fading = false;
  std::int64_t start = 0;
  host.onRetrace = [&](std::uint64_t) {
    seen.emplace_back(m.Now(), m.video.Dac()[7]);
    for (std::size_t i = 0; i < Watched.size(); ++i)
      if (poked[i] && m.video.Dac()[Watched[i]] != White) {
        ++undone[i];
        written[i] = m.video.Dac()[Watched[i]];
        poked[i] = false;
      }
    if (!fading || m.Now() < start + ReadPaletteNs || m.video.In(0x3C7) != 0) return;
    const std::uint8_t index = m.video.In(0x3C8);
    for (std::size_t i = 0; i < Watched.size(); ++i) {
      m.video.Out(0x3C8, Watched[i]);
      for (int c = 0; c < 3; ++c) m.video.Out(0x3C9, White.Red);
      poked[i] = true;
    }
    m.video.Out(0x3C8, index);
  };
  RunInMode13h(m, [&] {
    SetDacColour(7, 63, 32, 0);
    SetDacColour(8, 0, 0, 0);
    start = m.Now();
    fading = true;
    const std::array<pc::DacEntry, 2> before = {m.video.Dac()[8], m.video.Dac()[200]};
    FadePaletteOut(100);
    fading = false;
    // The retraces after the last pass set white once more: its black is in `written`.
    for (std::size_t i = 0; i < 256; ++i) {
      if (i == 8 || i == 200) continue;
      EXPECT_EQ(m.video.Dac()[i], pc::DacEntry{}) << i;
    }
    EXPECT_EQ(before[0], pc::DacEntry{});
    EXPECT_EQ(before[1], (pc::DacEntry{4, 4, 16}));
  });
  // Passes come 100 ms apart, retraces 14 ms: each pass after the first finds white set.
  for (std::size_t i = 0; i < Watched.size(); ++i) {
    EXPECT_GE(undone[i], 74) << int{Watched[i]};
    EXPECT_LE(undone[i], 75) << int{Watched[i]};
    EXPECT_EQ(written[i], pc::DacEntry{}) << int{Watched[i]};
  }



  // Pass p is over about p * 100 ms after the start; look half a pause later.
  auto after = [&](int pass) {
    const std::int64_t t = start + 2'048'000LL + pass * 102'048'000LL - 50'000'000LL;
    for (const auto& [when, e] : seen)
      if (when >= t) return e;
    return pc::DacEntry{99, 99, 99};
  };
  EXPECT_EQ(after(1), (pc::DacEntry{62, 31, 0}));
  EXPECT_EQ(after(32), (pc::DacEntry{31, 0, 0}));
  EXPECT_EQ(after(62), (pc::DacEntry{1, 0, 0}));
  EXPECT_EQ(after(63), (pc::DacEntry{0, 0, 0}));
}

TEST(SwitchOffEffect, LineClosesInThenOneDotGlowsToWhite) {
  pc::Machine m({.FmDriverResident = false});
  TestHost host(m);
  host.keepFrames = true;
  std::vector<pc::DacEntry> glow;
  host.onRetrace = [&](std::uint64_t) { glow.push_back(m.video.Dac()[31]); };
  pc::Palette before{};
  std::uint64_t firstFrame = 0;
  RunInMode13h(m, [&] {
    for (int i = 0; i < 256; ++i)
      SetDacColour(static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i % 64),
                   static_cast<std::uint8_t>((i / 4) % 64), 5);
    std::memset(pc::FrameBuffer(), 3, 64000);
    before = m.video.Dac();
    firstFrame = m.FramesShown();
    SwitchOffEffect();
    const std::uint8_t* fb = pc::FrameBuffer();
    // 32160 is 100 * 320 + 160, the dot at column 160 of row 100.
    for (int i = 0; i < 64000; ++i) ASSERT_EQ(fb[i], i == 32160 ? 31 : 0) << i;
    for (int i = 0; i < 256; ++i)
      EXPECT_EQ(m.video.Dac()[i], (i == 31 ? pc::DacEntry{63, 63, 63} : before[i])) << i;
  });
  // Every frame of the line phase: nothing lit off row 100, the lit span
  // symmetric about column 159, one colour stepping down from 31 to 21, column 319 dark.
  int lineFrames = 0;
  std::uint8_t lastColour = 31;
  for (std::size_t f = firstFrame + 1; f < host.frames.size(); ++f) {
    const std::vector<std::uint8_t>& fb = host.frames[f];
    int left = -1, right = -1;
    for (int i = 0; i < 64000; ++i) {
      if (fb[i] == 0) continue;
      if (i / 320 != 100) {
        // Marks a frame with something lit off row 100, which is then passed over together with
        // the wholly dark ones.
        left = -2;
        break;
      }
      if (left < 0) left = i % 320;
      right = i % 320;
      ASSERT_EQ(fb[i], fb[100 * 320 + left]);
    }
    if (left < 0 || (left == 160 && right == 160)) continue;  // before the line, or the dot alone
    ++lineFrames;
    // The span runs from left to 318 - left, so a line starting at column 0 ends at 318.
    EXPECT_EQ(left + right, 318) << "frame " << f;
    const std::uint8_t colour = fb[100 * 320 + left];
    // The colour drops by one for every 15 columns the ends move in: 31 at left = 0, 28 at 45 and
    // 21 at 150.
    EXPECT_EQ(colour, 31 - left / 15) << "step " << left;
    EXPECT_LE(colour, lastColour);
    lastColour = colour;
    EXPECT_EQ(fb[100 * 320 + 319], 0);
  }
  EXPECT_GE(lineFrames, 8);
  // The dot's entry climbs through the greys without ever going back.
  const auto dark = std::min_element(glow.begin(), glow.end(), [](const pc::DacEntry& a, const pc::DacEntry& b) {
    return a.Red < b.Red;
  });
  EXPECT_LE(dark->Red, 6);
  EXPECT_GT(glow.end() - dark, 20);
  EXPECT_TRUE(std::is_sorted(dark, glow.end(), [](const pc::DacEntry& a, const pc::DacEntry& b) {
    return a.Red < b.Red;
  }));
}

}  // namespace
