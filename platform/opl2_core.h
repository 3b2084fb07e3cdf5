#pragma once
// The FM chip's core: Nuked OPL3 as Debian's adplug ships it (its reset,
// register writes and full generator, unchanged), and the share of its work
// an OPL2 has: the chip written only at 00h..FFh of its first bank.
#ifdef __cplusplus
extern "C" {
#endif

#include <adplug/nukedopl.h>

// The next `count` output samples at the rate given to OPL3_Reset (at least
// 100 Hz), exactly the left (first) samples OPL3_GenerateStream would give,
// for a chip that has been written only through OPL3_WriteReg at registers
// 000h..0FFh. The right samples are not made.
void OPL2_GenerateStream(opl3_chip* chip, Bit16s* samples, Bit32u count);

// How many operator slots and channels such a chip can sound: the rest stay
// as OPL3_Reset left them, silent.
enum { OPL2_SLOTS = 18, OPL2_CHANNELS = 9 };

#ifdef __cplusplus
}
#endif
