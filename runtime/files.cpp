// Untyped files over the DOS handle calls, INT 21h 3Ch..42h.
#include <algorithm>

#include "platform/pc.h"
#include "runtime/internal.h"
#include "runtime/runtime.h"

namespace rt {
namespace {

constexpr std::uint16_t DiskRead = 100;
constexpr std::uint16_t DiskWrite = 101;
constexpr std::uint16_t FileNotOpen = 103;
// DOS's critical errors, 13h (write-protected) to 1Fh, are run-time errors 150 on.
constexpr std::uint16_t FirstCriticalError = 0x13;
constexpr std::uint16_t LastCriticalError = 0x1F;
constexpr std::uint16_t CriticalBase = 150;

// A name goes to DOS from the run-time's own buffer at the top of the
// program's data, with a zero byte after it.
constexpr std::uint16_t NameBufferBytes = 0x80;
constexpr pc::FarPtr NameBuffer{pc::ProgramDataSegment, pc::ProgramDataBytes - NameBufferBytes};

bool g_ioChecking = true;
std::uint16_t g_ioResult = 0;

// A failed file operation: a run-time error with checking on, a pending
// IOResult with it off.
void FailedWith(std::uint16_t code, std::string_view place) {
  if (g_ioChecking) RunError(code, place);
  g_ioResult = code;
}

void Failed(std::uint16_t dosError, std::string_view place) {
  const bool critical = dosError >= FirstCriticalError && dosError <= LastCriticalError;
  FailedWith(critical ? static_cast<std::uint16_t>(CriticalBase + dosError - FirstCriticalError) : dosError, place);
}

// With a result pending and checking off, file operations do nothing.
bool Blocked() { return !g_ioChecking && g_ioResult != 0; }

pc::RegisterBlock CallWithName(std::uint16_t ax, const std::string& name) {
  const std::size_t length = std::min<std::size_t>(name.size(), NameBufferBytes - 1);
  for (std::size_t i = 0; i < length; ++i)
    pc::Mem().Write8(NameBuffer + static_cast<std::uint16_t>(i), static_cast<std::uint8_t>(name[i]));
  pc::Mem().Write8(NameBuffer + static_cast<std::uint16_t>(length), 0);
  pc::RegisterBlock regs;
  regs.AX = ax;
  regs.DS = NameBuffer.Segment;
  regs.DX = NameBuffer.Offset;
  pc::CallDos(regs);
  return regs;
}

// 42h: moves the file pointer; DX:AX is where it ends up.
pc::RegisterBlock CallSeek(const File& f, std::uint8_t origin, std::uint32_t offset) {
  pc::RegisterBlock regs;
  regs.AX = static_cast<std::uint16_t>(0x4200 | origin);
  regs.BX = f.Handle;
  regs.CX = static_cast<std::uint16_t>(offset >> 16);
  regs.DX = static_cast<std::uint16_t>(offset);
  pc::CallDos(regs);
  return regs;
}

std::uint32_t Position(const pc::RegisterBlock& regs) { return (std::uint32_t{regs.DX} << 16) | regs.AX; }

// 3Fh and 40h. CX carries at most FFFFh bytes: a longer transfer comes up short.
pc::RegisterBlock CallTransfer(std::uint8_t function, const File& f, pc::FarPtr buffer, std::uint16_t records) {
  pc::RegisterBlock regs;
  regs.AX = static_cast<std::uint16_t>(function << 8);
  regs.BX = f.Handle;
  regs.CX = static_cast<std::uint16_t>(std::min<std::uint32_t>(std::uint32_t{records} * f.RecordSize, 0xFFFF));
  regs.DS = buffer.Segment;
  regs.DX = buffer.Offset;
  pc::CallDos(regs);
  return regs;
}

void Open(File& f, std::uint16_t ax, std::uint16_t recordSize, std::string_view place) {
  if (Blocked()) return;
  if (f.IsOpen) Close(f, place);
  const pc::RegisterBlock regs = CallWithName(ax, f.Name);
  if (regs.Carry()) return Failed(regs.AX, place);
  f.Handle = regs.AX;
  f.RecordSize = recordSize;
  f.IsOpen = true;
}

}  // namespace

void ResetFiles() {
  g_ioChecking = true;
  g_ioResult = 0;
}

void SetIoChecking(bool on) { g_ioChecking = on; }

std::uint16_t IOResult() {
  const std::uint16_t r = g_ioResult;
  g_ioResult = 0;
  return r;
}

void Assign(File& f, std::string_view name) {
  f.Name = std::string(name);
  f.IsOpen = false;
}

void Rewrite(File& f, std::uint16_t recordSize, std::string_view place) { Open(f, 0x3C00, recordSize, place); }

void Reset(File& f, std::uint16_t recordSize, std::string_view place) {
  Open(f, 0x3D00, recordSize, place);  // read only
}

void BlockWrite(File& f, pc::FarPtr from, std::uint16_t records, std::string_view place) {
  if (Blocked()) return;
  if (!f.IsOpen) return FailedWith(FileNotOpen, place);
  const pc::RegisterBlock regs = CallTransfer(0x40, f, from, records);
  if (regs.Carry()) return Failed(regs.AX, place);
  if (regs.AX / f.RecordSize < records) FailedWith(DiskWrite, place);
}

std::uint16_t BlockRead(File& f, pc::FarPtr into, std::uint16_t records, std::string_view place) {
  if (Blocked()) return 0;
  if (!f.IsOpen) {
    FailedWith(FileNotOpen, place);
    return 0;
  }
  const pc::RegisterBlock regs = CallTransfer(0x3F, f, into, records);
  if (regs.Carry()) {
    Failed(regs.AX, place);
    return 0;
  }
  return static_cast<std::uint16_t>(regs.AX / f.RecordSize);
}

void BlockReadAll(File& f, pc::FarPtr into, std::uint16_t records, std::string_view place) {
  if (Blocked()) return;
  if (BlockRead(f, into, records, place) < records && !Blocked()) FailedWith(DiskRead, place);
}

void Seek(File& f, std::uint32_t record, std::string_view place) {
  if (Blocked()) return;
  if (!f.IsOpen) return FailedWith(FileNotOpen, place);
  const pc::RegisterBlock regs = CallSeek(f, 0, record * f.RecordSize);
  if (regs.Carry()) Failed(regs.AX, place);
}

std::uint32_t FileSize(File& f, std::string_view place) {
  if (Blocked()) return 0;
  if (!f.IsOpen) {
    FailedWith(FileNotOpen, place);
    return 0;
  }
  // Where the pointer is, where the end is, and back.
  pc::RegisterBlock regs = CallSeek(f, 1, 0);
  const std::uint32_t here = Position(regs);
  if (!regs.Carry()) regs = CallSeek(f, 2, 0);
  const std::uint32_t size = Position(regs);
  if (!regs.Carry()) regs = CallSeek(f, 0, here);
  if (regs.Carry()) {
    Failed(regs.AX, place);
    return 0;
  }
  return size / f.RecordSize;
}

void Close(File& f, std::string_view place) {
  if (Blocked()) return;
  if (!f.IsOpen) return FailedWith(FileNotOpen, place);
  f.IsOpen = false;
  pc::RegisterBlock regs;
  regs.AX = 0x3E00;
  regs.BX = f.Handle;
  pc::CallDos(regs);
  if (regs.Carry()) Failed(regs.AX, place);
}

}  // namespace rt
