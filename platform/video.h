#pragma once
// The VGA of the stand-in PC: modes 3 and 13h, the DAC with its index
// counters, the input status register and the video BIOS functions.
#include <array>
#include <cstdint>

#include "platform/registers.h"
#include "platform/scan_out.h"

namespace pc {

class Machine;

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
  // What is scanned out now: the one view of the screen a host takes.
  pc::ScanOut ScanOut() const;

  // The BIOS teletype into the current mode's screen, with colour or
  // attribute; the host sees each character as console output.
  void Teletype(char ch, std::uint8_t colour);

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
