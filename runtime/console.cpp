// The console and Delay: text through the BIOS teletype in the colour found
// under the cursor at start-up, Ctrl-Break noted by INT 1Bh and acted on at
// the next output, and a busy wait calibrated on the BIOS tick.
#include <string>

#include "platform/pc.h"
#include "runtime/internal.h"
#include "runtime/runtime.h"

namespace rt {
namespace {

constexpr pc::FarPtr CtrlBreakEntry{pc::ProgramCodeSegment, 0x0010};

std::uint8_t g_textAttribute = 0x07;
bool g_breakNoted = false;

std::uint8_t VideoMode() { return pc::Mem().Read8({pc::BiosDataSegment, pc::bda::VideoMode}); }

bool IsTextMode(std::uint8_t mode) { return mode <= 3 || mode == 7; }

// INT 10h AH=0Eh. In text modes the characters take the text colour and
// the line controls leave the colours alone; in graphics modes the colour
// is the attribute's foreground.
void PutChar(char ch) {
  pc::RegisterBlock regs;
  regs.AX = static_cast<std::uint16_t>(0x0E00 | static_cast<std::uint8_t>(ch));
  if (!IsTextMode(VideoMode()))
    regs.BX = g_textAttribute & 0x0F;
  else if (ch != '\r' && ch != '\n' && ch != '\b' && ch != '\a')
    regs.BX = g_textAttribute;
  pc::CallInterrupt(0x10, regs);
}

void Emit(std::string_view text) {
  for (const char ch : text) PutChar(ch);
}

// INT 1Bh: the keyboard saw Ctrl-Break.
void CtrlBreak(pc::RegisterBlock&) { g_breakNoted = true; }

}  // namespace

void ResetConsole() {
  g_textAttribute = 0x07;
  g_breakNoted = false;
}

void ConsoleStartUp() {
  if (!IsTextMode(VideoMode())) {
    pc::RegisterBlock regs;
    regs.AX = 0x0003;
    pc::CallInterrupt(0x10, regs);
  }
  // The text colour is whatever stands under the cursor when the program starts.
  const std::uint8_t column = pc::Mem().Read8({pc::BiosDataSegment, pc::bda::CursorPosition});
  const std::uint8_t row = pc::Mem().Read8({pc::BiosDataSegment, pc::bda::CursorPosition + 1});
  g_textAttribute = pc::Mem().Read8({pc::TextSegment, static_cast<std::uint16_t>((row * 80 + column) * 2 + 1)});
  g_breakNoted = false;
  TakeVector(0x1B, CtrlBreakEntry, CtrlBreak);
  // Delay counts loop passes during one BIOS timer tick: wait for a tick to
  // begin, then time a whole one.
  const pc::FarPtr ticks{pc::BiosDataSegment, pc::bda::TimerTicks};
  for (int edge = 0; edge < 2; ++edge) {
    const std::uint16_t start = pc::Mem().Read16(ticks);
    while (pc::Mem().Read16(ticks) == start) pc::Spin(1'000'000);
  }
}

void ConsoleWrite(std::string_view text) {
  Emit(text);
  if (g_breakNoted && !Halting()) {
    // Ctrl-Break is acted on after the output during which it was noticed.
    g_breakNoted = false;
    Emit("^C\r\n");
    const pc::FarPtr head{pc::BiosDataSegment, pc::bda::KeyBufferHead};
    pc::Mem().Write16(head, pc::Mem().Read16({pc::BiosDataSegment, pc::bda::KeyBufferTail}));  // buffer emptied
    Halt(255);
  }
}

void ConsoleWriteLine(std::string_view text) {
  std::string line(text);
  line += "\r\n";
  ConsoleWrite(line);
}

void Delay(std::uint16_t ms) { pc::Spin(std::int64_t{ms} * 1'000'000); }

}  // namespace rt
