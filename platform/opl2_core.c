// Nuked OPL3, compiled here as Debian ships it, and an OPL2's sample made
// from its own internals: the same steps in the same order as
// OPL3_Generate, less what a chip written only at 000h..0FFh cannot reach.
//
// What such a chip never changes, and so what is skipped:
// - Slots 18..35 and channels 9..17 are addressed only through the second
//   bank (100h..1FFh). OPL3_Reset leaves each such slot with no frequency, no
//   feedback, rate 0, the attack/off envelope at 1FFh and both its modulation
//   and tremolo pointing at zeromod, and each such channel's four outputs at
//   zeromod. Stepped, a slot then stays exactly so: phase += 0, envelope
//   increment 0, eg_rout held at 1FFh, eg_out 1FFh, output 0. Their channels
//   add 0 to the mix. Nothing of them is read by slots 0..17.
// - The right output (mixbuff[1], samples[1], oldsamples[1]) is only ever
//   read to make the right sample, which an OPL2 does not have.
// - The 4-op pairs, the stereo bits and the OPL3 waveforms need NEW (105h)
//   or 104h, both in the second bank: newm stays 0, every channel is 2-op or
//   drum, cha and chb stay FFFFh, reg_wf stays 0..3.
// - The write buffer is filled only by OPL3_WriteRegBuffered, never used on
//   this chip: its loop in OPL3_Generate ends at once on an empty entry.
//
// Go further, still exact: work whose result nothing reads.
// - The envelope increment. OPL3_EnvelopeCalc makes eg_inc for every slot
//   every sample, but only the attack, decay and release steps read it (a
//   sustain that is not held, EG-TYP 0, steps as release), each right after
//   it is made. Here it is made only before those steps: an off envelope
//   (which only holds eg_rout at 1FFh) and a held sustain (which does
//   nothing) skip it. eg_out is still made for every slot.
// - A channel's second slot's feedback. Only a 2-op or drum channel's first
//   slot modulates itself (its mod is its own fbmod); the second's mod is
//   the first's output or zeromod, and the 4-op pairings that would point
//   elsewhere need NEW. So the second slot's fbmod is read by nothing, nor
//   its prout, which only its own feedback step reads.
// - The waveform tables of a slot attenuated past hearing. With
//   eg_out >= 180h the level given to the exponent table is at least C00h,
//   so its result, at most FF4h before the shift, is shifted right by 12 or
//   more: 0. Every OPL2 waveform then gives 0, but for the sine's negative
//   half (phase bit 9), whose sign flip makes 0 into -1. That value is given
//   without the two table look-ups. An off envelope is always so (eg_rout
//   1FFh).
// What is still made for every slot, silent or not: its phase (it steps on
//   regardless: the drums read slots 13 and 17's, and a sine at rest is -1
//   on its negative half), its feedback and its output (they feed the mix,
//   the next slot's modulation and its own feedback). The noise, tremolo,
//   vibrato and envelope timer advance every sample: the drums, the LFOs
//   and every envelope's timing read them.
// The waveform, envelope-step and drum functions are called directly, as
// Nuked's own tables of them (envelope_sin, envelope_gen) would pick them,
// so that the compiler can inline them into one loop.
#include <adplug/nukedopl.c>

#include "platform/opl2_core.h"

enum { OPL2_SILENT_EG_OUT = 0x180 };

// OPL3_EnvelopeCalc, its state's step called directly rather than through
// envelope_gen, and the increment made only for the steps that read it.
static void OPL2_EnvelopeCalc(opl3_slot* slot) {
  const Bit8u gen = slot->eg_gen;
  const Bit16u timer = slot->chip->timer;
  Bit8u rate_h, rate_l;
  Bit8s shift;
  Bit8u inc = 0;
  slot->eg_out = (Bit16s)(slot->eg_rout + (slot->reg_tl << 2) + (slot->eg_ksl >> kslshift[slot->reg_ksl]) + *slot->trem);
  if (gen == envelope_gen_num_off) {
    OPL3_EnvelopeGenOff(slot);
    return;
  }
  if (gen == envelope_gen_num_sustain && slot->reg_type) {
    return;  // OPL3_EnvelopeGenSustain holds the level
  }
  rate_h = slot->eg_rate >> 2;
  rate_l = slot->eg_rate & 3;
  shift = eg_incsh[rate_h];
  if (shift > 0) {
    if ((timer & ((1 << shift) - 1)) == 0) {
      inc = eg_incstep[eg_incdesc[rate_h]][rate_l][(timer >> shift) & 0x07];
    }
  } else {
    inc = (Bit8u)(eg_incstep[eg_incdesc[rate_h]][rate_l][timer & 0x07] << (-shift));
  }
  slot->eg_inc = inc;
  if (gen == envelope_gen_num_decay) {
    OPL3_EnvelopeGenDecay(slot);
  } else if (gen == envelope_gen_num_release) {
    OPL3_EnvelopeGenRelease(slot);
  } else if (gen == envelope_gen_num_sustain) {
    OPL3_EnvelopeGenSustain(slot);
  } else {  // attack, the one state left
    OPL3_EnvelopeGenAttack(slot);
  }
}

// OPL3_SlotGeneratePhase, with an attenuation past hearing taken first.
static void OPL2_SlotGeneratePhase(opl3_slot* slot, Bit16u phase) {
  if (slot->eg_out >= OPL2_SILENT_EG_OUT && slot->reg_wf <= 3) {
    slot->out = (Bit16s)((slot->reg_wf == 0 && (phase & 0x200)) ? -1 : 0);
    return;
  }
  // OPL3_SlotGeneratePhase's table of waveforms, called directly, the sine
  // most often.
  if (slot->reg_wf == 0) {
    slot->out = OPL3_EnvelopeCalcSin0(phase, (Bit16u)slot->eg_out);
  } else if (slot->reg_wf == 1) {
    slot->out = OPL3_EnvelopeCalcSin1(phase, (Bit16u)slot->eg_out);
  } else if (slot->reg_wf == 2) {
    slot->out = OPL3_EnvelopeCalcSin2(phase, (Bit16u)slot->eg_out);
  } else if (slot->reg_wf == 3) {
    slot->out = OPL3_EnvelopeCalcSin3(phase, (Bit16u)slot->eg_out);
  } else {
    OPL3_SlotGeneratePhase(slot, phase);
  }
}

static void OPL2_SlotGenerate(opl3_slot* slot) {
  OPL2_SlotGeneratePhase(slot, (Bit16u)((Bit16u)(slot->pg_phase >> 9) + *slot->mod));
}

// The phase bit the hi-hat and the top cymbal share, from slots 13 and 17,
// as OPL3_GenerateRhythm1 and 2 make it.
static Bit16u OPL2_RhythmPhaseBit(const opl3_chip* chip, Bit16u* phase14) {
  Bit16u phase17;
  *phase14 = (chip->slot[13].pg_phase >> 9) & 0x3ff;
  phase17 = (chip->slot[17].pg_phase >> 9) & 0x3ff;
  return ((*phase14 & 0x08) | (((*phase14 >> 5) ^ *phase14) & 0x04) | (((phase17 >> 2) ^ phase17) & 0x08)) ? 0x01 : 0x00;
}

// OPL3_GenerateRhythm1: bass drum modulator, hi-hat, tom-tom.
static void OPL2_GenerateRhythm1(opl3_chip* chip) {
  Bit16u phase14;
  Bit16u phasebit;
  OPL2_SlotGenerate(&chip->slot[12]);
  phasebit = OPL2_RhythmPhaseBit(chip, &phase14);
  OPL2_SlotGeneratePhase(&chip->slot[13], (Bit16u)((phasebit << 9) | (0x34 << ((phasebit ^ (chip->noise & 0x01)) << 1))));
  OPL2_SlotGeneratePhase(&chip->slot[14], (Bit16u)(chip->slot[14].pg_phase >> 9));
}

// OPL3_GenerateRhythm2: bass drum carrier, snare drum, top cymbal.
static void OPL2_GenerateRhythm2(opl3_chip* chip) {
  Bit16u phase14;
  Bit16u phasebit;
  OPL2_SlotGenerate(&chip->slot[15]);
  phasebit = OPL2_RhythmPhaseBit(chip, &phase14);
  OPL2_SlotGeneratePhase(&chip->slot[16], (Bit16u)((0x100 << ((phase14 >> 8) & 0x01)) ^ ((chip->noise & 0x01) << 8)));
  OPL2_SlotGeneratePhase(&chip->slot[17], (Bit16u)(0x100 | (phasebit << 9)));
}

// A slot's feedback, phase and envelope for the sample. A channel's second
// slot (3..5, 9..11, 15..17 of each group of six) keeps no feedback: its
// fbmod and prout are read by nothing (see above).
enum { OPL2_SECOND_SLOTS = 0x38E38 };  // bits 3..5, 9..11, 15..17

static void OPL2_SlotStep(opl3_slot* slot, Bit8u index) {
  if (!((OPL2_SECOND_SLOTS >> index) & 1)) {
    OPL3_SlotCalcFB(slot);
  }
  OPL3_PhaseGenerate(slot);
  OPL2_EnvelopeCalc(slot);
}

// Slots 12..14 or 15..17: stepped, then made as the drums in rhythm mode or
// as channels 6..8's operators.
static void OPL2_GenerateDrumSlots(opl3_chip* chip, Bit8u first) {
  Bit8u ii;
  for (ii = first; ii < first + 3; ii++) {
    OPL2_SlotStep(&chip->slot[ii], ii);
  }
  if (!(chip->rhy & 0x20)) {
    for (ii = first; ii < first + 3; ii++) {
      OPL2_SlotGenerate(&chip->slot[ii]);
    }
  } else if (first == 12) {
    OPL2_GenerateRhythm1(chip);
  } else {
    OPL2_GenerateRhythm2(chip);
  }
}

// One sample at the chip's own rate, as OPL3_Generate makes buf[0].
__attribute__((flatten)) static void OPL2_Generate(opl3_chip* chip, Bit16s* sample) {
  Bit8u ii;
  Bit16s accm;

  for (ii = 0; ii < 12; ii++) {
    OPL2_SlotStep(&chip->slot[ii], ii);
    OPL2_SlotGenerate(&chip->slot[ii]);
  }
  OPL2_GenerateDrumSlots(chip, 12);

  // Slots 15..17 still hold the last sample's outputs here, as in the full
  // core's first mix. A channel's four outputs summed at once wrap to 16
  // bits as the full core's sum does at each step.
  chip->mixbuff[0] = 0;
  for (ii = 0; ii < OPL2_CHANNELS; ii++) {
    const opl3_channel* channel = &chip->channel[ii];
    accm = (Bit16s)(*channel->out[0] + *channel->out[1] + *channel->out[2] + *channel->out[3]);
    chip->mixbuff[0] += (Bit16s)(accm & channel->cha);
  }

  OPL2_GenerateDrumSlots(chip, 15);

  *sample = OPL3_ClipSample(chip->mixbuff[0]);

  OPL3_NoiseGenerate(chip);
  if ((chip->timer & 0x3f) == 0x3f) {
    chip->tremolopos = (Bit8u)((chip->tremolopos + 1) % 210);
  }
  if (chip->tremolopos < 105) {
    chip->tremolo = (Bit8u)(chip->tremolopos >> chip->tremoloshift);
  } else {
    chip->tremolo = (Bit8u)((210 - chip->tremolopos) >> chip->tremoloshift);
  }
  if ((chip->timer & 0x3ff) == 0x3ff) {
    chip->vibpos = (chip->vibpos + 1) & 7;
  }
  chip->timer++;
}

void OPL2_GenerateResampled(opl3_chip* chip, Bit16s* sample) {
  while (chip->samplecnt >= chip->rateratio) {
    chip->oldsamples[0] = chip->samples[0];
    OPL2_Generate(chip, &chip->samples[0]);
    chip->samplecnt -= chip->rateratio;
  }
  *sample = (Bit16s)((chip->oldsamples[0] * (chip->rateratio - chip->samplecnt) + chip->samples[0] * chip->samplecnt) /
                     chip->rateratio);
  chip->samplecnt += 1 << RSM_FRAC;
}
