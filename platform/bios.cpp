/*
 * Writes the machine's start-up state and its running tick count straight into emulated memory,
 * where programs look for vectors, fonts and keyboard pointers.
 */
#include "platform/bios.h"

#include <cstring>

#include "platform/fonts.h"
#include "platform/machine.h"

namespace pc {

void Bios::PowerOn() {
  Memory& memory = machine_.memory;
  // This must come before vector 43h is set below: that one holds a pointer to font data, and the
  // loop would overwrite it.
  for (int n = 0; n < 256; ++n) machine_.SetVector(static_cast<std::uint8_t>(n), {BiosRomSegment, RomIret});
  // The character ROM: the 8x8 set for graphics modes (INT 43h) and the text set.
  std::memcpy(memory.At(Linear({BiosRomSegment, Font8x8Offset})), Font8x8.data(), Font8x8.size());
  std::memcpy(memory.At(Linear({BiosRomSegment, Font8x16Offset})), Font8x16.data(), Font8x16.size());
  machine_.SetVector(0x43, {BiosRomSegment, Font8x8Offset});
  memory.Write16({BiosDataSegment, bda::KeyBufferHead}, bda::KeyBufferStart);
  memory.Write16({BiosDataSegment, bda::KeyBufferTail}, bda::KeyBufferStart);
  memory.Write8({BiosDataSegment, bda::KeyboardFlags}, kbflag::NumLock);
}

void Bios::TimerTick() {
  Memory& memory = machine_.memory;
  const FarPtr ticks{BiosDataSegment, bda::TimerTicks};
  // The count lies in two words, low one first, so a tick after 0000:FFFF must carry and store
  // 0001:0000.
  const std::uint32_t count = memory.Read16(ticks) | (std::uint32_t{memory.Read16(ticks + 2)} << 16);
  memory.Write16(ticks, static_cast<std::uint16_t>(count + 1));
  memory.Write16(ticks + 2, static_cast<std::uint16_t>((count + 1) >> 16));
}

}  // namespace pc
