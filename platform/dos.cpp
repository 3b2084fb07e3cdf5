#include "platform/dos.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/machine.h"

namespace pc {
namespace {

constexpr std::size_t MaxHandles = 20;
// What the disk costs: reads come from the cache, but writes, new directory
// entries and the FAT go through to a disk of the time.
constexpr std::int64_t DirectoryUpdateNs = 5'000'000;
constexpr std::int64_t WriteNsPerByte = 1'000;  // about 1 MB/s
constexpr std::uint16_t FirstHandle = 5;  // 0..4 are the standard devices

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

DosResult Fail(std::uint16_t code) { return {0, code, false}; }
DosResult Critical(std::uint16_t code) { return {0, code, true}; }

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
DosResult OpenChecked(const std::string& name, int flags, bool forWriting, int& fd) {
  fd = ::open(name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
  if (fd < 0) return Fail(DosErrorFromErrno(errno));
  if (const std::uint16_t why = Unusable(fd, forWriting); why != 0) {
    ::close(fd);
    fd = -1;
    return Fail(why);
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return {};
}

}  // namespace

Dos::Dos(Machine& machine) : machine_(machine) {}

Dos::~Dos() {
  for (int fd : handles_)
    if (fd >= 0) ::close(fd);
}

void Dos::Reset() {
  for (int& fd : handles_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  handles_.assign(MaxHandles, -1);
  dirty_.assign(MaxHandles, false);
  blocks_.clear();
}

std::size_t Dos::OpenHandles() const {
  return static_cast<std::size_t>(std::count_if(handles_.begin(), handles_.end(), [](int fd) { return fd >= 0; }));
}

std::string ReadDosName(Machine& machine, std::uint16_t segment, std::uint16_t offset) {
  std::string name;
  FarPtr p{segment, offset};
  for (int i = 0; i < 128; ++i, p = p + 1) {
    const std::uint8_t c = machine.memory.Read8(p);
    if (c == 0) break;
    name.push_back(static_cast<char>(c));
  }
  return name;
}

static DosResult TakeHandle(std::vector<int>& handles, int fd) {
  for (std::size_t i = FirstHandle; i < handles.size(); ++i) {
    if (handles[i] < 0) {
      handles[i] = fd;
      return {static_cast<std::uint32_t>(i), 0, false};
    }
  }
  ::close(fd);
  return Fail(doserr::TooManyOpenFiles);
}

DosResult Dos::Create(const std::string& name) {
  if (faults.CriticalOnCreate) return Critical(*faults.CriticalOnCreate);
  if (name.empty()) return Fail(doserr::PathNotFound);
  int fd = -1;
  // Emptied only once the file is known to be one the program may write.
  if (const DosResult r = OpenChecked(name, O_RDWR | O_CREAT, true, fd); !r.Ok()) return r;
  if (::ftruncate(fd, 0) != 0) {
    const int e = errno;
    ::close(fd);
    return Fail(DosErrorFromErrno(e));
  }
  machine_.Advance(DirectoryUpdateNs);
  return TakeHandle(handles_, fd);
}

DosResult Dos::Open(const std::string& name, std::uint8_t mode) {
  if (faults.VanishBeforeOpen && *faults.VanishBeforeOpen == name) {
    faults.VanishBeforeOpen.reset();
    ::unlink(name.c_str());
  }
  if (name.empty()) return Fail(doserr::FileNotFound);
  const std::uint8_t access = mode & 0x07;
  int fd = -1;
  if (const DosResult r = OpenChecked(name, access == 0 ? O_RDONLY : access == 1 ? O_WRONLY : O_RDWR, access != 0, fd);
      !r.Ok())
    return r;
  return TakeHandle(handles_, fd);
}

DosResult Dos::Read(std::uint16_t handle, std::span<std::uint8_t> into) {
  if (handle >= handles_.size() || handles_[handle] < 0) return Fail(doserr::InvalidHandle);
  std::size_t done = 0;
  while (done < into.size()) {
    const ssize_t n = ::read(handles_[handle], into.data() + done, into.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(DosErrorFromErrno(errno));
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return {static_cast<std::uint32_t>(done), 0, false};
}

DosResult Dos::Write(std::uint16_t handle, std::span<const std::uint8_t> from) {
  if (handle >= handles_.size() || handles_[handle] < 0) return Fail(doserr::InvalidHandle);
  if (faults.CriticalOnWrite) return Critical(*faults.CriticalOnWrite);
  std::size_t want = from.size();
  if (faults.DiskFreeBytes) {
    // A full disk stores what fits and reports the shorter count, as DOS does.
    const std::uint64_t room = *faults.DiskFreeBytes > bytesWritten_ ? *faults.DiskFreeBytes - bytesWritten_ : 0;
    want = static_cast<std::size_t>(std::min<std::uint64_t>(want, room));
  }
  std::size_t done = 0;
  while (done < want) {
    const ssize_t n = ::write(handles_[handle], from.data() + done, want - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // A full disk, a file size limit or a quota: DOS stores what fit and says how much.
      if (errno == ENOSPC || errno == EFBIG || errno == EDQUOT) break;
      return Fail(DosErrorFromErrno(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  bytesWritten_ += done;
  dirty_[handle] = true;
  machine_.Advance(static_cast<std::int64_t>(done) * WriteNsPerByte);
  return {static_cast<std::uint32_t>(done), 0, false};
}

DosResult Dos::Seek(std::uint16_t handle, std::uint32_t position) {
  if (handle >= handles_.size() || handles_[handle] < 0) return Fail(doserr::InvalidHandle);
  const off_t at = ::lseek(handles_[handle], static_cast<off_t>(position), SEEK_SET);
  if (at < 0) return Fail(DosErrorFromErrno(errno));
  return {static_cast<std::uint32_t>(at), 0, false};
}

DosResult Dos::Size(std::uint16_t handle) {
  if (handle >= handles_.size() || handles_[handle] < 0) return Fail(doserr::InvalidHandle);
  struct stat st {};
  if (::fstat(handles_[handle], &st) != 0) return Fail(DosErrorFromErrno(errno));
  // DOS file sizes are 32 bits.
  return {static_cast<std::uint32_t>(std::min<off_t>(st.st_size, 0xFFFFFFFF)), 0, false};
}

DosResult Dos::Close(std::uint16_t handle) {
  if (handle >= handles_.size() || handles_[handle] < 0) return Fail(doserr::InvalidHandle);
  const int rc = ::close(handles_[handle]);
  handles_[handle] = -1;
  if (dirty_[handle]) machine_.Advance(DirectoryUpdateNs);
  dirty_[handle] = false;
  if (rc != 0) return Fail(DosErrorFromErrno(errno));
  return {};
}

DosResult Dos::Delete(const std::string& name) {
  if (name.empty()) return Fail(doserr::FileNotFound);
  struct stat st {};
  if (::lstat(name.c_str(), &st) != 0) return Fail(DosErrorFromErrno(errno));
  if (!S_ISLNK(st.st_mode) && (st.st_mode & 0222) == 0) return Fail(doserr::AccessDenied);
  if (S_ISDIR(st.st_mode)) return Fail(doserr::AccessDenied);
  if (::unlink(name.c_str()) != 0) return Fail(DosErrorFromErrno(errno));
  machine_.Advance(DirectoryUpdateNs);
  return {};
}

DosResult Dos::Allocate(std::uint16_t paragraphs, std::uint16_t& largest) {
  std::uint32_t start = ArenaFirstSegment;
  std::uint32_t best = 0;
  auto gapEndsAt = [&](std::uint32_t end) -> bool {
    const std::uint32_t gap = end - start;
    best = std::max(best, gap);
    return gap >= paragraphs;
  };
  for (std::size_t i = 0; i <= blocks_.size(); ++i) {
    const std::uint32_t end = i < blocks_.size() ? blocks_[i].Segment : ArenaEndSegment;
    if (gapEndsAt(end)) {
      blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(i),
                     Block{static_cast<std::uint16_t>(start), paragraphs});
      return {start, 0, false};
    }
    if (i < blocks_.size()) start = std::uint32_t{blocks_[i].Segment} + blocks_[i].Paragraphs;
  }
  largest = static_cast<std::uint16_t>(std::min<std::uint32_t>(best, 0xFFFF));
  return Fail(doserr::InsufficientMemory);
}

DosResult Dos::Release(std::uint16_t segment) {
  if (faults.ReleaseError) return Fail(*faults.ReleaseError);
  const auto it = std::find_if(blocks_.begin(), blocks_.end(), [&](const Block& b) { return b.Segment == segment; });
  if (it == blocks_.end()) return Fail(doserr::InvalidBlock);
  blocks_.erase(it);
  return {};
}

void Dos::Int21h(RegisterBlock& regs) {
  switch (regs.AH()) {
    case 0x0B: {  // input status; a waiting Ctrl-C is a break
      Keyboard& kb = machine_.keyboard;
      if (!kb.BufferEmpty() && (kb.PeekBuffer() & 0xFF) == 0x03) {
        kb.ReadBuffer();
        machine_.ConsoleOutput("^C\n");  // the host takes plain line ends, as from the run-time
        machine_.video.Teletype('^', 0x07);
        machine_.video.Teletype('C', 0x07);
        machine_.video.Teletype('\r', 0x07);
        machine_.video.Teletype('\n', 0x07);
        RegisterBlock none;
        machine_.CallInterrupt(0x23, none);
        return;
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
    case 0x41: {
      const DosResult r = Delete(ReadDosName(machine_, regs.DS, regs.DX));
      regs.SetCarry(!r.Ok());
      if (!r.Ok()) regs.AX = r.Error;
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
      if (!r.Ok()) regs.AX = r.Error;
      break;
    }
    case 0x4C:
      machine_.Terminate(regs.AL());
    default:
      regs.SetCarry(true);
      regs.AX = 1;  // invalid function
      break;
  }
}

}  // namespace pc
