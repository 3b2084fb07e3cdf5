#pragma once
// The stand-in PC's FM chip: an OPL2 (an OPL3 kept in its OPL2 mode) that
// turns register writes into mono samples at pc::SampleRate.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/sound.h"

namespace pc {

// Told of every register write: how many samples the chip had made before
// it (the write shapes the next one), the register and the value.
using Opl2WriteObserver = std::function<void(std::uint64_t sample, std::uint8_t reg, std::uint8_t value)>;

class Opl2 {
 public:
  static constexpr std::uint32_t ChipClockHz = 49716;  // the chip's own sample rate

  Opl2();
  ~Opl2();
  Opl2(const Opl2&) = delete;
  Opl2& operator=(const Opl2&) = delete;

  // One register write (address 00h..FFh of the OPL2 bank), told to the
  // observer even when it changes nothing.
  void Write(std::uint8_t reg, std::uint8_t value);

  // Every envelope at rest at once, as after a power cycle, but every
  // register as written except the keys. No write is told of it.
  void Silence();

  void SetWriteObserver(Opl2WriteObserver observer) { observer_ = std::move(observer); }

  // The next `count` output samples, DC removed, appended to `sink`.
  void Render(std::size_t count, std::vector<std::int16_t>& sink);
  // The time of a sample passes unheard: nothing is rendered, and what the
  // chip sounds like afterwards is left behind.
  void SkipSamples(std::uint64_t n) { samples_ += n; }
  std::uint64_t SamplesMade() const { return samples_; }

 private:
  struct Chip;
  std::unique_ptr<Chip> chip_;
  std::array<std::uint8_t, 256> shadow_{};  // every register as last written
  Opl2WriteObserver observer_;
  std::uint64_t samples_ = 0;
  bool Silent() const;

  bool quiet_ = false;         // every envelope at rest: the chip's output is 0
  std::uint32_t untilCheck_ = 0;
  float dcIn_ = 0.0f;
  float dcOut_ = 0.0f;
};

}  // namespace pc
