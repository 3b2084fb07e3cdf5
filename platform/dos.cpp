/*
 * Serves INT 21h: AH picks the function, the other registers bring its inputs, and the outcome
 * goes back as carry and AX. File functions go through a table that maps the program's handles to
 * the disk's own file numbers, with data moving directly between disk and machine memory. Memory
 * functions keep a sorted list of blocks and treat the gaps between them as free. Reset has to run
 * before the first file is opened, since it gives the handle table its slots.
 */
#include "platform/dos.h"

#include <algorithm>

#include "platform/machine.h"

namespace pc {
namespace {

constexpr std::size_t MaxHandles = 20;
constexpr std::uint16_t FirstHandle = 5;  // 0..4 are the standard devices
constexpr int MaxNameLength = 128;
// What the disk costs: reads come from the cache, but writes, new directory
// entries and the FAT go through to a disk of the time.
constexpr std::int64_t DirectoryUpdateNs = 5'000'000;
constexpr std::int64_t WriteNsPerByte = 1'000;  // about 1 MB/s

DosResult Fail(std::uint16_t code) { return {0, code}; }

// The handle calls are timed by the disk alone (above); every other
// function costs the INT itself.
bool IsHandleCall(std::uint8_t function) {
  // Delete, 41h, is left out, so it pays for the INT on top of its directory update.
  return (function >= 0x3C && function <= 0x40) || function == 0x42;
}

// Carry clear and the value in AX, or carry set and the error code in AX.
void Answer(RegisterBlock& regs, const DosResult& r) {
  regs.SetCarry(!r.Ok());
  // Only the low 16 bits fit in AX. A seek to 12345h leaves 2345h here, and its case in Int21h
  // puts the 1 into DX.
  regs.AX = r.Ok() ? static_cast<std::uint16_t>(r.Value) : r.Error;
}

}  // namespace

Dos::Dos(Machine& machine) : machine_(machine) {}

void Dos::Reset() {
  // The disk's file numbers are known only from this table, so the files are closed before the
  // slots are wiped.
  for (OpenFile& f : handles_)
    if (f.InUse && disk_ != nullptr) disk_->Close(f.File);
  handles_.assign(MaxHandles, OpenFile{});
  blocks_.clear();
}

std::size_t Dos::OpenHandles() const {
  return static_cast<std::size_t>(std::count_if(handles_.begin(), handles_.end(), [](const OpenFile& f) { return f.InUse; }));
}

std::string Dos::NameAt(std::uint16_t segment, std::uint16_t offset) const {
  std::string name;
  FarPtr p{segment, offset};
  // The name ends at a zero byte or after 128 characters, so a missing terminator cannot make the
  // scan run on through memory.
  for (int i = 0; i < MaxNameLength; ++i, p = p + 1) {
    const std::uint8_t c = machine_.memory.Read8(p);
    if (c == 0) break;
    name.push_back(static_cast<char>(c));
  }
  return name;
}

Dos::OpenFile* Dos::Handle(std::uint16_t handle) {
  // Slots 0 to 4 are never marked in use, so the standard devices' numbers get null here and the
  // callers answer InvalidHandle.
  if (handle >= handles_.size() || !handles_[handle].InUse) return nullptr;
  return &handles_[handle];
}

// A handle for the file the disk has just opened, or none left.
DosResult Dos::TakeHandle(std::uint32_t file) {
  // The lowest free slot wins, which leaves room for 15 files at once.
  for (std::size_t i = FirstHandle; i < handles_.size(); ++i) {
    if (!handles_[i].InUse) {
      handles_[i] = {true, file, 0, false};
      return {static_cast<std::uint32_t>(i), 0};
    }
  }
  // The disk already holds the file open; without this it would stay open with no handle to close
  // it by.
  disk_->Close(file);
  return Fail(doserr::TooManyOpenFiles);
}

DosResult Dos::Create(const std::string& name) {
  if (disk_ == nullptr) return Fail(doserr::DriveNotReady);
  if (name.empty()) return Fail(doserr::PathNotFound);
  const DosResult r = disk_->Create(name);
  if (!r.Ok()) return r;
  // The directory entry exists by now, so its time is charged even when no handle is left.
  machine_.Advance(DirectoryUpdateNs);
  return TakeHandle(r.Value);
}

DosResult Dos::Open(const std::string& name, std::uint8_t mode) {
  if (disk_ == nullptr) return Fail(doserr::DriveNotReady);
  if (name.empty()) return Fail(doserr::FileNotFound);
  // Only the access bits reach the disk: a mode of 42h, with a sharing mode in its upper bits,
  // opens as 2.
  const DosResult r = disk_->Open(name, mode & 0x07);
  return r.Ok() ? TakeHandle(r.Value) : r;
}

DosResult Dos::Close(std::uint16_t handle) {
  OpenFile* f = Handle(handle);
  if (f == nullptr) return Fail(doserr::InvalidHandle);
  const DosResult r = disk_->Close(f->File);
  // Dirty is read before the slot is cleared. The slot is freed even if the disk reports an error,
  // so the handle is gone either way.
  if (f->Dirty) machine_.Advance(DirectoryUpdateNs);
  *f = {};
  return r;
}

DosResult Dos::Read(std::uint16_t handle, std::uint16_t segment, std::uint16_t offset, std::uint16_t count) {
  OpenFile* f = Handle(handle);
  if (f == nullptr) return Fail(doserr::InvalidHandle);
  const DosResult r = disk_->Read(f->File, machine_.memory.Span({segment, offset}, count));
  // Moves by the bytes actually read, which can be fewer than asked for; a seek relative to the
  // current position starts from here.
  if (r.Ok()) f->Position += r.Value;
  return r;
}

DosResult Dos::Write(std::uint16_t handle, std::uint16_t segment, std::uint16_t offset, std::uint16_t count) {
  OpenFile* f = Handle(handle);
  if (f == nullptr) return Fail(doserr::InvalidHandle);
  const DosResult r = disk_->Write(f->File, machine_.memory.Span({segment, offset}, count));
  if (!r.Ok()) return r;
  // A short count is still a success. If 100 of 512 bytes fit, the pointer moves by 100 and the
  // clock by 100,000 ns.
  f->Position += r.Value;
  f->Dirty = true;
  machine_.Advance(static_cast<std::int64_t>(r.Value) * WriteNsPerByte);
  return r;
}

// The file pointer moves by a signed offset from the start, itself or the
// end, in 32 bits as DOS keeps it.
DosResult Dos::Seek(std::uint16_t handle, std::uint8_t origin, std::uint32_t offset) {
  OpenFile* f = Handle(handle);
  if (f == nullptr) return Fail(doserr::InvalidHandle);
  if (origin > 2) return Fail(doserr::InvalidFunction);
  std::uint32_t base = origin == 1 ? f->Position : 0;
  if (origin == 2) {
    const DosResult size = disk_->Size(f->File);
    if (!size.Ok()) return size;
    base = size.Value;
  }
  // Unsigned wrap-around makes negative offsets work: FFFFFFFCh added to a base of 100 gives 96.
  // Position changes only if the disk accepts the move.
  const DosResult r = disk_->Seek(f->File, base + offset);
  if (r.Ok()) f->Position = r.Value;
  return r;
}

DosResult Dos::Delete(const std::string& name) {
  if (disk_ == nullptr) return Fail(doserr::DriveNotReady);
  if (name.empty()) return Fail(doserr::FileNotFound);
  const DosResult r = disk_->Delete(name);
  if (r.Ok()) machine_.Advance(DirectoryUpdateNs);
  return r;
}

// First fit: start is the end of the previous block, and the first gap that is large enough is
// taken from its low end. With 10h paragraphs at 2000h and the next block at 2030h, the gap is
// 20h, so a request for 20h gets segment 2010h and one for 30h looks further.
DosResult Dos::Allocate(std::uint16_t paragraphs, std::uint16_t& largest) {
  std::uint32_t start = ArenaFirstSegment;
  std::uint32_t best = 0;
  auto gapEndsAt = [&](std::uint32_t end) -> bool {
    const std::uint32_t gap = end - start;
    best = std::max(best, gap);
    return gap >= paragraphs;
  };
  // The extra pass, with i equal to the size, measures the gap between the last block and the end
  // of the arena.
  for (std::size_t i = 0; i <= blocks_.size(); ++i) {
    const std::uint32_t end = i < blocks_.size() ? blocks_[i].Segment : ArenaEndSegment;
    if (gapEndsAt(end)) {
      // Inserting at i keeps the list ascending, which the gap arithmetic depends on.
      blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(i),
                     Block{static_cast<std::uint16_t>(start), paragraphs});
      return {start, 0};
    }
    if (i < blocks_.size()) start = std::uint32_t{blocks_[i].Segment} + blocks_[i].Paragraphs;
  }
  // Every gap has been measured by now and each was too small, so this is below the request.
  // LoadSong relies on that: it detects failure by BX having changed.
  largest = static_cast<std::uint16_t>(std::min<std::uint32_t>(best, 0xFFFF));
  return Fail(doserr::InsufficientMemory);
}

DosResult Dos::Release(std::uint16_t segment) {
  if (faults.ReleaseError) return Fail(*faults.ReleaseError);
  // Only a block's exact first segment matches; one inside a block is refused.
  const auto it = std::find_if(blocks_.begin(), blocks_.end(), [&](const Block& b) { return b.Segment == segment; });
  if (it == blocks_.end()) return Fail(doserr::InvalidBlock);
  blocks_.erase(it);
  return {};
}

void Dos::Int21h(RegisterBlock& regs) {
  if (!IsHandleCall(regs.AH())) machine_.Advance(Machine::InterruptCallNs);
  switch (regs.AH()) {
    case 0x0B: {  // input status; a waiting Ctrl-C is a break
      Keyboard& kb = machine_.keyboard;
      if (!kb.BufferEmpty() && (kb.PeekBuffer() & 0xFF) == 0x03) {
        // The Ctrl-C is taken out before INT 23h runs, so the status below tells only of keys
        // behind it. The handler gets its own register block, leaving the caller's registers
        // alone.
        kb.ReadBuffer();
        for (const char c : {'^', 'C', '\r', '\n'}) machine_.video.Teletype(c, 0x07);
        RegisterBlock none;
        machine_.CallInterrupt(0x23, none);
      }
      regs.SetAL(kb.BufferEmpty() ? 0x00 : 0xFF);
      break;
    }
    case 0x35: {
      const FarPtr v = machine_.Vector(regs.AL());
      regs.ES = v.Segment;
      regs.BX = v.Offset;
      break;
    }
    case 0x3C: Answer(regs, Create(NameAt(regs.DS, regs.DX))); break;
    case 0x3D: Answer(regs, Open(NameAt(regs.DS, regs.DX), regs.AL())); break;
    case 0x3E: Answer(regs, Close(regs.BX)); break;
    case 0x3F: Answer(regs, Read(regs.BX, regs.DS, regs.DX, regs.CX)); break;
    case 0x40: Answer(regs, Write(regs.BX, regs.DS, regs.DX, regs.CX)); break;
    case 0x41: {
      const DosResult r = Delete(NameAt(regs.DS, regs.DX));
      regs.SetCarry(!r.Ok());
      // Success leaves AX as it was and shows only in the carry flag.
      if (!r.Ok()) regs.AX = r.Error;
      break;
    }
    case 0x42: {
      const DosResult r = Seek(regs.BX, regs.AL(), (std::uint32_t{regs.CX} << 16) | regs.DX);
      Answer(regs, r);
      // Together with AX this returns the full 32-bit position.
      if (r.Ok()) regs.DX = static_cast<std::uint16_t>(r.Value >> 16);
      break;
    }
    case 0x48: {
      std::uint16_t largest = 0;
      const DosResult r = Allocate(regs.BX, largest);
      regs.SetCarry(!r.Ok());
      if (r.Ok()) {
        regs.AX = static_cast<std::uint16_t>(r.Value);
      } else {
        regs.AX = r.Error;
        regs.BX = largest;
      }
      break;
    }
    case 0x49: {
      const DosResult r = Release(regs.ES);
      regs.SetCarry(!r.Ok());
      // After a success AH still holds 49h, so AX cannot equal the codes 7 or 9 that FreeSong
      // tests for without looking at carry.
      if (!r.Ok()) regs.AX = r.Error;
      break;
    }
    case 0x4C:
      machine_.Terminate(regs.AL());
    default:
      regs.SetCarry(true);
      regs.AX = doserr::InvalidFunction;
      break;
  }
}

}  // namespace pc
