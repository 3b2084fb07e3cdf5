#pragma once
// What every host does at a retrace, whatever it shows on: the picture taken
// when it may have changed (and at every frame for outputs that keep each
// one), the keys the run scripts struck, the lock lights read, the sound
// collected; and after the program, the screen it left, held with its cursor
// and characters blinking on. A host adds only what it alone does: putting
// the picture on its screen, playing the sound, taking its own input.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "host/cli/key_names.h"
#include "host/display/frame.h"
#include "platform/machine.h"

namespace host {

// What keeps every frame and the sound: the native hosts' files, the page's
// digests.
class FrameOutputs {
 public:
  virtual ~FrameOutputs() = default;
  // Whether the picture of every frame is wanted now, changed or not.
  virtual bool WantsEveryFrame() const = 0;
  // The start of retrace `frame`, before its scripted keys are struck, with
  // the picture when it was taken (always while WantsEveryFrame), else null.
  // The frame after the program's end comes here too, with the program no
  // longer running.
  virtual void AtRetrace(pc::Machine& machine, std::uint64_t frame, const Frame* picture) = 0;
  // The samples made since the last time.
  virtual void AtSound(std::span<const std::int16_t> samples) = 0;
};

class ShowCore {
 public:
  // `presses` in any order: struck by frame, those of one frame in the order
  // given. `outputs` may be none. `shows`: the host shows the picture, so it
  // is taken whenever it may have changed.
  ShowCore(pc::Machine& machine, std::vector<ScriptedPress> presses, FrameOutputs* outputs, bool shows);

  // The start of retrace `frame`: the picture, the outputs, then this
  // frame's scripted keys. Returns whether Picture() changed.
  bool AtRetrace(std::uint64_t frame);
  // The samples made since the last call, given to the outputs too; valid
  // until the next call.
  std::span<const std::int16_t> TakeSound();
  // The lock lights (the Num, Caps and Scroll Lock bits of the BIOS flag
  // byte) when they differ from the last call's; the first call always.
  std::optional<std::uint8_t> LightsChanged();

  // The picture of retrace `frame` taken now, whatever changed.
  void Take(std::uint64_t frame);

  // After the program: one more frame of the screen as it left it, given to
  // the outputs. Returns that frame's number.
  std::uint64_t TakeLast();
  // The held screen: the frame at which it may next look different (its
  // cursor's and blinking characters' phases), and that frame's picture,
  // taken in the text mode (the graphics mode has no blink); true when it
  // was.
  std::uint64_t NextBlink() const { return (held_ / BlinkFrames + 1) * BlinkFrames; }
  bool Blink();

  const Frame& Picture() const { return picture_; }

 private:
  // What decides the picture, kept to see whether a retrace shows anything new.
  struct ScreenState {
    std::uint8_t Mode = 0xFF;
    std::vector<std::uint8_t> Memory;
    pc::Palette Dac{};
    std::uint16_t Cursor = 0;
    bool CursorOn = false, BlinkOn = false;
    // Takes the state of `frame`; true when it differs from the last one.
    bool Update(const pc::Machine& machine, std::uint64_t frame);
  };

  pc::Machine& machine_;
  std::vector<ScriptedPress> presses_;  // by frame, stable
  std::size_t nextPress_ = 0;
  FrameOutputs* outputs_;
  bool shows_;
  ScreenState screen_;
  Frame picture_;
  std::vector<std::int16_t> sound_;
  std::optional<std::uint8_t> lights_;
  std::uint64_t held_ = 0;  // the held screen's frame
};

}  // namespace host
