/*
 * Keeps files as byte vectors in a map and serves them by number, as DOS handles do. Create and
 * Open look up the upper-cased name and pass the shared bytes to Opened, which puts them in a slot
 * of the open-file table; the slot's index is the file number. The calls that take a number go
 * through Find first, so a closed or unknown number fails with InvalidHandle. Each slot has its
 * own position and access rights, while slots open on one file share its bytes.
 */
#include "host/web/memory_disk.h"

#include <algorithm>

namespace host {
namespace {

using pc::DosResult;
namespace doserr = pc::doserr;

DosResult Fail(std::uint16_t code) { return {0, code}; }

// DOS names are upper case whatever the program typed; the disk has no
// directories, so a name with a path in it finds none.
bool DosName(const std::string& name, std::string& key) {
  if (name.empty() || name.find_first_of("\\/:") != std::string::npos) return false;
  key = name;
  // Only a to z change, so "Song.dat" and "SONG.DAT" reach the same entry whatever the locale.
  std::transform(key.begin(), key.end(), key.begin(), [](char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  });
  return true;
}

}  // namespace

DosResult MemoryDisk::Opened(std::shared_ptr<Bytes> data, bool reads, bool writes) {
  // The lowest free slot is taken again before the table grows, so a closed file's number may soon
  // name another file. Growing can move the slots: a pointer from Find doesn't outlast this call.
  auto slot = std::find_if(open_.begin(), open_.end(), [](const OpenFile& f) { return !f.Data; });
  if (slot == open_.end()) slot = open_.insert(open_.end(), OpenFile{});
  *slot = {std::move(data), 0, reads, writes};
  return {static_cast<std::uint32_t>(slot - open_.begin()), 0};
}

MemoryDisk::OpenFile* MemoryDisk::Find(std::uint32_t file) {
  return file < open_.size() && open_[file].Data ? &open_[file] : nullptr;
}

std::size_t MemoryDisk::Used() const {
  std::size_t used = 0;
  for (const auto& [name, data] : files_) used += data->size();
  return used;
}

DosResult MemoryDisk::Create(const std::string& name) {
  std::string key;
  if (!DosName(name, key)) return Fail(doserr::PathNotFound);
  std::shared_ptr<Bytes>& data = files_[key];
  if (data) {
    // Emptied in place, not replaced, so files already open on this name see the truncation too.
    data->clear();
  } else {
    data = std::make_shared<Bytes>();
  }
  return Opened(data, true, true);
}

DosResult MemoryDisk::Open(const std::string& name, std::uint8_t access) {
  std::string key;
  if (!DosName(name, key)) return Fail(doserr::PathNotFound);
  const auto found = files_.find(key);
  if (found == files_.end()) return Fail(doserr::FileNotFound);
  // Access 0 reads, 1 writes, and any other value does both.
  return Opened(found->second, access != 1, access != 0);
}

DosResult MemoryDisk::Read(std::uint32_t file, std::span<std::uint8_t> into) {
  OpenFile* f = Find(file);
  if (f == nullptr) return Fail(doserr::InvalidHandle);
  if (!f->Reads) return Fail(doserr::AccessDenied);
  const Bytes& data = *f->Data;
  // A position past the end reads as the end: zero bytes and no error.
  const std::size_t at = std::min<std::size_t>(f->Position, data.size());
  const std::size_t n = std::min(into.size(), data.size() - at);
  std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(at), n, into.begin());
  f->Position = static_cast<std::uint32_t>(at + n);
  return {static_cast<std::uint32_t>(n), 0};
}

DosResult MemoryDisk::Write(std::uint32_t file, std::span<const std::uint8_t> from) {
  OpenFile* f = Find(file);
  if (f == nullptr) return Fail(doserr::InvalidHandle);
  if (!f->Writes) return Fail(doserr::AccessDenied);
  Bytes& data = *f->Data;
  // Past the end the file grows, its gap zeros, as far as the disk's room goes.
  const std::size_t end = std::size_t{f->Position} + from.size();
  // The inner min keeps the unsigned subtraction from wrapping below zero.
  const std::size_t room = capacity_ - std::min(capacity_, Used());
  const std::size_t newSize = std::min(std::max(end, data.size()), data.size() + room);
  if (newSize > data.size()) data.resize(newSize, 0);
  // With capacity 10, one file of 4 bytes, position 6 and 8 bytes to write, the file grows to 10
  // and 4 bytes are stored. A full disk shows as a short count, not as an error.
  const std::size_t n = f->Position < data.size() ? std::min(from.size(), data.size() - f->Position) : 0;
  std::copy_n(from.begin(), n, data.begin() + f->Position);
  f->Position += static_cast<std::uint32_t>(n);
  return {static_cast<std::uint32_t>(n), 0};
}

DosResult MemoryDisk::Seek(std::uint32_t file, std::uint32_t position) {
  OpenFile* f = Find(file);
  if (f == nullptr) return Fail(doserr::InvalidHandle);
  f->Position = position;
  return {position, 0};
}

DosResult MemoryDisk::Size(std::uint32_t file) {
  OpenFile* f = Find(file);
  if (f == nullptr) return Fail(doserr::InvalidHandle);
  return {static_cast<std::uint32_t>(f->Data->size()), 0};
}

DosResult MemoryDisk::Close(std::uint32_t file) {
  OpenFile* f = Find(file);
  if (f == nullptr) return Fail(doserr::InvalidHandle);
  *f = {};
  return {};
}

DosResult MemoryDisk::Delete(const std::string& name) {
  std::string key;
  if (!DosName(name, key)) return Fail(doserr::PathNotFound);
  // Only the name goes; a file still open keeps its bytes through its slot.
  return files_.erase(key) == 1 ? DosResult{} : Fail(doserr::FileNotFound);
}

std::vector<std::string> MemoryDisk::Names() const {
  std::vector<std::string> names;
  for (const auto& [name, data] : files_) names.push_back(name);
  return names;
}

}  // namespace host
