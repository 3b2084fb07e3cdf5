#pragma once
// The FM chip's core: Nuked OPL3 as Debian's adplug ships it (its reset,
// register writes and full generator, unchanged), and the share of its work
// an OPL2 has: the chip written only at 00h..FFh of its first bank.
#ifdef __cplusplus
extern "C" {
#endif

#include <adplug/nukedopl.h>

// The next output sample at the rate given to OPL3_Reset, exactly the left
// (first) sample OPL3_GenerateResampled would give, for a chip that has been
// written only through OPL3_WriteReg at registers 000h..0FFh. The right
// sample is not made.
void OPL2_GenerateResampled(opl3_chip* chip, Bit16s* sample);

// How many operator slots and channels such a chip can sound: the rest stay
// as OPL3_Reset left them, silent.
enum { OPL2_SLOTS = 18, OPL2_CHANNELS = 9 };

#ifdef __cplusplus
}
#endif
