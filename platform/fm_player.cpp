#include "platform/fm_player.h"

namespace pc {

namespace {
constexpr std::uint32_t TimerClockHz = 1193180;  // as programs of the time wrote it
constexpr std::uint16_t ForEver = 0xFFFF;
}  // namespace

FmPlayer::FmPlayer(FmDriver& driver, Memory& memory, FarPtr statusByte)
    : driver_(driver), memory_(memory), statusByte_(statusByte) {}

RegisterBlock FmPlayer::Call(FmFunction function, std::uint16_t ax, std::uint16_t cx, std::uint16_t dx,
                             std::uint16_t di) {
  RegisterBlock r;
  r.BX = static_cast<std::uint16_t>(function);
  r.AX = ax;
  r.CX = cx;
  r.DX = dx;
  r.DI = di;
  driver_.Call(r);
  return r;
}

std::uint16_t FmPlayer::ClockDivisor(std::uint16_t ticksPerSecond) {
  const std::uint32_t divisor = ticksPerSecond == 0 ? 0 : TimerClockHz / ticksPerSecond;
  // At 96 ticks per second this gives 12428; at 18 the quotient 66287 exceeds 16 bits and becomes
  // 0.
  return static_cast<std::uint16_t>(divisor > 0xFFFF ? 0 : divisor);
}

std::uint16_t FmPlayer::Start(FarPtr song, std::int16_t transpose, std::uint16_t replays) {
  song_ = song + memory_.Read16(song + cmf::MusicBlock);
  replays_ = 0;
  if (const std::uint16_t refused = Call(FmFunction::ResetDriver).AX; refused != 0) return refused;
  memory_.Write8(statusByte_, 0);
  Call(FmFunction::SetStatusAddress, statusByte_.Offset, 0, statusByte_.Segment);
  Call(FmFunction::SetInstruments, static_cast<std::uint16_t>(song.Offset + memory_.Read16(song + cmf::InstrumentBlock)),
       memory_.Read16(song + cmf::InstrumentCount), song.Segment);
  Call(FmFunction::SetClockRate, ClockDivisor(memory_.Read16(song + cmf::ClockTicks)));
  Call(FmFunction::SetTranspose, static_cast<std::uint16_t>(transpose));
  if (replays > 0) {
    // 1.30B counts the plays itself; 1.22 has no such function.
    if (Call(FmFunction::SetLoopCount, replays).AX == fmanswer::NoSuchFunction) replays_ = replays;
  }
  return Call(FmFunction::PlayMusic, song_.Offset, 0, song_.Segment).AX;
}

std::int64_t FmPlayer::PlayTo(std::int64_t ns, std::vector<std::int16_t>* sink) {
  // Tick by tick while the song plays, so that its end is seen at the tick
  // that made it and, with plays left, it starts again from there.
  for (;;) {
    const std::int64_t tick = driver_.NextTimerTickNs();
    if (!Playing() || tick > ns) {
      driver_.AdvanceTo(ns, sink);
      return ns;
    }
    driver_.AdvanceTo(tick, sink);
    if (Playing()) continue;
    // Only a song that came to its own end after a wait is played again:
    // one the driver ended as broken, or one whose pass never waited, would
    // end the same way at once, as 1.30B's own loop ends them.
    if (replays_ == 0 || driver_.LastSongEnd() != FmDriver::SongEnd::Finished) return tick;
    if (replays_ != ForEver) --replays_;
    Call(FmFunction::PlayMusic, song_.Offset, 0, song_.Segment);
  }
}

std::uint8_t FmPlayer::Status() const { return memory_.Read8(statusByte_); }

bool FmPlayer::Playing() const { return Status() != 0; }

void FmPlayer::Finish() {
  if (Playing()) Call(FmFunction::StopMusic);
  Call(FmFunction::ResetDriver);
}

}  // namespace pc
