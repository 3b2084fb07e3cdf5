// What a --record directory may be, checked before anything is touched.
#include "host/files/recorder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "host/files/output_target.h"

namespace host {

namespace fs = std::filesystem;

// DIR without trailing slashes; ".", ".." and "/" by their real names, so
// that each has a name in a directory above it.
std::string Recorder::NamedDir(const std::string& dir) {
  std::string d = dir;
  while (d.size() > 1 && d.ends_with('/')) d.pop_back();
  const std::string last = d.substr(d.rfind('/') == std::string::npos ? 0 : d.rfind('/') + 1);
  if (last == "." || last == ".." || d == "/") {
    if (char* real = ::realpath(d.c_str(), nullptr)) {
      d = real;
      std::free(real);
    }
  }
  return d;
}

bool Recorder::Lock(std::string& error) {
  if (lock_.Take(parent_.Get(), name_) != OutputLock::Result::Held) return true;
  error = dir_ + ": another show is recording into it";
  return false;
}

bool Recorder::Check(const std::string& dir, std::span<const std::string> alsoWritten, std::string& error) {
  dir_ = dir;
  mode_ = Mode::New;
  earlier_.clear();
  others_.clear();
  strays_.clear();
  madeAt_.clear();
  // --record makes a directory under its own name, never through a link
  // that leads nowhere.
  struct stat st {};
  if (::lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && ::stat(dir.c_str(), &st) != 0 && errno == ENOENT) {
    std::error_code ec;
    error = dir + ": is a symbolic link to " + fs::read_symlink(dir, ec).string() +
            ", which does not exist; --record makes a new directory only under a name of its own";
    return false;
  }
  OutputTarget t;
  if (const std::string why = ResolveOutput(NamedDir(dir), t); !why.empty()) {
    error = dir + ": cannot create: " + why;
    return false;
  }
  parent_ = std::move(t.Dir);
  name_ = t.Name;
  if (!t.Exists) {
    // Made at Open, with its parents: they must lead to a directory this
    // process may write.
    std::error_code ec;
    fs::path up = fs::path(dir).parent_path();
    while (!up.empty() && !fs::exists(up, ec) && up.has_relative_path()) up = up.parent_path();
    if (up.empty()) up = ".";
    const int why = !fs::is_directory(up, ec) ? ENOTDIR : ::access(up.c_str(), W_OK | X_OK) != 0 ? errno : 0;
    if (why != 0) error = dir + ": cannot create: " + std::strerror(why);
    madeAt_ = DirectoryPath(dir);
    return why == 0 && (!parent_ || Lock(error));
  }
  if (!S_ISDIR(t.Mode)) {
    error = dir + ": cannot create: " + std::strerror(ENOTDIR);
    return false;
  }
  if (parent_) target_.Reset(::openat(parent_.Get(), name_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!target_ || ::fstat(target_.Get(), &st) != 0) {
    error = dir + ": cannot read: " + std::strerror(parent_ ? errno : ENOENT);
    return false;
  }
  targetMode_ = st.st_mode;
  targetOwner_ = st.st_uid;
  targetGroup_ = st.st_gid;
  if (!CheckEarlier(alsoWritten, error)) return false;
  if (::faccessat(target_.Get(), ".", W_OK | X_OK, AT_EACCESS) != 0) {
    error = dir + ": cannot write: " + std::strerror(errno);
    return false;
  }
  mode_ = earlier_.empty() ? Mode::Into : Mode::Replace;
  if (mode_ == Mode::Replace) {
    // The new recording is made beside DIR and exchanged with it.
    struct stat p {};
    if (::faccessat(parent_.Get(), ".", W_OK | X_OK, AT_EACCESS) != 0) {
      error = dir + ": cannot replace the earlier recording in one step, as the directory it is in cannot be written (" +
              std::strerror(errno) + ")";
      return false;
    }
    if (::fstat(parent_.Get(), &p) == 0 && !MayRemoveFrom(p.st_mode, p.st_uid, targetOwner_)) {
      error = dir + ": belongs to another user in a sticky directory, where only its owner may replace it";
      return false;
    }
  }
  return Lock(error);
}

// Which of this run's other outputs in DIR `name` is the temporary of
// (.NAME.vorlax-XXXXXX), or empty.
std::string Recorder::StrayOf(const std::string& name) const {
  constexpr std::string_view Mark = ".vorlax-";
  if (name.size() < 1 + Mark.size() + 6 || !name.starts_with('.') ||
      name.compare(name.size() - 6 - Mark.size(), Mark.size(), Mark) != 0)
    return {};
  const std::string stem = name.substr(1, name.size() - 1 - Mark.size() - 6);
  for (const std::string& output : others_)
    if (output.substr(0, 200) == stem) return output;
  return {};
}

// The earlier recording's files, and this run's other outputs among them.
bool Recorder::CheckEarlier(std::span<const std::string> alsoWritten, std::string& error) {
  OutputTarget self;
  self.Exists = true;
  struct stat st {};
  ::fstat(target_.Get(), &st);
  self.Device = st.st_dev;
  self.Inode = st.st_ino;
  std::vector<OutputTarget> outputs;
  for (const std::string& other : alsoWritten) {
    OutputTarget o;
    if (other.empty() || !ResolveOutput(other, o).empty()) continue;
    if (self.Holds(o)) others_.push_back(o.Name);
    outputs.push_back(std::move(o));
  }
  DIR* listing = ::fdopendir(::dup(target_.Get()));
  if (listing == nullptr) {
    error = dir_ + ": cannot read: " + std::strerror(errno);
    return false;
  }
  std::string refused;
  errno = 0;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (::fstatat(target_.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone since
    if (IsRecordingName(name) && S_ISREG(st.st_mode)) {
      // Removed at the end: in a sticky directory only its owner's, or the directory's owner, may.
      if (!MayRemoveFrom(targetMode_, targetOwner_, st.st_uid)) {
        refused = ": holds " + name + " of another user's, and is a sticky directory, where only its owner may remove it";
        break;
      }
      earlier_.push_back(name);
      continue;
    }
    const bool ours = std::any_of(outputs.begin(), outputs.end(), [&](const OutputTarget& o) {
      return o.Exists && o.Device == st.st_dev && o.Inode == st.st_ino;
    });
    if (ours) continue;
    // A temporary of one of this run's outputs here that a killed run left:
    // removed at the end, unless another program is writing it now.
    if (const std::string output = StrayOf(name); !output.empty() && S_ISREG(st.st_mode)) {
      OutputLock probe;
      if (probe.Take(target_.Get(), output) == OutputLock::Result::Held) {
        refused = "/" + output + ": another show or song player is writing it";
        break;
      }
      strays_.push_back(name);
      continue;
    }
    refused = ": holds " + name +
              ", which no recording wrote; --record takes a new or empty directory, or one with an earlier "
              "recording to replace";
    break;
  }
  const int listed = errno;
  ::closedir(listing);
  if (refused.empty() && listed != 0) refused = ": cannot read: " + std::string(std::strerror(listed));
  if (!refused.empty()) error = dir_ + refused;
  return refused.empty();
}

}  // namespace host
