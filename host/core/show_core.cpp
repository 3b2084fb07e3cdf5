/*
 * Drives the PC through a run and shares out what it makes. Run lends the machine its host for the
 * length of the program. AtRetrace does one frame's work in a fixed order: stop request, picture,
 * outputs, second stop, scripted keys. After the program, TakeLast captures one more frame and
 * sets held_, from which Blink steps to each next blink phase.
 */
#include "host/core/show_core.h"

#include <algorithm>
#include <utility>

#include "platform/machine.h"

namespace host {

ShowCore::ShowCore(ShowSetup setup)
    : machine_(std::make_unique<pc::Machine>(std::move(setup.Machine))),
      presses_(std::move(setup.Presses)),
      outputs_(setup.Outputs),
      shows_(setup.Shows),
      stops_(setup.Stops) {
  if (setup.Disk != nullptr) machine_->dos.UseDisk(setup.Disk);
  // AtRetrace walks the presses once with nextPress_, which needs them by frame; the stable sort
  // keeps those of one frame in the order given.
  std::stable_sort(presses_.begin(), presses_.end(),
                   [](const ScriptedPress& a, const ScriptedPress& b) { return a.Frame < b.Frame; });
}

// Defined here, where pc::Machine is a complete type, as the unique_ptr needs to delete it; the
// header only declares it.
ShowCore::~ShowCore() = default;

int ShowCore::Run(const std::function<void()>& program, pc::Host& host) {
  machine_->SetHost(&host);
  const int code = machine_->Run(program);
  machine_->SetHost(nullptr);
  return code;
}

bool ShowCore::ProgramRunning() const { return machine_->ProgramRunning(); }

void ShowCore::Break() {
  if (machine_->ProgramRunning()) machine_->RequestBreak();
}

std::int64_t ShowCore::Now() const { return machine_->Now(); }

pc::Keyboard& ShowCore::Keyboard() { return machine_->keyboard; }

pc::ScanOut ShowCore::Screen() const { return machine_->video.ScanOut(); }

bool ShowCore::AtRetrace(std::uint64_t frame) {
  const bool running = machine_->ProgramRunning();
  if (running && stops_.Requested != nullptr && stops_.Requested()) machine_->RequestBreak();
  const bool every = outputs_ != nullptr && outputs_->WantsEveryFrame();
  const bool changed = (shows_ || every) && capture_.Take(machine_->video.ScanOut(), frame);
  if (outputs_ != nullptr) outputs_->AtRetrace(*machine_, frame, every || changed ? &Picture() : nullptr);
  // A second stop while the program runs its exit chain: it is ended here,
  // as DOS ends one, after this frame's outputs.
  if (running && stops_.AtOnce != nullptr && stops_.AtOnce()) machine_->Terminate(255);
  // Presses for frames already past are stepped over without being struck, so they can't hold up
  // the later ones.
  for (; nextPress_ < presses_.size() && presses_[nextPress_].Frame <= frame; ++nextPress_)
    if (presses_[nextPress_].Frame == frame)
      machine_->keyboard.Press(presses_[nextPress_].Key, presses_[nextPress_].WithCtrl);
  return shows_ && changed;
}

std::span<const std::int16_t> ShowCore::TakeSound() {
  machine_->TakeAudio(sound_);
  if (outputs_ != nullptr) outputs_->AtSound(sound_);
  return sound_;
}

std::optional<std::uint8_t> ShowCore::LightsChanged() {
  const std::uint8_t lights = machine_->keyboard.LockLights();
  // lights_ starts empty, and an empty optional equals no value, so the first call reports even
  // lights of 0.
  if (lights_ == lights) return std::nullopt;
  lights_ = lights;
  return lights;
}

void ShowCore::Take(std::uint64_t frame) { capture_.Take(machine_->video.ScanOut(), frame); }

std::uint64_t ShowCore::TakeLast() {
  held_ = machine_->FramesShown() + 1;
  Take(held_);
  if (outputs_ != nullptr) outputs_->AtRetrace(*machine_, held_, &Picture());
  return held_;
}

bool ShowCore::Blink() {
  held_ = NextBlink();
  // held_ has moved on already, so NextBlink advances in graphics mode too.
  if (machine_->video.Mode() == 0x13) return false;
  Take(held_);
  return true;
}

}  // namespace host
