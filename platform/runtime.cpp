/*
 * Supplies the run-time services a program leans on: start-up and exit, record-based files, a heap
 * and console output. They share one global state, so RunTimeStartUp must come first for each
 * program, or it inherits the previous one's heap, exit chain and pending error. Failed file
 * operations meet in FailedWith, which either ends the program or leaves a code that blocks
 * further file work until IOResult collects it. Both endings, Halt and RunError, run the exit
 * chain before DOS takes the program down.
 */
#include "platform/runtime.h"

#include <cstring>
#include <string>

#include "platform/machine.h"
#include "platform/pc.h"

namespace pc {
namespace {

struct RunTimeState {
  ExitProc exitChain = nullptr;
  bool halting = false;
  bool ioChecking = true;
  std::uint16_t ioResult = 0;
  std::uint8_t textAttribute = 0x07;
  struct HeapBlock {
    std::uint16_t Segment, Paragraphs;
  };
  // Kept in ascending segment order without overlaps; GetMem finds the gaps by walking it once.
  std::vector<HeapBlock> heap;
};
RunTimeState g_rt;

Machine& M() { return Current(); }

// A failed file operation: a run-time error with checking on, a pending
// IOResult with it off.
void FailedWith(std::uint16_t code, std::string_view place) {
  // RunError does not come back, so a code is stored only with checking off.
  if (g_rt.ioChecking) RunError(code, place);
  g_rt.ioResult = code;
}

// Critical errors are moved up by CriticalBase to keep them apart from ordinary DOS codes with the
// same number.
void Failed(const DosResult& r, std::string_view place) {
  FailedWith(r.Critical ? static_cast<std::uint16_t>(rterr::CriticalBase + r.Error) : r.Error, place);
}

// With a result pending and checking off, file operations do nothing.
bool Blocked() { return !g_rt.ioChecking && g_rt.ioResult != 0; }

bool IsTextMode(std::uint8_t mode) { return mode <= 3 || mode == 7; }

void PutChar(char ch) {
  Machine& m = M();
  if (!IsTextMode(m.video.Mode())) {
    // In graphics modes only the foreground half of the attribute is a colour: 1Eh draws with 0Eh.
    m.video.Teletype(ch, static_cast<std::uint8_t>(g_rt.textAttribute & 0x0F));
    return;
  }
  if (ch == '\r' || ch == '\n' || ch == '\b' || ch == '\a') {
    m.video.Teletype(ch, 0);
    return;
  }
  m.video.Teletype(ch, g_rt.textAttribute);
}

// The screen gets the text character by character, while the host gets it in one piece at the end.
void Emit(std::string_view text) {
  std::string lines;
  for (char ch : text) {
    PutChar(ch);
    if (ch != '\r') lines.push_back(ch);  // the host's standard output takes plain line ends
  }
  M().ConsoleOutput(lines);
}

// Once per program: empty the slot and call what was in it, for as long as
// it is refilled.
void RunExitChain() {
  // An exit procedure may itself call Halt or RunError. The flag, set before the first call, makes
  // that nested pass return at once, so the program ends there and what is left of the chain does
  // not run.
  if (g_rt.halting) return;
  g_rt.halting = true;
  while (ExitProc p = g_rt.exitChain) {
    // Cleared before the call, so that a procedure can put its successor here; one that leaves the
    // slot alone ends the loop.
    g_rt.exitChain = nullptr;
    p();
  }
}

}  // namespace

ExitProc& ExitChain() { return g_rt.exitChain; }

bool Halting() { return g_rt.halting; }

void RunTimeStartUp() {
  g_rt = RunTimeState{};
  Machine& m = M();
  std::memset(m.memory.At(Linear({ProgramDataSegment, 0})), 0, ProgramDataBytes);
  m.InstallRunTimeBreakHandler();
}

// DOS takes only the low byte as exit code, so 256 would be reported as 0.
void Halt(std::uint16_t code) {
  RunExitChain();
  RegisterBlock regs;
  regs.AX = static_cast<std::uint16_t>(0x4C00 | (code & 0xFF));
  CallDos(regs);
  M().Terminate(static_cast<std::uint8_t>(code));  // not reached: 4Ch does not return
}

void RunError(std::uint16_t code, std::string_view place) {
  // The exit procedures run before the message is written, so their output precedes it. The second
  // pass, in Halt, finds the chain already run and does nothing.
  RunExitChain();
  Emit("Runtime error " + std::to_string(code) + " at " + std::string(place) + ".\r\n");
  Halt(code);
}

void SetIoChecking(bool on) { g_rt.ioChecking = on; }

std::uint16_t IOResult() {
  const std::uint16_t r = g_rt.ioResult;
  g_rt.ioResult = 0;
  return r;
}

// Only the name and the flag are set, and no handle is closed: close an open file before giving it
// another name.
void Assign(File& f, std::string_view name) {
  f.Name = std::string(name);
  f.IsOpen = false;
}

// The record size must not be 0, since the transfers and FileSize divide by it.
void Rewrite(File& f, std::uint16_t recordSize, std::string_view place) {
  if (Blocked()) return;
  if (f.IsOpen) Close(f, place);
  const DosResult r = M().dos.Create(f.Name);
  if (!r.Ok()) return Failed(r, place);
  f.Handle = static_cast<std::uint16_t>(r.Value);
  f.RecordSize = recordSize;
  f.IsOpen = true;
}

void Reset(File& f, std::uint16_t recordSize, std::string_view place) {
  if (Blocked()) return;
  if (f.IsOpen) Close(f, place);
  const DosResult r = M().dos.Open(f.Name, 0);  // read only
  if (!r.Ok()) return Failed(r, place);
  f.Handle = static_cast<std::uint16_t>(r.Value);
  f.RecordSize = recordSize;
  f.IsOpen = true;
}

void BlockWrite(File& f, std::span<const std::uint8_t> data, std::uint16_t records, std::string_view place) {
  if (Blocked()) return;
  if (!f.IsOpen) return FailedWith(rterr::FileNotOpen, place);
  const std::size_t bytes = std::min<std::size_t>(data.size(), std::size_t{records} * f.RecordSize);
  const DosResult r = M().dos.Write(f.Handle, data.first(bytes));
  if (!r.Ok()) return Failed(r, place);
  // Only whole records count: with 128-byte records, 300 bytes written of 4 records make 2, which
  // is reported as a disk write error.
  if (r.Value / f.RecordSize < records) FailedWith(rterr::DiskWrite, place);
}

// A short read is no error here: the caller gets the number of whole records and must compare it.
// BlockReadAll is the variant that insists on all of them.
std::uint16_t BlockRead(File& f, std::span<std::uint8_t> into, std::uint16_t records, std::string_view place) {
  if (Blocked()) return 0;
  if (!f.IsOpen) {
    FailedWith(rterr::FileNotOpen, place);
    return 0;
  }
  const std::size_t bytes = std::min<std::size_t>(into.size(), std::size_t{records} * f.RecordSize);
  const DosResult r = M().dos.Read(f.Handle, into.first(bytes));
  if (!r.Ok()) {
    Failed(r, place);
    return 0;
  }
  return static_cast<std::uint16_t>(r.Value / f.RecordSize);
}

void BlockReadAll(File& f, std::span<std::uint8_t> into, std::uint16_t records, std::string_view place) {
  if (Blocked()) return;
  // A failed BlockRead also returns 0; the Blocked() test keeps its pending code from being
  // replaced by DiskRead.
  if (BlockRead(f, into, records, place) < records && !Blocked()) FailedWith(rterr::DiskRead, place);
}

void Seek(File& f, std::uint32_t record, std::string_view place) {
  if (Blocked()) return;
  if (!f.IsOpen) return FailedWith(rterr::FileNotOpen, place);
  const DosResult r = M().dos.Seek(f.Handle, record * f.RecordSize);
  if (!r.Ok()) Failed(r, place);
}

std::uint32_t FileSize(File& f, std::string_view place) {
  if (Blocked()) return 0;
  if (!f.IsOpen) {
    FailedWith(rterr::FileNotOpen, place);
    return 0;
  }
  const DosResult r = M().dos.Size(f.Handle);
  if (!r.Ok()) {
    Failed(r, place);
    return 0;
  }
  // A partial record at the end is not counted.
  return r.Value / f.RecordSize;
}

void Close(File& f, std::string_view place) {
  if (Blocked()) return;
  if (!f.IsOpen) return FailedWith(rterr::FileNotOpen, place);
  // Cleared before DOS is asked, so the file counts as closed even when the close fails.
  f.IsOpen = false;
  const DosResult r = M().dos.Close(f.Handle);
  if (!r.Ok()) Failed(r, place);
}

// First fit: each pass measures the gap between the end of the previous block and the start of the
// next, or the heap's end on the last pass. With 2 paragraphs taken at 1600h and another block at
// 1610h, a request for 17 bytes rounds up to 2 paragraphs and lands at 1602h. Inserting at index i
// keeps the list sorted.
FarPtr GetMem(std::uint16_t bytes, std::string_view place) {
  const auto paragraphs = static_cast<std::uint16_t>((bytes + 15u) / 16u);
  std::uint32_t start = HeapFirstSegment;
  for (std::size_t i = 0; i <= g_rt.heap.size(); ++i) {
    const std::uint32_t end = i < g_rt.heap.size() ? g_rt.heap[i].Segment : HeapEndSegment;
    if (end - start >= paragraphs) {
      g_rt.heap.insert(g_rt.heap.begin() + static_cast<std::ptrdiff_t>(i),
                       {static_cast<std::uint16_t>(start), paragraphs});
      return {static_cast<std::uint16_t>(start), 0};
    }
    if (i < g_rt.heap.size()) start = std::uint32_t{g_rt.heap[i].Segment} + g_rt.heap[i].Paragraphs;
  }
  RunError(rterr::HeapOverflow, place);
}

void FreeMem(FarPtr block, std::uint16_t bytes) {
  (void)bytes;
  // The block is found by its segment alone and released whole, whatever size is passed; an
  // unknown segment changes nothing.
  std::erase_if(g_rt.heap, [&](const RunTimeState::HeapBlock& b) { return b.Segment == block.Segment; });
}

std::span<std::uint8_t> MemorySpan(FarPtr at, std::uint32_t bytes) {
  const std::uint32_t start = Linear(at);
  const std::uint32_t room = Memory::Size - start;
  return {M().memory.At(start), std::min(bytes, room)};
}

void ConsoleStartUp() {
  Machine& m = M();
  if (!IsTextMode(m.video.Mode())) m.video.SetMode(3);
  // The text colour is whatever stands under the cursor when the program starts.
  const std::uint8_t column = m.memory.Read8({BiosDataSegment, bda::CursorPosition});
  const std::uint8_t row = m.memory.Read8({BiosDataSegment, bda::CursorPosition + 1});
  // Each cell is a character byte followed by its attribute: row 2, column 5 gives (160 + 5) * 2 +
  // 1 = 331.
  g_rt.textAttribute = m.memory.Read8({TextSegment, static_cast<std::uint16_t>((row * 80 + column) * 2 + 1)});
  m.BreakHandlerInstalled = true;
  m.BreakNoted = false;
  // Delay counts loop passes during one BIOS timer tick: wait for a tick to
  // begin, then time a whole one.
  const FarPtr ticks{BiosDataSegment, bda::TimerTicks};
  for (int edge = 0; edge < 2; ++edge) {
    // Reading memory takes no machine time, so the tick can only change through the Advance in the
    // loop, 1 ms a step. Testing for a difference also copes with the low word wrapping to 0.
    const std::uint16_t start = m.memory.Read16(ticks);
    while (m.memory.Read16(ticks) == start) m.Advance(1'000'000);
  }
}

void ConsoleWrite(std::string_view text) {
  Emit(text);
  Machine& m = M();
  // While the exit chain runs, a break is left alone; acting on it would call Halt again and cut
  // the chain short.
  if (m.BreakNoted && !g_rt.halting) {
    // Ctrl-Break is acted on after the output during which it was noticed.
    m.BreakNoted = false;
    Emit("^C\r\n");
    m.keyboard.FlushBuffer();
    Halt(255);
  }
}

void ConsoleWriteLine(std::string_view text) {
  std::string line(text);
  line += "\r\n";
  ConsoleWrite(line);
}

// Widened before multiplying: the longest delay, 65535 ms, is about 6.6e10 ns and would not fit in
// 32 bits.
void Delay(std::uint16_t ms) { M().Advance(std::int64_t{ms} * 1'000'000); }

}  // namespace pc
