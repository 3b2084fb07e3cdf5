#pragma once
// The machine's disk in a web page: files in memory, one flat directory, as
// a RAM disk of the time kept them. They last as long as the disk does.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "platform/disk.h"

namespace host {

class MemoryDisk final : public pc::Disk {
 public:
  // Bytes the files may hold together; a write beyond stores what fits.
  explicit MemoryDisk(std::size_t capacity = 1 << 20) : capacity_(capacity) {}

  pc::DosResult Create(const std::string& name) override;
  pc::DosResult Open(const std::string& name, std::uint8_t access) override;
  pc::DosResult Read(std::uint32_t file, std::span<std::uint8_t> into) override;
  pc::DosResult Write(std::uint32_t file, std::span<const std::uint8_t> from) override;
  pc::DosResult Seek(std::uint32_t file, std::uint32_t position) override;
  pc::DosResult Size(std::uint32_t file) override;
  pc::DosResult Close(std::uint32_t file) override;
  pc::DosResult Delete(const std::string& name) override;

  // The directory's files by their DOS names, for a look from outside.
  std::vector<std::string> Names() const;

 private:
  using Bytes = std::vector<std::uint8_t>;
  struct OpenFile {
    std::shared_ptr<Bytes> Data;  // kept while open, deleted or not
    std::uint32_t Position = 0;
    bool Reads = false, Writes = false;
  };

  pc::DosResult Opened(std::shared_ptr<Bytes> data, bool reads, bool writes);
  OpenFile* Find(std::uint32_t file);
  std::size_t Used() const;

  std::size_t capacity_;
  std::map<std::string, std::shared_ptr<Bytes>> files_;  // by upper-case name
  std::vector<OpenFile> open_;                           // by file number; no Data: a free slot
};

}  // namespace host
