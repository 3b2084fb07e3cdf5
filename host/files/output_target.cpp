#include "host/files/output_target.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

namespace host {
namespace {

std::string BaseOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The canonical path of an open directory, or empty when the system gives
// none (past a page of path).
std::string PathOf(int dir) {
  std::vector<char> link(4096);
  const std::string self = "/proc/self/fd/" + std::to_string(dir);
  const ssize_t n = ::readlink(self.c_str(), link.data(), link.size());
  if (n <= 0 || std::size_t(n) >= link.size() || link[0] != '/') return {};
  return std::string(link.data(), std::size_t(n));
}

std::string Joined(const std::string& dir, const std::string& name) {
  return dir.empty() ? std::string() : (dir == "/" ? "" : dir) + "/" + name;
}

void Take(OutputTarget& target, const struct stat& st) {
  target.Exists = true;
  target.Device = st.st_dev;
  target.Inode = st.st_ino;
  target.Mode = st.st_mode;
  target.Owner = st.st_uid;
  target.Group = st.st_gid;
}

// Follows `at` from `base` (a directory, or none for the current one) to the
// name a file there has or would have.
std::string Walk(std::string at, OutputTarget& target) {
  Fd base;
  for (int hops = 0;; ++hops) {
    if (hops == 40) return std::strerror(ELOOP);
    const int from = base ? base.Get() : AT_FDCWD;
    const std::string dirPart = DirectoryOf(at);
    const std::string name = BaseOf(at);
    if (name.empty() || name == "." || name == "..") return std::strerror(EISDIR);
    Fd dir(::openat(from, dirPart.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir && errno == EACCES) dir.Reset(::openat(from, dirPart.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir) {
      if (errno != ENOENT) return std::strerror(errno);
      // Said when the file is made; until then it is where the name points.
      const std::string above = base ? PathOf(base.Get()) : std::string();
      target.DirectoryMissing = true;
      target.Name = name;
      if (dirPart.starts_with('/') || !base) target.Path = Joined(DirectoryPath(dirPart), name);
      else if (!above.empty()) target.Path = Joined(DirectoryPath(above + "/" + dirPart), name);
      return {};
    }
    struct stat st {};
    const bool exists = ::fstatat(dir.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT) return std::strerror(errno);
    if (exists && S_ISLNK(st.st_mode)) {
      std::vector<char> link(std::size_t(st.st_size > 0 ? st.st_size : 255) + 2);
      const ssize_t n = ::readlinkat(dir.Get(), name.c_str(), link.data(), link.size());
      if (n < 0) return std::strerror(errno);
      if (std::size_t(n) >= link.size()) return std::strerror(ENAMETOOLONG);  // it grew since the lstat
      at.assign(link.data(), std::size_t(n));
      base = std::move(dir);
      continue;
    }
    struct stat d {};
    if (::fstat(dir.Get(), &d) != 0) return std::strerror(errno);
    target.DirDevice = d.st_dev;
    target.DirInode = d.st_ino;
    target.Name = name;
    std::string path = PathOf(dir.Get());
    if (path.empty() && !base) {
      // Deeper than the system shows an open directory's path: from the current directory.
      if (char* real = ::realpath(dirPart.c_str(), nullptr)) {
        path = real;
        std::free(real);
      }
    }
    target.Path = Joined(path, name);
    target.Dir = std::move(dir);
    if (exists) Take(target, st);
    return {};
  }
}

}  // namespace

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string DirectoryPath(const std::string& path) {
  std::error_code ec;
  std::string dir = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec).string();
  while (dir.size() > 1 && dir.ends_with('/')) dir.pop_back();
  return dir;
}

bool OutputTarget::Same(const OutputTarget& other) const {
  if (Exists && other.Exists) return Device == other.Device && Inode == other.Inode;
  if (Dir && other.Dir) return DirDevice == other.DirDevice && DirInode == other.DirInode && Name == other.Name;
  return !Path.empty() && Path == other.Path;
}

bool OutputTarget::Holds(const OutputTarget& file) const {
  if (Exists) return file.Dir && file.DirDevice == Device && file.DirInode == Inode;
  return file.DirectoryMissing && !Path.empty() && DirectoryOf(file.Path) == Path;
}

std::string ResolveOutput(const std::string& given, OutputTarget& target) {
  target = {};
  struct stat st {};
  if (::stat(given.c_str(), &st) == 0) {
    // A file is there (through the kernel's own links too, /dev/stdout's).
    // Anything but a regular file or a directory is refused by its kind; a
    // pipe has no name to walk to.
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
      Take(target, st);
      return {};
    }
    // Its directory and name, where it has them: a link of the kernel's to a
    // file without one (a deleted one), or a directory named as "DIR/", is
    // told by its inode only.
    OutputTarget walked;
    if (Walk(given, walked).empty() && walked.Exists && walked.Device == st.st_dev && walked.Inode == st.st_ino)
      target = std::move(walked);
    Take(target, st);
    return {};
  }
  if (errno != ENOENT) return std::strerror(errno);
  // Nothing there yet: follow the links by hand to the name a new file would
  // take; the kernel would create it there.
  const std::string why = Walk(given, target);
  if (why.empty() && target.Exists) return std::strerror(EEXIST);  // it came since the stat: say so rather than guess
  return why;
}

bool MayRemoveFrom(unsigned dirMode, uid_t dirOwner, uid_t fileOwner) {
  const uid_t self = ::geteuid();
  if ((dirMode & S_ISVTX) == 0 || fileOwner == self || dirOwner == self) return true;
  // CAP_FOWNER (capability 3) among the process's effective ones.
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("CapEff:")) return (std::strtoull(line.c_str() + 7, nullptr, 16) & (1u << 3)) != 0;
  return self == 0;
}

}  // namespace host
