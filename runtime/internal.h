#pragma once
// What the run-time's own files share.
#include <cstdint>

#include "platform/memory.h"
#include "platform/registers.h"

namespace rt {

// Back to how a program starts.
void ResetFiles();
void ResetConsole();

// Points vector n at the run-time's routine at `entry`; Halt puts the
// vector back as it was found.
void TakeVector(std::uint8_t n, pc::FarPtr entry, pc::InterruptHandler handler);

}  // namespace rt
