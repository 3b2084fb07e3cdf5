#include "runtime/runtime.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/pc.h"
#include "runtime/internal.h"

namespace rt {
namespace {

constexpr std::uint16_t HeapOverflow = 203;
constexpr pc::FarPtr CtrlCEntry{pc::ProgramCodeSegment, 0x0000};

struct TakenVector {
  std::uint8_t Number;
  pc::FarPtr Previous;
};

struct HeapBlock {
  std::uint16_t Segment, Paragraphs;
};

ExitProc g_exitChain = nullptr;
bool g_halting = false;
std::vector<TakenVector> g_taken;
std::vector<HeapBlock> g_heap;

// The vector table is memory like any other; interrupts come only between
// the machine's operations, so both words of a vector change together.
constexpr pc::FarPtr VectorSlot(std::uint8_t n) { return {0, static_cast<std::uint16_t>(n * 4)}; }

void WriteVector(std::uint8_t n, pc::FarPtr to) {
  pc::Mem().Write16(VectorSlot(n), to.Offset);
  pc::Mem().Write16(VectorSlot(n) + 2, to.Segment);
}

// Once per program: empty the slot and call what was in it, for as long as
// it is refilled.
void RunExitChain() {
  if (g_halting) return;
  g_halting = true;
  while (ExitProc p = g_exitChain) {
    g_exitChain = nullptr;
    p();
  }
}

// INT 23h. A break during the exit chain does not change how the program ends.
void CtrlC(pc::RegisterBlock&) {
  if (!g_halting) Halt(255);
}

}  // namespace

ExitProc& ExitChain() { return g_exitChain; }

bool Halting() { return g_halting; }

void TakeVector(std::uint8_t n, pc::FarPtr entry, pc::InterruptHandler handler) {
  pc::PlaceHandler(entry, std::move(handler));
  g_taken.push_back({n, {pc::Mem().Read16(VectorSlot(n) + 2), pc::Mem().Read16(VectorSlot(n))}});
  WriteVector(n, entry);
}

void StartUp() {
  g_exitChain = nullptr;
  g_halting = false;
  g_taken.clear();
  g_heap.clear();
  ResetFiles();
  ResetConsole();
  const std::span<std::uint8_t> data = pc::MemorySpan({pc::ProgramDataSegment, 0}, pc::ProgramDataBytes);
  std::fill(data.begin(), data.end(), std::uint8_t{0});
  TakeVector(0x23, CtrlCEntry, CtrlC);
}

void Halt(std::uint16_t code) {
  RunExitChain();
  for (auto it = g_taken.rbegin(); it != g_taken.rend(); ++it) WriteVector(it->Number, it->Previous);
  g_taken.clear();
  pc::RegisterBlock regs;
  regs.AX = static_cast<std::uint16_t>(0x4C00 | (code & 0xFF));
  pc::CallDos(regs);
  std::abort();  // INT 21h 4Ch does not return
}

void RunError(std::uint16_t code, std::string_view place) {
  RunExitChain();
  ConsoleWrite("Runtime error " + std::to_string(code) + " at " + std::string(place) + ".\r\n");
  Halt(code);
}

pc::FarPtr GetMem(std::uint16_t bytes, std::string_view place) {
  const auto paragraphs = static_cast<std::uint16_t>((bytes + 15u) / 16u);
  std::uint32_t start = pc::HeapFirstSegment;
  for (std::size_t i = 0; i <= g_heap.size(); ++i) {
    const std::uint32_t end = i < g_heap.size() ? g_heap[i].Segment : pc::HeapEndSegment;
    if (end - start >= paragraphs) {
      g_heap.insert(g_heap.begin() + static_cast<std::ptrdiff_t>(i), {static_cast<std::uint16_t>(start), paragraphs});
      return {static_cast<std::uint16_t>(start), 0};
    }
    if (i < g_heap.size()) start = std::uint32_t{g_heap[i].Segment} + g_heap[i].Paragraphs;
  }
  RunError(HeapOverflow, place);
}

void FreeMem(pc::FarPtr block, std::uint16_t bytes) {
  (void)bytes;
  std::erase_if(g_heap, [&](const HeapBlock& b) { return b.Segment == block.Segment; });
}

}  // namespace rt
