/*
 * Records a run as numbered PNG files and a table with a line for each, and syncs them at the end.
 * Check comes first and sets the mode, by which Open picks where files go: a directory it makes,
 * an existing empty one, or a hidden stage beside an earlier recording. Write adds frames there
 * until the first error. Settle syncs the files and, for a stage, has Exchange swap it with the
 * earlier directory. Discard removes what was made; Forget drops the record of it, so that the
 * destructor's Discard finds nothing to remove.
 */
#include "host/files/recorder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

#include "host/files/output_file.h"
#include "host/files/place_steps.h"
#include "host/files/png_io.h"
#include "platform/bios.h"

namespace host {
namespace {

namespace fs = std::filesystem;

// A hidden name beside DIR that nothing has: .DIR.vorlax-XXXXXX.
std::string HiddenName(int parent, const std::string& name) {
  static std::mt19937_64 random{std::random_device{}()};
  static constexpr char Letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (;;) {
    // Cut to 200 bytes so that the result fits the usual 255-byte limit on a name: 1 + 200 + 8 + 6
    // = 215 at most.
    std::string hidden = "." + name.substr(0, 200) + ".vorlax-";
    for (int i = 0; i < 6; ++i) hidden += Letters[random() % (sizeof Letters - 1)];
    struct stat st {};
    if (::fstatat(parent, hidden.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) return hidden;
  }
}

}  // namespace

Recorder::~Recorder() { Discard(); }

bool Recorder::IsRecordingName(std::string_view n) {
  if (n == "frames.tsv") return true;
  // 16 is 6 for "frame-", 6 digits at indexes 6 to 11, and 4 for ".png".
  if (n.size() != 16 || !n.starts_with("frame-") || !n.ends_with(".png")) return false;
  for (std::size_t i = 6; i < 12; ++i)
    if (n[i] < '0' || n[i] > '9') return false;
  return true;
}

bool Recorder::Open(std::string& error) {
  if (mode_ == Mode::New) {
    // No parent means Check found the directory above DIR missing too, and so could not take the
    // lock; both are made up for here.
    if (!parent_) {
      // Its parents first, by name: none of them is there to open yet.
      std::error_code ec;
      // Collects the missing parents, shallowest first: for a/b/c/DIR with only a there, made_
      // becomes a/b, a/b/c. Discard removes them in the reverse order.
      for (fs::path p = fs::path(NamedDir(dir_)).parent_path(); !p.empty() && !fs::exists(p, ec) && p.has_relative_path();
           p = p.parent_path())
        made_.insert(made_.begin(), p.string());
      if (!made_.empty()) fs::create_directories(made_.back(), ec);
      OutputTarget t;
      // Resolved again now that the parent exists, which gives its descriptor and DIR's name in
      // it. A DIR that has appeared since Check is refused as existing.
      std::string why = ec ? ec.message() : ResolveOutput(NamedDir(dir_), t);
      if (why.empty() && (!t.Dir || t.Exists)) why = std::strerror(EEXIST);
      if (!why.empty()) {
        error = dir_ + ": cannot create: " + why;
        Discard();
        return false;
      }
      parent_ = std::move(t.Dir);
      name_ = t.Name;
      if (!Lock(error)) {
        Discard();
        return false;
      }
    }
    // Fails if the name is taken, so a directory made by someone else is not adopted; madeDir_ is
    // still false then, and Discard leaves that directory alone.
    if (::mkdirat(parent_.Get(), name_.c_str(), 0777) != 0) {
      error = dir_ + ": cannot create: " + std::strerror(errno);
      Discard();
      return false;
    }
    madeDir_ = true;
    writeTo_.Reset(::openat(parent_.Get(), name_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  } else if (mode_ == Mode::Into) {
    // A descriptor of its own, so that closing writeTo_ leaves target_ open.
    writeTo_.Reset(::dup(target_.Get()));
  } else {
    stage_ = HiddenName(parent_.Get(), name_);
    // Closed to other users while it fills; Exchange gives it DIR's mode before the swap.
    if (::mkdirat(parent_.Get(), stage_.c_str(), 0700) != 0) {
      error = dir_ + ": cannot create a directory beside it: " + std::strerror(errno);
      // Forgotten, so that a later Discard does not remove a directory this run did not make.
      stage_.clear();
      return false;
    }
    writeTo_.Reset(::openat(parent_.Get(), stage_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  if (writeTo_) tsv_.Reset(::openat(writeTo_.Get(), "frames.tsv", O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  const std::size_t header = std::strlen(Header);
  // O_EXCL means an open table is one this run created, so Discard may delete it.
  tsvMade_ = bool(tsv_);
  if (!tsv_ || WriteAt(tsv_.Get(), Header, header, 0) != header) {
    error = dir_ + "/frames.tsv: cannot write: " + std::strerror(errno);
    Discard();
    return false;
  }
  tsvBytes_ = header;
  return true;
}

std::string Recorder::PngName(std::uint64_t frame) {
  char name[32];
  // Padded to six digits: frame 42 gives frame-000042.png.
  std::snprintf(name, sizeof name, "frame-%06llu.png", static_cast<unsigned long long>(frame));
  return name;
}

// Frame 7 in mode 0x13 with only Num Lock lit and no FM status gives the fields 7, 13, 1, 0, 0 and
// "-", separated by tabs. The status buffer just holds "255" and its terminator.
std::string Recorder::TsvLine(std::uint64_t frame, const FrameFacts& facts) {
  auto bit = [&](std::uint8_t mask) { return (facts.Lights & mask) != 0 ? '1' : '0'; };
  char status[4] = "-";
  if (facts.FmStatus) std::snprintf(status, sizeof status, "%u", unsigned{*facts.FmStatus});
  char line[96];
  std::snprintf(line, sizeof line, "%llu\t%02X\t%c\t%c\t%c\t%s\n", static_cast<unsigned long long>(frame),
                unsigned{facts.Mode}, bit(pc::kbflag::NumLock), bit(pc::kbflag::CapsLock),
                bit(pc::kbflag::ScrollLock), status);
  return line;
}

bool Recorder::Write(std::uint64_t frame, const Frame& picture, const FrameFacts& facts) {
  // A first error is final: error_ is not cleared, so later frames are refused and the table has
  // no frames after a failed one.
  if (!tsv_ || !error_.empty()) return false;
  const std::string name = PngName(frame);
  // Told by the name the user gave, wherever the frame is going.
  const int png = ::openat(writeTo_.Get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (png < 0) {
    error_ = dir_ + "/" + name + ": cannot write: " + std::strerror(errno);
    return false;
  }
  if (!WritePng(png, dir_ + "/" + name, picture, error_)) {
    ::unlinkat(writeTo_.Get(), name.c_str(), 0);
    return false;
  }
  const std::string line = TsvLine(frame, facts);
  // The picture is complete before its line is written. tsvBytes_ moves on only past a whole line,
  // so after a short write it is the length to cut back to.
  const std::size_t n = WriteAt(tsv_.Get(), line.data(), line.size(), tsvBytes_);
  if (n != line.size()) {
    error_ = dir_ + "/frames.tsv: cannot write: " + std::strerror(errno);
    // The recording ends with the last frame that has its line.
    if (::ftruncate(tsv_.Get(), static_cast<off_t>(tsvBytes_)) != 0) {}
    ::unlinkat(writeTo_.Get(), name.c_str(), 0);
    return false;
  }
  tsvBytes_ += n;
  written_.push_back(frame);
  ++frames_;
  return true;
}

// Every file of this recording on the disk, and the directory that holds
// them; in place of an earlier recording each takes its owner and group.
bool Recorder::SyncAll(std::string& failed) {
  // Ownership needs changing only where DIR's differs from what this process's new files get by
  // its effective ids.
  const bool give = mode_ == Mode::Replace && (targetOwner_ != ::geteuid() || targetGroup_ != ::getegid());
  auto sync = [&](int fd, const std::string& name) {
    // A negative descriptor is an openat that failed in the caller's argument; errno still tells
    // why.
    const int e = fd < 0 ? errno : SyncStep(fd, name);
    if (fd >= 0 && give && ::fchown(fd, targetOwner_, targetGroup_) != 0) {}
    if (e != 0) failed = dir_ + "/" + name + ": cannot write: " + std::strerror(e);
    return e == 0;
  };
  if (!sync(tsv_.Get(), "frames.tsv")) return false;
  for (const std::uint64_t frame : written_) {
    const std::string name = PngName(frame);
    // The temporary Fd lives until the whole expression ends, so the file stays open during the
    // sync and is closed right after.
    if (!sync(Fd(::openat(writeTo_.Get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)).Get(), name)) return false;
  }
  if (const int e = SyncStep(writeTo_.Get(), name_, PlaceStep::SyncDirectory); e != 0) {
    failed = dir_ + ": cannot write: " + std::strerror(e);
    return false;
  }
  return true;
}

bool Recorder::Settle(std::string& error) {
  // Without an open table there is nothing to settle: Open did not succeed, or this recording was
  // already settled or discarded.
  if (!tsv_) return false;
  if (mode_ == Mode::Replace && !error_.empty()) {
    Discard();
    return false;
  }
  std::string failed;
  if (!SyncAll(failed)) {
    if (mode_ == Mode::Replace) {
      error = failed + "; the earlier recording in " + dir_ + " is left as it was";
      Discard();
      return false;
    }
    // Outside Replace the frames already are in DIR, so a failed sync is kept for Error() and the
    // recording stays.
    if (error_.empty()) error_ = failed;
  }
  tsv_.Reset();
  if (mode_ == Mode::Replace) return Exchange(error);
  // A new directory's own name on the disk too.
  if (mode_ == Mode::New && madeDir_) SyncStep(parent_.Get(), name_, PlaceStep::SyncDirectory);
  for (const std::string& name : strays_) ::unlinkat(target_.Get(), name.c_str(), 0);
  Forget();
  return true;
}

// The earlier recording aside under a hidden name, then this one in its
// name: for a file system without an exchange. Between the two neither is
// in DIR, both whole beside it.
int Recorder::MoveAside(std::string& aside) {
  aside = HiddenName(parent_.Get(), name_);
  if (const int e = RenameStep(parent_.Get(), name_, aside); e != 0) return e;
  if (const int e = RenameStep(parent_.Get(), stage_, name_); e != 0) {
    // A negative result means that the earlier recording could not be put back, so DIR's name
    // holds neither and aside tells where it is. A positive one leaves the earlier recording in
    // DIR.
    if (RenameStep(parent_.Get(), aside, name_) != 0) return -e;
    return e;
  }
  return 0;
}

bool Recorder::Exchange(std::string& error) {
  const std::string earlierKept = "; the earlier recording in " + dir_ + " is left as it was";
  // This run's other outputs in DIR are in place there by now: they go with
  // the new recording, as a second name in it.
  std::vector<std::string> later;
  for (const std::string& name : others_) {
    struct stat st {};
    // An output that cannot be linked, as where the file system has no hard links, is moved after
    // the swap instead.
    if (::fstatat(target_.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        LinkStep(target_.Get(), name, writeTo_.Get()) != 0)
      later.push_back(name);
  }
  // DIR's mode, owner and group, where this process may give them.
  if ((targetOwner_ != ::geteuid() || targetGroup_ != ::getegid()) &&
      ::fchown(writeTo_.Get(), targetOwner_, targetGroup_) != 0) {}
  ::fchmod(writeTo_.Get(), targetMode_ & 07777);
  int e = SyncStep(writeTo_.Get(), stage_, PlaceStep::SyncDirectory);
  // Still the directory checked: one put under its name since is not exchanged.
  struct stat now {}, was {};
  // Device and inode of what the name leads to now are compared with those of the descriptor Check
  // opened.
  if (e == 0 && (::fstatat(parent_.Get(), name_.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
                 ::fstat(target_.Get(), &was) != 0 || now.st_dev != was.st_dev || now.st_ino != was.st_ino))
    e = ESTALE;
  if (e == 0) e = RenameStep(parent_.Get(), stage_, name_, RENAME_EXCHANGE);
  std::string aside;
  // The kernel or the file system does not support RENAME_EXCHANGE, so two plain renames do the
  // work.
  if (e == EINVAL || e == ENOSYS) {
    e = MoveAside(aside);
    if (e < 0) {
      error = dir_ + ": cannot put in place: " + std::strerror(-e) + "; neither recording is in " + dir_ +
              ": the earlier one is " + aside + " beside it, this one " + stage_;
      Forget();
      return false;
    }
    // From here on stage_ names the earlier recording, just as it does after an exchange.
    if (e == 0) stage_ = aside;
  }
  if (e != 0) {
    error = e == ESTALE ? dir_ + ": was moved or replaced during the run, so this recording does not take its place"
                        : dir_ + ": cannot put in place: " + std::strerror(e) + earlierKept;
    Discard();
    return false;
  }
  // The new recording is DIR; the earlier one is under the hidden name.
  written_.clear();
  tsvMade_ = false;
  std::string problem;
  // A directory this process may not read cannot be synced (EBADF).
  if (e = SyncStep(parent_.Get(), name_, PlaceStep::SyncDirectory); e != 0 && e != EBADF)
    problem = dir_ + ": cannot write the directory it is in: " + std::strerror(e) + "; the new recording is in place";
  std::vector<std::string> gone = earlier_;
  gone.insert(gone.end(), strays_.begin(), strays_.end());
  // A linked output still has its old name in the earlier directory, to be removed with the rest.
  // One in later is moved now and joins the list only if that works, so that its sole copy is not
  // deleted.
  for (const std::string& name : others_) {
    if (std::find(later.begin(), later.end(), name) == later.end() ||
        ::renameat(target_.Get(), name.c_str(), writeTo_.Get(), name.c_str()) == 0) {
      gone.push_back(name);
    } else if (problem.empty()) {
      problem = dir_ + "/" + name + ": cannot put in place: " + std::strerror(errno) + "; it is in " + stage_ +
                " beside " + dir_;
    }
  }
  for (const std::string& name : gone) {
    // A file that is already gone is no failure; another error stops the removal and is reported
    // below.
    if ((e = RemoveStep(target_.Get(), name)) != 0 && e != ENOENT) break;
    e = 0;
  }
  // Takes only an empty directory, so a file that is not on the list, such as one added during the
  // run, survives and is reported with the directory's hidden name.
  if (e == 0) e = RemoveStep(parent_.Get(), stage_, true);
  if (e != 0 && problem.empty())
    problem = dir_ + ": the earlier recording, now " + stage_ + " beside it, cannot be removed: " + std::strerror(e);
  // May hold a problem although the result is true: the new recording is in place, and only what
  // came after went wrong.
  error = problem;
  stage_.clear();
  Forget();
  return true;
}

// Removes nothing from the disk. error_ and frames_ are kept, so Error() and Frames() still answer
// afterwards.
void Recorder::Forget() {
  written_.clear();
  tsvMade_ = false;
  madeDir_ = false;
  made_.clear();
  stage_.clear();
  tsv_.Reset();
  writeTo_.Reset();
}

void Recorder::Discard() {
  tsv_.Reset();
  if (writeTo_) {
    if (tsvMade_) ::unlinkat(writeTo_.Get(), "frames.tsv", 0);
    for (const std::uint64_t frame : written_) ::unlinkat(writeTo_.Get(), PngName(frame).c_str(), 0);
    // In a stage these are second names made by Exchange, and the outputs themselves remain in
    // DIR. Without a stage writeTo_ is DIR itself, where they must stay.
    if (!stage_.empty())
      for (const std::string& name : others_) ::unlinkat(writeTo_.Get(), name.c_str(), 0);
  }
  if (!stage_.empty()) ::unlinkat(parent_.Get(), stage_.c_str(), AT_REMOVEDIR);
  // Only the directories Open made, and only once empty.
  if (madeDir_) ::unlinkat(parent_.Get(), name_.c_str(), AT_REMOVEDIR);
  // Deepest first, since rmdir refuses a directory that still holds another.
  for (auto it = made_.rbegin(); it != made_.rend(); ++it) ::rmdir(it->c_str());
  Forget();
}

}  // namespace host
