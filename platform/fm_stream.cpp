#include "platform/fm_stream.h"

#include <algorithm>

namespace pc::fm {
namespace {

// Linear addresses a far pointer can name: 0 .. FFFF:FFFF. The original
// would read on past the last; the song ends there instead.
constexpr std::uint64_t AddressSpan = 0x10FFF0;

constexpr std::uint8_t DataBits = 0x7F;

}  // namespace

void Stream::Start(FarPtr block) {
  ++epoch_;
  start_ = Linear(block);
  cursor_ = start_;
  runningStatus_ = 0x80;  // a data byte before any status byte is a note-off on channel 0
  reading_ = true;
  broken_ = false;
  wait_ = ReadNumber();
  waited_ = wait_ > 0;
}

// However many events a tick carries, each moves the cursor on by a byte at
// least (its delay), so that within one pass a tick ends at a delay, the
// song's end or the end of memory. Only a restart goes back: a pass over the
// whole song that read no delay would be read again at once, and again, in
// the same tick for ever. That pass is where the loop ends.
bool Stream::Restart() {
  if (!waited_) return false;
  cursor_ = start_;
  waited_ = false;
  return true;
}

void Stream::Stop() {
  ++epoch_;
  reading_ = false;
}

FarPtr Stream::Position() const {
  return FarAddress(static_cast<std::uint32_t>(std::min(cursor_, AddressSpan - 1)));
}

std::uint8_t Stream::Read() {
  if (cursor_ >= AddressSpan) {
    broken_ = true;
    return 0;
  }
  return *memory_.At(static_cast<std::uint32_t>(cursor_++));
}

std::uint32_t Stream::ReadNumber() {
  std::uint32_t value = 0;
  for (;;) {
    const std::uint8_t b = Read();
    value = (value << 7) | (b & DataBits);
    if ((b & 0x80) == 0 || broken_) return value;
  }
}

void Stream::Skip(std::uint32_t bytes) {
  cursor_ += bytes;
  if (cursor_ > AddressSpan) broken_ = true;
}

Stream::Tick Stream::RunTick(Events& events) {
  if (!reading_) return Tick::Waited;
  if (wait_ > 0) {
    --wait_;
    return Tick::Waited;
  }
  events.EventTick();
  const std::uint32_t epoch = epoch_;
  for (;;) {
    Event(events);
    if (!reading_ || epoch_ != epoch) return Tick::Played;
    if (broken_) return Tick::Broken;
    const std::uint32_t delay = ReadNumber();
    if (broken_) return Tick::Broken;
    if (delay > 0) {
      wait_ = delay - 1;
      waited_ = true;
      return Tick::Played;
    }
  }
}

// A byte of 80h or more where a status byte is expected is one; a lower
// byte repeats the last status (any, F0h..FFh too), whose handler then
// reads it as its first data byte.
void Stream::Event(Events& events) {
  if (cursor_ >= AddressSpan) {
    broken_ = true;
    return;
  }
  if (const std::uint8_t b = *memory_.At(static_cast<std::uint32_t>(cursor_)); b & 0x80) {
    runningStatus_ = b;
    ++cursor_;
  }
  const std::uint8_t status = runningStatus_;
  const int channel = status & 0x0F;
  switch (status >> 4) {
    case 0x8: {
      const int note = Read() & DataBits;
      Read();
      if (!broken_) events.NoteOff(channel, note);
      break;
    }
    case 0x9: {
      const int note = Read() & DataBits;
      const int velocity = Read() & DataBits;
      if (broken_) break;
      if (velocity == 0) {
        events.NoteOff(channel, note);
      } else {
        events.NoteOn(channel, note, velocity);
      }
      break;
    }
    case 0xB: {
      const int number = Read() & DataBits;
      const int value = Read() & DataBits;
      if (!broken_) events.Controller(channel, number, value);
      break;
    }
    case 0xC: {
      const int number = Read() & DataBits;
      if (!broken_) events.ProgramChange(channel, number);
      break;
    }
    case 0xA:  // key pressure and pitch bend: read, not the driver's
    case 0xE:
      Read();
      Read();
      break;
    case 0xD:  // channel pressure
      Read();
      break;
    default:
      switch (status) {
        case 0xF0:
        case 0xF7: {
          // A variable-length count of bytes to pass over; F0h's go to the
          // program's handler first.
          const std::uint32_t length = ReadNumber();
          if (broken_) break;
          if (status == 0xF0) {
            const std::uint32_t epoch = epoch_;
            events.SystemExclusive(FarAddress(static_cast<std::uint32_t>(cursor_)), length);
            if (epoch_ != epoch) break;
          }
          Skip(length);
          break;
        }
        case 0xF2:  // song position: two data bytes
          Read();
          Read();
          break;
        case 0xF3:  // song select: one
          Read();
          break;
        case 0xFC:
          events.EndOfSong();
          break;
        case 0xFF: {
          const std::uint8_t type = Read();
          const std::uint32_t length = ReadNumber();
          Skip(length);
          if (!broken_ && type == 0x2F) events.EndOfSong();
          break;
        }
        default:  // F1h, F4h..F6h, F8h..FBh, FDh, FEh: no data bytes
          break;
      }
      break;
  }
}

}  // namespace pc::fm
