#pragma once
// The DOS of the stand-in PC: files in the host's current directory behind
// handles with DOS error codes, memory blocks in paragraphs, interrupt
// vectors, input status and termination.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/registers.h"

namespace pc {

class Machine;

namespace doserr {
constexpr std::uint16_t FileNotFound = 2;
constexpr std::uint16_t PathNotFound = 3;
constexpr std::uint16_t TooManyOpenFiles = 4;
constexpr std::uint16_t AccessDenied = 5;
constexpr std::uint16_t InvalidHandle = 6;
constexpr std::uint16_t McbDestroyed = 7;
constexpr std::uint16_t InsufficientMemory = 8;
constexpr std::uint16_t InvalidBlock = 9;
// Critical errors as INT 24h reports them; the run-time adds 150.
constexpr std::uint16_t CriticalWriteProtect = 0;
constexpr std::uint16_t CriticalNotReady = 2;
}  // namespace doserr

// Outcome of a file service: a value, or a DOS error code. A critical error
// (the INT 24h kind, failed at once) carries its critical code instead.
struct DosResult {
  std::uint32_t Value = 0;
  std::uint16_t Error = 0;
  bool Critical = false;
  bool Ok() const { return Error == 0 && !Critical; }
};

// Faults a test plants in the disk or the memory manager.
struct DosFaults {
  std::optional<std::uint64_t> DiskFreeBytes;     // a write beyond this stores only what fits
  std::optional<std::uint16_t> CriticalOnWrite;   // e.g. write-protected medium
  std::optional<std::uint16_t> CriticalOnCreate;  // e.g. drive not ready
  std::optional<std::uint16_t> ReleaseError;      // INT 21h 49h answers with this code
  // Someone else removes this file right before the program first opens it;
  // cleared once done.
  std::optional<std::string> VanishBeforeOpen;
};

class Dos {
 public:
  explicit Dos(Machine& machine);
  ~Dos();

  void Reset();

  // INT 21h, register level: 0Bh, 35h, 41h, 48h, 49h, 4Ch.
  void Int21h(RegisterBlock& regs);

  // File services as the run-time uses them (3Ch, 3Dh, 3Fh, 40h, 42h, 3Eh and the size).
  DosResult Create(const std::string& name);       // 3Ch: creates or empties
  DosResult Open(const std::string& name, std::uint8_t mode);  // 3Dh
  DosResult Read(std::uint16_t handle, std::span<std::uint8_t> into);     // 3Fh
  DosResult Write(std::uint16_t handle, std::span<const std::uint8_t> from);  // 40h
  DosResult Seek(std::uint16_t handle, std::uint32_t position);          // 42h from the start
  DosResult Size(std::uint16_t handle);
  DosResult Close(std::uint16_t handle);            // 3Eh
  DosResult Delete(const std::string& name);        // 41h

  // Memory blocks in paragraphs (48h, 49h), for the machine's own use as well.
  DosResult Allocate(std::uint16_t paragraphs, std::uint16_t& largest);
  DosResult Release(std::uint16_t segment);
  std::size_t OpenHandles() const;

  DosFaults faults;

 private:
  struct Block {
    std::uint16_t Segment;
    std::uint16_t Paragraphs;
  };
  Machine& machine_;
  std::vector<int> handles_;  // host descriptors; -1 is a free slot
  std::vector<bool> dirty_;   // written since opened: closing updates the directory
  std::vector<Block> blocks_;  // allocated blocks, ascending
  std::uint64_t bytesWritten_ = 0;
};

std::string ReadDosName(Machine& machine, std::uint16_t segment, std::uint16_t offset);

}  // namespace pc
