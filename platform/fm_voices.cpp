#include "platform/fm_voices.h"

#include <algorithm>
#include <utility>

#include "platform/cmf.h"

namespace pc::fm {
namespace {

// Operator offsets of voice 0..8: modulator; the carrier is 3 above.
constexpr std::array<std::uint8_t, MelodicVoices> ModulatorOffset = {0x00, 0x01, 0x02, 0x08, 0x09,
                                                                     0x0A, 0x10, 0x11, 0x12};

// Register BDh: tremolo and vibrato at their greater depth, always; bit 5
// is rhythm mode, bits 0..4 the drums' keys.
constexpr std::uint8_t DepthBits = 0xC0;
constexpr std::uint8_t RhythmBit = 0x20;
constexpr std::uint8_t KeyOnBit = 0x20;  // in B0h..B8h
constexpr std::uint8_t MaxLevel = 0x3F;

// Rhythm instruments in channel order 11..15: the OPL voice whose frequency
// they take, the operator whose level the velocity sets (the bass drum's
// carrier; the others have one operator each), their key bit in BDh and the
// slot whose V their notes take.
struct Drum {
  int voice;
  std::uint8_t op;
  std::uint8_t keyBit;
  int slot;
};
constexpr std::array<Drum, RhythmChannels> Drums = {{
    {6, 0x13, 0x10, 6},   // bass drum: both operators of voice 6
    {7, 0x14, 0x08, 7},   // snare: carrier of voice 7
    {8, 0x12, 0x04, 8},   // tom-tom: modulator of voice 8
    {8, 0x15, 0x02, 9},   // cymbal: carrier of voice 8
    {7, 0x11, 0x01, 10},  // hi-hat: modulator of voice 7
}};
constexpr int BassDrum = 0;

// The registers of an instrument record's operator bytes, in the record's order.
constexpr std::array<int, 5> OperatorRegisters = {0x20, 0x40, 0x60, 0x80, 0xE0};

// Version 1.30B: the carrier volume moves by this much for a velocity
// rounded to eighths, (velocity + 4) / 8. Velocities 124..127 round to 16,
// past the table's end, where the original finds a large number: those
// notes are always at full level.
constexpr std::array<int, 16> VolumeOffset130 = {-16, -14, -12, -10, -8, -4, -2, 0,
                                                 1,   2,   3,   4,   5,  6,  7,  8};
constexpr int PastTheTable = 0x7F;

// Pitch in steps of 1/64 semitone, counted from the lowest C of block 0
// (MIDI note 12). Notes 0..11 sound in that octave, 108..119 in the octave
// below, 120..127 all as 107.
constexpr int StepsPerSemitone = 64;
constexpr int StepsPerOctave = 12 * StepsPerSemitone;
constexpr int LowestNote = 12;
constexpr int HighestNote = 107;
constexpr int Blocks = 8;

// The driver's F-numbers for one octave, step by step from C. They were
// figured for a chip clocked at 50 kHz (C = 343, A = 577), so every note
// sounds 0.57% flat on the chip's 49716 Hz; two steps (D# + 10/64 and
// F + 21/64) sit one above a plain rounding.
constexpr std::array<std::uint16_t, StepsPerOctave> FNumbers = {
    0x157, 0x157, 0x158, 0x158, 0x158, 0x158, 0x159, 0x159, 0x159, 0x15A, 0x15A, 0x15A, 0x15B, 0x15B, 0x15B, 0x15C,  // C
    0x15C, 0x15C, 0x15D, 0x15D, 0x15D, 0x15D, 0x15E, 0x15E, 0x15E, 0x15F, 0x15F, 0x15F, 0x160, 0x160, 0x160, 0x161,
    0x161, 0x161, 0x162, 0x162, 0x162, 0x163, 0x163, 0x163, 0x164, 0x164, 0x164, 0x164, 0x165, 0x165, 0x165, 0x166,
    0x166, 0x166, 0x167, 0x167, 0x167, 0x168, 0x168, 0x168, 0x169, 0x169, 0x169, 0x16A, 0x16A, 0x16A, 0x16B, 0x16B,
    0x16B, 0x16C, 0x16C, 0x16C, 0x16D, 0x16D, 0x16D, 0x16E, 0x16E, 0x16E, 0x16F, 0x16F, 0x16F, 0x170, 0x170, 0x170,  // C#
    0x171, 0x171, 0x171, 0x172, 0x172, 0x172, 0x173, 0x173, 0x173, 0x174, 0x174, 0x174, 0x175, 0x175, 0x175, 0x176,
    0x176, 0x176, 0x177, 0x177, 0x177, 0x178, 0x178, 0x178, 0x179, 0x179, 0x179, 0x17A, 0x17A, 0x17A, 0x17B, 0x17B,
    0x17B, 0x17C, 0x17C, 0x17C, 0x17D, 0x17D, 0x17D, 0x17E, 0x17E, 0x17E, 0x17F, 0x17F, 0x180, 0x180, 0x180, 0x181,
    0x181, 0x181, 0x182, 0x182, 0x182, 0x183, 0x183, 0x183, 0x184, 0x184, 0x184, 0x185, 0x185, 0x185, 0x186, 0x186,  // D
    0x187, 0x187, 0x187, 0x188, 0x188, 0x188, 0x189, 0x189, 0x189, 0x18A, 0x18A, 0x18A, 0x18B, 0x18B, 0x18B, 0x18C,
    0x18C, 0x18D, 0x18D, 0x18D, 0x18E, 0x18E, 0x18E, 0x18F, 0x18F, 0x18F, 0x190, 0x190, 0x191, 0x191, 0x191, 0x192,
    0x192, 0x192, 0x193, 0x193, 0x193, 0x194, 0x194, 0x195, 0x195, 0x195, 0x196, 0x196, 0x196, 0x197, 0x197, 0x197,
    0x198, 0x198, 0x199, 0x199, 0x199, 0x19A, 0x19A, 0x19A, 0x19B, 0x19B, 0x19C, 0x19C, 0x19C, 0x19D, 0x19D, 0x19D,  // D#
    0x19E, 0x19E, 0x19E, 0x19F, 0x19F, 0x1A0, 0x1A0, 0x1A0, 0x1A1, 0x1A1, 0x1A1, 0x1A2, 0x1A2, 0x1A3, 0x1A3, 0x1A3,
    0x1A4, 0x1A4, 0x1A5, 0x1A5, 0x1A5, 0x1A6, 0x1A6, 0x1A6, 0x1A7, 0x1A7, 0x1A8, 0x1A8, 0x1A8, 0x1A9, 0x1A9, 0x1A9,
    0x1AA, 0x1AA, 0x1AB, 0x1AB, 0x1AB, 0x1AC, 0x1AC, 0x1AD, 0x1AD, 0x1AD, 0x1AE, 0x1AE, 0x1AE, 0x1AF, 0x1AF, 0x1B0,
    0x1B0, 0x1B0, 0x1B1, 0x1B1, 0x1B2, 0x1B2, 0x1B2, 0x1B3, 0x1B3, 0x1B4, 0x1B4, 0x1B4, 0x1B5, 0x1B5, 0x1B6, 0x1B6,  // E
    0x1B6, 0x1B7, 0x1B7, 0x1B8, 0x1B8, 0x1B8, 0x1B9, 0x1B9, 0x1BA, 0x1BA, 0x1BA, 0x1BB, 0x1BB, 0x1BC, 0x1BC, 0x1BC,
    0x1BD, 0x1BD, 0x1BE, 0x1BE, 0x1BE, 0x1BF, 0x1BF, 0x1C0, 0x1C0, 0x1C0, 0x1C1, 0x1C1, 0x1C2, 0x1C2, 0x1C2, 0x1C3,
    0x1C3, 0x1C4, 0x1C4, 0x1C4, 0x1C5, 0x1C5, 0x1C6, 0x1C6, 0x1C6, 0x1C7, 0x1C7, 0x1C8, 0x1C8, 0x1C9, 0x1C9, 0x1C9,
    0x1CA, 0x1CA, 0x1CB, 0x1CB, 0x1CB, 0x1CC, 0x1CC, 0x1CD, 0x1CD, 0x1CD, 0x1CE, 0x1CE, 0x1CF, 0x1CF, 0x1D0, 0x1D0,  // F
    0x1D0, 0x1D1, 0x1D1, 0x1D2, 0x1D2, 0x1D3, 0x1D3, 0x1D3, 0x1D4, 0x1D4, 0x1D5, 0x1D5, 0x1D5, 0x1D6, 0x1D6, 0x1D7,
    0x1D7, 0x1D8, 0x1D8, 0x1D8, 0x1D9, 0x1D9, 0x1DA, 0x1DA, 0x1DB, 0x1DB, 0x1DB, 0x1DC, 0x1DC, 0x1DD, 0x1DD, 0x1DE,
    0x1DE, 0x1DE, 0x1DF, 0x1DF, 0x1E0, 0x1E0, 0x1E1, 0x1E1, 0x1E1, 0x1E2, 0x1E2, 0x1E3, 0x1E3, 0x1E4, 0x1E4, 0x1E5,
    0x1E5, 0x1E5, 0x1E6, 0x1E6, 0x1E7, 0x1E7, 0x1E8, 0x1E8, 0x1E8, 0x1E9, 0x1E9, 0x1EA, 0x1EA, 0x1EB, 0x1EB, 0x1EC,  // F#
    0x1EC, 0x1EC, 0x1ED, 0x1ED, 0x1EE, 0x1EE, 0x1EF, 0x1EF, 0x1F0, 0x1F0, 0x1F0, 0x1F1, 0x1F1, 0x1F2, 0x1F2, 0x1F3,
    0x1F3, 0x1F4, 0x1F4, 0x1F5, 0x1F5, 0x1F5, 0x1F6, 0x1F6, 0x1F7, 0x1F7, 0x1F8, 0x1F8, 0x1F9, 0x1F9, 0x1FA, 0x1FA,
    0x1FA, 0x1FB, 0x1FB, 0x1FC, 0x1FC, 0x1FD, 0x1FD, 0x1FE, 0x1FE, 0x1FF, 0x1FF, 0x1FF, 0x200, 0x200, 0x201, 0x201,
    0x202, 0x202, 0x203, 0x203, 0x204, 0x204, 0x205, 0x205, 0x206, 0x206, 0x206, 0x207, 0x207, 0x208, 0x208, 0x209,  // G
    0x209, 0x20A, 0x20A, 0x20B, 0x20B, 0x20C, 0x20C, 0x20D, 0x20D, 0x20E, 0x20E, 0x20E, 0x20F, 0x20F, 0x210, 0x210,
    0x211, 0x211, 0x212, 0x212, 0x213, 0x213, 0x214, 0x214, 0x215, 0x215, 0x216, 0x216, 0x217, 0x217, 0x218, 0x218,
    0x219, 0x219, 0x21A, 0x21A, 0x21A, 0x21B, 0x21B, 0x21C, 0x21C, 0x21D, 0x21D, 0x21E, 0x21E, 0x21F, 0x21F, 0x220,
    0x220, 0x221, 0x221, 0x222, 0x222, 0x223, 0x223, 0x224, 0x224, 0x225, 0x225, 0x226, 0x226, 0x227, 0x227, 0x228,  // G#
    0x228, 0x229, 0x229, 0x22A, 0x22A, 0x22B, 0x22B, 0x22C, 0x22C, 0x22D, 0x22D, 0x22E, 0x22E, 0x22F, 0x22F, 0x230,
    0x230, 0x231, 0x231, 0x232, 0x232, 0x233, 0x233, 0x234, 0x234, 0x235, 0x235, 0x236, 0x236, 0x237, 0x237, 0x238,
    0x238, 0x239, 0x239, 0x23A, 0x23B, 0x23B, 0x23C, 0x23C, 0x23D, 0x23D, 0x23E, 0x23E, 0x23F, 0x23F, 0x240, 0x240,
    0x241, 0x241, 0x242, 0x242, 0x243, 0x243, 0x244, 0x244, 0x245, 0x245, 0x246, 0x246, 0x247, 0x248, 0x248, 0x249,  // A
    0x249, 0x24A, 0x24A, 0x24B, 0x24B, 0x24C, 0x24C, 0x24D, 0x24D, 0x24E, 0x24E, 0x24F, 0x24F, 0x250, 0x251, 0x251,
    0x252, 0x252, 0x253, 0x253, 0x254, 0x254, 0x255, 0x255, 0x256, 0x256, 0x257, 0x258, 0x258, 0x259, 0x259, 0x25A,
    0x25A, 0x25B, 0x25B, 0x25C, 0x25C, 0x25D, 0x25E, 0x25E, 0x25F, 0x25F, 0x260, 0x260, 0x261, 0x261, 0x262, 0x262,
    0x263, 0x264, 0x264, 0x265, 0x265, 0x266, 0x266, 0x267, 0x267, 0x268, 0x269, 0x269, 0x26A, 0x26A, 0x26B, 0x26B,  // A#
    0x26C, 0x26C, 0x26D, 0x26E, 0x26E, 0x26F, 0x26F, 0x270, 0x270, 0x271, 0x272, 0x272, 0x273, 0x273, 0x274, 0x274,
    0x275, 0x275, 0x276, 0x277, 0x277, 0x278, 0x278, 0x279, 0x279, 0x27A, 0x27B, 0x27B, 0x27C, 0x27C, 0x27D, 0x27D,
    0x27E, 0x27F, 0x27F, 0x280, 0x280, 0x281, 0x282, 0x282, 0x283, 0x283, 0x284, 0x284, 0x285, 0x286, 0x286, 0x287,
    0x287, 0x288, 0x289, 0x289, 0x28A, 0x28A, 0x28B, 0x28B, 0x28C, 0x28D, 0x28D, 0x28E, 0x28E, 0x28F, 0x290, 0x290,  // B
    0x291, 0x291, 0x292, 0x293, 0x293, 0x294, 0x294, 0x295, 0x296, 0x296, 0x297, 0x297, 0x298, 0x299, 0x299, 0x29A,
    0x29A, 0x29B, 0x29C, 0x29C, 0x29D, 0x29D, 0x29E, 0x29F, 0x29F, 0x2A0, 0x2A0, 0x2A1, 0x2A2, 0x2A2, 0x2A3, 0x2A3,
    0x2A4, 0x2A5, 0x2A5, 0x2A6, 0x2A6, 0x2A7, 0x2A8, 0x2A8, 0x2A9, 0x2AA, 0x2AA, 0x2AB, 0x2AB, 0x2AC, 0x2AD, 0x2AD,
};

// A0h and B0h for a note on a channel: transposed, kept to the chip's
// eight blocks, with the channel's fine pitch, which stops at the table's
// ends. B0h's key bit is the caller's.
std::pair<std::uint8_t, std::uint8_t> Frequency(int note, int transpose, int finePitch) {
  int n = std::clamp(note + transpose, 0, 127);
  if (n > HighestNote + 12) {
    n = HighestNote;
  } else if (n > HighestNote) {
    n -= 12;
  } else if (n < LowestNote) {
    n += 12;
  }
  const int step = std::clamp((n - LowestNote) * StepsPerSemitone + finePitch, 0, Blocks * StepsPerOctave - 1);
  const int block = step / StepsPerOctave;
  const std::uint16_t f = FNumbers[static_cast<std::size_t>(step % StepsPerOctave)];
  return {static_cast<std::uint8_t>(f & 0xFF), static_cast<std::uint8_t>((block << 2) | (f >> 8))};
}

}  // namespace

Voices::Voices(Opl2& chip, const Memory& memory, FmDriverVersion version)
    : chip_(chip), memory_(memory), version_(version) {}

int Voices::VoiceCount() const { return rhythm_ ? RhythmMelodicVoices : MelodicVoices; }
bool Voices::IsDrum(int channel) const { return rhythm_ && channel >= FirstRhythmChannel; }

void Voices::WriteBd(std::uint8_t value) {
  bd_ = value;
  Write(0xBD, value);
}

// The block function 8 and every 67h write: each voice's operators set to
// the plain tone, every voice unused, every channel on instrument 0.
void Voices::ResetInstruments() {
  for (int v = 0; v < MelodicVoices; ++v) {
    const int m = ModulatorOffset[static_cast<std::size_t>(v)];
    WriteBd(DepthBits);
    Write(0x08, 0x00);
    for (std::size_t k = 0; k < OperatorRegisters.size(); ++k) {
      Write(OperatorRegisters[k] + m, PlainTone[2 * k]);
      Write(OperatorRegisters[k] + m + 3, PlainTone[2 * k + 1]);
    }
    // The original sends the feedback byte to the operator offset plus the
    // voice number, not to C0h plus the voice: the chip ignores most of
    // those addresses, and C0h keeps what it had.
    Write(m + v, PlainTone[10]);
  }
  voices_ = {};
  for (Channel& c : channels_) c.instrument = 0;
}

void Voices::Reset() {
  WriteBd(DepthBits);
  ResetInstruments();
  rhythm_ = false;
}

void Voices::SetRhythmMode(bool on) {
  ResetInstruments();
  rhythm_ = on;
  WriteBd(static_cast<std::uint8_t>(DepthBits | (on ? RhythmBit : 0)));
}

void Voices::StartPlay() {
  voices_ = {};
  eventTicks_ = 0;
  rhythm_ = false;
  WriteBd(DepthBits);
}

// The channel's instrument record, its number taken modulo the table's
// count; false when the table has none. The record is read within its
// segment, as 16-bit offsets wrap.
bool Voices::ReadInstrument(int channel, Record& record) const {
  if (instruments.count == 0) return false;
  const auto n = static_cast<std::uint32_t>(channels_[static_cast<std::size_t>(channel)].instrument) %
                 instruments.count;
  for (std::uint32_t i = 0; i < record.size(); ++i)
    record[i] = memory_.Read8(instruments.at + static_cast<std::uint16_t>(n * cmf::InstrumentBytes + i));

  return true;
}

// A record into a voice: every operator byte but the carrier's level,
// which each note sets, and C0h.
void Voices::WriteRecord(int voice, const Record& rec) {
  const int m = ModulatorOffset[static_cast<std::size_t>(voice)];
  for (std::size_t k = 0; k < OperatorRegisters.size(); ++k) {
    Write(OperatorRegisters[k] + m, rec[2 * k]);
    if (OperatorRegisters[k] != 0x40) Write(OperatorRegisters[k] + m + 3, rec[2 * k + 1]);
  }
  Write(0xC0 + voice, rec[10]);
}

void Voices::SaveSlot(int slot, std::uint8_t levelByte) {
  slots_[static_cast<std::size_t>(slot)] = {MaxLevel - (levelByte & MaxLevel), static_cast<std::uint8_t>(levelByte & 0xC0)};
}

// A voice takes its channel's instrument, and its slot V from the carrier.
// With no instruments nothing is set: the slot keeps what it had.
void Voices::TakeInstrument(int voice, int channel) {
  Record rec;
  if (!ReadInstrument(channel, rec)) return;
  WriteRecord(voice, rec);
  SaveSlot(voice, rec[3]);
}

// A drum channel's instrument change in rhythm mode: the drum's sound is set
// now, not at its notes, and its slot takes V from the operator that sounds
// it (the bass drum's carrier; the one-operator drums take the record's
// modulator bytes).
void Voices::DrumInstrumentChange(int drum) {
  const Drum& d = Drums[static_cast<std::size_t>(drum)];
  Record rec;
  if (!ReadInstrument(FirstRhythmChannel + drum, rec)) return;
  SaveSlot(d.slot, drum == BassDrum ? rec[3] : rec[2]);
  if (drum == BassDrum) {
    WriteRecord(d.voice, rec);
    return;
  }
  Write(0x20 + d.op, rec[0]);
  Write(0x60 + d.op, rec[4]);
  Write(0x80 + d.op, rec[6]);
  Write(0xE0 + d.op, rec[8]);
  Write(0xC0 + d.voice, rec[10]);
}

// The level register's value for a note: the slot's V, scaled by the fade,
// then by velocity, subtracted from full attenuation; key scaling kept.
std::uint8_t Voices::Level(int slot, int velocity) const {
  const Slot& saved = slots_[static_cast<std::size_t>(slot)];
  const int v = saved.volume * level / FullLevel;
  int out;
  if (version_ == FmDriverVersion::V1_22) {
    out = MaxLevel - v * (velocity | 0x80) / 256;
  } else {
    const auto index = static_cast<std::size_t>((velocity + 4) / 8);
    const int offset = index < VolumeOffset130.size() ? VolumeOffset130[index] : PastTheTable;
    out = MaxLevel - std::clamp(v + offset, 0, int{MaxLevel});
  }
  return static_cast<std::uint8_t>(saved.keyScale | out);
}

// The F-number is set with the key on; the voice's age starts again.
void Voices::Tune(int voice, int note, int channel) {
  Voice& v = voices_[static_cast<std::size_t>(voice)];
  const auto [a0, b0] = Frequency(note, transpose, channels_[static_cast<std::size_t>(channel)].finePitch);
  v.a0 = a0;
  v.b0 = b0;
  v.tunedAt = eventTicks_;
  Write(0xA0 + voice, a0);
  Write(0xB0 + voice, static_cast<std::uint8_t>(b0 | KeyOnBit));
}

void Voices::KeyOff(int voice) {
  Voice& v = voices_[static_cast<std::size_t>(voice)];
  Write(0xA0 + voice, v.a0);
  Write(0xB0 + voice, v.b0);
  v.held = false;
}

// In this order: a released voice the channel played last, an unused one,
// any released one, else the one whose F-number was set the most event
// ticks ago, counted modulo 65536; the lowest voice wins each tie.
int Voices::PickVoice(int channel) const {
  const int count = VoiceCount();
  for (int v = 0; v < count; ++v) {
    const Voice& x = voices_[static_cast<std::size_t>(v)];
    if (!x.held && x.channel == channel) return v;
  }
  for (int v = 0; v < count; ++v)
    if (voices_[static_cast<std::size_t>(v)].channel == Unused) return v;
  for (int v = 0; v < count; ++v)
    if (!voices_[static_cast<std::size_t>(v)].held) return v;
  auto age = [this](int v) {
    return static_cast<std::uint16_t>(eventTicks_ - voices_[static_cast<std::size_t>(v)].tunedAt);
  };
  int oldest = 0;
  for (int v = 1; v < count; ++v)
    if (age(v) > age(oldest)) oldest = v;
  return oldest;
}

void Voices::NoteOn(int channel, int note, int velocity) {
  if (IsDrum(channel)) {
    const int drum = channel - FirstRhythmChannel;
    const Drum& d = Drums[static_cast<std::size_t>(drum)];
    Write(0x40 + d.op, Level(d.slot, velocity));
    const auto [a0, b0] = Frequency(note, transpose, channels_[static_cast<std::size_t>(channel)].finePitch);
    Write(0xA0 + d.voice, a0);
    Write(0xB0 + d.voice, b0);
    WriteBd(static_cast<std::uint8_t>(bd_ | d.keyBit));
    return;
  }
  const int v = PickVoice(channel);
  Voice& voice = voices_[static_cast<std::size_t>(v)];
  if (voice.held) KeyOff(v);  // stolen
  if (voice.channel != channel) TakeInstrument(v, channel);
  voice.channel = channel;
  voice.note = note;
  voice.held = true;
  Write(0x43 + ModulatorOffset[static_cast<std::size_t>(v)], Level(v, velocity));
  Tune(v, note, channel);
}

// The first voice holding that note of that channel is keyed off; others
// with the same note sound on. A drum's note-off clears its key.
void Voices::NoteOff(int channel, int note) {
  if (IsDrum(channel)) {
    const Drum& d = Drums[static_cast<std::size_t>(channel - FirstRhythmChannel)];
    WriteBd(static_cast<std::uint8_t>(bd_ & ~d.keyBit));
    return;
  }
  for (int v = 0; v < VoiceCount(); ++v) {
    const Voice& voice = voices_[static_cast<std::size_t>(v)];
    if (voice.held && voice.channel == channel && voice.note == note) {
      KeyOff(v);
      return;
    }
  }
}

// The channel's held voices take the new instrument at once; the voices it
// has released become unused, so that their next note writes it too. A drum
// channel's is a drum's only in rhythm mode: before, it is any channel's.
void Voices::ProgramChange(int channel, int number) {
  channels_[static_cast<std::size_t>(channel)].instrument = number;
  if (IsDrum(channel)) {
    DrumInstrumentChange(channel - FirstRhythmChannel);
    return;
  }
  for (int v = 0; v < VoiceCount(); ++v) {
    Voice& voice = voices_[static_cast<std::size_t>(v)];
    if (voice.channel != channel) continue;
    if (voice.held) {
      TakeInstrument(v, channel);
    } else {
      voice.channel = Unused;
    }
  }
}

// Controls 68h and 69h: the channel's sounding notes are retuned at once.
void Voices::SetFinePitch(int channel, int steps) {
  channels_[static_cast<std::size_t>(channel)].finePitch = steps;
  for (int v = 0; v < VoiceCount(); ++v) {
    const Voice& voice = voices_[static_cast<std::size_t>(v)];
    if (voice.held && voice.channel == channel) Tune(v, voice.note, channel);
  }
}

// The original writes 83h = 13h before each voice's key-off: what looks
// meant for each voice's carrier release, always to voice 0's register.
void Voices::Silence() {
  for (int v = VoiceCount() - 1; v >= 0; --v) {
    Write(0x83, 0x13);
    if (voices_[static_cast<std::size_t>(v)].held) KeyOff(v);
  }
  WriteBd(static_cast<std::uint8_t>(DepthBits | (rhythm_ ? RhythmBit : 0)));
}

}  // namespace pc::fm
