#pragma once
// The machine's disk on the host: the files of the current directory, under
// the rules DOS would keep there.
#include <vector>

#include "platform/disk.h"

namespace host {

class HostDisk final : public pc::Disk {
 public:
  HostDisk() = default;
  ~HostDisk() override;
  HostDisk(const HostDisk&) = delete;
  HostDisk& operator=(const HostDisk&) = delete;

  pc::DosResult Create(const std::string& name) override;
  pc::DosResult Open(const std::string& name, std::uint8_t access) override;
  pc::DosResult Read(std::uint32_t file, std::span<std::uint8_t> into) override;
  pc::DosResult Write(std::uint32_t file, std::span<const std::uint8_t> from) override;
  pc::DosResult Seek(std::uint32_t file, std::uint32_t position) override;
  pc::DosResult Size(std::uint32_t file) override;
  pc::DosResult Close(std::uint32_t file) override;
  pc::DosResult Delete(const std::string& name) override;

 private:
  pc::DosResult Opened(int fd);
  int Descriptor(std::uint32_t file) const;

  std::vector<int> files_;  // host descriptors by file number; -1 is a free slot
};

}  // namespace host
