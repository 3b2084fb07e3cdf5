// The FM driver's interrupt interface, one function for each driver
// function, and its timer: when the song moves and how that is merged with
// the chip's samples.
#include "platform/fm_driver.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "platform/clock.h"
#include "platform/cmf.h"
#include "platform/fm_stream.h"
#include "platform/fm_voices.h"
#include "platform/sound.h"

namespace pc {

namespace {

constexpr std::uint16_t ResultOk = 0;
constexpr std::uint16_t ResultRefused = 1;  // a planted fault's answer

constexpr std::uint8_t StatusPlaying = 0xFF;
constexpr std::uint32_t DefaultDivisor = 65536;
constexpr std::uint16_t KeepLevel = 0xFFFF;  // function 14's AX: the level stays where it is
constexpr std::uint16_t HighestFadeValue = 99;
constexpr std::uint16_t LoopForEver = 0xFFFF;  // function 15's count

// Time of timer tick m after the anchor, floor(m * divisor * 1e9 / PIT clock),
// split so that it stays exact for any run length an int64 of ns can hold.
std::int64_t TickOffsetNs(std::int64_t m, std::uint32_t divisor) {
  const std::int64_t pit = PitClockHz;
  const std::int64_t counts = m * static_cast<std::int64_t>(divisor);
  return (counts / pit) * 1'000'000'000 + (counts % pit) * 1'000'000'000 / pit;
}

// Function 14 takes levels and steps of 0..99 and scales them by 256/100,
// so that 99 is 253: the full level of 256 cannot be asked for again.
int FadeScaled(std::uint16_t value) { return std::min(value, HighestFadeValue) * fm::FullLevel / 100; }

}  // namespace

struct FmDriver::State final : fm::Events {
  State(Memory& m, FmDriverVersion v, const Faults& f)
      : memory(m), version(v), faults(f), voices(chip, m, v), stream(m) {}

  Memory& memory;
  const FmDriverVersion version;
  const Faults& faults;
  Opl2 chip;
  fm::Voices voices;
  fm::Stream stream;
  FarCall farCall;

  enum class Song { None, Playing, Paused };
  Song song = Song::None;
  SongEnd lastEnd = SongEnd::None;

  FarPtr statusAddress{};
  std::uint8_t statusValue = 0;
  FarPtr sysExHandler{};
  std::uint16_t systemClockDivisor = 0;  // function 3's: the BIOS clock chained behind the driver
  std::uint16_t loopCount = 0;           // function 15's

  struct Fade {
    bool active = false;
    int target = fm::FullLevel;
    int step = 0;
    std::uint16_t ticksPerStep = 0;
    std::uint16_t countdown = 0;
  } fade;

  // The timer: divisor of function 4, ticks counted from its call.
  std::uint32_t divisor = DefaultDivisor;
  std::int64_t anchorNs = 0;
  std::int64_t nextTick = 1;  // index of the next tick after the anchor
  std::int64_t now = 0;
  bool inTick = false;

  static constexpr FarPtr ImageAt(std::uint16_t offset) { return {ImageSegment, offset}; }
  static constexpr FarPtr BuiltInInstruments() { return ImageAt(BuiltInInstrumentsOffset); }

  // --- installing ---------------------------------------------------------------

  void Install() {
    const std::string_view signature = FmDriverSignature;
    for (std::size_t i = 0; i < signature.size(); ++i)
      memory.Write8(ImageAt(static_cast<std::uint16_t>(FmSignatureOffset + i)), static_cast<std::uint8_t>(signature[i]));
    // The built-in instruments: the plain tone for every channel, the
    // records' unused bytes zero.
    for (std::uint16_t n = 0; n < BuiltInInstrumentCount; ++n)
      for (std::uint16_t i = 0; i < cmf::InstrumentBytes; ++i)
        memory.Write8(BuiltInInstruments() + static_cast<std::uint16_t>(n * cmf::InstrumentBytes + i),
                      i < fm::PlainTone.size() ? fm::PlainTone[i] : 0);
    Write(0x01, 0x20);  // waveform select enabled, once and for good
    Write(0x08, 0x00);
    Reset();
  }

  void Write(int reg, std::uint8_t value) { chip.Write(static_cast<std::uint8_t>(reg), value); }

  // --- the status byte --------------------------------------------------------------

  void SetStatus(std::uint8_t value) {
    statusValue = value;
    if (!statusAddress.IsNil()) memory.Write8(statusAddress, value);
  }

  // --- time -------------------------------------------------------------------------

  std::int64_t TickNs(std::int64_t m) const { return anchorNs + TickOffsetNs(m, divisor); }
  std::int64_t NextTickNs() const { return song == Song::Playing ? TickNs(nextTick) : Never; }

  // The first tick strictly after `now`, on the grid of the last function 4.
  void SyncTick() {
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

  void RenderBefore(std::int64_t ns, std::vector<std::int16_t>* sink) {
    const std::uint64_t end = SamplesBefore(ns);
    if (sink == nullptr) {
      if (end > chip.SamplesMade()) chip.SkipSamples(end - chip.SamplesMade());
      return;
    }
    if (end > chip.SamplesMade()) chip.Render(static_cast<std::size_t>(end - chip.SamplesMade()), *sink);
  }

  void AdvanceTo(std::int64_t ns, std::vector<std::int16_t>* sink) {
    // A handler the driver calls from its timer interrupt runs inside the
    // tick: time does not move for the driver until the tick is done.
    if (inTick || ns < now) return;
    for (std::int64_t tick = NextTickNs(); tick <= ns; tick = NextTickNs()) {
      RenderBefore(tick, sink);
      now = tick;
      TimerTick();
    }
    RenderBefore(ns, sink);
    now = ns;
  }

  void TimerTick() {
    inTick = true;
    ++nextTick;
    StepFade();
    if (stream.RunTick(*this) == fm::Stream::Tick::Broken) StopSong(SongEnd::Broken);
    inTick = false;
  }

  void StepFade() {
    if (!fade.active || --fade.countdown > 0) return;
    fade.countdown = fade.ticksPerStep;
    int& level = voices.level;
    level = level < fade.target ? std::min(level + fade.step, fade.target) : std::max(level - fade.step, fade.target);
    fade.active = level != fade.target;
  }

  // --- the song ---------------------------------------------------------------------

  bool ChannelEnabled(int channel) const {
    return memory.Read8(ImageAt(static_cast<std::uint16_t>(ChannelEnableOffset + channel))) != 0;
  }

  void EventTick() override { voices.EventTick(); }
  void NoteOff(int channel, int note) override { voices.NoteOff(channel, note); }
  void NoteOn(int channel, int note, int velocity) override {
    if (ChannelEnabled(channel)) voices.NoteOn(channel, note, velocity);
  }
  void ProgramChange(int channel, int number) override { voices.ProgramChange(channel, number); }

  void Controller(int channel, int number, int value) override {
    switch (number) {
      case 0x66:  // marker
        SetStatus(static_cast<std::uint8_t>(value));
        break;
      case 0x67:
        voices.SetRhythmMode(value != 0);
        break;
      case 0x68:  // fine pitch up and down, value/4 steps of 1/64 semitone
        voices.SetFinePitch(channel, value / 4);
        break;
      case 0x69:
        voices.SetFinePitch(channel, -((value + 3) / 4));
        break;
      default:
        break;
    }
  }

  // The handler of function 11 gets the message's data bytes in DX:AX and
  // their count in CX.
  void SystemExclusive(FarPtr data, std::uint32_t length) override {
    if (sysExHandler.IsNil() || !farCall) return;
    RegisterBlock regs;
    regs.DX = data.Segment;
    regs.AX = data.Offset;
    regs.CX = static_cast<std::uint16_t>(std::min<std::uint32_t>(length, 0xFFFF));
    farCall(sysExHandler, regs);
  }

  void EndOfSong() override {
    if (loopCount != 0) {
      if (stream.Restart()) {
        if (loopCount != LoopForEver) --loopCount;
        return;
      }
      // The original would play the passes left in this same moment: a
      // count runs out there, for ever never does.
      if (loopCount != LoopForEver) loopCount = 0;
    }
    StopSong(stream.Waited() ? SongEnd::Finished : SongEnd::Endless);
  }

  void StopSong(SongEnd why) {
    if (song == Song::None) return;
    song = Song::None;
    lastEnd = why;
    stream.Stop();
    voices.Silence();
    SetStatus(0);
  }

  // --- the functions ------------------------------------------------------------------

  void Version(RegisterBlock& r) const { r.AX = version == FmDriverVersion::V1_22 ? 0x0116 : 0x0115; }

  void SetStatusAddress(RegisterBlock& r) {
    const FarPtr previous = statusAddress;
    statusAddress = {r.DX, r.AX};
    if (!statusAddress.IsNil()) SetStatus(0);
    r.DX = previous.Segment;
    r.AX = previous.Offset;
  }

  void SetInstruments(RegisterBlock& r) {
    voices.instruments = {{r.DX, r.AX}, r.CX};
    r.AX = ResultOk;
  }

  void SetSystemClockRate(RegisterBlock& r) { systemClockDivisor = r.AX; }

  void SetClockRate(RegisterBlock& r) {
    divisor = r.AX == 0 ? DefaultDivisor : r.AX;
    anchorNs = now;
    nextTick = 1;
    r.AX = ResultOk;
  }

  void SetTranspose(RegisterBlock& r) {
    voices.transpose = static_cast<std::int16_t>(r.AX);
    r.AX = ResultOk;
  }

  void PlayMusic(RegisterBlock& r) {
    if (faults.RefusePlay) {
      r.AX = ResultRefused;
      return;
    }
    if (song != Song::None) {
      r.AX = fmanswer::AlreadyPlaying;
      return;
    }
    voices.StartPlay();
    stream.Start({r.DX, r.AX});
    song = Song::Playing;
    lastEnd = SongEnd::None;
    SetStatus(StatusPlaying);
    SyncTick();
    r.AX = ResultOk;
  }

  void StopMusic(RegisterBlock& r) {
    if (faults.RefuseStop) {
      r.AX = ResultRefused;
      return;
    }
    if (faults.SongEndsBeforeStop) StopSong(SongEnd::Finished);
    if (song == Song::None) {
      r.AX = fmanswer::NotPlaying;
      return;
    }
    StopSong(SongEnd::Stopped);
    r.AX = ResultOk;
  }

  void ResetDriver(RegisterBlock& r) {
    if (faults.RefuseReset) {
      r.AX = ResultRefused;
      return;
    }
    Reset();
    r.AX = ResultOk;
  }

  void Reset() {
    StopSong(SongEnd::Stopped);
    voices.transpose = 0;
    for (std::uint16_t c = 0; c < fm::MidiChannels; ++c)
      memory.Write8(ImageAt(static_cast<std::uint16_t>(ChannelEnableOffset + c)), 1);
    voices.instruments = {BuiltInInstruments(), BuiltInInstrumentCount};
    voices.Reset();
  }

  void PauseMusic(RegisterBlock& r) {
    if (song != Song::Playing) {
      r.AX = fmanswer::NotPlaying;
      return;
    }
    voices.Silence();
    song = Song::Paused;
    r.AX = ResultOk;
  }

  void ContinueMusic(RegisterBlock& r) {
    if (song != Song::Paused) {
      r.AX = fmanswer::NotPaused;
      return;
    }
    song = Song::Playing;
    SyncTick();
    r.AX = ResultOk;
  }

  void SetSysExHandler(RegisterBlock& r) {
    sysExHandler = {r.DX, r.AX};
    r.AX = ResultOk;
  }

  void ChannelEnableAddress(RegisterBlock& r) const {
    r.DX = ImageSegment;
    r.AX = ChannelEnableOffset;
  }

  void EventAddress(RegisterBlock& r) const {
    const FarPtr at = stream.Position();
    r.DX = at.Segment;
    r.AX = at.Offset;
  }

  void FadeMusic(RegisterBlock& r) {
    if (r.AX != KeepLevel) voices.level = FadeScaled(r.AX);
    fade.target = FadeScaled(r.DX);
    fade.step = FadeScaled(r.CX);
    fade.ticksPerStep = r.DI;
    fade.countdown = r.DI;
    // No step or no time between steps: the target at once.
    if (fade.step == 0 || fade.ticksPerStep == 0) voices.level = fade.target;
    fade.active = voices.level != fade.target;
    r.AX = static_cast<std::uint16_t>(fade.target);
  }

  void SetLoopCount(RegisterBlock& r) { std::swap(loopCount, r.AX); }
};

FmDriver::FmDriver(Memory& memory, FmDriverVersion version, Opl2WriteObserver chipWrites)
    : state_(std::make_unique<State>(memory, version, faults)) {
  state_->chip.SetWriteObserver(std::move(chipWrites));
  state_->Install();
}

FmDriver::~FmDriver() = default;

void FmDriver::Call(RegisterBlock& regs) {
  State& s = *state_;
  switch (static_cast<FmFunction>(regs.BX)) {
    case FmFunction::Version: s.Version(regs); break;
    case FmFunction::SetStatusAddress: s.SetStatusAddress(regs); break;
    case FmFunction::SetInstruments: s.SetInstruments(regs); break;
    case FmFunction::SetSystemClockRate: s.SetSystemClockRate(regs); break;
    case FmFunction::SetClockRate: s.SetClockRate(regs); break;
    case FmFunction::SetTranspose: s.SetTranspose(regs); break;
    case FmFunction::PlayMusic: s.PlayMusic(regs); break;
    case FmFunction::StopMusic: s.StopMusic(regs); break;
    case FmFunction::ResetDriver: s.ResetDriver(regs); break;
    case FmFunction::PauseMusic: s.PauseMusic(regs); break;
    case FmFunction::ContinueMusic: s.ContinueMusic(regs); break;
    case FmFunction::SetSysExHandler: s.SetSysExHandler(regs); break;
    case FmFunction::ChannelEnableAddress: s.ChannelEnableAddress(regs); break;
    case FmFunction::EventAddress: s.EventAddress(regs); break;
    case FmFunction::FadeMusic: s.FadeMusic(regs); break;
    case FmFunction::SetLoopCount:
      if (s.version == FmDriverVersion::V1_30B) {
        s.SetLoopCount(regs);
        break;
      }
      [[fallthrough]];
    default: regs.AX = fmanswer::NoSuchFunction; break;
  }
}

void FmDriver::AdvanceTo(std::int64_t ns, std::vector<std::int16_t>* sink) { state_->AdvanceTo(ns, sink); }

std::int64_t FmDriver::Now() const { return state_->now; }

std::int64_t FmDriver::NextTimerTickNs() const { return state_->NextTickNs(); }

std::uint64_t FmDriver::SamplesMade() const { return state_->chip.SamplesMade(); }

std::uint8_t FmDriver::StatusValue() const { return state_->statusValue; }

FmDriver::SongEnd FmDriver::LastSongEnd() const { return state_->lastEnd; }

void FmDriver::ObserveChipWrites(Opl2WriteObserver observer) { state_->chip.SetWriteObserver(std::move(observer)); }

void FmDriver::SetFarCall(FarCall call) { state_->farCall = std::move(call); }

bool FmDriver::Idle() const {
  const State& s = *state_;
  return s.song == State::Song::None && s.statusAddress.IsNil() && s.sysExHandler.IsNil() &&
         s.voices.instruments.at == State::BuiltInInstruments();
}

void FmDriver::Unload() {
  State& s = *state_;
  // The program's memory is no longer its own: stop without writing there.
  s.statusAddress = {};
  s.StopSong(SongEnd::Stopped);
  s.sysExHandler = {};
  s.voices.instruments = {State::BuiltInInstruments(), BuiltInInstrumentCount};
  // No sound outlives the program, not even a release.
  s.chip.Silence();
}

}  // namespace pc
