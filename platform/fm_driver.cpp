#include "platform/fm_driver.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "platform/opl2.h"

namespace pc {

namespace {

constexpr std::uint16_t ResultOk = 0;
constexpr std::uint16_t ResultRefused = 1;
constexpr std::uint16_t ResultUnknown = 0xFFFF;

constexpr std::uint8_t StatusPlaying = 0xFF;

// Linear addresses that a far pointer can name: 0 .. FFFF:FFFF.
constexpr std::uint32_t AddressSpan = 0x10FFF0;

// A malformed song must never hold the machine: a tick that handles more
// events than this, or a song that has read more bytes than this, is stopped.
constexpr int MaxEventsPerTick = 10000;
constexpr std::uint32_t MaxSongReads = 1u << 20;

constexpr int MelodicVoices = 9;
constexpr int RhythmMelodicVoices = 6;
constexpr int MidiChannels = 16;
constexpr int FirstRhythmChannel = 11;  // bass drum, snare, tom, cymbal, hi-hat on 11..15

// Operator offsets of voice 0..8: modulator; the carrier is 3 above.
constexpr std::array<std::uint8_t, 9> ModulatorOffset = {0x00, 0x01, 0x02, 0x08, 0x09,
                                                         0x0A, 0x10, 0x11, 0x12};

// Register BDh: tremolo and vibrato at their greater depth, always; bit 5
// is rhythm mode, bits 0..4 the drums' keys.
constexpr std::uint8_t DepthBits = 0xC0;
constexpr std::uint8_t RhythmEnable = 0x20;

// Rhythm instruments in channel order 11..15: the OPL voice whose frequency
// they take, the operator whose level the velocity sets (the bass drum's
// carrier; the others have one operator each), and their key bit in BDh.
struct Drum {
  int voice;
  std::uint8_t op;
  std::uint8_t keyBit;
};
constexpr std::array<Drum, 5> Drums = {{
    {6, 0x13, 0x10},  // bass drum: both operators of voice 6
    {7, 0x14, 0x08},  // snare: carrier of voice 7
    {8, 0x12, 0x04},  // tom-tom: modulator of voice 8
    {8, 0x15, 0x02},  // cymbal: carrier of voice 8
    {7, 0x11, 0x01},  // hi-hat: modulator of voice 7
}};
constexpr int BassDrum = 0;

// What a reset writes into every voice's operators (no key is struck).
constexpr std::array<std::uint8_t, 11> ResetInstrument = {0x01, 0x11, 0x4F, 0x00, 0xF1, 0xF2,
                                                          0x53, 0x74, 0x00, 0x00, 0x08};

// Used when a song gives no instrument table: a plain organ-like tone, so a
// note is still heard rather than played through whatever the voice held.
constexpr std::array<std::uint8_t, 11> DefaultInstrument = {0x01, 0x01, 0x10, 0x00, 0xF2, 0xF2,
                                                            0x54, 0x54, 0x00, 0x00, 0x08};

constexpr std::uint32_t DefaultDivisor = 65536;

// Pitch in steps of 1/64 semitone. Controls 68h and 69h move a channel by
// value/4 steps, rounded down as a shift rounds: 31 up, 32 down at the most.
constexpr int StepsPerSemitone = 64;
constexpr int StepsPerOctave = 12 * StepsPerSemitone;
constexpr int MostFineDown = (127 + 3) / 4;

// F-numbers of one octave in 1/64 semitones from C. They are the driver's
// own: figured for a chip clocked at 50 kHz, so every note sounds 0.57% flat
// of 49716 Hz tuning (C = 343, A = 577). Fine pitch below C reaches into the
// block below, or in block 0 further down the table; above B it stays in
// the octave.
constexpr double TableClockHz = 50000.0;

std::uint16_t FNumber(int step) {
  const double c4 = 440.0 * std::exp2(-9.0 / 12.0);  // middle C, at block 4
  const double hz = c4 * std::exp2(double(step) / StepsPerOctave);
  return static_cast<std::uint16_t>(std::lround(hz * 65536.0 / TableClockHz));
}

std::array<std::uint16_t, MostFineDown + StepsPerOctave> MakeFNumbers() {
  std::array<std::uint16_t, MostFineDown + StepsPerOctave> t{};
  for (std::size_t i = 0; i < t.size(); ++i) t[i] = FNumber(static_cast<int>(i) - MostFineDown);
  return t;
}
const auto FNumbers = MakeFNumbers();

// Version 1.30B: velocity in sixteenths (rounded) shifts the instrument's
// level by this many steps of 0.75 dB: a curve that leaves most velocities
// at or above the instrument's own level.
constexpr std::array<int, 17> LevelShift130 = {16, 14, 12, 10, 8, 4, 2, 0, -1,
                                               -2, -3, -4, -5, -6, -7, -8, -9};

FarPtr ToFar(std::uint32_t linear) {
  linear %= AddressSpan;
  if (linear < 0x100000) {
    return {static_cast<std::uint16_t>(linear >> 4), static_cast<std::uint16_t>(linear & 0xF)};
  }
  return {0xFFFF, static_cast<std::uint16_t>(linear - 0xFFFF0)};
}

// Time of timer tick m after the anchor, floor(m * divisor * 1e9 / PIT clock),
// split so that it stays exact for any run length an int64 of ns can hold.
std::int64_t TickOffsetNs(std::int64_t m, std::uint32_t divisor) {
  const std::int64_t pit = FmDriver::PitClockHz;
  const std::int64_t counts = m * static_cast<std::int64_t>(divisor);
  return (counts / pit) * 1'000'000'000 + (counts % pit) * 1'000'000'000 / pit;
}

std::uint8_t Lo(int reg) { return static_cast<std::uint8_t>(reg); }

}  // namespace

struct FmDriver::State {
  State(Memory& m, FmDriverVersion v) : memory(m), version(v) {}

  Memory& memory;
  const FmDriverVersion version;
  Opl2 chip;

  // Interface state.
  FarPtr statusAddress{};
  std::uint8_t statusValue = 0;
  FarPtr instruments{};
  std::uint16_t instrumentCount = 0;
  std::int16_t transpose = 0;
  std::uint32_t divisor = DefaultDivisor;
  std::int64_t anchorNs = 0;
  std::int64_t nextTick = 1;  // index of the next tick after the anchor

  // Sequencer state.
  bool playing = false;
  std::uint32_t cursor = 0;  // linear address of the next music byte
  std::uint32_t reads = 0;
  bool overrun = false;
  std::uint32_t waitTicks = 0;
  std::uint8_t runningStatus = 0;
  bool rhythmMode = false;
  std::uint8_t bd = DepthBits;  // what register BDh holds

  struct Channel {
    std::uint16_t instrument = 0;
    int finePitch = 0;  // steps of 1/64 semitone
  };
  std::array<Channel, MidiChannels> channels{};

  struct Voice {
    bool on = false;
    int channel = -1;           // the channel it last played; -1: none since the reset
    int note = 0;
    std::uint16_t instrument = 0;  // the channel's instrument it was given
    std::uint64_t started = 0;     // event count at its note-on
    std::uint8_t a0 = 0;        // F-number and block as written
    std::uint8_t b0 = 0;
  };
  std::array<Voice, MelodicVoices> voices{};
  std::uint64_t events = 0;

  // --- time ---------------------------------------------------------------

  std::int64_t TickNs(std::int64_t m) const { return anchorNs + TickOffsetNs(m, divisor); }

  // The first tick strictly after `now`.
  void SyncTick(std::int64_t now) {
    if (now < anchorNs) {
      nextTick = 1;
      return;
    }
    const double period = static_cast<double>(divisor) * 1e9 / PitClockHz;
    auto m = static_cast<std::int64_t>(static_cast<double>(now - anchorNs) / period);
    m = std::max<std::int64_t>(m - 1, 1);
    while (TickNs(m) <= now) ++m;
    while (m > 1 && TickNs(m - 1) > now) --m;
    nextTick = m;
  }

  // --- status byte ----------------------------------------------------------

  void SetStatus(std::uint8_t value) {
    statusValue = value;
    if (!statusAddress.IsNil()) memory.Write8(statusAddress, value);
  }

  // --- reading the song -----------------------------------------------------

  std::uint8_t ReadByte() {
    if (reads >= MaxSongReads) {
      overrun = true;
      return 0;
    }
    ++reads;
    const std::uint8_t b = memory.Read8(ToFar(cursor));
    cursor = (cursor + 1) % AddressSpan;
    return b;
  }

  std::uint32_t ReadVarLen() {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      const std::uint8_t b = ReadByte();
      value = (value << 7) | (b & 0x7Fu);
      if ((b & 0x80) == 0) break;
    }
    return value;
  }

  std::array<std::uint8_t, 11> Instrument(int channel) const {
    std::array<std::uint8_t, 11> rec{};
    if (instrumentCount == 0) return DefaultInstrument;
    const std::uint32_t n = channels[static_cast<std::size_t>(channel)].instrument % instrumentCount;
    const std::uint32_t base = Linear(instruments) + n * 16u;
    for (std::uint32_t i = 0; i < rec.size(); ++i) rec[i] = memory.Read8(ToFar(base + i));
    return rec;
  }

  // --- the chip ---------------------------------------------------------------

  void Write(int reg, std::uint8_t value) { chip.Write(Lo(reg), value); }

  void WriteBd(std::uint8_t value) {
    bd = value;
    Write(0xBD, value);
  }

  // A record's operator bytes into a voice, modulator then carrier for each
  // register; the carrier's level only when asked, since a note sets it
  // from its velocity.
  void WriteOperators(int voice, const std::array<std::uint8_t, 11>& rec, bool carrierLevel) {
    const int m = ModulatorOffset[static_cast<std::size_t>(voice)];
    constexpr std::array<int, 5> Registers = {0x20, 0x40, 0x60, 0x80, 0xE0};
    for (std::size_t k = 0; k < Registers.size(); ++k) {
      Write(Registers[k] + m, rec[2 * k]);
      if (Registers[k] != 0x40 || carrierLevel) Write(Registers[k] + m + 3, rec[2 * k + 1]);
    }
  }

  void SetVoiceInstrument(int voice, const std::array<std::uint8_t, 11>& rec) {
    WriteOperators(voice, rec, false);
    Write(0xC0 + voice, rec[10]);
  }

  // A one-operator drum takes the record's modulator settings.
  void SetDrumInstrument(int drum, const std::array<std::uint8_t, 11>& rec) {
    const Drum& d = Drums[static_cast<std::size_t>(drum)];
    if (drum == BassDrum) {
      SetVoiceInstrument(d.voice, rec);
      return;
    }
    Write(0x20 + d.op, rec[0]);
    Write(0x60 + d.op, rec[4]);
    Write(0x80 + d.op, rec[6]);
    Write(0xE0 + d.op, rec[8]);
    Write(0xC0 + d.voice, rec[10]);
  }

  // The level register's value for a note: the instrument's level scaled by
  // velocity, its key-scale bits kept.
  std::uint8_t Level(std::uint8_t instrumentLevel, int velocity) const {
    const int ksl = instrumentLevel & 0xC0;
    const int level = instrumentLevel & 0x3F;
    int out;
    if (version == FmDriverVersion::V1_22) {
      out = 0x3F - (0x3F - level) * (velocity | 0x80) / 256;
    } else {
      out = std::clamp(level + LevelShift130[static_cast<std::size_t>((velocity + 4) >> 3)], 0, 0x3F);
    }
    return static_cast<std::uint8_t>(ksl | out);
  }

  // A0h and B0h for a note on a channel: transposed, kept within the chip's
  // eight blocks, with the channel's fine pitch.
  std::pair<std::uint8_t, std::uint8_t> Frequency(int note, int channel) const {
    int n = std::clamp(note + transpose, 0, 127);
    if (n >= 120) n = 107;
    int block = std::clamp(n / 12 - 1, 0, 7);
    int step = (n % 12) * StepsPerSemitone + channels[static_cast<std::size_t>(channel)].finePitch;
    if (step < 0 && block > 0) {
      --block;
      step += StepsPerOctave;
    }
    const std::uint16_t f = FNumbers[static_cast<std::size_t>(step + MostFineDown)];
    return {static_cast<std::uint8_t>(f & 0xFF), static_cast<std::uint8_t>((block << 2) | (f >> 8))};
  }

  void KeyOff(int v) {
    Voice& voice = voices[static_cast<std::size_t>(v)];
    Write(0xA0 + v, voice.a0);
    Write(0xB0 + v, voice.b0);
    voice.on = false;
  }

  void KeyOn(int v, std::pair<std::uint8_t, std::uint8_t> freq) {
    Voice& voice = voices[static_cast<std::size_t>(v)];
    voice.a0 = freq.first;
    voice.b0 = freq.second;
    Write(0xA0 + v, voice.a0);
    Write(0xB0 + v, static_cast<std::uint8_t>(voice.b0 | 0x20));
  }

  int VoiceCount() const { return rhythmMode ? RhythmMelodicVoices : MelodicVoices; }
  bool IsDrum(int channel) const { return rhythmMode && channel >= FirstRhythmChannel; }

  // Every voice's operators to the reset's instrument and the voice unused,
  // every channel on instrument 0: at a reset, at play and at each 67h.
  void ResetVoices(bool rhythm) {
    for (int v = 0; v < MelodicVoices; ++v) {
      Write(0xBD, DepthBits);
      Write(0x08, 0x00);
      WriteOperators(v, ResetInstrument, true);
      // The original sends the feedback byte to the operator offset plus the
      // voice number, not to C0h plus the voice; the chip ignores most of
      // those addresses, and C0h keeps what it had.
      Write(ModulatorOffset[static_cast<std::size_t>(v)] + v, ResetInstrument[10]);
      voices[static_cast<std::size_t>(v)] = {};
    }
    for (Channel& c : channels) c.instrument = 0;
    rhythmMode = rhythm;
    WriteBd(static_cast<std::uint8_t>(DepthBits | (rhythm ? RhythmEnable : 0)));
  }

  // --- events -----------------------------------------------------------------

  int PickVoice(int channel) const {
    const int count = VoiceCount();
    auto first = [&](auto&& pred) {
      for (int v = 0; v < count; ++v)
        if (pred(voices[static_cast<std::size_t>(v)])) return v;
      return -1;
    };
    int v = first([&](const Voice& x) { return !x.on && x.channel == channel; });
    if (v < 0) v = first([](const Voice& x) { return x.channel < 0; });
    if (v < 0) v = first([](const Voice& x) { return !x.on; });
    if (v < 0) {
      v = 0;
      for (int i = 1; i < count; ++i)
        if (voices[static_cast<std::size_t>(i)].started < voices[static_cast<std::size_t>(v)].started) v = i;
    }
    return v;
  }

  void NoteOn(int channel, int note, int velocity) {
    const auto rec = Instrument(channel);
    if (IsDrum(channel)) {
      const int drum = channel - FirstRhythmChannel;
      const Drum& d = Drums[static_cast<std::size_t>(drum)];
      Write(0x40 + d.op, Level(drum == BassDrum ? rec[3] : rec[2], velocity));
      const auto freq = Frequency(note, channel);
      Write(0xA0 + d.voice, freq.first);
      Write(0xB0 + d.voice, freq.second);
      WriteBd(static_cast<std::uint8_t>(bd | d.keyBit));
      return;
    }
    const int v = PickVoice(channel);
    Voice& voice = voices[static_cast<std::size_t>(v)];
    if (voice.on) KeyOff(v);
    const std::uint16_t instrument = channels[static_cast<std::size_t>(channel)].instrument;
    if (voice.channel != channel || voice.instrument != instrument) SetVoiceInstrument(v, rec);
    voice.instrument = instrument;
    Write(0x43 + ModulatorOffset[static_cast<std::size_t>(v)], Level(rec[3], velocity));
    voice.channel = channel;
    voice.note = note;
    voice.started = events;
    voice.on = true;
    KeyOn(v, Frequency(note, channel));
  }

  void NoteOff(int channel, int note) {
    if (IsDrum(channel)) {
      const Drum& d = Drums[static_cast<std::size_t>(channel - FirstRhythmChannel)];
      WriteBd(static_cast<std::uint8_t>(bd & ~d.keyBit));
      return;
    }
    for (int v = 0; v < VoiceCount(); ++v) {
      const Voice& voice = voices[static_cast<std::size_t>(v)];
      if (voice.on && voice.channel == channel && voice.note == note) {
        KeyOff(v);
        return;
      }
    }
  }

  void SetFinePitch(int channel, int steps) {
    channels[static_cast<std::size_t>(channel)].finePitch = steps;
    for (int v = 0; v < VoiceCount(); ++v) {
      const Voice& voice = voices[static_cast<std::size_t>(v)];
      if (voice.on && voice.channel == channel) KeyOn(v, Frequency(voice.note, channel));
    }
  }

  void ProgramChange(int channel, std::uint8_t number) {
    channels[static_cast<std::size_t>(channel)].instrument = number;
    // A drum has its own operators: its sound is set now, not at its notes.
    if (IsDrum(channel)) SetDrumInstrument(channel - FirstRhythmChannel, Instrument(channel));
  }

  void Controller(int channel, std::uint8_t number, std::uint8_t value) {
    switch (number) {
      case 0x66:
        SetStatus(value);
        break;
      case 0x67:
        ResetVoices(value != 0);
        break;
      case 0x68:
        SetFinePitch(channel, value / 4);
        break;
      case 0x69:
        SetFinePitch(channel, -((value + 3) / 4));  // -value >> 2
        break;
      default:
        break;
    }
  }

  void SkipMeta() {
    const std::uint8_t type = ReadByte();
    const std::uint32_t length = ReadVarLen();
    if (type == 0x2F) {
      EndSong();
      return;
    }
    for (std::uint32_t i = 0; i < length && !overrun; ++i) ReadByte();
  }

  void SystemMessage(std::uint8_t status) {
    // System and meta messages end running status, as in a MIDI file.
    runningStatus = 0;
    switch (status) {
      case 0xF0:
        while (!overrun && ReadByte() != 0xF7) {
        }
        break;
      case 0xF1:
      case 0xF3:
        ReadByte();
        break;
      case 0xF2:
        ReadByte();
        ReadByte();
        break;
      case 0xFF:
        SkipMeta();
        break;
      default:
        break;
    }
  }

  void Event() {
    ++events;
    std::uint8_t status = ReadByte();
    std::uint8_t first;
    if (status & 0x80) {
      if (status >= 0xF0) {
        SystemMessage(status);
        return;
      }
      runningStatus = status;
      first = ReadByte();
    } else {
      if (runningStatus == 0) return;  // a stray data byte: skip it
      first = status;
      status = runningStatus;
    }
    const int channel = status & 0x0F;
    const auto data1 = static_cast<std::uint8_t>(first & 0x7F);
    switch (status & 0xF0) {
      case 0x80:
        ReadByte();
        NoteOff(channel, data1);
        break;
      case 0x90: {
        const int velocity = ReadByte() & 0x7F;
        if (velocity == 0) {
          NoteOff(channel, data1);
        } else {
          NoteOn(channel, data1, velocity);
        }
        break;
      }
      case 0xA0:
        ReadByte();
        break;
      case 0xB0:
        Controller(channel, data1, static_cast<std::uint8_t>(ReadByte() & 0x7F));
        break;
      case 0xC0:
        ProgramChange(channel, data1);
        break;
      case 0xD0:
        break;
      case 0xE0:
        ReadByte();  // pitch bend: not the driver's
        break;
      default:
        break;
    }
  }

  // --- song control -------------------------------------------------------------

  // The end of the music: notes still held are keyed off, and the drums.
  void Silence() {
    for (int v = 0; v < VoiceCount(); ++v) {
      if (voices[static_cast<std::size_t>(v)].on) KeyOff(v);
      // The original writes here what looks meant for each voice's carrier
      // release, but always to voice 0's register.
      Write(0x83, 0x13);
    }
    WriteBd(static_cast<std::uint8_t>(DepthBits | (rhythmMode ? RhythmEnable : 0)));
  }

  void StopSong() {
    if (!playing) return;
    playing = false;
    Silence();
    SetStatus(0);
  }

  void EndSong() { StopSong(); }

  void Play(FarPtr block, std::int64_t now) {
    StopSong();
    runningStatus = 0;
    waitTicks = 0;
    reads = 0;
    overrun = false;
    events = 0;
    for (Channel& c : channels) c.finePitch = 0;
    ResetVoices(false);
    cursor = Linear(block);
    playing = true;
    SetStatus(StatusPlaying);
    waitTicks = ReadVarLen();
    SyncTick(now);
  }

  void Tick() {
    ++nextTick;
    if (!playing) return;
    // An event at song tick T is handled by the (T+1)th tick after play:
    // the first tick plays song time 0.
    if (waitTicks > 0) {
      --waitTicks;
      return;
    }
    for (int handled = 0; playing; ++handled) {
      if (handled >= MaxEventsPerTick || overrun) {
        StopSong();
        return;
      }
      Event();
      if (!playing) return;
      const std::uint32_t delay = ReadVarLen();
      if (overrun) {
        StopSong();
        return;
      }
      if (delay > 0) {
        waitTicks = delay - 1;
        return;
      }
    }
  }

  // Function 8: the chip to its defaults, every voice reset, nothing of a
  // program's kept.
  void Reset(std::int64_t now) {
    StopSong();
    statusAddress = {};
    statusValue = 0;
    instruments = {};
    instrumentCount = 0;
    transpose = 0;
    divisor = DefaultDivisor;
    anchorNs = now;
    nextTick = 1;
    runningStatus = 0;
    for (Channel& c : channels) c.finePitch = 0;
    Write(0x01, 0x20);  // waveform select enable
    Write(0x08, 0x00);
    WriteBd(DepthBits);
    ResetVoices(false);
  }
};

FmDriver::FmDriver(Memory& memory, FmDriverVersion version)
    : state_(std::make_unique<State>(memory, version)) {}

FmDriver::~FmDriver() = default;

void FmDriver::Call(RegisterBlock& regs, std::int64_t nowNs) {
  State& s = *state_;
  switch (regs.BX) {
    case 0:
      regs.AX = s.version == FmDriverVersion::V1_22 ? 0x0116 : 0x011E;
      break;
    case 1:
      s.statusAddress = {regs.DX, regs.AX};
      break;
    case 2:
      s.instruments = {regs.DX, regs.AX};
      s.instrumentCount = regs.CX;
      break;
    case 4:
      s.divisor = regs.AX == 0 ? 65536u : regs.AX;
      s.anchorNs = nowNs;
      s.nextTick = 1;
      break;
    case 5:
      s.transpose = static_cast<std::int16_t>(regs.AX);
      break;
    case 6:
      if (faults.RefusePlay) {
        regs.AX = ResultRefused;
        break;
      }
      s.Play({regs.DX, regs.AX}, nowNs);
      regs.AX = ResultOk;
      break;
    case 7:
      if (faults.RefuseStop) {
        regs.AX = ResultRefused;
        break;
      }
      s.StopSong();
      regs.AX = ResultOk;
      break;
    case 8:
      if (faults.RefuseReset) {
        regs.AX = ResultRefused;
        break;
      }
      s.Reset(nowNs);
      regs.AX = ResultOk;
      break;
    default:
      regs.AX = ResultUnknown;
      break;
  }
}

std::int64_t FmDriver::NextTimerTickNs() const {
  const State& s = *state_;
  return s.playing ? s.TickNs(s.nextTick) : Never;
}

void FmDriver::TimerTick() { state_->Tick(); }

std::int16_t FmDriver::NextSample() { return state_->chip.NextSample(); }

void FmDriver::SkipSample() { state_->chip.SkipSample(); }

std::uint8_t FmDriver::StatusValue() const { return state_->statusValue; }

void FmDriver::ObserveChipWrites(Opl2WriteObserver observer) { state_->chip.SetWriteObserver(std::move(observer)); }

bool FmDriver::Idle() const {
  const State& s = *state_;
  return !s.playing && s.statusAddress.IsNil() && s.instruments.IsNil();
}

void FmDriver::Unload() {
  State& s = *state_;
  // The program's memory is no longer its own: stop without writing there.
  s.statusAddress = {};
  s.StopSong();
  s.instruments = {};
  s.instrumentCount = 0;
  // No sound outlives the program, not even a release.
  s.chip.Silence();
}

}  // namespace pc
