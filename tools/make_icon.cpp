// make_icon: the desktop's icon, cut from the advert's own picture as the
// program has it compiled in: the name's first letter above the bar's
// glowing core, 32 pixels square, written as a PNG file for each size the
// hicolor icon theme takes.
//
//   make_icon DIR   writes DIR/NxN/apps/vorlax.png, N from 16 to 256
//
// Each size is the square averaged over the picture's pixels it covers, so
// the whole multiples (16, 32, 64, 128, 256) keep every pixel square and
// sharp, and the others blend only at the edges between pixels.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "host/display/frame.h"
#include "host/files/png_io.h"
#include "sequence/assets/embedded_assets.h"

namespace {

constexpr int Width = 320, Height = 200;
constexpr int Side = 32;  // the icon's square in the picture's pixels

// The picture file: "YES", 256 DAC entries of three 6-bit levels, then runs
// (colour, 16-bit count) that fill the screen from its end backwards.
host::Frame DecodePicture() {
  host::Frame f;
  f.Mode = 0x13;
  f.Format = host::Frame::Kind::Indexed;
  f.Width = Width;
  f.Height = Height;
  f.Pixels.assign(std::size_t{Width} * Height, 0);
  for (std::size_t i = 0; i < 256; ++i)
    f.Palette[i] = {host::WidenDac(EmbeddedPicture[3 + 3 * i]), host::WidenDac(EmbeddedPicture[4 + 3 * i]),
                    host::WidenDac(EmbeddedPicture[5 + 3 * i])};
  std::size_t remaining = f.Pixels.size();
  for (std::size_t at = 771; at + 3 <= EmbeddedPictureLength && remaining > 0; at += 3) {
    std::size_t count = std::size_t{EmbeddedPicture[at + 1]} | std::size_t{EmbeddedPicture[at + 2]} << 8;
    for (count = std::min(count, remaining); count > 0; --count) f.Pixels[--remaining] = EmbeddedPicture[at];
  }
  return f;
}

// The square: the V of the name (columns 86..117, rows 1..16, a black row
// above it and below) over the bar's core and lower half (columns
// 152..183, rows 20..35, its bottom edge last), as red-green-blue.
std::vector<double> CutSquare(const host::Frame& picture) {
  std::vector<double> rgb;
  auto take = [&](int left, int top, int rows) {
    for (int y = top; y < top + rows; ++y)
      for (int x = left; x < left + Side; ++x) {
        const host::Rgb c = picture.Palette[picture.Pixels[std::size_t(y) * Width + std::size_t(x)]];
        rgb.insert(rgb.end(), {double(c.Red), double(c.Green), double(c.Blue)});
      }
  };
  take(86, 1, Side / 2);
  take(152, 20, Side / 2);
  return rgb;
}

// The square at `size` pixels, each the average of the part of the square it covers.
host::Frame Resize(const std::vector<double>& square, int size) {
  host::Frame f;
  f.Format = host::Frame::Kind::Rgb;
  f.Width = f.Height = size;
  f.Pixels.reserve(std::size_t(size) * std::size_t(size) * 3);
  const double step = double(Side) / size;
  // How much of source pixel s target pixel t covers, along one axis.
  auto cover = [&](int t, int s) {
    const double begin = std::max(t * step, double(s)), end = std::min((t + 1) * step, double(s + 1));
    return std::max(0.0, end - begin) / step;
  };
  for (int ty = 0; ty < size; ++ty)
    for (int tx = 0; tx < size; ++tx) {
      double sum[3] = {0, 0, 0};
      for (int sy = int(ty * step); sy < Side && sy < (ty + 1) * step; ++sy)
        for (int sx = int(tx * step); sx < Side && sx < (tx + 1) * step; ++sx) {
          const double w = cover(ty, sy) * cover(tx, sx);
          for (int c = 0; c < 3; ++c) sum[c] += w * square[(std::size_t(sy) * Side + std::size_t(sx)) * 3 + std::size_t(c)];
        }
      for (double v : sum) f.Pixels.push_back(static_cast<std::uint8_t>(std::min(255.0, v + 0.5)));
    }
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: make_icon DIR\n", stderr);
    return 64;
  }
  const std::vector<double> square = CutSquare(DecodePicture());
  for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
    const std::string name = std::to_string(size) + "x" + std::to_string(size);
    const std::filesystem::path dir = std::filesystem::path(argv[1]) / name / "apps";
    std::error_code failed;
    std::filesystem::create_directories(dir, failed);
    std::string error;
    if (failed || !host::WritePng((dir / "vorlax.png").string(), Resize(square, size), error)) {
      std::fprintf(stderr, "make_icon: %s\n", failed ? (dir.string() + ": " + failed.message()).c_str() : error.c_str());
      return 1;
    }
  }
  return 0;
}
