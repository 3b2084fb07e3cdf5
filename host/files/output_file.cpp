#include "host/files/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include "host/files/input_file.h"
#include "host/files/place_steps.h"

namespace host {

OutputFile::~OutputFile() { Discard(); }

std::string OutputFile::Lock() {
  if (lock_.Take(target_.Dir.Get(), target_.Name) == OutputLock::Result::Held)
    return given_ + ": another show or song player is writing it";
  return {};
}

std::string OutputFile::Check(const std::string& given, const std::string& madeLater) {
  given_ = given;
  inPlace_ = false;
  if (const std::string why = ResolveOutput(given, target_); !why.empty()) return given + ": cannot create: " + why;
  if (target_.DirectoryMissing) {
    if (madeLater.empty() || DirectoryOf(target_.Path) != madeLater)
      return given + ": cannot create: " + std::strerror(ENOENT);
    return {};  // locked when made: until then the recording's lock covers it
  }
  if (target_.Exists && !S_ISREG(target_.Mode))
    return given + ": is " + KindOfFile(target_.Mode) + ", not a regular file";
  if (!target_.Dir) return given + ": cannot create: " + std::strerror(ENOENT);
  const int dir = target_.Dir.Get();
  // The rename at the end would replace a file whatever its permissions: the
  // open's own rule is kept, so a file made read-only stays as it is.
  if (target_.Exists && ::faccessat(dir, target_.Name.c_str(), W_OK, AT_EACCESS) != 0)
    return given + ": cannot write: " + std::strerror(errno);
  struct stat d {};
  if (::faccessat(dir, ".", W_OK | X_OK, AT_EACCESS) != 0) {
    // A file it may write in a directory it may not: written where it is.
    if (!target_.Exists) return given + ": cannot create: " + std::strerror(errno);
    inPlace_ = true;
  } else if (target_.Exists && ::fstat(dir, &d) == 0 && !MayRemoveFrom(d.st_mode, d.st_uid, target_.Owner)) {
    // The rename would be refused at the end; the kernel keeps such a file
    // its owner's (and refuses to open one anew there, fs.protected_regular).
    return given + ": belongs to another user in a sticky directory, where only its owner may replace it";
  }
  return Lock();
}

std::string OutputFile::Create() {
  if (target_.DirectoryMissing) {
    // Its directory is the new recording's, made since the check.
    if (const std::string why = ResolveOutput(given_, target_); !why.empty()) return given_ + ": cannot create: " + why;
    if (!target_.Dir || target_.Exists) return given_ + ": cannot create: " + std::strerror(EEXIST);
    if (std::string held = Lock(); !held.empty()) return held;
  }
  const int dir = target_.Dir.Get();
  if (inPlace_) {
    fd_.Reset(::openat(dir, target_.Name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (!fd_ || ::fstat(fd_.Get(), &st) != 0) return given_ + ": cannot write: " + std::strerror(errno);
    if (st.st_dev != target_.Device || st.st_ino != target_.Inode || !S_ISREG(st.st_mode)) {
      fd_.Reset();
      return given_ + ": cannot write: it was replaced since it was checked";
    }
    ::fcntl(fd_.Get(), F_SETFL, ::fcntl(fd_.Get(), F_GETFL) & ~O_NONBLOCK);
    if (::ftruncate(fd_.Get(), 0) != 0) return given_ + ": cannot write: " + std::strerror(errno);
    return {};
  }
  static std::mt19937_64 random{std::random_device{}()};
  // Short enough for any file system's names, whatever the target's length.
  const std::string stem = "." + target_.Name.substr(0, 200) + ".vorlax-";
  static constexpr char Letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = stem;
    for (int i = 0; i < 6; ++i) name += Letters[random() % (sizeof Letters - 1)];
    // A new name only: nothing planted there is followed or emptied.
    fd_.Reset(::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd_) {
      temp_ = name;
      if (target_.Exists) {
        // The owner first: a change of owner clears the set-ID bits the mode then restores.
        if (target_.Owner != ::geteuid() || target_.Group != ::getegid())
          if (::fchown(fd_.Get(), target_.Owner, target_.Group) != 0) {}
        ::fchmod(fd_.Get(), target_.Mode & 07777);
      }
      return {};
    }
    if (errno != EEXIST) break;
  }
  return given_ + ": cannot create: " + std::strerror(errno);
}

bool OutputFile::Settle(bool complete, std::string& error) {
  if (!fd_) return false;
  if (!complete && target_.Exists && !inPlace_) {
    Discard();
    return false;
  }
  // On the disk before it takes the name: a power cut must not leave an
  // empty file where the earlier one was.
  if (const int e = SyncStep(fd_.Get(), target_.Name); e != 0) {
    error = given_ + ": cannot write: " + std::strerror(e);
    if (!inPlace_) {
      Discard();
      return false;
    }
  }
  const int closed = ::close(fd_.Release());
  if (closed != 0 && errno != EINTR && error.empty()) {
    error = given_ + ": cannot write: " + std::strerror(errno);
    if (!inPlace_) {
      Discard();
      return false;
    }
  }
  if (inPlace_) return true;
  if (const int e = RenameStep(target_.Dir.Get(), temp_, target_.Name); e != 0) {
    error = given_ + ": cannot put in place: " + std::strerror(e);
    Discard();
    return false;
  }
  temp_.clear();
  // A directory this process may not read cannot be synced (EBADF): it was
  // renamed in all the same.
  if (const int e = SyncStep(target_.Dir.Get(), target_.Name, PlaceStep::SyncDirectory); e != 0 && e != EBADF)
    error = given_ + ": cannot write its directory: " + std::strerror(e) + "; the new file is in place";
  return true;
}

void OutputFile::Discard() {
  if (inPlace_ && fd_ && ::ftruncate(fd_.Get(), 0) != 0) {}
  fd_.Reset();
  if (!temp_.empty()) ::unlinkat(target_.Dir.Get(), temp_.c_str(), 0);
  temp_.clear();
}

std::string SettleOutput(OutputFile& file, const std::string& writeError, bool whole, const std::string& holds) {
  std::string error;
  const bool complete = writeError.empty();
  if (!complete && !whole) {
    file.Discard();
    if (file.InPlace()) return writeError + "; it is left empty, as its directory could not take a new file";
    return writeError + "; " + (file.ReplacesAFile() ? file.Name() + " is left as it was" : "the unfinished file is removed");
  }
  if (file.Settle(complete, error)) {
    const std::string line = complete ? std::string() : writeError + "; it holds " + holds;
    return error.empty() ? line : line.empty() ? error : line + "; " + error;
  }
  const std::string line = complete ? error : error.empty() ? writeError : writeError + "; " + error;
  return line + "; " + file.Name() + " is left as it was";
}

std::string FirstSeconds(std::uint64_t samples) {
  char text[32];
  // 544194 samples / 44100 gives "the first 12.34 s".
  std::snprintf(text, sizeof text, "the first %.2f s", double(samples) / 44100);
  return text;
}

// pwrite may take fewer bytes than asked, so the loop goes on from `done`; a signal just repeats
// the call. A result of 0 sets no errno, so ENOSPC is supplied for the caller's message. The
// descriptor's own position does not move.
std::size_t WriteAt(int fd, const void* data, std::size_t size, std::uint64_t offset) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pwrite(fd, bytes + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  return done;
}

}  // namespace host
