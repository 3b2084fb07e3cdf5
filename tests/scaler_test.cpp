// Fitting the PC's screen to other sizes: every dot the same under sharp
// scaling, exact blocks under integer scaling, and only the rows a change
// reaches drawn again; the picture with its lights strip laid out in a
// place of any size, and drawn there inside it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <numeric>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "host/display/lights_panel.h"
#include "host/display/scaler.h"
#include "host/display/screen_layout.h"
#include "tests/support.h"

namespace {

using host::Frame;
using host::ScaleMode;
using host::Scaler;

// Indexed frame in which a dot set to 1 shows white and a dot left at 0 black, so a test lights a
// dot by writing one byte.
Frame BlackWithWhiteAt1(int width, int height) {
  Frame f = testing_support::BlackIndexed(width, height);
  f.Palette[1] = {255, 255, 255};
  return f;
}

// Draws all target rows into a buffer with no gap between them: the last argument is the row
// length in pixels, not bytes. The scaler must be configured first, since the buffer's size comes
// from it.
std::vector<std::uint32_t> Render(Scaler& s, const Frame& f) {
  std::vector<std::uint32_t> out(std::size_t(s.TargetWidth()) * std::size_t(s.TargetHeight()));
  s.Render(f, 0, s.TargetHeight(), out.data(), s.TargetWidth());
  return out;
}

// The green channel summed over the whole picture, and how many pixels are lit.
std::pair<double, int> Ink(const std::vector<std::uint32_t>& pixels) {
  double sum = 0;
  int lit = 0;
  for (const std::uint32_t p : pixels) {
    // Bits 8 to 15 are green. One channel is enough for white dots on black, where the blends are
    // greys.
    sum += double((p >> 8) & 0xFF);
    lit += (p & 0xFFFFFF) != 0;
  }
  return {sum, lit};
}

// The width and height of the box around the lit pixels.
std::pair<int, int> LitBox(const std::vector<std::uint32_t>& pixels, int width) {
  // At least one pixel must be lit: with none, left and right keep their start values and the
  // width comes out negative.
  int left = width, right = -1, top = -1, bottom = -1;
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    if (pixels[i] == 0) continue;
    const int x = int(i % std::size_t(width)), y = int(i / std::size_t(width));
    left = std::min(left, x);
    right = std::max(right, x);
    // Pixels come row by row, so the first lit one gives the top and the last one the bottom.
    if (top < 0) top = y;
    bottom = y;
  }
  return {right - left + 1, bottom - top + 1};
}

TEST(Scaler, SharpGivesEveryDotTheSameInkAndAtMostOneSoftEdge) {
  struct Size {
    int Width, Height;
  };
  for (const Size target : {Size{640, 480}, Size{1280, 960}, Size{1024, 768}, Size{800, 600}, Size{1000, 750},
                            Size{672, 504}}) {
    Scaler s;
    s.Configure(ScaleMode::Sharp, 320, 200, target.Width, target.Height);
    // A dot covers width/320 by height/200 pixels, blended into one more
    // at each edge at most.
    const int most[2] = {(target.Width + 319) / 320 + 2, (target.Height + 199) / 200 + 2};
    std::vector<double> inks;
    // Thirty neighbouring dots, lit one at a time, fall at different places against the target's
    // pixel grid. At 1000x750 a dot is 3.125 by 3.75 pixels, so its edges rarely meet pixel edges,
    // and uneven scaling would show as uneven ink.
    for (int y = 100; y < 105; ++y) {
      for (int x = 150; x < 156; ++x) {
        Frame f = BlackWithWhiteAt1(320, 200);
        f.Pixels[std::size_t(y) * 320 + std::size_t(x)] = 1;
        const std::vector<std::uint32_t> out = Render(s, f);
        inks.push_back(Ink(out).first);
        const auto [w, h] = LitBox(out, target.Width);
        EXPECT_LE(w, most[0]) << target.Width << "x" << target.Height;
        EXPECT_LE(h, most[1]) << target.Width << "x" << target.Height;
      }
    }
    const double mean = std::accumulate(inks.begin(), inks.end(), 0.0) / double(inks.size());
    double var = 0;
    for (const double v : inks) var += (v - mean) * (v - mean);
    // Standard deviation over the mean, so one limit of 5% serves large and small targets alike.
    const double spread = std::sqrt(var / double(inks.size())) / mean;
    EXPECT_LT(spread, 0.05) << target.Width << "x" << target.Height;
    // The dot's ink is its area in the 4:3 picture.
    const double area = 255.0 * target.Width * target.Height / (320.0 * 200.0);
    // At 640x480 a dot covers 2 by 2.4 pixels, so its ink should be near 255 * 4.8 = 1224. This
    // catches a loss shared by all dots, which the spread cannot see.
    EXPECT_NEAR(mean / area, 1.0, 0.02) << target.Width << "x" << target.Height;
  }
}

TEST(Scaler, PixelModeStretchesByNearestAndIntegerRepeatsWholeBlocks) {
  Frame f = BlackWithWhiteAt1(320, 200);
  f.Pixels[std::size_t(7) * 320 + 11] = 1;
  Scaler pixel;
  pixel.Configure(ScaleMode::Pixel, 320, 200, 640, 480);
  // 200 rows onto 480: dots 2 or 3 rows tall.
  const auto [ink, lit] = Ink(Render(pixel, f));
  // Two columns wide, times 2 or 3 rows. Ink of exactly 255 for each lit pixel then shows that
  // nothing was blended.
  EXPECT_TRUE(lit == 4 || lit == 6) << lit;
  EXPECT_DOUBLE_EQ(ink, 255.0 * lit);

  Scaler integer;
  integer.Configure(ScaleMode::Integer, 320, 200, 960, 600);
  const std::vector<std::uint32_t> out = Render(integer, f);
  // Three times each way, dot (11,7) must light x 33 to 35 and y 21 to 23 and nothing else.
  for (int y = 0; y < 600; ++y)
    for (int x = 0; x < 960; ++x)
      EXPECT_EQ(out[std::size_t(y) * 960 + std::size_t(x)] != 0, y / 3 == 7 && x / 3 == 11) << x << "," << y;
}

TEST(Scaler, TextScreenKeepsItsColours) {
  Frame f;
  f.Format = Frame::Kind::Rgb;
  f.Width = 720;
  f.Height = 400;
  f.Pixels.assign(720 * 400 * 3, 0);
  // Three bytes a dot: red 0xAA, green left at 0, blue 0x55. With all dots alike, any blend of
  // neighbours must give the same colour back, so weights that do not add up to one whole would
  // show here.
  for (std::size_t i = 0; i < f.Pixels.size(); i += 3) {
    f.Pixels[i] = 0xAA;
    f.Pixels[i + 2] = 0x55;
  }
  Scaler s;
  s.Configure(ScaleMode::Sharp, 720, 400, 1280, 960);
  for (const std::uint32_t p : Render(s, f)) ASSERT_EQ(p, 0xAA0055u);
}

TEST(Scaler, OnlyTheRowsAChangeReachDiffer) {
  Scaler s;
  s.Configure(ScaleMode::Sharp, 320, 200, 1000, 750);
  Frame f = BlackWithWhiteAt1(320, 200);
  // Rows are 320 dots long, an even number, so this makes upright stripes, the same in each row.
  // Flipping the lowest bit below turns a row into its opposite, changing every dot of rows 120 to
  // 150.
  for (std::size_t i = 0; i < f.Pixels.size(); ++i) f.Pixels[i] = static_cast<std::uint8_t>(i % 2);
  const std::vector<std::uint32_t> before = Render(s, f);
  for (int y = 120; y <= 150; ++y)
    for (int x = 0; x < 320; ++x) f.Pixels[std::size_t(y) * 320 + std::size_t(x)] ^= 1;
  const std::vector<std::uint32_t> after = Render(s, f);
  // Takes the first and last source rows, both included, and gives target rows from first up to
  // but not including end.
  const auto [first, end] = s.TargetRows(120, 150);
  ASSERT_LT(first, end);
  for (int y = 0; y < 750; ++y) {
    // Checked both ways: a differing row outside the range would be left stale on a partial
    // redraw, and an equal row inside it would be drawn for nothing.
    const bool same = std::equal(before.begin() + y * 1000, before.begin() + (y + 1) * 1000, after.begin() + y * 1000);
    EXPECT_EQ(same, y < first || y >= end) << "row " << y;
  }
  // A band drawn alone is the same as those rows of the whole picture.
  std::vector<std::uint32_t> band(std::size_t(end - first) * 1000);
  // The buffer's first row is target row first, not row 0, so the band is compared with the whole
  // picture from that row on.
  s.Render(f, first, end, band.data(), 1000);
  EXPECT_TRUE(std::equal(band.begin(), band.end(), after.begin() + first * 1000));
}

// The picture sharp scaling stands for, taken the long way: the source
// repeated k times on each axis into a picture of its own, then that sampled
// at each target pixel's centre between its four nearest pixels.
std::uint32_t SharpReference(const Frame& f, int tw, int th, int x, int y) {
  auto rgb = [&](int sx, int sy) {
    const std::size_t i = std::size_t(sy) * std::size_t(f.Width) + std::size_t(sx);
    if (f.Format == Frame::Kind::Indexed) {
      const host::Rgb c = f.Palette[f.Pixels[i]];
      return std::array<double, 3>{double(c.Red), double(c.Green), double(c.Blue)};
    }
    return std::array<double, 3>{double(f.Pixels[i * 3]), double(f.Pixels[i * 3 + 1]), double(f.Pixels[i * 3 + 2])};
  };
  // The whole multiple that fits, at least 1: 976x732 from 320x200 gives 3 and 3, while 720 dots
  // down to 320 would give 0 without the lower limit.
  const int kx = std::max(1, tw / f.Width), ky = std::max(1, th / f.Height);
  // Maps the centre of a target pixel to a place among the repeated pixels, whose own centres are
  // at whole numbers after the 0.5 is taken off. From 200 rows to 480, k is 2 and row 0 lands at
  // 0.5 * 400 / 480 - 0.5, about -0.08, which the clamp brings to 0.
  const double px = std::clamp((x + 0.5) * f.Width * kx / tw - 0.5, 0.0, f.Width * kx - 1.0);
  const double py = std::clamp((y + 0.5) * f.Height * ky / th - 0.5, 0.0, f.Height * ky - 1.0);
  const int x0 = int(px), y0 = int(py);
  // On the last column or row the neighbour is the pixel itself, so nothing past the edge is read.
  const int x1 = std::min(x0 + 1, f.Width * kx - 1), y1 = std::min(y0 + 1, f.Height * ky - 1);
  const double wx = px - x0, wy = py - y0;
  std::uint32_t out = 0;
  for (int c = 0; c < 3; ++c) {
    // Dividing by k leads back to the source dot without building the larger picture. Where both
    // neighbours are copies of one dot the blend changes nothing, so softness appears just where
    // two dots meet.
    const double top = rgb(x0 / kx, y0 / ky)[c] * (1 - wx) + rgb(x1 / kx, y0 / ky)[c] * wx;
    const double bottom = rgb(x0 / kx, y1 / ky)[c] * (1 - wx) + rgb(x1 / kx, y1 / ky)[c] * wx;
    // Red goes in first and ends in bits 16 to 23, the order of the scaler's own pixels.
    out = out << 8 | std::uint32_t(std::lround(top * (1 - wy) + bottom * wy));
  }
  return out;
}

TEST(Scaler, SharpIsTheWholeMultipleSampledLinearlyAtAnySize) {
  struct Case {
    int SourceWidth, SourceHeight, Width, Height;
  };
  // Up by 2 and 2.4, by 3.05 and 3.66 (a 1024x768 screen), by 3 and 3.6 and
  // by whole numbers (each column copied, no blend), and the text screen down
  // into the smallest window.
  const Case cases[] = {{320, 200, 640, 480}, {320, 200, 976, 732}, {320, 200, 960, 720}, {320, 200, 1280, 960},
                        {720, 400, 1024, 768}, {720, 400, 320, 240}};
  for (const Case& c : cases) {
    Frame f = BlackWithWhiteAt1(c.SourceWidth, c.SourceHeight);
    std::uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, std::uint8_t(seed >> 16); };
    if (c.SourceWidth == 720) {
      f.Format = Frame::Kind::Rgb;
      f.Pixels.resize(f.Pixels.size() * 3);
    }
    for (std::uint8_t& p : f.Pixels) p = next();
    for (host::Rgb& colour : f.Palette) colour = {next(), next(), next()};
    Scaler s;
    s.Configure(ScaleMode::Sharp, c.SourceWidth, c.SourceHeight, c.Width, c.Height);
    const std::vector<std::uint32_t> out = Render(s, f);
    int worst = 0;
    for (int y = 0; y < c.Height; ++y)
      for (int x = 0; x < c.Width; ++x) {
        const std::uint32_t got = out[std::size_t(y) * std::size_t(c.Width) + std::size_t(x)];
        const std::uint32_t want = SharpReference(f, c.Width, c.Height, x, y);
        for (int shift = 0; shift < 24; shift += 8)
          worst = std::max(worst, std::abs(int((got >> shift) & 0xFF) - int((want >> shift) & 0xFF)));
      }
    // Weights in 256ths, each pass rounding down.
    EXPECT_LE(worst, 3) << c.SourceWidth << "x" << c.SourceHeight << " to " << c.Width << "x" << c.Height;
  }
}

TEST(Scaler, FitKeepsFourToThreeOrWholeMultiples) {
  struct Case {
    ScaleMode Mode;
    int Width, Height, WantWidth, WantHeight;
  };
  // At 1920x1080 the height limits 4:3 to 1440 wide, and whole multiples stop at the smaller of 6
  // and 5, giving 1600x1000. A 300x300 window cannot hold even one whole picture, so integer mode
  // falls back to 4:3, 300x225. A 1x1 window still gets one pixel rather than a height of 0, and a
  // window with no width gets 0 by 0.
  const Case cases[] = {
      {ScaleMode::Sharp, 640, 480, 640, 480},     {ScaleMode::Sharp, 1920, 1080, 1440, 1080},
      {ScaleMode::Pixel, 640, 1000, 640, 480},    {ScaleMode::Integer, 1920, 1080, 1600, 1000},
      {ScaleMode::Integer, 640, 480, 640, 400},   {ScaleMode::Integer, 300, 300, 300, 225},
      {ScaleMode::Sharp, 1, 1, 1, 1},             {ScaleMode::Sharp, 0, 480, 0, 0},
  };
  for (const Case& c : cases) {
    const auto [w, h] = host::FitPicture(c.Mode, 320, 200, c.Width, c.Height);
    EXPECT_EQ(w, c.WantWidth) << c.Width << "x" << c.Height;
    EXPECT_EQ(h, c.WantHeight) << c.Width << "x" << c.Height;
  }
}

// Fills `width` x `height` through `draw` (given the first pixel and the
// pitch) in a buffer with a guard of other pixels around it; true when every
// pixel of it was written and none of the guard.
template <typename Draw>
bool DrawsExactlyItsTarget(int width, int height, Draw draw) {
  constexpr int Guard = 3;
  constexpr std::uint32_t Unwritten = 0xFF000000;  // no XRGB pixel has a top byte
  const int pitch = width + 2 * Guard;
  std::vector<std::uint32_t> buffer(std::size_t(pitch) * std::size_t(height + 2 * Guard), Unwritten);
  draw(buffer.data() + std::size_t(Guard) * std::size_t(pitch) + Guard, pitch);
  for (int y = 0; y < height + 2 * Guard; ++y)
    for (int x = 0; x < pitch; ++x) {
      const bool inside = x >= Guard && x < Guard + width && y >= Guard && y < Guard + height;
      if ((buffer[std::size_t(y) * std::size_t(pitch) + std::size_t(x)] == Unwritten) == inside) return false;
    }
  return true;
}

// Every size from 1x1 to 400x400 and some larger and odder ones, up to X's
// largest window, in each mode and for both of the PC's screens: the
// picture keeps 4:3 (or whole multiples) as large as the place allows with
// its strip, the strip beneath it shows labels, the lights alone or nothing
// by what fits, nothing lies outside the place; and the scaler and the
// strip, drawn at each size they get, write exactly their own pixels.
TEST(ScreenLayout, EverySizeFromOneByOneLaysOutAndDrawsInsideItsPlace) {
  std::vector<std::pair<int, int>> sizes;
  for (int w = 1; w <= 400; ++w)
    for (int h = 1; h <= 400; ++h) sizes.emplace_back(w, h);
  for (const auto& size : {std::pair{1920, 1080}, std::pair{3840, 2160}, std::pair{7680, 4320}, std::pair{2560, 1600},
                           std::pair{1366, 768}, std::pair{641, 505}, std::pair{1021, 769}, std::pair{32767, 3},
                           std::pair{3, 32767}, std::pair{32767, 401}, std::pair{5000, 37}, std::pair{37, 5000},
                           std::pair{401, 1}, std::pair{1, 401}, std::pair{4097, 4095}})
    sizes.push_back(size);

  Frame graphics = testing_support::BlackIndexed(320, 200);
  Frame text;
  text.Format = Frame::Kind::Rgb;
  text.Width = 720;
  text.Height = 400;
  text.Pixels.resize(720 * 400 * 3);
  std::uint32_t seed = 2024;
  auto next = [&] { return seed = seed * 1103515245u + 12345u, std::uint8_t(seed >> 16); };
  for (std::uint8_t& p : graphics.Pixels) p = next();
  for (host::Rgb& c : graphics.Palette) c = {next(), next(), next()};
  for (std::uint8_t& p : text.Pixels) p = next();

  for (const ScaleMode mode : {ScaleMode::Sharp, ScaleMode::Pixel, ScaleMode::Integer})
    for (const Frame* source : {&graphics, &text}) {
      std::set<std::pair<int, int>> pictures;
      std::set<std::tuple<int, int, bool>> strips;
      for (const auto& [w, h] : sizes) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " from " + std::to_string(source->Width));
        const host::ScreenLayout l = host::LayOutScreen(mode, source->Width, source->Height, w, h);
        const host::Box& p = l.Picture;
        const host::Box& s = l.Strip;
        ASSERT_GE(p.Width, 1);
        ASSERT_GE(p.Height, 1);
        ASSERT_TRUE(p.X >= 0 && p.Y >= 0 && p.X + p.Width <= w && p.Y + p.Height + s.Height <= h);
        ASSERT_EQ(l.Content, (host::Box{p.X, p.Y, p.Width, p.Height + s.Height}));
        // In the middle, to a pixel.
        ASSERT_LE(std::abs((w - p.Width) - 2 * p.X), 1);
        ASSERT_LE(std::abs((h - l.Content.Height) - 2 * p.Y), 1);
        const bool multiples = mode == ScaleMode::Integer && p.Width % source->Width == 0 &&
                               p.Height % source->Height == 0 && p.Width / source->Width == p.Height / source->Height;
        if (!multiples) {
          ASSERT_LE(std::abs(p.Width * 3 - p.Height * 4), 4) << p.Width << "x" << p.Height;
          // As large as the place allows: it meets the sides, or a taller
          // picture would not fit with its strip.
          const int taller = p.Height + 1;
          ASSERT_TRUE(p.Width >= w - 1 || taller + (s.Height > 0 ? host::StripHeightFor(taller) : 0) > h)
              << p.Width << "x" << p.Height;
        }
        if (s.Height > 0) {
          ASSERT_EQ(s, (host::Box{p.X, p.Y + p.Height, p.Width, host::StripHeightFor(p.Height)}));
          ASSERT_EQ(l.Labels, host::LightsLabelsFit(s.Width, s.Height, 8));
          ASSERT_TRUE(l.Labels || host::LightsFit(s.Width, s.Height));
        } else {
          ASSERT_FALSE(l.Labels);
          // Gone only where even the lights alone would not fit.
          int room = h;
          while (room > 1 && room + host::StripHeightFor(room) > h) --room;
          const auto [pw, ph] = host::FitPicture(mode, source->Width, source->Height, w, room);
          ASSERT_FALSE(host::LightsFit(pw, host::StripHeightFor(ph)));
        }
        pictures.emplace(p.Width, p.Height);
        if (s.Height > 0) strips.emplace(s.Width, s.Height, l.Labels);
      }
      for (const auto& [w, h] : pictures) {
        Scaler scaler;
        scaler.Configure(mode, source->Width, source->Height, w, h);
        ASSERT_TRUE(DrawsExactlyItsTarget(w, h, [&, h = h](std::uint32_t* at, int pitch) {
          scaler.Render(*source, 0, h, at, pitch);
        })) << "picture " << w << "x" << h;
      }
      for (const auto& [w, h, labels] : strips)
        ASSERT_TRUE(DrawsExactlyItsTarget(w, h, [&, w = w, h = h, labels = labels](std::uint32_t* at, int pitch) {
          host::DrawLightsPanel(at, pitch, w, h, 0x70, labels);
        })) << "strip " << w << "x" << h;
    }
}

// A window opens at the largest whole multiple of 320x252 within two thirds
// of its screen, and never below once.
TEST(ScreenLayout, FirstWindowSizeIsTheLargestWholeMultipleInTwoThirdsOfTheScreen) {
  struct Case {
    int ScreenWidth, ScreenHeight, Width, Height;
  };
  const Case cases[] = {
      {1024, 768, 640, 504},   {1920, 1080, 640, 504},  {1920, 1200, 960, 756},  {2560, 1440, 960, 756},
      {3840, 2160, 1600, 1260}, {5120, 2880, 2240, 1764}, {1366, 768, 640, 504},   {800, 600, 320, 252},
      {320, 200, 320, 252},     {0, 0, 320, 252},
  };
  for (const Case& c : cases)
    EXPECT_EQ(host::FirstWindowSize(c.ScreenWidth, c.ScreenHeight), std::pair(c.Width, c.Height))
        << c.ScreenWidth << "x" << c.ScreenHeight;
}

}  // namespace
