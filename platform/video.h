#pragma once
// The VGA of the stand-in PC: modes 3 and 13h, the DAC with its index
// counters, the input status register and the video BIOS functions.
#include <array>
#include <cstdint>

#include "platform/registers.h"

namespace pc {

class Machine;

struct DacEntry {
  std::uint8_t Red = 0, Green = 0, Blue = 0;  // 6-bit levels
  friend bool operator==(const DacEntry&, const DacEntry&) = default;
};
using Palette = std::array<DacEntry, 256>;

class Video {
 public:
  explicit Video(Machine& machine) : machine_(machine) {}

  void Reset();  // power-on: text mode 3, default colours

  // INT 10h.
  void Int10h(RegisterBlock& regs);
  void SetMode(std::uint8_t mode);  // AH=00h
  std::uint8_t Mode() const { return mode_; }

  // Ports 3C7h, 3C8h, 3C9h, 3DAh. `again`: the machine's last port access
  // was a read of this same port.
  std::uint8_t In(std::uint16_t port, bool again = false);
  void Out(std::uint16_t port, std::uint8_t value);

  const Palette& Dac() const { return dac_; }
  // How often each entry has been written through port 3C9h since the last mode set.
  std::array<std::uint32_t, 256> DacPortWrites{};
  Palette& Dac() { return dac_; }

  // The BIOS teletype into the current mode's screen, with colour or
  // attribute; the host sees each character as console output.
  void Teletype(char ch, std::uint8_t colour);

  // Mode 3: the 16 attribute colours are DAC entries 0..5, 14h, 7, 38h..3Fh.
  static constexpr std::array<std::uint8_t, 16> TextColourDacIndex = {
      0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F};

 private:
  void LoadDefaultDac(std::uint8_t mode);
  void ScrollTextUp(std::uint8_t attribute);

  Machine& machine_;
  std::uint8_t mode_ = 3;
  Palette dac_{};
  std::uint8_t writeIndex_ = 0, writeComponent_ = 0;
  std::uint8_t readIndex_ = 0, readComponent_ = 0;
  DacEntry pending_{};
  std::uint8_t lastStatus_ = 0;  // port 3DAh as last read
};

}  // namespace pc
