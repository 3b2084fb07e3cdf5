#pragma once
// How a stand-in PC is built: whether the FM driver is resident, where, in
// which version, and who is told of the chip's writes.
#include <cstdint>

#include "platform/fm_driver.h"
#include "platform/opl2.h"

namespace pc {

struct MachineConfig {
  bool FmDriverResident = true;
  std::uint8_t FmDriverVector = 0x80;
  FmDriverVersion FmDriver = FmDriverVersion::V1_22;
  // Told of every write to the FM chip from the driver's installation on.
  Opl2WriteObserver FmChipWrites{};
};

}  // namespace pc
