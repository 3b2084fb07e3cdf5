/*
 * Writes a log of YM3812 register writes as a VGM file, with time kept as waits between the
 * commands. Commands collect in a buffer; Flush writes them over the file's end command and puts a
 * new one after them, so the file can be played after each successful flush. The header starts out
 * describing an empty song and is rewritten by finish with the size and sample count that reached
 * the file. open must come first, and the sample positions given to write should not go backwards,
 * since time already waited cannot be taken back.
 */
#include "host/files/vgm_writer.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>

#include "host/files/output_file.h"

namespace host {

namespace {

constexpr std::uint32_t HeaderBytes = 0x80;
constexpr std::size_t BufferBytes = 1 << 16;
constexpr std::uint32_t Version151 = 0x151;
constexpr std::uint8_t WriteYm3812 = 0x5A;
constexpr std::uint8_t WaitSamples = 0x61;  // 16-bit count follows
constexpr std::uint8_t WaitNtscFrame = 0x62;
constexpr std::uint8_t WaitPalFrame = 0x63;
constexpr std::uint8_t WaitShort = 0x70;  // 70h + n waits n + 1 samples
constexpr std::uint8_t EndOfData = 0x66;
// One frame at 44100 samples a second: 44100 / 60 = 735 here, and 44100 / 50 = 882 below.
constexpr std::uint64_t NtscFrame = 735;
constexpr std::uint64_t PalFrame = 882;

// Lowest byte first, whatever the host's order: 0x151 becomes 51 01 00 00.
void Put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A count too large for the field stays at the maximum instead of wrapping to a small, misleading
// one.
std::uint32_t Clamp32(std::uint64_t v) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, std::numeric_limits<std::uint32_t>::max()));
}

std::array<std::uint8_t, HeaderBytes> Header(std::uint64_t fileBytes, std::uint64_t samples) {
  std::array<std::uint8_t, HeaderBytes> h{};
  std::memcpy(h.data(), "Vgm ", 4);
  // The field does not count the 4 bytes before it: an empty file of 129 bytes stores 125.
  Put32(h.data() + 0x04, Clamp32(fileBytes - 4));  // end of file, relative to 04h
  Put32(h.data() + 0x08, Version151);
  Put32(h.data() + 0x18, Clamp32(samples));
  Put32(h.data() + 0x34, HeaderBytes - 0x34);  // start of the data, relative to 34h
  Put32(h.data() + 0x50, VgmWriter::Ym3812ClockHz);
  return h;
}

// The last command of `data` that starts before `limit`, and the samples
// waited before it; these are the commands the writer makes.
std::size_t LastCommandBefore(const std::vector<std::uint8_t>& data, std::size_t limit, std::uint64_t& waited) {
  // Steps from command to command, as a byte alone does not show whether it is a command or an
  // operand. With 61 E8 03 5A 20 01 and a limit of 4, the last command starts at 3 and 1000
  // samples are waited before it. `data` must begin at a command and hold the last one whole, even
  // past `limit`.
  std::size_t at = 0, last = 0;
  std::uint64_t before = 0;
  waited = 0;
  while (at < limit) {
    last = at;
    waited = before;
    const std::uint8_t c = data[at];
    if (c == WriteYm3812) {
      at += 3;
    } else if (c == WaitSamples) {
      before += data[at + 1] | std::uint64_t{data[at + 2]} << 8;
      at += 3;
    } else {
      before += c == WaitNtscFrame ? NtscFrame : c == WaitPalFrame ? PalFrame : std::uint64_t(c - WaitShort) + 1;
      at += 1;
    }
  }
  return last;
}

}  // namespace

// Reads errno, so it must be called straight after the failure. The first message is kept; later
// ones are mostly its consequences.
bool VgmWriter::Fail(const std::string& what) {
  if (!failed_) error_ = name_ + ": " + what + ": " + std::strerror(errno);
  failed_ = true;
  return false;
}

bool VgmWriter::open(int fd, const std::string& name) {
  fd_ = fd;
  name_ = name;
  error_.clear();
  buffer_.clear();
  // The extra byte is for the end command that Flush adds, so a full buffer does not have to grow.
  buffer_.reserve(BufferBytes + 1);
  failed_ = false;
  whole_ = false;
  at_ = 0;
  fileSamples_ = 0;
  std::array<std::uint8_t, HeaderBytes + 1> start{};
  const auto h = Header(HeaderBytes + 1, 0);
  std::copy(h.begin(), h.end(), start.begin());
  start[HeaderBytes] = EndOfData;
  if (WriteAt(fd_, start.data(), start.size(), 0) != start.size()) return Fail("cannot write");
  // end_ is the position of the end command, not the file's size, which is one more.
  end_ = HeaderBytes;
  whole_ = true;
  return true;
}

bool VgmWriter::Flush() {
  if (buffer_.empty() || failed_) return !failed_;
  // The new commands go over the old end command, and a new one follows them.
  const std::size_t commands = buffer_.size();
  buffer_.push_back(EndOfData);
  const std::size_t n = WriteAt(fd_, buffer_.data(), buffer_.size(), end_);
  if (n == buffer_.size()) {
    end_ += commands;
    // WaitUntil moves at_ on after Put has taken the wait, so a flush from inside Put does not
    // count a wait that is not in the file yet.
    fileSamples_ = at_;
    buffer_.clear();
    return true;
  }
  // The repair below makes its own system calls, which may change errno before Fail reads it.
  const int why = errno;
  if (n > 0) {
    // The end command goes back at the start of the last command written
    // whole or not: a byte the file has, so no room is needed for it.
    std::uint64_t waited = 0;
    const std::size_t last = LastCommandBefore(buffer_, std::min(n, commands), waited);
    const std::uint8_t end = EndOfData;
    if (WriteAt(fd_, &end, 1, end_ + last) != 1 || ::ftruncate(fd_, static_cast<off_t>(end_ + last + 1)) != 0)
      whole_ = false;
    // The commands before `last` remain in the file, so the position and the sample count move on
    // by just those. When nothing was written, the old end command is still there and no repair is
    // needed.
    end_ += last;
    fileSamples_ += waited;
  }
  buffer_.clear();
  errno = why;
  return Fail("cannot write");
}

bool VgmWriter::Put(const std::uint8_t* bytes, std::size_t n) {
  if (fd_ < 0 || failed_) return false;
  // Flushes before adding, so a command is not split between two flushes; LastCommandBefore
  // depends on that.
  if (buffer_.size() + n > BufferBytes && !Flush()) return false;
  buffer_.insert(buffer_.end(), bytes, bytes + n);
  return true;
}

// Picks the shortest command for what is left: one byte for 1 to 16 samples or exactly one frame,
// else three bytes. 70000 samples become 65535 and then 4465 (61 71 11). A sample at or before at_
// adds no wait.
bool VgmWriter::WaitUntil(std::uint64_t sample) {
  while (at_ < sample) {
    const std::uint64_t n = sample - at_;
    if (n <= 16) {
      const auto c = static_cast<std::uint8_t>(WaitShort + n - 1);
      if (!Put(&c, 1)) return false;
      at_ += n;
    } else if (n == NtscFrame || n == PalFrame) {
      const std::uint8_t c = n == NtscFrame ? WaitNtscFrame : WaitPalFrame;
      if (!Put(&c, 1)) return false;
      at_ += n;
    } else {
      const std::uint64_t step = std::min<std::uint64_t>(n, 0xFFFF);
      const std::array<std::uint8_t, 3> c = {WaitSamples, static_cast<std::uint8_t>(step),
                                             static_cast<std::uint8_t>(step >> 8)};
      if (!Put(c.data(), c.size())) return false;
      at_ += step;
    }
  }
  return true;
}

bool VgmWriter::write(std::uint64_t sample, std::uint8_t reg, std::uint8_t value) {
  if (!WaitUntil(sample)) return false;
  const std::array<std::uint8_t, 3> c = {WriteYm3812, reg, value};
  return Put(c.data(), c.size());
}

bool VgmWriter::finish(std::uint64_t totalSamples) {
  if (fd_ < 0) return false;
  // Waits out the silence after the last write so the song has its full length, then empties the
  // buffer.
  if (!failed_ && WaitUntil(totalSamples)) Flush();
  // Also done after a failure, as long as the file was repaired: its header then gives the shorter
  // length it really holds.
  if (whole_) {
    const auto h = Header(end_ + 1, fileSamples_);
    if (WriteAt(fd_, h.data(), h.size(), 0) != h.size()) {
      whole_ = false;
      Fail("cannot write header");
    }
  }
  // The descriptor is let go but not closed here. Later calls to write or finish return false
  // until open is called again.
  fd_ = -1;
  return !failed_;
}

}  // namespace host
