/*
 * Resolves the names given for outputs and writes the files under temporary names, renaming them
 * into place at the end. The order is Check, Create, writes through the descriptor, then Settle or
 * Discard; Create and Settle rely on the target that Check stored. Failures come back as text,
 * empty meaning success, and most of them are built from errno, so nothing may run between a
 * failing call and the strerror that reads it. SettleOutput sits on top and turns a writer's
 * result into the line shown to the user.
 */
#include "host/files/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>
#include <vector>

#include "host/files/input_file.h"

namespace host {
namespace {

std::string DirectoryOf(const std::string& path) {
  // The result can be opened as it stands: "a.wav" gives ".", "/a.wav" gives "/", and "out/a.wav"
  // gives "out".
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// `error` is set on failure and left alone on success, so the caller must start it at 0.
std::string Canonical(const std::string& path, int& error) {
  char buffer[PATH_MAX];
  if (::realpath(path.c_str(), buffer) == nullptr) {
    error = errno;
    return {};
  }
  return buffer;
}

void Take(OutputTarget& target, const struct stat& st) {
  target.Exists = true;
  target.Device = st.st_dev;
  target.Inode = st.st_ino;
  target.Mode = st.st_mode;
}

}  // namespace

std::string DirectoryPath(const std::string& path) {
  std::error_code ec;
  // weakly_canonical resolves links in the part that exists and tidies the rest as text, so a
  // directory can be compared before it is made.
  std::string dir = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec).string();
  while (dir.size() > 1 && dir.ends_with('/')) dir.pop_back();
  // The root keeps its slash, because the loop stops at one character.
  return dir;
}

bool OutputTarget::Same(const OutputTarget& other) const {
  // The path test covers files not made yet, which have no inode. The inode test covers hard
  // links, and pipes whose path came out empty; two empty paths do not count as equal.
  return (!Path.empty() && Path == other.Path) || (Exists && other.Exists && Device == other.Device && Inode == other.Inode);
}

std::string ResolveOutput(const std::string& given, OutputTarget& target) {
  target = {};
  int error = 0;
  struct stat st {};
  if (::stat(given.c_str(), &st) == 0) {
    // A file is there (through the kernel's own links too, /dev/stdout's).
    Take(target, st);
    // A failure here matters for a regular file alone, which is why the kind is looked at before
    // `error`.
    target.Path = Canonical(given, error);
    // Anything else is refused by its kind; a pipe has no path to give.
    if (!S_ISREG(st.st_mode)) return {};
    return error == 0 ? std::string() : std::strerror(error);
  }
  // ENOENT can mean a free name or a link whose target is missing; the loop below tells them
  // apart.
  if (errno != ENOENT) return std::strerror(errno);
  // Nothing there yet: follow the links by hand to the name a new file would
  // take; the kernel would create it there.
  std::string at = given;
  for (int hops = 0;; ++hops) {
    // Bounds a ring of links: after 40 links have been followed the answer is ELOOP.
    if (hops == 40) return std::strerror(ELOOP);
    if (::lstat(at.c_str(), &st) != 0) {
      if (errno != ENOENT) return std::strerror(errno);
      break;
    }
    if (!S_ISLNK(st.st_mode)) return std::strerror(EEXIST);  // it came since the stat: say so rather than guess
    std::vector<char> link(PATH_MAX);
    // readlink adds no terminating zero, so the string is built from the returned length.
    const ssize_t n = ::readlink(at.c_str(), link.data(), link.size() - 1);
    if (n < 0) return std::strerror(errno);
    const std::string next(link.data(), std::size_t(n));
    // A relative link counts from the directory the link is in: "out/a" pointing to "b" leads to
    // "out/b".
    at = next.starts_with('/') ? next : DirectoryOf(at) + "/" + next;
  }
  const std::string name = BaseOf(at);
  // A name ending in a slash, such as "new/", has an empty base and can only mean a directory.
  if (name.empty() || name == "." || name == "..") return std::strerror(EISDIR);
  std::string dir = Canonical(DirectoryOf(at), error);
  if (error == ENOENT) {
    // Said when the file is made; until then it is where the name points.
    dir = DirectoryPath(DirectoryOf(at));
    target.DirectoryMissing = true;
  } else if (error != 0) {
    return std::strerror(error);
  }
  // The root is dropped before joining, so that "/" and "a" give "/a" and not "//a".
  target.Path = (dir == "/" ? "" : dir) + "/" + name;
  return {};
}

OutputFile::~OutputFile() { Discard(); }

std::string OutputFile::Check(const std::string& given, const std::string& madeLater) {
  given_ = given;
  if (const std::string why = ResolveOutput(given, target_); !why.empty()) return given + ": cannot create: " + why;
  if (target_.DirectoryMissing) {
    // The one missing directory allowed is the one due to be made before Create. Both sides must
    // be in DirectoryPath's form for this comparison to match.
    if (madeLater.empty() || DirectoryOf(target_.Path) != madeLater)
      return given + ": cannot create: " + std::strerror(ENOENT);
    return {};
  }
  if (target_.Exists && !S_ISREG(target_.Mode))
    return given + ": is " + KindOfFile(target_.Mode) + ", not a regular file";
  // The rename at the end would replace a file whatever its permissions: the
  // open's own rule is kept, so a file made read-only stays as it is.
  if (target_.Exists && ::faccessat(AT_FDCWD, target_.Path.c_str(), W_OK, AT_EACCESS) != 0)
    return given + ": cannot write: " + std::strerror(errno);
  // Needed even when the target exists: the temporary file is created in this directory and
  // renamed there, which changes the directory itself.
  if (::faccessat(AT_FDCWD, DirectoryOf(target_.Path).c_str(), W_OK | X_OK, AT_EACCESS) != 0)
    return given + ": cannot create: " + std::strerror(errno);
  return {};
}

std::string OutputFile::Create() {
  static std::mt19937_64 random{std::random_device{}()};
  // Short enough for any file system's names, whatever the target's length.
  const std::string stem = DirectoryOf(target_.Path) + "/." + BaseOf(target_.Path).substr(0, 200) + ".vorlax-";
  static constexpr char Letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  // Another name is tried on a collision alone; any other error would come again, and its errno is
  // kept for the message.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = stem;
    // The subtraction leaves out the literal's closing zero, so the index runs over the 62 letters
    // and digits.
    for (int i = 0; i < 6; ++i) name += Letters[random() % (sizeof Letters - 1)];
    // A new name only: nothing planted there is followed or emptied.
    fd_ = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
      temp_ = name;
      // The mode passed to open is cut by the umask, so the earlier file's permission bits are set
      // afterwards; the mask drops the file type bits.
      if (target_.Exists) ::fchmod(fd_, target_.Mode & 07777);
      return {};
    }
    if (errno != EEXIST) break;
  }
  return given_ + ": cannot create: " + std::strerror(errno);
}

bool OutputFile::Settle(bool complete, std::string& error) {
  if (fd_ < 0) return false;
  // A partial file may fill an empty place but not replace an earlier file. `error` stays empty
  // here, which SettleOutput reads as "nothing more to add".
  if (!complete && target_.Exists) {
    Discard();
    return false;
  }
  const int closed = ::close(fd_);
  const int closeError = errno;
  // Cleared at once, so that a later Discard cannot close a number that may already belong to
  // another file.
  fd_ = -1;
  if (closed != 0 && closeError != EINTR) {
    error = given_ + ": cannot write: " + std::strerror(closeError);
  } else if (::rename(temp_.c_str(), target_.Path.c_str()) != 0) {
    error = given_ + ": cannot put in place: " + std::strerror(errno);
  } else {
    // With no temporary name left, the destructor's Discard has nothing to remove.
    temp_.clear();
    return true;
  }
  ::unlink(temp_.c_str());
  temp_.clear();
  return false;
}

void OutputFile::Discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

// `whole` matters after a write error alone. ReplacesAFile still answers after Discard, because
// the target found by Check is kept.
std::string SettleOutput(OutputFile& file, const std::string& writeError, bool whole, const std::string& holds) {
  std::string error;
  const bool complete = writeError.empty();
  if (!complete && !whole) {
    file.Discard();
    return writeError + "; " + (file.ReplacesAFile() ? file.Name() + " is left as it was" : "the unfinished file is removed");
  }
  if (file.Settle(complete, error)) return complete ? std::string() : writeError + "; it holds " + holds;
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
