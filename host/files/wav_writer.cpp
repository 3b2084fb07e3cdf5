#include "host/files/wav_writer.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <limits>

#include "host/files/output_file.h"

namespace host {

namespace {

constexpr std::uint32_t HeaderBytes = 44;
constexpr std::size_t BufferBytes = 1 << 16;

void Put16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::uint8_t* p, std::uint32_t v) {
  Put16(p, v & 0xFFFF);
  Put16(p + 2, v >> 16);
}

std::array<std::uint8_t, HeaderBytes> Header(std::uint32_t dataBytes) {
  std::array<std::uint8_t, HeaderBytes> h{};
  std::memcpy(h.data(), "RIFF", 4);
  Put32(h.data() + 4, 36 + dataBytes);
  std::memcpy(h.data() + 8, "WAVEfmt ", 8);
  Put32(h.data() + 16, 16);                            // fmt chunk size
  Put16(h.data() + 20, 1);                             // PCM
  Put16(h.data() + 22, 1);                             // mono
  Put32(h.data() + 24, pc::SampleRate);
  Put32(h.data() + 28, pc::SampleRate * 2);     // bytes per second
  Put16(h.data() + 32, 2);                             // bytes per frame
  Put16(h.data() + 34, 16);                            // bits per sample
  std::memcpy(h.data() + 36, "data", 4);
  Put32(h.data() + 40, dataBytes);
  return h;
}

}  // namespace

bool WavWriter::Open(int fd, const std::string& name) {
  Begin(fd, name, BufferBytes);
  samples_ = 0;

  const auto h = Header(0);
  stored_ = WriteAt(fd_, h.data(), h.size(), 0);
  if (stored_ != h.size()) return Fail("cannot write");
  whole_ = true;
  return true;
}

bool WavWriter::Flush() {
  if (buffer_.empty() || failed_) return !failed_;
  const std::size_t n = WriteAt(fd_, buffer_.data(), buffer_.size(), stored_);
  stored_ += n;
  if (n != buffer_.size()) {
    // What reached the file stays; the header will say so.
    samples_ = (stored_ - HeaderBytes) / 2;
    buffer_.clear();
    return Fail("cannot write");
  }
  buffer_.clear();
  return true;
}

bool WavWriter::Append(std::span<const std::int16_t> samples) {
  if (fd_ < 0 || failed_) return false;
  // Little-endian on disk whatever the host's order.
  for (const std::int16_t s : samples) {
    if (buffer_.size() + 2 > BufferBytes && !Flush()) return false;
    const auto v = static_cast<std::uint16_t>(s);
    buffer_.push_back(static_cast<std::uint8_t>(v));
    buffer_.push_back(static_cast<std::uint8_t>(v >> 8));
    ++samples_;
  }
  return true;
}

bool WavWriter::Finish() {
  if (fd_ < 0) return false;
  const bool flushed = Flush();
  // A write cut short in a sample leaves half of it: not part of the sound.
  const std::uint64_t bytes = samples_ * 2;
  if (HeaderBytes + bytes != stored_ && ::ftruncate(fd_, static_cast<off_t>(HeaderBytes + bytes)) != 0) {
    whole_ = false;
    Fail("cannot cut the file to whole samples");
  }
  // A RIFF size is 32 bits; a longer file keeps the largest size it can state.
  const std::uint64_t limit = std::numeric_limits<std::uint32_t>::max() - 36u;
  const auto h = Header(static_cast<std::uint32_t>(bytes > limit ? limit & ~1ull : bytes));
  if (WriteAt(fd_, h.data(), h.size(), 0) != h.size()) {
    whole_ = false;
    Fail("cannot write header");
  }
  fd_ = -1;
  return flushed && !failed_;
}

}  // namespace host
