// Costs of the show's own work: one band redraw of the wave scroller (its
// per-frame cost) and one load of the compiled-in picture.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "host/disk/host_disk.h"
#include "platform/machine.h"
#include "runtime/runtime.h"
#include "screen/screen.h"
#include "sequence/assets/embedded_assets.h"
#include "sequence/sequence.h"
#include "tests/temp_dir.h"

namespace {

// A host that ends the scroller after a fixed number of retraces.
class CountingHost : public pc::Host {
 public:
  CountingHost(pc::Machine& m, std::uint64_t frames) : m_(m), frames_(frames) { m.SetHost(this); }
  void OnRetrace(std::uint64_t frame) override {
    // The match is exact, so the key goes down at one retrace only, and the machine's frame count
    // must pass through that number for the scroller to end.
    if (frame == frames_) m_.keyboard.Press(pc::Key::Space);
  }

 private:
  pc::Machine& m_;
  std::uint64_t frames_;
};

void BM_WaveScrollerFrame(benchmark::State& state) {
  // 1600 retraces a turn. Building the machine, the sine table and the mode set all fall inside
  // the timed loop, so their cost is spread over that many frames.
  constexpr std::uint64_t Frames = 8 * 200;
  std::uint64_t frames = 0;
  for (auto _ : state) {
    pc::Machine m({.FmDriverResident = false});
    CountingHost host(m, Frames);
    m.Run([&] {
      ZeroScreenState();
      ZeroSequenceState();
      BuildSineTable();
      FetchFontPointer();
      SetVideoMode(0x13);
      const std::uint64_t start = m.FramesShown();
      RunWaveScroller();
      // Counted as a difference, so retraces before the scroller starts are left out.
      frames += m.FramesShown() - start;
    });
  }
  state.counters["frames"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  // Inverting the rate gives CPU seconds divided by frames: 1600 frames in 0.008 s come out as
  // 0.000005, or 5000 ns each.
  state.counters["ns_per_frame"] = benchmark::Counter(
      static_cast<double>(frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_WaveScrollerFrame)->Unit(benchmark::kMillisecond);

void BM_LoadPicture(benchmark::State& state) {
  const testing_support::TempDir dir("bench");
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  host::HostDisk disk;
  pc::Machine m({.FmDriverResident = false});
  m.dos.UseDisk(&disk);
  m.Run([&] {
    rt::StartUp();
    LoadEmbeddedAssets();
    WriteScratchFile(PictureScratchName, EmbeddedPictureAt, EmbeddedPictureLength);
    SetVideoMode(0x13);
    // Only the loads are timed: start-up, writing the scratch file and deleting it happen once,
    // outside the loop.
    for (auto _ : state) LoadPicture(std::string(PictureScratchName));
    DeleteScratchFile(PictureScratchName);
  });
  // Must come before dir's destructor removes the directory the process is still in.
  std::filesystem::current_path(previous);
}
BENCHMARK(BM_LoadPicture)->Unit(benchmark::kMicrosecond);

}  // namespace


