#pragma once
// The music block as the FM driver reads it: delays and events in the
// driver's own reading of MIDI, tick by tick of the driver's timer. What
// each event means is the reader's `Events`.
#include <cstdint>

#include "platform/memory.h"

namespace pc::fm {

// A linear address below FFFF:FFFF's as the far pointer that names it with
// the least offset (above 1 MiB, segment FFFFh).
constexpr FarPtr FarAddress(std::uint32_t linear) {
  if (linear < 0x100000) return {static_cast<std::uint16_t>(linear >> 4), static_cast<std::uint16_t>(linear & 0xF)};
  return {0xFFFF, static_cast<std::uint16_t>(linear - 0xFFFF0)};
}

// What the stream asks for, in the order it reads it.
class Events {
 public:
  // Before the first event of a timer tick that carries any.
  virtual void EventTick() = 0;
  virtual void NoteOff(int channel, int note) = 0;
  virtual void NoteOn(int channel, int note, int velocity) = 0;
  virtual void Controller(int channel, int number, int value) = 0;
  virtual void ProgramChange(int channel, int number) = 0;
  // An F0h message: where its data bytes are and how many.
  virtual void SystemExclusive(FarPtr data, std::uint32_t length) = 0;
  // The end of the track (FFh 2Fh) or FCh: the stream reads on only if
  // the song is restarted.
  virtual void EndOfSong() = 0;

 protected:
  ~Events() = default;
};

class Stream {
 public:
  explicit Stream(const Memory& memory) : memory_(memory) {}

  // Function 6: the block starts with a delay, read now.
  void Start(FarPtr block);
  // Back to the block's first delay, to play it again; false, and nothing
  // changes, when the pass now ended read no delay: played again, it would
  // never pause.
  bool Restart();
  // The pass from the block's start (or its last restart) has read a delay.
  bool Waited() const { return waited_; }
  void Stop();

  enum class Tick {
    Waited,  // a tick of a delay
    Played,  // the events due, until the next delay or the song's end
    Broken,  // the stream ran past the end of memory
  };
  Tick RunTick(Events& events);

  // The next byte the driver will read, as a far address.
  FarPtr Position() const;

 private:
  std::uint8_t Read();
  std::uint32_t ReadNumber();  // MIDI's variable-length number
  void Skip(std::uint32_t bytes);
  void Event(Events& events);

  const Memory& memory_;
  std::uint32_t start_ = 0;   // linear address of the block
  std::uint64_t cursor_ = 0;  // linear address of the next byte
  std::uint32_t wait_ = 0;    // ticks of the current delay still to wait
  std::uint8_t runningStatus_ = 0x80;
  bool reading_ = false;
  bool broken_ = false;
  bool waited_ = false;  // this pass has read a delay
  std::uint32_t epoch_ = 0;  // counts starts, restarts and stops
};

}  // namespace pc::fm
