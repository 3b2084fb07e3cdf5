#pragma once
// A disk that fails on purpose, in front of a real one: a disk that fills,
// a write-protected medium, a drive that is not ready, a file someone else
// removes right before it is opened.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/disk.h"

namespace faults {

struct DiskFaults {
  std::optional<std::uint64_t> FreeBytes;     // writes beyond this store only what fits
  std::optional<std::uint16_t> CreateError;   // every create fails so (a DOS error code)
  std::optional<std::uint16_t> WriteError;    // every write fails so
  std::optional<std::string> VanishBeforeOpen;  // removed right before its first open
};

class FailingDisk final : public pc::Disk {
 public:
  FailingDisk(pc::Disk& disk, DiskFaults faults) : disk_(disk), faults_(std::move(faults)) {}

  pc::DosResult Create(const std::string& name) override;
  pc::DosResult Open(const std::string& name, std::uint8_t access) override;
  pc::DosResult Read(std::uint32_t file, std::span<std::uint8_t> into) override { return disk_.Read(file, into); }
  pc::DosResult Write(std::uint32_t file, std::span<const std::uint8_t> from) override;
  pc::DosResult Seek(std::uint32_t file, std::uint32_t position) override { return disk_.Seek(file, position); }
  pc::DosResult Size(std::uint32_t file) override { return disk_.Size(file); }
  pc::DosResult Close(std::uint32_t file) override { return disk_.Close(file); }
  pc::DosResult Delete(const std::string& name) override { return disk_.Delete(name); }

 private:
  pc::Disk& disk_;
  DiskFaults faults_;
  std::uint64_t written_ = 0;
};

}  // namespace faults
