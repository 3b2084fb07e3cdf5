#include "host/disk/host_disk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace host {
namespace {

using pc::DosResult;
namespace doserr = pc::doserr;

std::uint16_t DosErrorFromErrno(int e) {
  switch (e) {
    case ENOENT: return doserr::FileNotFound;
    case ENOTDIR: return doserr::PathNotFound;
    case EMFILE:
    case ENFILE: return doserr::TooManyOpenFiles;
    case EBADF: return doserr::InvalidHandle;
    default: return doserr::AccessDenied;
  }
}

DosResult Fail(std::uint16_t code) { return {0, code}; }

// Whether what an open gave us may be used as a DOS file. DOS has no
// symbolic links (the open refuses them), no devices or pipes under a file's
// name, and no second name for one file: each of these, planted under a name
// the program writes, would let someone else choose what gets overwritten,
// or hang the program on a pipe. The read-only attribute is a file without
// any write permission bit, checked here because the host would not refuse root.
std::uint16_t Unusable(int fd, bool forWriting) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return DosErrorFromErrno(errno);
  if (!S_ISREG(st.st_mode) || st.st_nlink > 1) return doserr::AccessDenied;
  if (forWriting && (st.st_mode & 0222) == 0) return doserr::AccessDenied;
  return 0;
}

// Opens without blocking (a FIFO with no writer would otherwise hold the
// machine), checks what was opened, then goes back to blocking reads.
std::uint16_t OpenChecked(const std::string& name, int flags, bool forWriting, int& fd) {
  fd = ::open(name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
  if (fd < 0) return DosErrorFromErrno(errno);
  if (const std::uint16_t why = Unusable(fd, forWriting); why != 0) {
    ::close(fd);
    fd = -1;
    return why;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return 0;
}

}  // namespace

HostDisk::~HostDisk() {
  for (const int fd : files_)
    if (fd >= 0) ::close(fd);
}

DosResult HostDisk::Opened(int fd) {
  const auto slot = std::find(files_.begin(), files_.end(), -1);
  if (slot != files_.end()) {
    *slot = fd;
    return {static_cast<std::uint32_t>(slot - files_.begin()), 0};
  }
  files_.push_back(fd);
  return {static_cast<std::uint32_t>(files_.size() - 1), 0};
}

int HostDisk::Descriptor(std::uint32_t file) const { return file < files_.size() ? files_[file] : -1; }

DosResult HostDisk::Create(const std::string& name) {
  int fd = -1;
  // Emptied only once the file is known to be one the program may write.
  if (const std::uint16_t why = OpenChecked(name, O_RDWR | O_CREAT, true, fd); why != 0) return Fail(why);
  if (::ftruncate(fd, 0) != 0) {
    const int e = errno;
    ::close(fd);
    return Fail(DosErrorFromErrno(e));
  }
  return Opened(fd);
}

DosResult HostDisk::Open(const std::string& name, std::uint8_t access) {
  int fd = -1;
  const int flags = access == 0 ? O_RDONLY : access == 1 ? O_WRONLY : O_RDWR;
  if (const std::uint16_t why = OpenChecked(name, flags, access != 0, fd); why != 0) return Fail(why);
  return Opened(fd);
}

// All of `bytes` through `step` (a read or a write of what is left at the
// given place), as DOS moves a whole request: to the end of the file for a
// read; to a full disk, a file size limit or a quota for a write, which DOS
// answers with what fit.
namespace {
template <typename Step>
DosResult Whole(int fd, std::size_t bytes, Step step) {
  if (fd < 0) return Fail(doserr::InvalidHandle);
  std::size_t done = 0;
  while (done < bytes) {
    const ssize_t n = step(done);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == ENOSPC || errno == EFBIG || errno == EDQUOT) break;
      return Fail(DosErrorFromErrno(errno));
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return {static_cast<std::uint32_t>(done), 0};
}
}  // namespace

DosResult HostDisk::Read(
std::uint32_t file, std::span<std::uint8_t> into) {
  const int fd = Descriptor(file);
  return Whole(fd, into.size(), [&](std::size_t done) { return ::read(fd, into.data() + done, into.size() - done); });
}

DosResult HostDisk::Write(std::uint32_t file, std::span<const std::uint8_t> from) {
  const int fd = Descriptor(file);
  return Whole(fd, from.size(), [&](std::size_t done) { return ::write(fd, from.data() + done, from.size() - done); });
}


DosResult HostDisk::Seek(std::uint32_t file, std::uint32_t position) {
  const int fd = Descriptor(file);
  if (fd < 0) return Fail(doserr::InvalidHandle);
  const off_t at = ::lseek(fd, static_cast<off_t>(position), SEEK_SET);
  if (at < 0) return Fail(DosErrorFromErrno(errno));
  return {static_cast<std::uint32_t>(at), 0};
}

DosResult HostDisk::Size(std::uint32_t file) {
  const int fd = Descriptor(file);
  if (fd < 0) return Fail(doserr::InvalidHandle);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Fail(DosErrorFromErrno(errno));
  // DOS file sizes are 32 bits.
  return {static_cast<std::uint32_t>(std::min<off_t>(st.st_size, 0xFFFFFFFF)), 0};
}

DosResult HostDisk::Close(std::uint32_t file) {
  const int fd = Descriptor(file);
  if (fd < 0) return Fail(doserr::InvalidHandle);
  files_[file] = -1;
  if (::close(fd) != 0) return Fail(DosErrorFromErrno(errno));
  return {};
}

DosResult HostDisk::Delete(const std::string& name) {
  struct stat st {};
  if (::lstat(name.c_str(), &st) != 0) return Fail(DosErrorFromErrno(errno));
  if (!S_ISLNK(st.st_mode) && (st.st_mode & 0222) == 0) return Fail(doserr::AccessDenied);
  if (S_ISDIR(st.st_mode)) return Fail(doserr::AccessDenied);
  if (::unlink(name.c_str()) != 0) return Fail(DosErrorFromErrno(errno));
  return {};
}

}  // namespace host
