/*
 * Decides at each retrace whether the screen needs capturing, and passes pictures and sound to the
 * optional outputs. AtRetrace compares video memory and display state with the copy in screen_, so
 * an unchanged screen costs a comparison instead of a capture. Once the program is over, TakeLast
 * captures the final screen, and Blink can go on redrawing it under later frame numbers kept in
 * held_.
 */
#include "host/core/show_core.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace host {

ShowCore::ShowCore(pc::Machine& machine, std::vector<ScriptedPress> presses, FrameOutputs* outputs, bool shows)
    : machine_(machine), presses_(std::move(presses)), outputs_(outputs), shows_(shows) {
  std::stable_sort(presses_.begin(), presses_.end(),
                   [](const ScriptedPress& a, const ScriptedPress& b) { return a.Frame < b.Frame; });
}

bool ShowCore::ScreenState::Update(const pc::Machine& machine, std::uint64_t frame) {
  const std::uint8_t mode = machine.video.Mode();
  const bool graphics = mode == 0x13;
  const std::uint32_t at = std::uint32_t{graphics ? pc::VideoSegment13h : pc::TextSegment} * 16;
  const std::size_t bytes = graphics ? 320 * 200 : 80 * 25 * 2;
  const std::uint8_t* now = machine.memory.At(at);
  const std::uint16_t cursor = machine.memory.Read16({pc::BiosDataSegment, pc::bda::CursorPosition});
  // Cursor and blink phases count only in text modes; in mode 13h they stay false, so the passing
  // of frames alone never marks the screen as changed.
  const bool cursorOn = !graphics && CursorVisible(frame);
  const bool blinkOn = !graphics && host::BlinkOn(frame);
  // The size test must come before memcmp, which would otherwise read past a smaller copy. It also
  // makes the first call report a change, as Memory is still empty.
  const bool same = mode == Mode && Memory.size() == bytes && std::memcmp(Memory.data(), now, bytes) == 0 &&
                    Dac == machine.video.Dac() && cursor == Cursor && cursorOn == CursorOn && blinkOn == BlinkOn;
  if (same) return false;
  Mode = mode;
  Memory.assign(now, now + bytes);
  Dac = machine.video.Dac();
  Cursor = cursor;
  CursorOn = cursorOn;
  BlinkOn = blinkOn;
  return true;
}

bool ShowCore::AtRetrace(std::uint64_t frame) {
  const bool changed = shows_ && screen_.Update(machine_, frame);
  const bool taken = changed || (outputs_ != nullptr && outputs_->WantsEveryFrame());
  if (taken) CaptureFrame(machine_, frame, picture_);
  // Outputs are called at every retrace, with a null picture when none was captured. The return
  // value is narrower than taken: a capture made only for the outputs doesn't count as a change.
  if (outputs_ != nullptr) outputs_->AtRetrace(machine_, frame, taken ? &picture_ : nullptr);
  for (; nextPress_ < presses_.size() && presses_[nextPress_].Frame <= frame; ++nextPress_)
    if (presses_[nextPress_].Frame == frame)
      machine_.keyboard.Press(presses_[nextPress_].Key, presses_[nextPress_].WithCtrl);
  return changed;
}

std::span<const std::int16_t> ShowCore::TakeSound() {
  machine_.TakeAudio(sound_);
  if (outputs_ != nullptr) outputs_->AtSound(sound_);
  return sound_;
}

std::optional<std::uint8_t> ShowCore::LightsChanged() {
  // Masked to the three lock bits, so changes elsewhere in the flags byte aren't reported.
  const std::uint8_t lights = machine_.memory.Read8({pc::BiosDataSegment, pc::bda::KeyboardFlags}) &
                              (pc::kbflag::NumLock | pc::kbflag::CapsLock | pc::kbflag::ScrollLock);
  if (lights_ == lights) return std::nullopt;
  lights_ = lights;
  return lights;
}

void ShowCore::Take(std::uint64_t frame) { CaptureFrame(machine_, frame, picture_); }

std::uint64_t ShowCore::TakeLast() {
  held_ = machine_.FramesShown() + 1;
  CaptureFrame(machine_, held_, picture_);
  if (outputs_ != nullptr) outputs_->AtRetrace(machine_, held_, &picture_);
  return held_;
}

bool ShowCore::Blink() {
  // held_ moves on even in mode 13h, where nothing blinks and no capture is made. These pictures
  // don't go to the outputs.
  held_ = NextBlink();
  if (machine_.video.Mode() == 0x13) return false;
  CaptureFrame(machine_, held_, picture_);
  return true;
}

}  // namespace host
