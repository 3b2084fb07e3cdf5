// make_picture: builds the advert's picture, a PictureFile, from the name's
// text art and a computed glow, and writes it as the C++ source that defines
// EmbeddedPicture.
//
//   make_picture <logo.txt> <out.cpp> [--pic <out.pic>]
//
// --pic also writes the raw file, for looking at it with other tools.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/generator.h"

namespace {

constexpr int ScreenWidth = 320;
constexpr int ScreenHeight = 200;
constexpr int ScreenSize = ScreenWidth * ScreenHeight;

using Rgb = std::array<int, 3>;
using Palette = std::array<Rgb, 256>;
using Screen = std::vector<std::uint8_t>;

// The name: palette entries 33..39, lightest at the top of the letters.
constexpr int NameFirst = 33;
constexpr int NameLast = 39;

// The bar: entries 48 (core) .. 63 (rim).
constexpr int BarTop = 19, BarBottom = 35, BarLeft = 60, BarRight = 275;
constexpr int CoreRow = 27, CoreLeft = 163, CoreRight = 173;
constexpr int BarCore = 48, BarRim = 63;

// A ramp of n entries from a to b, both ends included.
void Ramp(Palette& p, int first, int n, Rgb a, Rgb b) {
  for (int i = 0; i < n; ++i)
    for (int c = 0; c < 3; ++c)
      p[first + i][c] = static_cast<int>(std::lround(a[c] + (b[c] - a[c]) * i / double(n - 1)));
}

Rgb Scale(Rgb c, double f) {
  return {static_cast<int>(std::lround(c[0] * f)), static_cast<int>(std::lround(c[1] * f)),
          static_cast<int>(std::lround(c[2] * f))};
}

Palette MakePalette() {
  Palette p{};
  // The sixteen text-mode colours, as the VGA's default DAC has them.
  const std::array<Rgb, 16> text = {{{0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},
                                     {42, 0, 0},   {42, 0, 42},  {42, 21, 0},  {42, 42, 42},
                                     {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63},
                                     {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63}}};
  std::copy(text.begin(), text.end(), p.begin());

  // Greys: the switch-off line fades through 21..31, so these levels are fixed.
  const std::array<int, 16> grey = {63, 58, 54, 50, 46, 42, 38, 34, 30, 25, 21, 17, 13, 9, 5, 1};
  for (int i = 0; i < 16; ++i) p[16 + i] = {grey[i], grey[i], grey[i]};

  Ramp(p, 32, 16, {31, 0, 63}, {3, 0, 8});  // violet, the name
  Ramp(p, 48, 16, {63, 0, 31}, {8, 0, 3});  // magenta-red, the bar

  // Eight more ramps of sixteen, bright to dark.
  const std::array<Rgb, 8> ramps = {{{63, 63, 0},
                                     {42, 63, 0},
                                     {0, 63, 0},
                                     {0, 63, 63},
                                     {0, 42, 63},
                                     {0, 0, 63},
                                     {42, 0, 63},
                                     {63, 0, 63}}};
  for (int r = 0; r < 8; ++r) Ramp(p, 64 + 16 * r, 16, ramps[r], Scale(ramps[r], 0.125));

  Ramp(p, 192, 32, {63, 58, 55}, {10, 8, 3});  // skin to dark brown

  p[224] = {0, 0, 0};
  const std::array<Rgb, 7> golds = {
      {{63, 54, 21}, {58, 45, 12}, {52, 38, 8}, {45, 31, 6}, {37, 24, 5}, {29, 18, 4}, {21, 12, 3}}};
  std::copy(golds.begin(), golds.end(), p.begin() + 225);

  // A circle of hues of medium strength.
  for (int k = 0; k < 23; ++k) {
    const double h = 6.0 * k / 23.0;
    const double f = h - std::floor(h);
    const double hi = 48.0, lo = 16.0;
    const double up = lo + (hi - lo) * f, down = hi - (hi - lo) * f;
    double r = 0, g = 0, b = 0;
    switch (static_cast<int>(h)) {
      case 0: r = hi, g = up, b = lo; break;
      case 1: r = down, g = hi, b = lo; break;
      case 2: r = lo, g = hi, b = up; break;
      case 3: r = lo, g = down, b = hi; break;
      case 4: r = up, g = lo, b = hi; break;
      default: r = hi, g = lo, b = down; break;
    }
    p[232 + k] = {static_cast<int>(std::lround(r)), static_cast<int>(std::lround(g)),
                  static_cast<int>(std::lround(b))};
  }
  p[255] = {0, 0, 0};
  return p;
}

// The logo file: "origin X Y" gives the top-left pixel of the art; art rows are
// written between bars, |...|, one character per pixel:
//   '#' letter   '+' edge, mostly covered   '.' edge, barely covered   ' ' black
// Anything else on a line outside the bars is commentary.
void DrawName(Screen& s, const std::string& logoPath) {
  std::ifstream in(logoPath);
  if (!in) Fail("cannot read " + logoPath);
  int ox = -1, oy = -1;
  std::vector<std::string> art;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("origin", 0) == 0) {
      std::istringstream(line.substr(6)) >> ox >> oy;
    } else if (line.size() >= 2 && line.front() == '|' && line.back() == '|') {
      art.push_back(line.substr(1, line.size() - 2));
    }
  }
  if (ox < 0 || oy < 0) Fail(logoPath + ": no origin line");
  if (art.empty()) Fail(logoPath + ": no art rows");
  const int height = static_cast<int>(art.size());
  const int width = static_cast<int>(art[0].size());
  for (const auto& row : art)
    if (static_cast<int>(row.size()) != width) Fail(logoPath + ": art rows differ in width");
  if (ox + width > ScreenWidth || oy + height > BarTop) Fail(logoPath + ": art does not fit");

  for (int y = 0; y < height; ++y) {
    // Solid strokes shade down the height of the letters, edges a little darker.
    const int solid = NameFirst + (y * 4) / height;
    for (int x = 0; x < width; ++x) {
      int v = 0;
      switch (art[y][x]) {
        case '#': v = solid; break;
        case '+': v = std::min(solid + 2, NameLast); break;
        case '.': v = NameLast; break;
        case ' ': continue;
        default: Fail(logoPath + ": unknown art character '" + std::string(1, art[y][x]) + "'");
      }
      s[(oy + y) * ScreenWidth + ox + x] = static_cast<std::uint8_t>(v);
    }
  }
}

// The glow: distance from the core, measured on each side against the room to
// that side's edge, so every edge of the bar is equally far from the core. With
// only sixteen shades a plain gradient shows bands several pixels wide; an
// ordered dither between neighbouring shades makes the glow even.
void DrawBar(Screen& s) {
  static constexpr int Bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  for (int y = BarTop; y <= BarBottom; ++y) {
    const double dy = y < CoreRow ? double(CoreRow - y) / (CoreRow - BarTop)
                                  : double(y - CoreRow) / (BarBottom - CoreRow);
    for (int x = BarLeft; x <= BarRight; ++x) {
      double dx = 0;
      if (x < CoreLeft) dx = double(CoreLeft - x) / (CoreLeft - BarLeft);
      if (x > CoreRight) dx = double(x - CoreRight) / (BarRight - CoreRight);
      // A rounded rectangle: contours follow the bar's shape without creases.
      constexpr double p = 3.0;
      const double d = std::pow(std::pow(dx, p) + std::pow(dy, p), 1.0 / p);
      int v = BarCore;
      if (d > 0) {
        // Outside the core the shades start one darker, so the core alone is brightest.
        const double shade = d * (BarRim - BarCore - 1) + (Bayer[y & 3][x & 3] + 0.5) / 16.0;
        v = BarCore + 1 + static_cast<int>(std::floor(shade));
      }
      if (y == BarTop || y == BarBottom || x == BarLeft || x == BarRight) v = BarRim;
      s[y * ScreenWidth + x] = static_cast<std::uint8_t>(std::min(v, BarRim));
    }
  }
}

// Runs are laid from the last pixel backwards, at most 65535 pixels each.
std::vector<std::uint8_t> Encode(const Palette& pal, const Screen& s) {
  std::vector<std::uint8_t> out = {'Y', 'E', 'S'};
  for (const Rgb& c : pal)
    for (int v : c) {
      if (v < 0 || v > 63) Fail("palette component out of range");
      out.push_back(static_cast<std::uint8_t>(v));
    }
  int end = ScreenSize;
  while (end > 0) {
    const std::uint8_t value = s[end - 1];
    int begin = end - 1;
    while (begin > 0 && s[begin - 1] == value && end - begin < 65535) --begin;
    const int count = end - begin;
    out.push_back(value);
    out.push_back(static_cast<std::uint8_t>(count & 0xFF));
    out.push_back(static_cast<std::uint8_t>(count >> 8));
    end = begin;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const Generator picture{"make_picture", "sequence/assets/logo.txt", "EmbeddedPicture", "--pic", "picture"};
  return RunGenerator(picture, argc, argv, [](const std::string& logo) {
    Screen screen(ScreenSize, 0);
    DrawName(screen, logo);
    DrawBar(screen);
    return Encode(MakePalette(), screen);
  });
}
