// Nuked OPL3, compiled here as Debian ships it, and an OPL2's samples made
// from its own internals: the same steps as OPL3_Generate, less what a chip
// written only at 000h..0FFh cannot reach, in another order.
//
// What such a chip never changes, and so what is skipped:
// - Slots 18..35 and channels 9..17, reached only through the second bank
//   (100h..1FFh). OPL3_Reset leaves each such slot with no frequency, no
//   feedback, rate 0, the attack/off envelope at 1FFh and its modulation and
//   tremolo at zeromod, and each such channel's outputs at zeromod. Stepped,
//   a slot stays so (phase += 0, eg_rout 1FFh, output 0) and adds 0 to the
//   mix; slots 0..17 read nothing of them.
// - The right output (mixbuff[1], samples[1], oldsamples[1]), read only for
//   the right sample, which an OPL2 does not have.
// - The 4-op pairs, the stereo bits and the OPL3 waveforms need NEW (105h)
//   or 104h: newm stays 0, every channel is 2-op or drum, cha and chb stay
//   FFFFh, reg_wf 0..3. So a channel's first slot is modulated by its own
//   feedback, its second by the first's output or by nothing, and a channel
//   sounds only its own two slots.
// - The write buffer, filled only by OPL3_WriteRegBuffered, never used here.
//
// Further, still exact, work whose result nothing reads:
// - The envelope increment: only the attack, decay and release steps read
//   it (a sustain that is not held steps as release), so an off envelope
//   and a held sustain skip it.
// - The envelope step on a sample with no increment: at a rate below 48 the
//   timer gives one only every 2 .. 2048 samples, at rate 0 never, and then
//   a step moves nothing unless it ends its state (the attack at 0, the
//   decay at the sustain level, the release at 1FFh). So the step is taken
//   on the samples that can have an increment, and where a state ends.
// - A channel's second slot's feedback (fbmod, prout): nothing reads it.
// - The waveform tables of a slot attenuated past hearing: with eg_out >=
//   180h the exponent table's result, at most FF4h, is shifted right by 12
//   or more, so every waveform gives 0, the sine's negative half (phase bit
//   9) -1 by its sign flip. An off envelope (eg_rout 1FFh) is always so.
// Every slot's phase, feedback and output are still made, silent or not
// (the drums read slots 13 and 17's phases, a sine at rest is -1 on its
// negative half, outputs feed the mix and the modulation), and the noise,
// tremolo, vibrato and envelope timer advance every sample.
//
// And what does not change from one sample to the next is made once for a
// run of them: between two register writes only the envelopes' own steps
// change a slot, and the chip's timer, LFOs and noise run on their own. So
// a run's clocks are made first, as the end of OPL3_Generate makes them;
// then each channel through the whole run, its slots' phase step, level
// offset and envelope rate worked out before the loop; then the rhythm
// section's six slots together, as they read each other's phases. The
// core's order leaves one trace: channels 6..8's second slots (15..17) are
// made after the mix, which so hears their outputs of the sample before.
#include <adplug/nukedopl.c>

#include "platform/opl2_core.h"

enum {
  OPL2_SILENT_EG_OUT = 0x180,
  OPL2_RUN = 512,   // chip samples made in one pass: the vibrato moves at most once in it
  OPL2_LATE = 15,   // the first slot made after the mix
};

// The chip's own clocks through a run, as each sample reads them.
typedef struct {
  Bit16u timer[OPL2_RUN];
  Bit8u tremolo[OPL2_RUN];
  Bit8u noise[OPL2_RUN];  // its low bit
  Bit8u none[OPL2_RUN];   // a slot's tremolo when it has none: 0
  Bit8u vibpos[2];        // the vibrato's position before and from sample `turn` on
  int turn;
} opl2_clocks;

// The end of OPL3_Generate, n times, and what each sample saw before it.
static void OPL2_RunClocks(opl3_chip* chip, opl2_clocks* c, int n) {
  int k;
  memset(c->none, 0, (size_t)n);
  c->vibpos[0] = c->vibpos[1] = chip->vibpos;
  c->turn = n;
  for (k = 0; k < n; k++) {
    c->timer[k] = chip->timer;
    c->tremolo[k] = chip->tremolo;
    if (chip->vibpos != c->vibpos[0] && c->turn == n) {
      c->turn = k;
      c->vibpos[1] = chip->vibpos;
    }
    c->noise[k] = (Bit8u)(chip->noise & 0x01);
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
}

// A slot through a run: its state held here, what its registers make of it
// worked out once.
typedef struct {
  opl3_slot* slot;  // eg_rout, eg_gen and eg_rate stay there, for Nuked's envelope steps
  Bit32u phase;
  Bit32u step;  // the phase's step at the vibrato position of the moment
  Bit16s out, prout, fbmod, eg_out;
  Bit16s level;  // total level and key scaling, added to eg_rout
  Bit16s base;   // eg_rout + level, made again after each step
  const Bit8u* tremolo;  // the run's tremolo, or none
  Bit8u wf;
  Bit8u gen;  // the envelope state the rate below is for
  Bit8s shift;
  Bit16u every;  // the timer's bits that are 0 on a sample the envelope steps (shift > 0)
  const Bit8u* incs;
  Bit8u idle;     // no step of this state and rate moves the envelope: off, a held sustain, rate 0
  Bit8u settled;  // the envelope is not at the level where its state ends
} opl2_op;

// The phase steps of a slot at each vibrato position, kept apart from the
// rest so that the compiler can hold a slot's state in registers.
typedef struct {
  Bit32u at[8];
} opl2_steps;

// OPL3_PhaseGenerate's step, at a vibrato position.
static Bit32u OPL2_PhaseStep(const opl3_slot* slot, Bit8u vibpos) {
  Bit16u f_num = slot->channel->f_num;
  Bit32u basefreq;
  if (slot->reg_vib) {
    Bit8s range = (Bit8s)((f_num >> 7) & 7);
    if (!(vibpos & 3)) {
      range = 0;
    } else if (vibpos & 1) {
      range = (Bit8s)(range >> 1);
    }
    range = (Bit8s)(range >> slot->chip->vibshift);
    if (vibpos & 4) {
      range = (Bit8s)-range;
    }
    f_num = (Bit16u)(f_num + range);
  }
  basefreq = (f_num << slot->channel->block) >> 1;
  return (basefreq * mt[slot->reg_mult]) >> 1;
}

// OPL3_EnvelopeCalc's rate, for the slot's state.
static void OPL2_OpRate(opl2_op* op) {
  const opl3_slot* slot = op->slot;
  const Bit8u rate_h = slot->eg_rate >> 2;
  op->gen = slot->eg_gen;
  op->shift = eg_incsh[rate_h];
  op->every = (Bit16u)(op->shift > 0 ? (1 << op->shift) - 1 : 0);
  op->incs = eg_incstep[eg_incdesc[rate_h]][slot->eg_rate & 3];
  op->idle = op->gen == envelope_gen_num_off || (op->gen == envelope_gen_num_sustain && slot->reg_type) ||
             eg_incdesc[rate_h] == 0;
}

// Whether the envelope's next step, given no increment, leaves it as it is:
// the attack not at 0, the decay short of the sustain level, the release
// (and a sustain that is not held) short of 1FFh, the off state at 1FFh.
static int OPL2_OpSettled(const opl2_op* op) {
  const opl3_slot* slot = op->slot;
  switch (slot->eg_gen) {
    case envelope_gen_num_attack:
      return slot->eg_rout != 0x00;
    case envelope_gen_num_decay:
      return slot->eg_rout < slot->reg_sl << 4;
    case envelope_gen_num_sustain:  // held, it never ends
    case envelope_gen_num_release:
      return (slot->eg_gen == envelope_gen_num_sustain && slot->reg_type) || slot->eg_rout < 0x1ff;
    default:
      return slot->eg_rout == 0x1ff;
  }
}

static void OPL2_OpLoad(opl2_op* op, opl2_steps* steps, opl3_slot* slot, const opl2_clocks* c) {
  Bit8u v;
  op->slot = slot;
  op->phase = slot->pg_phase;
  steps->at[0] = OPL2_PhaseStep(slot, 0);
  for (v = 1; v < 8; v++) {
    steps->at[v] = slot->reg_vib ? OPL2_PhaseStep(slot, v) : steps->at[0];
  }
  op->out = slot->out;
  op->prout = slot->prout;
  op->fbmod = slot->fbmod;
  op->eg_out = slot->eg_out;
  op->level = (Bit16s)((slot->reg_tl << 2) + (slot->eg_ksl >> kslshift[slot->reg_ksl]));
  op->tremolo = slot->trem == &slot->chip->tremolo ? c->tremolo : c->none;
  op->base = (Bit16s)(slot->eg_rout + op->level);
  op->wf = slot->reg_wf;
  OPL2_OpRate(op);
  op->settled = (Bit8u)OPL2_OpSettled(op);
}

static void OPL2_OpStore(const opl2_op* op) {
  opl3_slot* slot = op->slot;
  slot->pg_phase = op->phase;
  slot->out = op->out;
  slot->prout = op->prout;
  slot->fbmod = op->fbmod;
  slot->eg_out = op->eg_out;
}

// OPL3_SlotCalcFB, for a channel's first slot.
static inline void OPL2_OpFeedback(opl2_op* op, Bit8u fb) {
  op->fbmod = (Bit16s)(fb ? (op->prout + op->out) >> (0x09 - fb) : 0);
  op->prout = op->out;
}

// OPL3_PhaseGenerate and OPL3_EnvelopeCalc for sample k of the run: the
// level is made from the envelope before its step, and the step is taken
// only where it can move the envelope: where it has an increment, or where
// the state ends.
static inline void OPL2_OpStep(opl2_op* op, const opl2_clocks* c, int k) {
  opl3_slot* slot = op->slot;
  const Bit16u timer = c->timer[k];
  Bit8u inc = 0;
  op->phase += op->step;
  op->eg_out = (Bit16s)(op->base + op->tremolo[k]);
  if (op->settled && (op->idle || (timer & op->every) != 0)) {
    return;
  }
  if (op->gen == envelope_gen_num_off) {  // a held sustain, idle and settled, never comes here
    OPL3_EnvelopeGenOff(slot);
    op->base = (Bit16s)(slot->eg_rout + op->level);
    op->settled = 1;
    return;
  }
  if (op->shift > 0) {
    if ((timer & op->every) == 0) {
      inc = op->incs[(timer >> op->shift) & 0x07];
    }
  } else {
    inc = (Bit8u)(op->incs[timer & 0x07] << (-op->shift));
  }
  slot->eg_inc = inc;
  if (op->gen == envelope_gen_num_decay) {
    OPL3_EnvelopeGenDecay(slot);
  } else if (op->gen == envelope_gen_num_attack) {
    OPL3_EnvelopeGenAttack(slot);
  } else {  // release, or a sustain that is not held
    OPL3_EnvelopeGenRelease(slot);
  }
  if (slot->eg_gen != op->gen) {
    OPL2_OpRate(op);
  }
  op->base = (Bit16s)(slot->eg_rout + op->level);
  op->settled = (Bit8u)OPL2_OpSettled(op);
}

// OPL3_SlotGeneratePhase, with an attenuation past hearing taken first and
// the waveform called directly.
static inline void OPL2_OpWave(opl2_op* op, Bit16u phase) {
  if (op->eg_out >= OPL2_SILENT_EG_OUT) {
    op->out = (Bit16s)((op->wf == 0 && (phase & 0x200)) ? -1 : 0);
  } else if (op->wf == 0) {
    op->out = OPL3_EnvelopeCalcSin0(phase, (Bit16u)op->eg_out);
  } else if (op->wf == 1) {
    op->out = OPL3_EnvelopeCalcSin1(phase, (Bit16u)op->eg_out);
  } else if (op->wf == 2) {
    op->out = OPL3_EnvelopeCalcSin2(phase, (Bit16u)op->eg_out);
  } else {
    op->out = OPL3_EnvelopeCalcSin3(phase, (Bit16u)op->eg_out);
  }
}

static inline Bit16u OPL2_OpPhase(const opl2_op* op) { return (Bit16u)(op->phase >> 9); }

// How many times a channel's four outputs hold each of its slots' (two in
// rhythm mode for the drums, which sound both ways).
static void OPL2_Taps(const opl3_channel* channel, int* first, int* second) {
  int j;
  *first = *second = 0;
  for (j = 0; j < 4; j++) {
    *first += channel->out[j] == &channel->slots[0]->out;
    *second += channel->out[j] == &channel->slots[1]->out;
  }
}

// The channel's part of the mix, as OPL3_Generate sums it.
static inline Bit16s OPL2_Mix(Bit16u cha, int first, Bit16s a, int second, Bit16s b) {
  return (Bit16s)((Bit16s)(first * a + second * b) & cha);
}

// A 2-op channel through samples from..to-1 of the run, its part added to
// the mix; `modulated` (its second slot by its first) and `late` (its
// second slot made after the mix) given as constants, one loop for each.
static inline void OPL2_ChannelLoop(opl2_op* a, opl2_op* b, const opl3_channel* channel, const opl2_clocks* c,
                                    Bit32s* mix, int from, int to, int first, int second, int modulated, int late) {
  const Bit8u fb = channel->fb;
  const Bit16u cha = channel->cha;
  int k;
  for (k = from; k < to; k++) {
    const Bit16s before = b->out;
    OPL2_OpFeedback(a, fb);
    OPL2_OpStep(a, c, k);
    OPL2_OpWave(a, (Bit16u)(OPL2_OpPhase(a) + a->fbmod));
    OPL2_OpStep(b, c, k);
    OPL2_OpWave(b, (Bit16u)(OPL2_OpPhase(b) + (modulated ? a->out : 0)));
    mix[k] += OPL2_Mix(cha, first, a->out, second, late ? before : b->out);
  }
}

__attribute__((flatten)) static void OPL2_RunChannel(opl3_chip* chip, opl3_channel* channel, const opl2_clocks* c,
                                                      Bit32s* mix, int n) {
  opl2_op a, b;
  opl2_steps as, bs;
  int first, second, part;
  const int modulated = channel->slots[1]->mod == &channel->slots[0]->out;
  const int late = channel->slots[1] - chip->slot >= OPL2_LATE;
  OPL2_OpLoad(&a, &as, channel->slots[0], c);
  OPL2_OpLoad(&b, &bs, channel->slots[1], c);
  OPL2_Taps(channel, &first, &second);
  for (part = 0; part < 2; part++) {
    const int from = part ? c->turn : 0, to = part ? n : c->turn;
    a.step = as.at[c->vibpos[part]];
    b.step = bs.at[c->vibpos[part]];
    if (modulated && late) {
      OPL2_ChannelLoop(&a, &b, channel, c, mix, from, to, first, second, 1, 1);
    } else if (modulated) {
      OPL2_ChannelLoop(&a, &b, channel, c, mix, from, to, first, second, 1, 0);
    } else if (late) {
      OPL2_ChannelLoop(&a, &b, channel, c, mix, from, to, first, second, 0, 1);
    } else {
      OPL2_ChannelLoop(&a, &b, channel, c, mix, from, to, first, second, 0, 0);
    }
  }
  OPL2_OpStore(&a);
  OPL2_OpStore(&b);
}

// The hi-hat and top cymbal's shared phase bit, from slots 13 and 17's
// phases, as OPL3_GenerateRhythm1 and 2 make it.
static Bit16u OPL2_RhythmPhaseBit(Bit16u phase14, const opl2_op* tc) {
  const Bit16u phase17 = OPL2_OpPhase(tc) & 0x3ff;
  return ((phase14 & 0x08) | (((phase14 >> 5) ^ phase14) & 0x04) | (((phase17 >> 2) ^ phase17) & 0x08)) ? 0x01 : 0x00;
}

// Channels 6..8 in rhythm mode through the run: bass drum (slots 12 and
// 15), hi-hat (13), tom-tom (14), snare (16), top cymbal (17), in
// OPL3_Generate's order within each sample, their parts added to the mix.
__attribute__((flatten)) static void OPL2_RunRhythm(opl3_chip* chip, const opl2_clocks* c, Bit32s* mix, int n) {
  opl2_op op[6];
  opl2_steps steps[6];
  opl2_op* const bd1 = &op[0];
  opl2_op* const hh = &op[1];
  opl2_op* const tt = &op[2];
  opl2_op* const bd2 = &op[3];
  opl2_op* const sd = &op[4];
  opl2_op* const tc = &op[5];
  int first[3], second[3], i, part, k;
  const int modulated = chip->slot[15].mod == &chip->slot[12].out;
  for (i = 0; i < 6; i++) {
    OPL2_OpLoad(&op[i], &steps[i], &chip->slot[12 + i], c);
  }
  for (i = 0; i < 3; i++) {
    OPL2_Taps(&chip->channel[6 + i], &first[i], &second[i]);
  }
  for (part = 0; part < 2; part++) {
    for (i = 0; i < 6; i++) {
      op[i].step = steps[i].at[c->vibpos[part]];
    }
    for (k = part ? c->turn : 0; k < (part ? n : c->turn); k++) {
      Bit16u phase14, bit;
      for (i = 0; i < 3; i++) {
        OPL2_OpFeedback(&op[i], chip->channel[6 + i].fb);
        OPL2_OpStep(&op[i], c, k);
      }
      OPL2_OpWave(bd1, (Bit16u)(OPL2_OpPhase(bd1) + bd1->fbmod));
      phase14 = OPL2_OpPhase(hh) & 0x3ff;
      bit = OPL2_RhythmPhaseBit(phase14, tc);
      OPL2_OpWave(hh, (Bit16u)((bit << 9) | (0x34 << ((bit ^ c->noise[k]) << 1))));
      OPL2_OpWave(tt, OPL2_OpPhase(tt));
      for (i = 0; i < 3; i++) {
        mix[k] += OPL2_Mix(chip->channel[6 + i].cha, first[i], op[i].out, second[i], op[3 + i].out);
      }
      for (i = 3; i < 6; i++) {
        OPL2_OpStep(&op[i], c, k);
      }
      OPL2_OpWave(bd2, (Bit16u)(OPL2_OpPhase(bd2) + (modulated ? bd1->out : 0)));
      bit = OPL2_RhythmPhaseBit(phase14, tc);
      OPL2_OpWave(sd, (Bit16u)((0x100 << ((phase14 >> 8) & 0x01)) ^ (c->noise[k] << 8)));
      OPL2_OpWave(tc, (Bit16u)(0x100 | (bit << 9)));
    }
  }
  for (i = 0; i < 6; i++) {
    OPL2_OpStore(&op[i]);
  }
}

// n samples at the chip's own rate, as OPL3_Generate makes buf[0].
static void OPL2_Run(opl3_chip* chip, Bit32s* mix, int n) {
  opl2_clocks c;
  int ii, k;
  OPL2_RunClocks(chip, &c, n);
  for (k = 0; k < n; k++) {
    mix[k] = 0;
  }
  for (ii = 0; ii < OPL2_CHANNELS; ii++) {
    if (ii < 6 || !(chip->rhy & 0x20)) {
      OPL2_RunChannel(chip, &chip->channel[ii], &c, mix, n);
    }
  }
  if (chip->rhy & 0x20) {
    OPL2_RunRhythm(chip, &c, mix, n);
  }
  if (n > 0) {
    chip->mixbuff[0] = mix[n - 1];
  }
}

void OPL2_GenerateStream(opl3_chip* chip, Bit16s* samples, Bit32u count) {
  Bit32s mix[OPL2_RUN];
  while (count > 0) {
    // As many output samples as a run of chip samples covers.
    Bit32s cnt = chip->samplecnt;
    Bit32u outputs = 0;
    int made = 0, used = 0;
    while (outputs < count) {
      int more = 0;
      Bit32s next = cnt;
      for (; next >= chip->rateratio; next -= chip->rateratio) {
        more++;
      }
      if (made + more > OPL2_RUN) {
        break;
      }
      made += more;
      cnt = next + (1 << RSM_FRAC);
      outputs++;
    }
    OPL2_Run(chip, mix, made);
    // OPL3_GenerateResampled's interpolation, over the run.
    for (; count > 0 && outputs > 0; count--, outputs--) {
      while (chip->samplecnt >= chip->rateratio) {
        chip->oldsamples[0] = chip->samples[0];
        chip->samples[0] = OPL3_ClipSample(mix[used++]);
        chip->samplecnt -= chip->rateratio;
      }
      *samples++ = (Bit16s)((chip->oldsamples[0] * (chip->rateratio - chip->samplecnt) +
                             chip->samples[0] * chip->samplecnt) /
                            chip->rateratio);
      chip->samplecnt += 1 << RSM_FRAC;
    }
  }
}
