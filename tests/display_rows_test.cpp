// Each frame's change, found once: the capture takes the VGA's scan-out and
// tells which rows of its picture changed since the last take, and the
// scaled picture of a host draws again only the target rows those reach,
// or the whole where it can't tell.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>

#include <random>
#include <vector>

#include "host/display/capture.h"
#include "host/display/scaled_picture.h"
#include "host/display/scaler.h"
#include "platform/scan_out.h"

namespace {

using host::Frame;
using host::FrameCapture;
using host::RowRun;
using host::ScaledPicture;
using host::ScaleMode;
using host::TargetRows;

// A screen of the test's own, seen as the VGA scans it out.
struct Screen {
  // Only 0x13 selects Graphics in View; any other value shows Text.
  std::uint8_t Mode = 0x13;
  std::vector<std::uint8_t> Graphics = std::vector<std::uint8_t>(320 * 200, 0);
  std::vector<std::uint8_t> Text = std::vector<std::uint8_t>(80 * 25 * 2, 0x07);
  pc::Palette Dac{};
  int Column = 0, Row = 0;

  // The view borrows this screen's memory and palette instead of copying them, so it must not
  // outlive the screen.
  pc::ScanOut View() const {
    pc::ScanOut view;
    view.Mode = Mode;
    view.Memory = Mode == 0x13 ? std::span<const std::uint8_t>(Graphics) : std::span<const std::uint8_t>(Text);
    view.Dac = &Dac;
    view.CursorColumn = Column;
    view.CursorRow = Row;
    return view;
  }
  void Put(int column, int row, std::uint8_t ch, std::uint8_t attribute) {
    // A cell is two bytes, character then attribute: column 10 of row 5 is cell 410, so bytes 820
    // and 821.
    Text[std::size_t(row * 80 + column) * 2] = ch;
    Text[std::size_t(row * 80 + column) * 2 + 1] = attribute;
  }
};

// Draws below a bound, seeded, so that a failure replays.
using Below = std::function<int(int)>;

// `body` for seeds 1 to `seeds`, each with its draws and a screen of black
// pixels and blank cells in random colours; the seed in the failure's trace.
void EachSeed(std::uint32_t seeds, const std::function<void(const Below&, Screen&)>& body) {
  // An ASSERT inside body only leaves body, so the loop itself has to look for a failure to stop
  // at the first bad seed.
  for (std::uint32_t seed = 1; seed <= seeds && !testing::Test::HasFailure(); ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    // Gives 0 to n - 1, so n must be above zero. The standard fixes mt19937's output, so a seed
    // gives the same draws with any library, which its distributions don't promise.
    const Below below = [&](int n) { return int(rng() % std::uint32_t(n)); };
    Screen screen;
    // DAC components have 6 bits, hence 0 to 63. The braces evaluate their draws left to right,
    // which keeps the sequence repeatable.
    for (pc::DacEntry& e : screen.Dac) e = {std::uint8_t(below(64)), std::uint8_t(below(64)), std::uint8_t(below(64))};
    body(below, screen);
  }
}

TEST(FrameCapture, TellsTheRunsOfRowsAChangeReaches) {
  Screen screen;
  FrameCapture capture;
  // Bound once and read after each take, so the capture has to update this same Frame in place.
  const Frame& picture = capture.Picture();
  struct Step {
    const char* What;
    void (*Change)(Screen&);
    // The frame number given to Take; the blink phases follow from it, so a step can change the
    // picture without touching the screen.
    std::uint64_t Frame;
    std::vector<RowRun> Changed;  // none: the take changed nothing
  };
  // Each step builds on the screen the previous one left, so their order matters. Runs include
  // both ends, and neighbouring rows join: 2 and 3 become {2, 3}. A text row is 16 picture rows
  // high, so row 5 covers 80 to 95, and a cursor moving from row 4 to row 2 touches 64 to 79 and
  // 32 to 47.
  const Step steps[] = {
      {"the first picture is all new", [](Screen&) {}, 1, {{0, 199}}},
      {"the same again", [](Screen&) {}, 2, {}},
      {"rows 2, 3 and 7",
       [](Screen& s) {
         s.Graphics[2 * 320 + 3] = 1;
         s.Graphics[3 * 320] = 1;
         s.Graphics[7 * 320 + 319] = 1;
       },
       3,
       {{2, 3}, {7, 7}}},
      {"the cursor, unseen in mode 13h", [](Screen& s) { s.Row = 4; }, 4, {}},
      {"another palette: every row", [](Screen& s) { s.Dac[0] = {1, 2, 3}; }, 5, {{0, 199}}},
      {"the text mode: every row", [](Screen& s) { s.Mode = 0x03; }, 6, {{0, 399}}},
      {"a character in row 5", [](Screen& s) { s.Put(10, 5, 'A', 0x07); }, 7, {{80, 95}}},
      {"the cursor from row 4 to row 2", [](Screen& s) { s.Row = 2; }, 8, {{32, 47}, {64, 79}}},
      {"the cursor's blink", [](Screen&) {}, 16, {{32, 47}}},
      {"a blinking character, and no phase changes", [](Screen& s) { s.Put(0, 20, 'B', 0x87); }, 17, {{320, 335}}},
      {"the characters' blink and the cursor's at frame 32", [](Screen&) {}, 32, {{32, 47}, {320, 335}}},
  };
  // Counts the steps that changed something; the picture's version has to keep pace with it and
  // stand still on the others.
  std::uint64_t version = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.What);
    step.Change(screen);
    EXPECT_EQ(capture.Take(screen.View(), step.Frame), !step.Changed.empty());
    if (!step.Changed.empty()) {
      EXPECT_EQ(picture.Version, ++version);
      EXPECT_EQ(picture.Changed, step.Changed);
    }
    EXPECT_EQ(picture.Version, version);
  }
  EXPECT_EQ(picture.Mode, 0x03);
  EXPECT_EQ(picture.Format, Frame::Kind::Rgb);
}

// Random screens, seed by seed: the picture kept is always the one a fresh
// capture makes of that screen, and every row that differs from the last
// take is in the runs the take tells.
TEST(FrameCapture, KeepsWhatAFreshTakeWouldAndTellsEveryRowThatDiffers) {
  EachSeed(20, [](const Below& below, Screen& screen) {
    FrameCapture capture;
    std::uint64_t frame = 0;
    for (int step = 0; step < 200 && !HasFailure(); ++step) {
      // Of the eight draws, one each goes to the mode, the palette and the cursor, two to the
      // pixels and three to the text. Writes may hit the memory of the mode not on show, which
      // must then change nothing yet.
      switch (below(8)) {
        case 0: screen.Mode = screen.Mode == 0x13 ? 0x03 : 0x13; break;
        case 1: screen.Dac[std::size_t(below(256))].Green = std::uint8_t(below(64)); break;
        case 2:
          // Goes past the last column, 79, and the last row, 24, so that a cursor outside the
          // screen is covered too.
          screen.Column = below(82);
          screen.Row = below(27);
          break;
        case 3: case 4:
          for (int n = below(5); n-- > 0;) screen.Graphics[std::size_t(below(320 * 200))] = std::uint8_t(below(256));
          break;
        default:
          for (int n = below(4); n-- > 0;) screen.Text[std::size_t(below(80 * 25 * 2))] = std::uint8_t(below(256));
      }
      // A copy, since the next Take overwrites the capture's own picture.
      const Frame before = capture.Picture();
      // Steps of 1 to 12 frames let takes fall at uneven points of the blink phases.
      frame += std::uint64_t(1 + below(12));
      const bool changed = capture.Take(screen.View(), frame);
      const Frame& now = capture.Picture();
      // With no earlier take to build on, this capture must make the whole picture, so it shows
      // what the incremental one should hold.
      FrameCapture fresh;
      fresh.Take(screen.View(), frame);
      ASSERT_EQ(now.Pixels, fresh.Picture().Pixels) << "step " << step;
      ASSERT_EQ(now.Format, fresh.Picture().Format);
      if (now.Format == Frame::Kind::Indexed) {
        ASSERT_EQ(now.Palette, fresh.Picture().Palette);
      }
      ASSERT_EQ(now.Version, before.Version + (changed ? 1 : 0));
      if (!changed) {
        ASSERT_EQ(now.Pixels, before.Pixels) << "step " << step;
        continue;
      }
      // Rows can be compared one to one only between pictures of the same size and palette; with
      // another palette, equal indices may be different colours.
      if (now.Pixels.size() != before.Pixels.size() || now.Palette != before.Palette) continue;
      // Dividing the size by the height gives a row's length in either format, without knowing the
      // bytes per pixel.
      const std::size_t stride = now.Pixels.size() / std::size_t(now.Height);
      for (int y = 0; y < now.Height; ++y) {
        // The check goes one way: a row told as changed may turn out equal, but a row that differs
        // must be told.
        if (std::equal(now.Pixels.begin() + std::ptrdiff_t(std::size_t(y) * stride),
                       now.Pixels.begin() + std::ptrdiff_t(std::size_t(y + 1) * stride),
                       before.Pixels.begin() + std::ptrdiff_t(std::size_t(y) * stride)))
          continue;
        const bool told = std::any_of(now.Changed.begin(), now.Changed.end(),
                                      [&](const RowRun& r) { return r.First <= y && y <= r.Last; });
        ASSERT_TRUE(told) << "row " << y << " at step " << step;
      }
    }
  });
}

// The whole picture scaled the plain way, to compare the target with.
std::vector<std::uint32_t> Scaled(const Frame& picture, ScaleMode mode, int width, int height) {
  // A new scaler draws all target rows at once, so no earlier drawing can influence the result.
  host::Scaler scaler;
  scaler.Configure(mode, picture.Width, picture.Height, width, height);
  std::vector<std::uint32_t> out(std::size_t(width) * std::size_t(height));
  scaler.Render(picture, 0, height, out.data(), width);
  return out;
}

TEST(ScaledPicture, DrawsTheRowsAFrameChangedAndTheWholeWhereItCantTell) {
  Screen screen;
  // The rest of the palette is black, so a pixel set to 1 becomes visible against the zeros around
  // it.
  screen.Dac[1] = {63, 63, 63};
  FrameCapture capture;
  ScaledPicture shown;
  constexpr int Width = 640, Height = 480;
  std::vector<std::uint32_t> target(std::size_t(Width) * Height);
  shown.Fit(ScaleMode::Sharp, Width, Height);
  // Target runs exclude their end, unlike the capture's RowRun, whose Last is a changed row
  // itself.
  const std::vector<TargetRows> whole = {{0, Height}};
  auto take = [&](std::uint64_t frame) {
    capture.Take(screen.View(), frame);
    shown.Take(capture.Picture());
  };
  auto draw = [&] { return shown.Draw(target.data(), Width); };

  EXPECT_FALSE(shown.Due()) << "nothing taken yet";
  take(1);
  EXPECT_EQ(draw(), whole) << "the first picture";
  take(2);
  EXPECT_TRUE(draw().empty()) << "the same picture again";
  // The version is the one already taken, so nothing becomes due.
  shown.Take(capture.Picture());
  EXPECT_FALSE(shown.Due()) << "a take given twice";

  screen.Graphics[100 * 320 + 5] = 1;
  take(3);
  host::Scaler scaler;
  scaler.Configure(ScaleMode::Sharp, 320, 200, Width, Height);
  // The expected run comes from a scaler configured alike, so the test doesn't depend on how Sharp
  // spreads a source row over the target.
  const auto [top, end] = scaler.TargetRows(100, 100);
  EXPECT_EQ(draw(), (std::vector<TargetRows>{{top, end}}));
  // Two takes before one draw: both changes; rows whose target rows meet are one run.
  screen.Graphics[10 * 320] = 1;
  take(4);
  screen.Graphics[11 * 320] = 1;
  screen.Graphics[150 * 320] = 1;
  take(5);
  const std::vector<TargetRows> both = {{scaler.TargetRows(10, 11).first, scaler.TargetRows(10, 11).second},
                                        {scaler.TargetRows(150, 150).first, scaler.TargetRows(150, 150).second}};
  EXPECT_EQ(draw(), both);
  // Only parts were drawn since the first picture, so this also proves that the rows left alone
  // were still right.
  EXPECT_EQ(target, Scaled(capture.Picture(), ScaleMode::Sharp, Width, Height));

  // A take missed: all again.
  screen.Graphics[20 * 320] = 1;
  // The capture moves on to version 5 while shown still holds 4. The next picture it gets is
  // version 6, whose runs name only row 30; drawing just those would lose row 20.
  capture.Take(screen.View(), 6);
  screen.Graphics[30 * 320] = 1;
  take(7);
  EXPECT_EQ(draw(), whole) << "a take missed";
  shown.Forget();
  EXPECT_EQ(draw(), whole) << "forgotten";
  // No new take is needed: the picture already held is drawn again in the new mode.
  shown.Fit(ScaleMode::Pixel, Width, Height);
  EXPECT_EQ(draw(), whole) << "another mode";
  EXPECT_EQ(target, Scaled(capture.Picture(), ScaleMode::Pixel, Width, Height));
  shown.Fit(ScaleMode::Pixel, 0, 0);
  EXPECT_TRUE(draw().empty()) << "no room";
  shown.Fit(ScaleMode::Pixel, Width, Height);
  EXPECT_EQ(draw(), whole) << "room again";
}

// Random takes, some missed, some drawn: the target is always the whole
// picture scaled afresh.
TEST(ScaledPicture, TheTargetIsAlwaysThePictureScaledAfresh) {
  EachSeed(10, [](const Below& below, Screen& screen) {
    FrameCapture capture;
    ScaledPicture shown;
    constexpr int Width = 400, Height = 300;
    std::vector<std::uint32_t> target(std::size_t(Width) * Height);
    shown.Fit(ScaleMode::Sharp, Width, Height);
    for (std::uint64_t frame = 1; frame <= 120 && !HasFailure(); ++frame) {
      if (below(20) == 0) screen.Mode = screen.Mode == 0x13 ? 0x03 : 0x13;
      if (below(10) == 0) screen.Dac[std::size_t(below(256))].Red = std::uint8_t(below(64));
      for (int n = below(6); n-- > 0;) {
        const int row = below(200);
        // A stroke of 0 to 39 pixels, cut at the right edge so that it doesn't run on into the
        // next row.
        for (int x = below(320), end = std::min(320, x + below(40)); x < end; ++x)
          screen.Graphics[std::size_t(row * 320 + x)] = std::uint8_t(below(256));
      }
      if (below(2) == 0) screen.Text[std::size_t(below(80 * 25 * 2))] = std::uint8_t(below(256));
      capture.Take(screen.View(), frame);
      // A missed take leaves shown with its older picture, so the later comparison uses
      // shown.Picture() and not the capture's.
      const bool given = below(8) != 0;  // else missed
      if (given) {
        shown.Take(capture.Picture());
        ASSERT_EQ(shown.Picture().Pixels, capture.Picture().Pixels) << "frame " << frame;
      }

      // About two frames in three go undrawn, so changes pile up between draws. The picture is
      // still empty if every take so far was missed.
      if (below(3) != 0 || shown.Picture().Pixels.empty()) continue;  // drawn later

      // The target is never cleared between draws, so a changed row that Draw leaves out keeps its
      // old pixels and fails the comparison.
      shown.Draw(target.data(), Width);
      ASSERT_EQ(target, Scaled(shown.Picture(), ScaleMode::Sharp, Width, Height)) << "frame " << frame;

    }
  });
}

}  // namespace
