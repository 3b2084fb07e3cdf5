#include "host/files/vgm_writer.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>

#include "host/files/output_file.h"
#include "platform/sound.h"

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
constexpr std::uint64_t NtscFrame = 735;
constexpr std::uint64_t PalFrame = 882;
// A wait counts samples at the format's fixed 44100 Hz: the machine's.
static_assert(pc::SampleRate == 44100);

// Lowest byte first, whatever the host's order: 0x151 becomes 51 01 00 00.
void Put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A count too large for the field stays at the maximum instead of wrapping to a small, misleading
// one.
std::uint32_t Clamp32(std::uint64_t v) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, std::numeric_limits<std::uint32_t>::max()));
}

// Where the tag and the loop are in the file (0: none), and the loop's length.
struct Extras {
  std::uint64_t Gd3 = 0;
  std::uint64_t Loop = 0;
  std::uint64_t LoopSamples = 0;
};

std::array<std::uint8_t, HeaderBytes> Header(std::uint64_t fileBytes, std::uint64_t samples, Extras extras = {}) {
  std::array<std::uint8_t, HeaderBytes> h{};
  std::memcpy(h.data(), "Vgm ", 4);
  Put32(h.data() + 0x04, Clamp32(fileBytes - 4));  // end of file, relative to 04h
  Put32(h.data() + 0x08, Version151);
  if (extras.Gd3 != 0) Put32(h.data() + 0x14, Clamp32(extras.Gd3 - 0x14));  // relative to 14h
  Put32(h.data() + 0x18, Clamp32(samples));
  if (extras.Loop != 0) {
    Put32(h.data() + 0x1C, Clamp32(extras.Loop - 0x1C));  // relative to 1Ch
    Put32(h.data() + 0x20, Clamp32(extras.LoopSamples));
  }
  Put32(h.data() + 0x34, HeaderBytes - 0x34);  // start of the data, relative to 34h
  Put32(h.data() + 0x50, VgmWriter::Ym3812ClockHz);
  return h;
}

// The GD3 tag, version 1.00: eleven zero-ended UTF-16LE strings (the track,
// game, system and author, each in English and Japanese, the date, the
// dumper, the notes) behind its signature, version and length.
std::vector<std::uint8_t> Gd3(const VgmTag& tag) {
  const std::string* fields[] = {&tag.Track, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 &tag.Author, nullptr, nullptr, &tag.Dumper, &tag.Notes};
  std::vector<std::uint8_t> text;
  for (const std::string* field : fields) {
    if (field != nullptr)
      for (const char c : *field) text.insert(text.end(), {static_cast<std::uint8_t>(c & 0x7F), 0});
    text.insert(text.end(), {0, 0});
  }
  std::vector<std::uint8_t> b(12);
  std::memcpy(b.data(), "Gd3 ", 4);
  Put32(b.data() + 4, 0x100);
  Put32(b.data() + 8, static_cast<std::uint32_t>(text.size()));
  b.insert(b.end(), text.begin(), text.end());
  return b;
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

bool VgmWriter::Open(int fd, const std::string& name) {
  Begin(fd, name, BufferBytes + 1);
  at_ = 0;

  fileSamples_ = 0;
  std::array<std::uint8_t, HeaderBytes + 1> start{};
  const auto h = Header(HeaderBytes + 1, 0);
  std::copy(h.begin(), h.end(), start.begin());
  start[HeaderBytes] = EndOfData;
  if (WriteAt(fd_, start.data(), start.size(), 0) != start.size()) return Fail("cannot write");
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

bool VgmWriter::Write(std::uint64_t sample, std::uint8_t reg, std::uint8_t value) {
  if (!WaitUntil(sample)) return false;
  const std::array<std::uint8_t, 3> c = {WriteYm3812, reg, value};
  return Put(c.data(), c.size());
}

void VgmWriter::MarkLoop(std::uint64_t sample) {
  if (fd_ < 0 || !WaitUntil(sample)) return;
  loopMarked_ = true;
  loopOffset_ = end_ + buffer_.size();
  loopSample_ = sample;
}

bool VgmWriter::Finish(std::uint64_t totalSamples) {
  if (fd_ < 0) return false;
  finished_ = true;
  if (!failed_ && WaitUntil(totalSamples)) Flush();
  Extras extras;
  if (!failed_ && loopMarked_ && loopOffset_ < end_ && loopSample_ < fileSamples_) {
    extras.Loop = loopOffset_;
    extras.LoopSamples = fileSamples_ - loopSample_;
  }
  std::uint64_t fileBytes = end_ + 1;
  if (whole_ && !failed_ && tag_) {
    // A tag that does not fit leaves the log as it was without one.
    const std::vector<std::uint8_t> tag = Gd3(*tag_);
    if (WriteAt(fd_, tag.data(), tag.size(), fileBytes) == tag.size()) {
      extras.Gd3 = fileBytes;
      fileBytes += tag.size();
    } else {
      Fail("cannot write its tag");
      if (::ftruncate(fd_, static_cast<off_t>(fileBytes)) != 0) whole_ = false;
    }
  }
  if (whole_) {
    const auto h = Header(fileBytes, fileSamples_, extras);
    if (WriteAt(fd_, h.data(), h.size(), 0) != h.size()) {
      whole_ = false;
      Fail("cannot write header");
    }
  }
  fd_ = -1;
  return !failed_;
}

}  // namespace host
