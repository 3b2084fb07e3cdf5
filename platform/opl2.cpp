#include "platform/opl2.h"

#include <algorithm>

#include "platform/opl2_core.h"

namespace pc {

struct Opl2::Chip {
  opl3_chip opl{};
};

namespace {
// The chip's half-sine and pulse waveforms carry a DC part that a real sound
// card's output capacitor removes; a one-pole high-pass at about 5 Hz does the same.
constexpr float DcPole = 0.9993f;
// Nuked's mix already saturates at 16 bits; a little headroom keeps a full
// chord of nine loud voices plus the filter's overshoot from clipping as often.
constexpr float OutputGain = 0.75f;
// How often a sounding chip is looked at to see whether it has fallen silent.
constexpr std::uint32_t QuietCheckSamples = 64;
constexpr Bit16s EnvelopeAtRest = 0x1FF;
}  // namespace

Opl2::Opl2() : chip_(std::make_unique<Chip>()) {
  OPL3_Reset(&chip_->opl, SampleRate);
  // The driver set the card up when it was loaded: waveform select enabled.
  shadow_[0x01] = 0x20;
  OPL3_WriteReg(&chip_->opl, 0x01, 0x20);
}
Opl2::~Opl2() = default;

void Opl2::Write(std::uint8_t reg, std::uint8_t value) {
  if (observer_) observer_(samples_, reg, value);
  shadow_[reg] = value;
  OPL3_WriteReg(&chip_->opl, reg, value);
  quiet_ = false;
}

void Opl2::Silence() {
  OPL3_Reset(&chip_->opl, SampleRate);
  for (int r = 0; r < 256; ++r) {
    auto value = shadow_[static_cast<std::size_t>(r)];
    if (r >= 0xB0 && r <= 0xB8) value &= 0xDF;  // key-on
    if (r == 0xBD) value &= 0xE0;               // the drums' keys
    shadow_[static_cast<std::size_t>(r)] = value;
    OPL3_WriteReg(&chip_->opl, static_cast<std::uint16_t>(r), value);
  }
}

bool Opl2::Silent() const {
  // The other slots are the second bank's, which no write reaches: always at rest.
  for (int i = 0; i < OPL2_SLOTS; ++i) {
    const opl3_slot& slot = chip_->opl.slot[i];
    if (slot.key != 0 || slot.eg_rout != EnvelopeAtRest) return false;
  }
  return true;
}

void Opl2::Render(std::size_t count, std::vector<std::int16_t>& sink) {
  const std::size_t start = sink.size();
  sink.resize(start + count);
  std::int16_t* out = sink.data() + start;
  samples_ += count;
  while (count > 0) {
    // A silent chip is most of an idle machine's time; skip the emulation then
    // (its free-running noise and vibrato counters pause, which nothing hears).
    std::size_t run = count;
    if (quiet_) {
      std::fill(out, out + run, 0);
    } else {
      run = std::min<std::size_t>(count, QuietCheckSamples - untilCheck_);
      OPL2_GenerateStream(&chip_->opl, out, static_cast<Bit32u>(run));
      untilCheck_ += static_cast<std::uint32_t>(run);
      if (untilCheck_ >= QuietCheckSamples) {
        untilCheck_ = 0;
        quiet_ = Silent() && out[run - 1] == 0;
      }
    }
    for (std::size_t i = 0; i < run; ++i) {
      const float in = static_cast<float>(out[i]);
      dcOut_ = in - dcIn_ + DcPole * dcOut_;
      dcIn_ = in;
      out[i] = static_cast<std::int16_t>(std::clamp(dcOut_ * OutputGain, -32768.0f, 32767.0f));
    }
    out += run;
    count -= run;
  }
}

}  // namespace pc
