/*
 * Keeps a directory of numbered PNGs in step with a tab-separated table that has one row for each
 * picture. Open settles whether the directory may be used, clears it and leaves the table open in
 * tsv_; Write then adds a picture and its row, and Close flushes the table. Open reports through
 * its own argument, while Write and Close share error_, which blocks further writes once it is
 * set.
 */
#include "host/common/recorder.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "host/common/png_io.h"
#include "platform/memory.h"

namespace host {

Recorder::~Recorder() {
  if (tsv_ != nullptr) std::fclose(tsv_);
}

bool Recorder::IsRecordingName(std::string_view n) {
  if (n == "frames.tsv") return true;
  // Sixteen characters are "frame-" (6), six digits and ".png" (4), so the digits sit at indexes 6
  // to 11.
  if (n.size() != 16 || !n.starts_with("frame-") || !n.ends_with(".png")) return false;
  for (std::size_t i = 6; i < 12; ++i)
    if (n[i] < '0' || n[i] > '9') return false;
  return true;
}

bool Recorder::Open(const std::string& dir, std::span<const std::string> alsoWritten, std::string& error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::vector<fs::path> earlier;
  if (fs::is_directory(dir, ec)) {
    for (const fs::directory_entry& entry : fs::directory_iterator(dir, ec)) {
      const std::string name = entry.path().filename().string();
      if (IsRecordingName(name) && entry.is_regular_file(ec) && !entry.is_symlink(ec)) {
        // Only noted here and removed after the whole scan, so a directory refused because of a
        // later entry keeps all its files.
        earlier.push_back(entry.path());
        continue;
      }
      bool ours = false;
      for (const std::string& other : alsoWritten) ours = ours || fs::equivalent(entry.path(), other, ec);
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
  } else {
    fs::create_directories(dir, ec);
    if (ec) {
      error = dir + ": cannot create: " + ec.message();
      return false;
    }
  }
  for (const fs::path& old : earlier) {
    // remove also returns false when the file is already gone; ec is clear then, and that counts
    // as success.
    if (!fs::remove(old, ec) && ec) {
      error = old.string() + ": cannot remove the earlier recording's file: " + ec.message();
      return false;
    }
  }
  dir_ = dir;
  const std::string path = dir + "/frames.tsv";
  tsv_ = std::fopen(path.c_str(), "w");
  if (tsv_ == nullptr || std::fputs(Header, tsv_) < 0) {
    error = path + ": cannot write: " + std::strerror(errno);
    return false;
  }
  return true;
}

std::string Recorder::PngName(std::uint64_t frame) {
  char name[32];
  std::snprintf(name, sizeof name, "frame-%06llu.png", static_cast<unsigned long long>(frame));
  return name;
}

std::string Recorder::TsvLine(std::uint64_t frame, const FrameFacts& facts) {
  auto bit = [&](std::uint8_t mask) { return (facts.KeyboardFlags & mask) != 0 ? '1' : '0'; };
  char status[4] = "-";
  // Four bytes hold the widest status, "255", and its terminator; without a driver the column
  // stays "-".
  if (facts.FmStatus) std::snprintf(status, sizeof status, "%u", unsigned{*facts.FmStatus});
  char line[96];
  std::snprintf(line, sizeof line, "%llu\t%02X\t%c\t%c\t%c\t%s\n", static_cast<unsigned long long>(frame),
                unsigned{facts.Mode}, bit(pc::kbflag::NumLock), bit(pc::kbflag::CapsLock),
                bit(pc::kbflag::ScrollLock), status);
  return line;
}

bool Recorder::Write(std::uint64_t frame, const Frame& picture, const FrameFacts& facts) {
  if (tsv_ == nullptr || !error_.empty()) return false;
  // The picture goes first, so a PNG that fails gets no row in the table. WritePng puts its reason
  // in error_, which stops later calls at the check above.
  if (!WritePng(dir_ + "/" + PngName(frame), picture, error_)) return false;
  const std::string line = TsvLine(frame, facts);
  if (std::fputs(line.c_str(), tsv_) < 0) {
    error_ = dir_ + "/frames.tsv: cannot write: " + std::strerror(errno);
    return false;
  }
  return true;
}

bool Recorder::Close() {
  if (tsv_ == nullptr) return error_.empty();
  // The stream's error flag has to be read before fclose ends the stream. fclose also flushes
  // buffered rows, so a write error may first show up there, and both results count.
  const bool failed = std::ferror(tsv_) != 0;
  const bool closed = std::fclose(tsv_) == 0;
  tsv_ = nullptr;
  if ((failed || !closed) && error_.empty())
    error_ = dir_ + "/frames.tsv: cannot write: " + std::strerror(errno);
  return error_.empty();
}

}  // namespace host
