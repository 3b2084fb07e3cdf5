/*
 * Streams samples to disk behind a 44-byte header whose sizes start at zero. append converts and
 * writes the data and counts it in samples_, and finish seeks back to put in sizes worked out from
 * that count. The first failure is latched in failed_: append then refuses more, and finish closes
 * the file without touching the header.
 */
#include "host/common/wav_writer.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <limits>

namespace host {

namespace {

constexpr std::uint32_t HeaderBytes = 44;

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
  // The RIFF size leaves out its own 8-byte chunk header, so it is the remaining 36 header bytes
  // plus the data.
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

WavWriter::~WavWriter() {
  if (file_ != nullptr) finish();
}

bool WavWriter::Fail(const std::string& what) {
  // Reads errno, so it must directly follow the failing call; later failures don't replace the
  // first message.
  if (!failed_) error_ = path_ + ": " + what + ": " + std::strerror(errno);
  failed_ = true;
  return false;
}

bool WavWriter::open(const std::string& path) {
  if (file_ != nullptr) finish();
  path_ = path;
  error_.clear();
  failed_ = false;
  samples_ = 0;
  file_ = std::fopen(path.c_str(), "wb");
  if (file_ == nullptr) return Fail("cannot create");
  const auto h = Header(0);
  if (std::fwrite(h.data(), 1, h.size(), file_) != h.size()) return Fail("cannot write");
  return true;
}

bool WavWriter::append(std::span<const std::int16_t> samples) {
  if (file_ == nullptr || failed_) return false;
  // Little-endian on disk whatever the host's order.
  std::array<std::uint8_t, 4096> buf;
  std::size_t i = 0;
  while (i < samples.size()) {
    std::size_t n = 0;
    // Fills at most 2048 samples per write, two bytes each, low byte first: -2 becomes FFFEh and
    // is stored as FE FF.
    for (; n < buf.size() / 2 && i < samples.size(); ++n, ++i) {
      const auto v = static_cast<std::uint16_t>(samples[i]);
      buf[2 * n] = static_cast<std::uint8_t>(v);
      buf[2 * n + 1] = static_cast<std::uint8_t>(v >> 8);
    }
    if (std::fwrite(buf.data(), 1, 2 * n, file_) != 2 * n) return Fail("cannot write");
  }
  // Counted only when the whole span was written; a failure part way leaves the count as it was.
  samples_ += samples.size();
  return true;
}

bool WavWriter::finish() {
  if (file_ == nullptr) return false;
  bool ok = !failed_;
  if (ok) {
    // A RIFF size is 32 bits; a longer file keeps the largest size it can state.
    const std::uint64_t bytes = samples_ * 2;
    // Leaves room for the 36 that Header adds, which would otherwise wrap. The limit is
    // 4294967259; clearing its low bit gives 4294967258, a whole number of 2-byte samples.
    const std::uint64_t limit = std::numeric_limits<std::uint32_t>::max() - 36u;
    const auto h = Header(static_cast<std::uint32_t>(bytes > limit ? limit & ~1ull : bytes));
    if (std::fseek(file_, 0, SEEK_SET) != 0 ||
        std::fwrite(h.data(), 1, h.size(), file_) != h.size()) {
      ok = Fail("cannot write header");
    }
  }
  if (std::fclose(file_) != 0 && ok) ok = Fail("cannot close");
  file_ = nullptr;
  return ok;
}

}  // namespace host
