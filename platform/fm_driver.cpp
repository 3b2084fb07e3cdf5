#include "platform/fm_driver.h"

#include <algorithm>
#include <array>
#include <cmath>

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

// Rhythm instruments in channel order 11..15: the OPL voice whose frequency
// they take, the operator they play through (both of voice 6 for the bass
// drum), and their key bit in register BDh.
struct Drum {
  int voice;
  std::uint8_t op;
  std::uint8_t keyBit;
};
constexpr std::array<Drum, 5> Drums = {{
    {6, 0x10, 0x10},  // bass drum: both operators of voice 6
    {7, 0x14, 0x08},  // snare: carrier of voice 7
    {8, 0x12, 0x04},  // tom-tom: modulator of voice 8
    {8, 0x15, 0x02},  // cymbal: carrier of voice 8
    {7, 0x11, 0x01},  // hi-hat: modulator of voice 7
}};
constexpr std::uint8_t RhythmEnable = 0x20;

// Used when a song gives no instrument table: a plain organ-like tone, so a
// note is still heard rather than played through whatever the voice held.
constexpr std::array<std::uint8_t, 11> DefaultInstrument = {0x01, 0x01, 0x10, 0x00, 0xF2, 0xF2,
                                                            0x54, 0x54, 0x00, 0x00, 0x08};

constexpr std::uint32_t DefaultDivisor = 65536;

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

}  // namespace

struct FmDriver::State {
  explicit State(Memory& m) : memory(m) {}

  Memory& memory;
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

  struct Channel {
    std::uint16_t instrument = 0;
    int finePitch = 0;   // 1/128 semitone
    int bend = 0;        // -8192 .. 8191
  };
  std::array<Channel, MidiChannels> channels{};

  struct Voice {
    bool on = false;
    int channel = 0;
    int note = 0;
    std::uint64_t since = 0;  // order of the note-on or note-off that set `on`
  };
  std::array<Voice, MelodicVoices> voices{};
  std::uint64_t order = 0;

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

  std::array<std::uint8_t, 11> Instrument(std::uint16_t number) const {
    std::array<std::uint8_t, 11> rec{};
    if (instrumentCount == 0) return DefaultInstrument;
    const std::uint32_t n = number % instrumentCount;
    const std::uint32_t base = Linear(instruments) + n * 16u;
    for (std::uint32_t i = 0; i < rec.size(); ++i) rec[i] = memory.Read8(ToFar(base + i));
    return rec;
  }

  // --- the chip ---------------------------------------------------------------

  void SetOperator(std::uint8_t op, const std::array<std::uint8_t, 11>& rec, int side) {
    const auto s = static_cast<std::size_t>(side);
    chip.Write(static_cast<std::uint8_t>(0x20 + op), rec[0 + s]);
    chip.Write(static_cast<std::uint8_t>(0x40 + op), rec[2 + s]);
    chip.Write(static_cast<std::uint8_t>(0x60 + op), rec[4 + s]);
    chip.Write(static_cast<std::uint8_t>(0x80 + op), rec[6 + s]);
    chip.Write(static_cast<std::uint8_t>(0xE0 + op), static_cast<std::uint8_t>(rec[8 + s] & 0x03));
  }

  void SetVoiceInstrument(int voice, const std::array<std::uint8_t, 11>& rec) {
    const std::uint8_t mod = ModulatorOffset[static_cast<std::size_t>(voice)];
    SetOperator(mod, rec, 0);
    SetOperator(static_cast<std::uint8_t>(mod + 3), rec, 1);
    chip.Write(static_cast<std::uint8_t>(0xC0 + voice), static_cast<std::uint8_t>(rec[10] & 0x0F));
  }

  // F-number and block for a note, in 1/128 semitones from MIDI note 0.
  static std::uint16_t FrequencyWord(int note, int pitch128) {
    const double semis = std::clamp(note - 69 + pitch128 / 128.0, -120.0, 120.0);
    const double hz = 440.0 * std::exp2(semis / 12.0);
    double fnum = hz * 1048576.0 / Opl2::ChipClockHz;  // at block 0
    int block = 0;
    while (fnum > 1023.0 && block < 7) {
      fnum /= 2.0;
      ++block;
    }
    const auto f = static_cast<std::uint16_t>(std::clamp(std::lround(fnum), 1L, 1023L));
    return static_cast<std::uint16_t>((block << 10) | f);
  }

  int ChannelPitch(int channel) const {
    const Channel& c = channels[static_cast<std::size_t>(channel)];
    // Pitch bend: two semitones either way, as on a General MIDI synthesiser.
    return transpose * 128 + c.finePitch + c.bend * 256 / 8192;
  }

  void SetFrequency(int voice, int note, int channel, bool keyOn) {
    const std::uint16_t word = FrequencyWord(note, ChannelPitch(channel));
    chip.Write(static_cast<std::uint8_t>(0xA0 + voice), static_cast<std::uint8_t>(word & 0xFF));
    chip.Write(static_cast<std::uint8_t>(0xB0 + voice),
               static_cast<std::uint8_t>((keyOn ? 0x20 : 0x00) | (word >> 8)));
  }

  void KeyOff(int voice) {
    const auto r = static_cast<std::uint8_t>(0xB0 + voice);
    chip.Write(r, static_cast<std::uint8_t>(chip.Register(r) & ~0x20));
  }

  int VoiceCount() const { return rhythmMode ? RhythmMelodicVoices : MelodicVoices; }
  bool IsDrum(int channel) const { return rhythmMode && channel >= FirstRhythmChannel; }

  // --- events -----------------------------------------------------------------

  void NoteOn(int channel, int note) {
    const auto rec = Instrument(channels[static_cast<std::size_t>(channel)].instrument);
    if (IsDrum(channel)) {
      const Drum& d = Drums[static_cast<std::size_t>(channel - FirstRhythmChannel)];
      const std::uint8_t bd = chip.Register(0xBD);
      chip.Write(0xBD, static_cast<std::uint8_t>(bd & ~d.keyBit));
      if (d.voice == 6 && d.op == 0x10) {
        SetVoiceInstrument(6, rec);
      } else {
        // A one-operator drum plays the record's modulator settings.
        SetOperator(d.op, rec, 0);
      }
      SetFrequency(d.voice, note, channel, false);
      chip.Write(0xBD, static_cast<std::uint8_t>(chip.Register(0xBD) | d.keyBit));
      return;
    }
    // A free voice, the one silent longest (its release has faded most);
    // else cut the note that has sounded longest.
    int pick = -1;
    for (int v = 0; v < VoiceCount(); ++v) {
      const Voice& cand = voices[static_cast<std::size_t>(v)];
      if (pick < 0) {
        pick = v;
        continue;
      }
      const Voice& best = voices[static_cast<std::size_t>(pick)];
      if (cand.on != best.on ? !cand.on : cand.since < best.since) pick = v;
    }
    Voice& voice = voices[static_cast<std::size_t>(pick)];
    if (voice.on) KeyOff(pick);
    SetVoiceInstrument(pick, rec);
    voice = {true, channel, note, ++order};
    SetFrequency(pick, note, channel, true);
  }

  void NoteOff(int channel, int note) {
    if (IsDrum(channel)) {
      const Drum& d = Drums[static_cast<std::size_t>(channel - FirstRhythmChannel)];
      chip.Write(0xBD, static_cast<std::uint8_t>(chip.Register(0xBD) & ~d.keyBit));
      return;
    }
    for (int v = 0; v < MelodicVoices; ++v) {
      Voice& voice = voices[static_cast<std::size_t>(v)];
      if (voice.on && voice.channel == channel && voice.note == note) {
        KeyOff(v);
        voice.on = false;
        voice.since = ++order;
      }
    }
  }

  void Retune(int channel) {
    for (int v = 0; v < MelodicVoices; ++v) {
      const Voice& voice = voices[static_cast<std::size_t>(v)];
      if (voice.on && voice.channel == channel) SetFrequency(v, voice.note, channel, true);
    }
  }

  void SetRhythmMode(bool on) {
    if (on == rhythmMode) return;
    for (int v = RhythmMelodicVoices; v < MelodicVoices; ++v) {
      KeyOff(v);
      voices[static_cast<std::size_t>(v)].on = false;
    }
    rhythmMode = on;
    chip.Write(0xBD, on ? RhythmEnable : 0x00);
  }

  void Controller(int channel, std::uint8_t number, std::uint8_t value) {
    Channel& c = channels[static_cast<std::size_t>(channel)];
    switch (number) {
      case 0x66:
        SetStatus(value);
        break;
      case 0x67:
        SetRhythmMode(value != 0);
        break;
      case 0x68:
        c.finePitch = value;
        Retune(channel);
        break;
      case 0x69:
        c.finePitch = -static_cast<int>(value);
        Retune(channel);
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
      case 0x90:
        // Velocity is ignored: every note sounds at its instrument's level.
        if (ReadByte() == 0) {
          NoteOff(channel, data1);
        } else {
          NoteOn(channel, data1);
        }
        break;
      case 0xA0:
        ReadByte();
        break;
      case 0xB0:
        Controller(channel, data1, static_cast<std::uint8_t>(ReadByte() & 0x7F));
        break;
      case 0xC0:
        channels[static_cast<std::size_t>(channel)].instrument = data1;
        break;
      case 0xD0:
        break;
      case 0xE0: {
        const int high = ReadByte() & 0x7F;
        channels[static_cast<std::size_t>(channel)].bend = ((high << 7) | data1) - 8192;
        Retune(channel);
        break;
      }
      default:
        break;
    }
  }

  // --- song control -------------------------------------------------------------

  void Silence() {
    for (int v = 0; v < MelodicVoices; ++v) {
      KeyOff(v);
      voices[static_cast<std::size_t>(v)] = {};
    }
    chip.Write(0xBD, rhythmMode ? RhythmEnable : 0x00);
  }

  void ResetSequencer() {
    runningStatus = 0;
    waitTicks = 0;
    reads = 0;
    overrun = false;
    channels = {};
    order = 0;
    SetRhythmMode(false);
    Silence();
  }

  void StopSong() {
    if (!playing) return;
    playing = false;
    Silence();
    SetStatus(0);
  }

  void EndSong() { StopSong(); }

  void Play(FarPtr block, std::int64_t now) {
    ResetSequencer();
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

  void PowerOn(std::int64_t now) {
    playing = false;
    statusAddress = {};
    statusValue = 0;
    instruments = {};
    instrumentCount = 0;
    transpose = 0;
    divisor = DefaultDivisor;
    anchorNs = now;
    nextTick = 1;
    rhythmMode = false;
    ResetSequencer();
    chip.Reset();
  }
};

FmDriver::FmDriver(Memory& memory, FmDriverVersion version) : state_(std::make_unique<State>(memory)) {
  (void)version;
  state_->PowerOn(0);
}

FmDriver::~FmDriver() = default;

void FmDriver::Call(RegisterBlock& regs, std::int64_t nowNs) {
  State& s = *state_;
  switch (regs.BX) {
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
      s.StopSong();
      s.PowerOn(nowNs);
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

std::uint8_t FmDriver::StatusValue() const { return state_->statusValue; }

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
  s.ResetSequencer();
  s.chip.Reset();
}

}  // namespace pc
