#pragma once
// The FM driver's voices: which of the OPL2's voices plays which note, the
// instruments and levels they take, and every register write that follows
// from the music: notes, instrument changes, fine pitch, rhythm mode, the
// reset of the instruments and the silencing.
#include <array>
#include <cstdint>

#include "platform/fm_driver.h"
#include "platform/memory.h"
#include "platform/opl2.h"

namespace pc::fm {

inline constexpr int MidiChannels = 16;
inline constexpr int MelodicVoices = 9;
inline constexpr int RhythmMelodicVoices = 6;
inline constexpr int FirstRhythmChannel = 11;  // bass drum, snare, tom-tom, cymbal, hi-hat on 11..15
inline constexpr int RhythmChannels = 5;
inline constexpr int FullLevel = 256;          // the fade's level that leaves the volumes as they are

// The plain tone, as the first 11 bytes of an instrument record: what the
// reset of the instruments writes into every voice's operators, and the
// driver's built-in instrument for every channel.
inline constexpr std::array<std::uint8_t, 11> PlainTone = {0x01, 0x11, 0x4F, 0x00, 0xF1, 0xF2,
                                                           0x53, 0x74, 0x00, 0x00, 0x08};

// A table of 16-byte instrument records: for 20h, 40h, 60h, 80h and E0h the
// modulator's byte then the carrier's, then C0h's, then 5 unused bytes.
struct InstrumentTable {
  FarPtr at;
  std::uint16_t count = 0;
};

class Voices {
 public:
  Voices(Opl2& chip, const Memory& memory, FmDriverVersion version);

  // What the calling interface sets and every note follows.
  InstrumentTable instruments;
  int transpose = 0;
  int level = FullLevel;  // a note's volume V is taken as V * level / 256

  // Function 8: BDh = C0h, then the reset of the instruments.
  void Reset();
  // Control 67h: the reset of the instruments, then BDh with the mode's bits.
  void SetRhythmMode(bool on);
  // Function 6: every voice unused, the age clock at 0, BDh = C0h.
  void StartPlay();
  // A timer tick that carries events: every voice is one tick older.
  void EventTick() { ++eventTicks_; }

  void NoteOn(int channel, int note, int velocity);
  void NoteOff(int channel, int note);
  void ProgramChange(int channel, int number);
  void SetFinePitch(int channel, int steps);
  // At the end of a song, a stop or a pause: every voice keyed off, from the
  // highest down, and the drums.
  void Silence();

 private:
  using Record = std::array<std::uint8_t, 11>;
  static constexpr int Unused = -1;

  struct Voice {
    int channel = Unused;  // the channel it last played, or Unused
    bool held = false;
    int note = 0;
    std::uint16_t tunedAt = 0;  // the age clock when its F-number was last set
    std::uint8_t a0 = 0, b0 = 0;
  };
  struct Channel {
    int instrument = 0;
    int finePitch = 0;  // steps of 1/64 semitone
  };
  // What a note's level starts from, saved whenever an instrument is set on
  // the slot: V, 3Fh less the sounding operator's level, and that level
  // byte's key-scale bits. Slots 0..8 are the melodic voices, which the bass
  // drum, snare and tom-tom share (6, 7, 8); 9 and 10 are the cymbal's and
  // the hi-hat's. A slot that never took an instrument has V = 0.
  struct Slot {
    int volume = 0;
    std::uint8_t keyScale = 0;
  };
  static constexpr int Slots = MelodicVoices + 2;

  void Write(int reg, std::uint8_t value) { chip_.Write(static_cast<std::uint8_t>(reg), value); }
  void WriteBd(std::uint8_t value);
  void ResetInstruments();
  int VoiceCount() const;
  bool IsDrum(int channel) const;
  bool ReadInstrument(int channel, Record& record) const;
  void WriteRecord(int voice, const Record& rec);
  void SaveSlot(int slot, std::uint8_t levelByte);
  void TakeInstrument(int voice, int channel);
  void DrumInstrumentChange(int drum);
  int PickVoice(int channel) const;
  std::uint8_t Level(int slot, int velocity) const;
  void Tune(int voice, int note, int channel);
  void KeyOff(int voice);

  Opl2& chip_;
  const Memory& memory_;
  const FmDriverVersion version_;
  std::array<Voice, MelodicVoices> voices_{};
  std::array<Channel, MidiChannels> channels_{};
  // Kept from the driver's install on, through every reset and song.
  std::array<Slot, Slots> slots_{};
  // Timer ticks with events since play: 16 bits, and ages are taken modulo 65536.
  std::uint16_t eventTicks_ = 0;
  bool rhythm_ = false;
  std::uint8_t bd_ = 0;  // what register BDh holds
};

}  // namespace pc::fm
