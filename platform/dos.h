#pragma once
// The DOS of the stand-in PC: files on the machine's disk behind handles,
// memory blocks in paragraphs, interrupt vectors, input status and
// termination, each an INT 21h function answering with carry and AX.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/disk.h"
#include "platform/registers.h"

namespace pc {

class Machine;

// Faults a test plants in the memory manager (the disk's own come from a
// disk that fails on purpose).
struct DosFaults {
  std::optional<std::uint16_t> ReleaseError;  // INT 21h 49h answers with this code
};

class Dos {
 public:
  explicit Dos(Machine& machine);

  // Takes every handle and memory block back, as at the end of a program.
  void Reset();
  // The disk files live on; without one every file call finds the drive not ready.
  void UseDisk(Disk* disk) { disk_ = disk; }

  // INT 21h: 0Bh, 35h, 3Ch, 3Dh, 3Eh, 3Fh, 40h, 41h, 42h, 48h, 49h, 4Ch.
  void Int21h(RegisterBlock& regs);

  // Memory blocks in paragraphs (48h, 49h), for the machine's own use as well.
  DosResult Allocate(std::uint16_t paragraphs, std::uint16_t& largest);
  DosResult Release(std::uint16_t segment);
  std::size_t OpenHandles() const;

  DosFaults faults;

 private:
  struct OpenFile {
    bool InUse = false;
    std::uint32_t File = 0;      // the disk's number for it
    std::uint32_t Position = 0;  // the file pointer
    bool Dirty = false;          // written since opened: closing updates the directory
  };
  struct Block {
    std::uint16_t Segment;
    std::uint16_t Paragraphs;
  };

  std::string NameAt(std::uint16_t segment, std::uint16_t offset) const;
  OpenFile* Handle(std::uint16_t handle);
  DosResult TakeHandle(std::uint32_t file);
  DosResult Create(const std::string& name);
  DosResult Open(const std::string& name, std::uint8_t mode);
  DosResult Close(std::uint16_t handle);
  DosResult Read(std::uint16_t handle, std::uint16_t segment, std::uint16_t offset, std::uint16_t count);
  DosResult Write(std::uint16_t handle, std::uint16_t segment, std::uint16_t offset, std::uint16_t count);
  DosResult Seek(std::uint16_t handle, std::uint8_t origin, std::uint32_t offset);
  DosResult Delete(const std::string& name);

  Machine& machine_;
  Disk* disk_ = nullptr;
  std::vector<OpenFile> handles_;
  std::vector<Block> blocks_;  // allocated blocks, ascending
};

}  // namespace pc
