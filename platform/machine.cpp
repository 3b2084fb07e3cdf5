#include "platform/machine.h"

#include <algorithm>

#include "platform/sound.h"

namespace pc {
namespace {

Machine* g_current = nullptr;

}  // namespace

Machine& Current() { return *g_current; }

Machine::Machine(MachineConfig config) : config_(config) {
  g_current = this;
  PowerOn();
}

Machine::~Machine() {
  if (g_current == this) g_current = nullptr;
}

void Machine::PowerOn() {
  memory.Clear();
  bios.PowerOn();
  InstallHandler(0x10, RomStub(0x10), [this](RegisterBlock& r) { video.Int10h(r); }, true);
  InstallHandler(0x21, RomStub(0x21), [this](RegisterBlock& r) { dos.Int21h(r); }, true);
  video.Reset();
  dos.Reset();
  // The DOS prompt the program was started from, cursor on the line below.
  const std::string_view prompt = "C:\\VORLAX>vorlax";
  for (std::size_t i = 0; i < prompt.size(); ++i)
    memory.Write8({TextSegment, static_cast<std::uint16_t>(i * 2)}, static_cast<std::uint8_t>(prompt[i]));
  memory.Write8({BiosDataSegment, bda::CursorPosition}, 0);
  memory.Write8({BiosDataSegment, bda::CursorPosition + 1}, 1);

  if (config_.FmDriverResident) {
    // Loaded before the program, as a resident driver is: its image and the
    // chip's set-up are there from power-on.
    fm_ = std::make_unique<FmDriver>(memory, config_.FmDriver, std::move(config_.FmChipWrites));
    // The driver calls a program's handler from inside its timer interrupt:
    // the clock stands still until the handler returns.
    fm_->SetFarCall([this](FarPtr entry, RegisterBlock& r) {
      const PlacedHandler* h = HandlerAt(entry);
      if (h == nullptr) return;
      const bool held = clockHeld_;
      clockHeld_ = true;
      h->Handler(r);
      clockHeld_ = held;
    });
    InstallHandler(config_.FmDriverVector, {FmDriverSegment, FmDriverEntry}, [this](RegisterBlock& r) { fm_->Call(r); });
  }
}

int Machine::Run(const std::function<void()>& program) {
  g_current = this;
  running_ = true;
  breakRequested_ = false;  // a close that came after the last program ended is not this one's
  int code = 0;
  try {
    program();
    Terminate(0);
  } catch (const ProgramEnd& end) {
    code = end.ExitCode;
  }
  running_ = false;
  inEvents_ = false;  // the host may end the program from a retrace
  return code;
}

bool Machine::InRetrace() const { return now_ < FrameStart(frame_) + RetraceNs; }

void Machine::Advance(std::int64_t ns) { AdvanceTo(now_ + ns); }

void Machine::AdvanceTo(std::int64_t t) {
  if (clockHeld_) return;
  if (t > now_) RunEventsUpTo(t);
  if (breakRequested_ && running_ && !inEvents_) {
    breakRequested_ = false;
    RaiseInterrupt(0x23);
  }
}

// The FM driver's ticks and the sound before `t`; without a driver, silence.
void Machine::SoundTo(std::int64_t t) {
  if (fm_) {
    fm_->AdvanceTo(t, &audio_);
    samples_ = fm_->SamplesMade();
    return;
  }
  const std::uint64_t end = SamplesBefore(t);
  if (end > samples_) audio_.resize(audio_.size() + static_cast<std::size_t>(end - samples_), 0);
  samples_ = std::max(samples_, end);
}

void Machine::RunEventsUpTo(std::int64_t t) {
  inEvents_ = true;
  for (;;) {
    const std::int64_t nextFrame = FrameStart(frame_ + 1);
    const std::int64_t nextTick = Bios::TickStart(biosTicks_ + 1);
    const std::int64_t next = std::min(nextFrame, nextTick);
    if (next > t) break;
    // The driver's own ticks at that moment come first, as its timer's
    // interrupt is the first to be served.
    SoundTo(next);
    now_ = next;
    if (next == nextTick) {
      ++biosTicks_;
      bios.TimerTick();
    } else {
      ++frame_;
      if (host_ != nullptr) host_->OnRetrace(frame_);
    }
  }
  SoundTo(t);
  now_ = t;
  inEvents_ = false;
}

void Machine::TakeAudio(std::vector<std::int16_t>& out) {
  out.clear();
  out.swap(audio_);
}

FarPtr Machine::Vector(std::uint8_t n) const {
  const FarPtr slot{0, static_cast<std::uint16_t>(n * 4)};
  return {memory.Read16(slot + 2), memory.Read16(slot)};
}

void Machine::SetVector(std::uint8_t n, FarPtr target) {
  const FarPtr slot{0, static_cast<std::uint16_t>(n * 4)};
  memory.Write16(slot, target.Offset);
  memory.Write16(slot + 2, target.Segment);
}

void Machine::PlaceHandler(FarPtr entry, InterruptHandler handler, bool timesItself) {
  const std::uint32_t at = Linear(entry);
  for (PlacedHandler& h : handlers_) {
    if (h.Linear == at) {
      h = {at, std::move(handler), timesItself};
      return;
    }
  }
  handlers_.push_back({at, std::move(handler), timesItself});
}

void Machine::InstallHandler(std::uint8_t n, FarPtr entry, InterruptHandler handler, bool timesItself) {
  PlaceHandler(entry, std::move(handler), timesItself);
  SetVector(n, entry);
}

// The CPU goes to the linear address: any segment:offset that names it.
const Machine::PlacedHandler* Machine::HandlerAt(FarPtr entry) const {
  const std::uint32_t at = Linear(entry);
  for (const PlacedHandler& h : handlers_)
    if (h.Linear == at) return &h;
  return nullptr;
}

void Machine::CallInterrupt(std::uint8_t n, RegisterBlock& regs) {
  if (const PlacedHandler* h = HandlerAt(Vector(n)); h == nullptr || !h->TimesItself) Advance(InterruptCallNs);
  // Whatever the vector holds once the INT is under way.
  if (const PlacedHandler* h = HandlerAt(Vector(n)); h != nullptr) h->Handler(regs);
}

void Machine::RaiseInterrupt(std::uint8_t n) {
  RegisterBlock regs;
  if (const PlacedHandler* h = HandlerAt(Vector(n)); h != nullptr) h->Handler(regs);
}

std::uint8_t Machine::In(std::uint16_t port) {
  Advance(PortAccessNs);
  // The same port read again, nothing between: a poll, which the VGA's
  // status register lets skip ahead.
  const bool again = lastWasRead_ && lastPortRead_ == port;
  const std::uint8_t value = port >= 0x3C0 && port <= 0x3DF ? video.In(port, again) : 0xFF;
  lastWasRead_ = true;
  lastPortRead_ = port;
  return value;
}

void Machine::Out(std::uint16_t port, std::uint8_t value) {
  Advance(PortAccessNs);
  lastWasRead_ = false;
  if (port >= 0x3C0 && port <= 0x3DF) video.Out(port, value);
}

void Machine::Terminate(std::uint8_t exitCode) {
  // DOS takes the program's memory and handles back; a resident driver that
  // still points into that memory must let go of it.
  dos.Reset();
  if (fm_) fm_->Unload();
  throw ProgramEnd{exitCode};
}

}  // namespace pc
