// The window's per-frame scaling cost: the scroller's band of a 320x200
// picture drawn again at the window's size, as each frame of the show does.
#include <benchmark/benchmark.h>

#include <vector>

#include "host/display/scaler.h"

namespace {

void BM_ScaleScrollerBand(benchmark::State& state) {
  const auto mode = static_cast<host::ScaleMode>(state.range(0));
  const int width = static_cast<int>(state.range(1)), height = static_cast<int>(state.range(2));
  host::Frame frame;
  frame.Mode = 0x13;
  frame.Format = host::Frame::Kind::Indexed;
  frame.Width = 320;
  frame.Height = 200;
  frame.Pixels.assign(320 * 200, 0);
  for (std::size_t i = 0; i < 256; ++i)
    frame.Palette[i] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i * 3), static_cast<std::uint8_t>(i * 7)};
  // The scroller's dots, every other pixel of rows 130..165.
  for (std::size_t y = 130; y <= 165; ++y)
    for (std::size_t x = (y % 2); x < 320; x += 2) frame.Pixels[y * 320 + x] = 255;
  host::Scaler scaler;
  scaler.Configure(mode, 320, 200, width, height);
  const auto [first, end] = scaler.TargetRows(130, 165);
  std::vector<std::uint32_t> out(std::size_t(width) * std::size_t(end - first));
  for (auto _ : state) {
    scaler.Render(frame, first, end, out.data(), width);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["rows"] = end - first;
}
BENCHMARK(BM_ScaleScrollerBand)
    ->ArgNames({"mode", "w", "h"})
    ->Args({int(host::ScaleMode::Sharp), 640, 480})
    ->Args({int(host::ScaleMode::Sharp), 976, 732})
    ->Args({int(host::ScaleMode::Pixel), 976, 732})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
