#pragma once
// The stand-in PC's FM chip: an OPL2 (an OPL3 kept in its OPL2 mode) that
// turns register writes into 44100 Hz mono samples.
#include <array>
#include <cstdint>
#include <memory>

namespace pc {

class Opl2 {
 public:
  static constexpr std::uint32_t SampleRate = 44100;
  static constexpr std::uint32_t ChipClockHz = 49716;  // the chip's own sample rate

  Opl2();
  ~Opl2();
  Opl2(const Opl2&) = delete;
  Opl2& operator=(const Opl2&) = delete;

  // Power-on state: every voice silent at once, waveform select enabled.
  void Reset();
  // One register write (address 00h..FFh of the OPL2 bank). Writes that
  // would not change the register are skipped; the chip can't tell.
  void Write(std::uint8_t reg, std::uint8_t value);
  std::uint8_t Register(std::uint8_t reg) const { return shadow_[reg]; }

  // The next output sample, DC removed.
  std::int16_t NextSample();

 private:
  struct Chip;
  std::unique_ptr<Chip> chip_;
  std::array<std::uint8_t, 256> shadow_{};
  bool Silent() const;

  bool quiet_ = false;         // every envelope at rest: the chip's output is 0
  std::uint32_t untilCheck_ = 0;
  float dcIn_ = 0.0f;
  float dcOut_ = 0.0f;
};

}  // namespace pc
