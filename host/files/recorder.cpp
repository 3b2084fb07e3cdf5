/*
 * Records frames as numbered PNG files plus a table with one line for each, and can replace an
 * earlier recording in the same directory. Check must come first, because it stores the directory
 * and the list of earlier files; then Open, a Write for each frame, and Settle. With earlier files
 * present, writing goes to a staging directory inside the target, and Settle renames the results
 * over the old ones. What this run made is tracked in tsvMade_, written_ and made_, which Discard
 * uses to take it away again.
 */
#include "host/files/recorder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "host/files/output_file.h"
#include "host/files/png_io.h"
#include "platform/bios.h"

namespace host {

namespace fs = std::filesystem;

Recorder::~Recorder() { Discard(); }

bool Recorder::IsRecordingName(std::string_view n) {
  if (n == "frames.tsv") return true;
  // 16 is "frame-" (6) plus six digits plus ".png" (4), so the digits are at indices 6 to 11.
  if (n.size() != 16 || !n.starts_with("frame-") || !n.ends_with(".png")) return false;
  for (std::size_t i = 6; i < 12; ++i)
    if (n[i] < '0' || n[i] > '9') return false;
  return true;
}

bool Recorder::Check(const std::string& dir, std::span<const std::string> alsoWritten, std::string& error) {
  dir_ = dir;
  earlier_.clear();
  madeAt_.clear();
  std::error_code ec;
  // Looks at the name itself without following it: a dangling link counts as present, and is then
  // refused below as no directory.
  if (!fs::exists(fs::symlink_status(dir, ec))) {
    // Made at Open, with its parents: they must lead to a directory this
    // process may write.
    fs::path up = fs::absolute(dir, ec).parent_path();
    while (!fs::exists(up, ec) && up.has_relative_path()) up = up.parent_path();
    // `up` is now the nearest parent that exists. It has to be a directory, and writable, for the
    // missing ones to be made under it.
    const int why = !fs::is_directory(up, ec) ? ENOTDIR : ::access(up.c_str(), W_OK | X_OK) != 0 ? errno : 0;
    if (why != 0) error = dir + ": cannot create: " + std::strerror(why);
    madeAt_ = DirectoryPath(dir);
    return why == 0;
  }
  if (!fs::is_directory(dir, ec)) {
    error = dir + ": cannot create: " + std::strerror(ENOTDIR);
    return false;
  }
  for (const fs::directory_entry& entry : fs::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    // is_regular_file follows links, hence the separate symlink test: a link with a recording's
    // name is not taken for an earlier frame.
    if (IsRecordingName(name) && entry.is_regular_file(ec) && !entry.is_symlink(ec)) {
      earlier_.push_back(name);
      continue;
    }
    bool ours = false;
    // Compares the files themselves and not their names, so another spelling of the same path
    // still matches.
    for (const std::string& other : alsoWritten) ours = ours || (!other.empty() && fs::equivalent(entry.path(), other, ec));
    if (ours) continue;
    error = dir + ": holds " + name +
            ", which no recording wrote; --record takes a new or empty directory, or one with an earlier "
            "recording to replace";
    return false;
  }
  if (ec) {
    error = dir + ": cannot read: " + ec.message();
    return false;
  }
  if (::access(dir.c_str(), W_OK | X_OK) != 0) {
    error = dir + ": cannot write: " + std::strerror(errno);
    return false;
  }
  return true;
}

bool Recorder::Open(std::string& error) {
  std::error_code ec;
  writeTo_ = dir_;
  if (!fs::exists(dir_, ec)) {
    // The missing levels are noted before they are made, as afterwards they could not be told from
    // old ones. Inserting at the front puts parents first: with only "a" present, "a/b/c" gives
    // a/b, then a/b/c.
    for (fs::path p = fs::absolute(dir_, ec); !fs::exists(p, ec) && p.has_relative_path(); p = p.parent_path())
      made_.insert(made_.begin(), p.string());
    fs::create_directories(dir_, ec);
    if (ec) {
      error = dir_ + ": cannot create: " + ec.message();
      Discard();
      return false;
    }
  } else if (!earlier_.empty()) {
    // Staging inside the target keeps the later renames within one file system. mkdtemp writes the
    // chosen name back into `stage`.
    std::string stage = dir_ + "/.recording.vorlax-XXXXXX";
    if (::mkdtemp(stage.data()) == nullptr) {
      error = dir_ + ": cannot create a directory in it: " + std::strerror(errno);
      return false;
    }
    made_.push_back(stage);
    writeTo_ = stage;
  }
  const std::string path = writeTo_ + "/frames.tsv";
  // O_EXCL makes this fail if the name is already taken, so a file that appeared since Check is
  // not overwritten.
  tsv_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  const std::size_t header = std::strlen(Header);
  // Set before the header is written, so that a failed header still gets its file removed, while a
  // frames.tsv this run did not create stays.
  tsvMade_ = tsv_ >= 0;
  if (tsv_ < 0 || WriteAt(tsv_, Header, header, 0) != header) {
    error = dir_ + "/frames.tsv: cannot write: " + std::strerror(errno);
    Discard();
    return false;
  }
  tsvBytes_ = header;
  return true;
}

std::string Recorder::PngName(std::uint64_t frame) {
  // Room enough for any number: 20 digits at most, plus 10 other characters and the closing zero,
  // make 31.
  char name[32];
  std::snprintf(name, sizeof name, "frame-%06llu.png", static_cast<unsigned long long>(frame));
  return name;
}

// Frame 1 in mode 13h with NumLock on and no driver gives the fields 1, 13, 1, 0, 0 and "-". The
// mode is in hexadecimal, the status in decimal.
std::string Recorder::TsvLine(std::uint64_t frame, const FrameFacts& facts) {
  auto bit = [&](std::uint8_t mask) { return (facts.KeyboardFlags & mask) != 0 ? '1' : '0'; };
  char status[4] = "-";
  if (facts.FmStatus) std::snprintf(status, sizeof status, "%u", unsigned{*facts.FmStatus});
  char line[96];
  std::snprintf(line, sizeof line, "%llu\t%02X\t%c\t%c\t%c\t%s\n", static_cast<unsigned long long>(frame),
                unsigned{facts.Mode}, bit(pc::kbflag::NumLock), bit(pc::kbflag::CapsLock),
                bit(pc::kbflag::ScrollLock), status);
  return line;
}

bool Recorder::Write(std::uint64_t frame, const Frame& picture, const FrameFacts& facts) {
  if (tsv_ < 0 || !error_.empty()) return false;
  // The picture goes first and its line second, so a line in the table has a complete picture
  // behind it.
  const std::string name = PngName(frame);
  const std::string png = writeTo_ + "/" + name;
  if (!WritePng(png, picture, error_)) {
    // Told by the name the user gave, wherever the frame was going.
    if (error_.starts_with(png)) error_.replace(0, png.size(), dir_ + "/" + name);
    ::unlink(png.c_str());
    return false;
  }
  const std::string line = TsvLine(frame, facts);
  const std::size_t n = WriteAt(tsv_, line.data(), line.size(), tsvBytes_);
  if (n != line.size()) {
    error_ = dir_ + "/frames.tsv: cannot write: " + std::strerror(errno);
    // The recording ends with the last frame that has its line.
    if (::ftruncate(tsv_, static_cast<off_t>(tsvBytes_)) != 0) {}
    ::unlink(png.c_str());
    return false;
  }
  // Moves on after a whole line alone, so on failure it still marks where the last good line ends,
  // and the file is cut there.
  tsvBytes_ += n;
  written_.push_back(frame);
  ++frames_;
  return true;
}

bool Recorder::Settle(std::string& error) {
  if (tsv_ < 0) return false;
  // An earlier write error is the cause worth telling, so a close error does not replace it.
  if (::close(tsv_) != 0 && error_.empty()) error_ = dir_ + "/frames.tsv: cannot write: " + std::strerror(errno);
  tsv_ = -1;
  if (writeTo_ != dir_) {
    // Without staging this branch is not reached: a recording that failed part way stays in the
    // directory with the frames it has, and Settle returns true.
    if (!error_.empty()) {
      Discard();
      return false;
    }
    // This recording takes the earlier one's place, and what is left of that goes.
    std::vector<std::string> names = {"frames.tsv"};
    for (const std::uint64_t frame : written_) names.push_back(PngName(frame));
    for (const std::string& name : names) {
      if (::rename((writeTo_ + "/" + name).c_str(), (dir_ + "/" + name).c_str()) != 0) {
        error = dir_ + "/" + name + ": cannot put in place: " + std::strerror(errno);
        Discard();
        return false;
      }
    }
    // Old files that were not overwritten go now. If the earlier recording ran to frame 300 and
    // this one to 200, frames 201 to 300 are removed.
    for (const std::string& name : earlier_) {
      if (std::find(names.begin(), names.end(), name) != names.end()) continue;
      const std::string path = dir_ + "/" + name;
      struct stat st {};
      // The name is looked at again before removal, since it may have become something else since
      // Check.
      if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(path.c_str());
    }
    ::rmdir(writeTo_.c_str());
  }
  // Emptying these records makes the files permanent: the destructor's Discard then finds nothing
  // to remove.
  tsvMade_ = false;
  written_.clear();
  made_.clear();
  return true;
}

void Recorder::Discard() {
  if (tsv_ >= 0) ::close(tsv_);
  tsv_ = -1;
  if (tsvMade_) ::unlink((writeTo_ + "/frames.tsv").c_str());
  tsvMade_ = false;
  for (const std::uint64_t frame : written_) ::unlink((writeTo_ + "/" + PngName(frame)).c_str());
  written_.clear();
  // Only the directories Open made, and only once empty.
  for (auto it = made_.rbegin(); it != made_.rend(); ++it) ::rmdir(it->c_str());
  made_.clear();
}

}  // namespace host
