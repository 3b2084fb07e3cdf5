#include "host/files/output_lock.h"

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <random>
#include <thread>

namespace host {
namespace {

// FNV-1a: the same place for the same name in every program and build.
std::uint64_t Hash(std::string_view name) {
  std::uint64_t h = 0xcbf29ce484222325u;
  for (const char c : name) h = (h ^ std::uint8_t(c)) * 0x100000001b3u;
  return h;
}

bool Lock(int fd, short type, off_t at) {
  struct flock l {};
  l.l_type = type;
  l.l_whence = SEEK_SET;
  l.l_start = at;
  l.l_len = 1;
  return ::fcntl(fd, F_OFD_SETLK, &l) == 0;
}

// Whether another description than `fd`'s holds a lock on byte `at`.
bool Others(int fd, off_t at) {
  struct flock l {};
  l.l_type = F_WRLCK;
  l.l_whence = SEEK_SET;
  l.l_start = at;
  l.l_len = 1;
  return ::fcntl(fd, F_OFD_GETLK, &l) == 0 && l.l_type != F_UNLCK;
}

}  // namespace

OutputLock::Result OutputLock::Take(int dir, std::string_view name) {
  dir_.Reset(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir_) return Result::Unlocked;
  // Two bytes a name: the claim, and the hold of a writer that found no
  // other claim. One that finds another's claim and no hold steps back for
  // a moment and tries again, so that of two starting together one goes on.
  const auto claim = static_cast<off_t>(Hash(name) & 0x3FFFFFFFFFFFFFFEu);
  const off_t hold = claim + 1;
  static std::mt19937 random{std::random_device{}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (!Lock(dir_.Get(), F_RDLCK, claim)) {
      dir_.Reset();
      return Result::Unlocked;
    }
    if (Others(dir_.Get(), hold)) break;
    if (!Others(dir_.Get(), claim)) {
      if (Lock(dir_.Get(), F_RDLCK, hold)) return Result::Taken;
      dir_.Reset();
      return Result::Unlocked;
    }
    Lock(dir_.Get(), F_UNLCK, claim);
    std::this_thread::sleep_for(std::chrono::microseconds(500 + random() % 4000));
  }
  dir_.Reset();
  return Result::Held;
}

}  // namespace host
