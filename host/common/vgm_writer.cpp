/*
 * Turns timestamped register writes into a stream of wait and write commands. at_ is the position
 * in samples that the stream has reached, and each write first waits from there to its own time.
 * Bytes pass through Put, which counts them in bytes_, so finish can go back and replace the
 * provisional header with real sizes. After a failure Put refuses everything, and finish still
 * closes the file.
 */
#include "host/common/vgm_writer.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>

namespace host {

namespace {

constexpr std::uint32_t HeaderBytes = 0x80;
constexpr std::uint32_t Version151 = 0x151;
constexpr std::uint8_t WriteYm3812 = 0x5A;
constexpr std::uint8_t WaitSamples = 0x61;  // 16-bit count follows
constexpr std::uint8_t WaitNtscFrame = 0x62;
constexpr std::uint8_t WaitPalFrame = 0x63;
constexpr std::uint8_t WaitShort = 0x70;  // 70h + n waits n + 1 samples
constexpr std::uint8_t EndOfData = 0x66;
constexpr std::uint64_t NtscFrame = 735;
constexpr std::uint64_t PalFrame = 882;

void Put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Header fields are 32 bits wide; larger values stick at the maximum instead of wrapping to a
// small one.
std::uint32_t Clamp32(std::uint64_t v) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, std::numeric_limits<std::uint32_t>::max()));
}

std::array<std::uint8_t, HeaderBytes> Header(std::uint64_t fileBytes, std::uint64_t samples) {
  std::array<std::uint8_t, HeaderBytes> h{};
  std::memcpy(h.data(), "Vgm ", 4);
  Put32(h.data() + 0x04, Clamp32(fileBytes - 4));  // end of file, relative to 04h
  Put32(h.data() + 0x08, Version151);
  Put32(h.data() + 0x18, Clamp32(samples));
  Put32(h.data() + 0x34, HeaderBytes - 0x34);  // start of the data, relative to 34h
  Put32(h.data() + 0x50, VgmWriter::Ym3812ClockHz);
  return h;
}

}  // namespace

VgmWriter::~VgmWriter() {
  if (file_ != nullptr) finish(at_);
}

bool VgmWriter::Fail(const std::string& what) {
  // Keeps the first failure's message. errno is read here, so this must be called straight after
  // the call that failed.
  if (!failed_) error_ = path_ + ": " + what + ": " + std::strerror(errno);
  failed_ = true;
  return false;
}

bool VgmWriter::Put(const std::uint8_t* bytes, std::size_t n) {
  if (file_ == nullptr || failed_) return false;
  if (std::fwrite(bytes, 1, n, file_) != n) return Fail("cannot write");
  bytes_ += n;
  return true;
}

bool VgmWriter::open(const std::string& path) {
  if (file_ != nullptr) finish(at_);
  path_ = path;
  error_.clear();
  failed_ = false;
  at_ = 0;
  bytes_ = 0;
  file_ = std::fopen(path.c_str(), "wb");
  if (file_ == nullptr) return Fail("cannot create");
  // A placeholder that reserves the 128 bytes; it goes through Put, so bytes_ includes the header.
  const auto h = Header(HeaderBytes, 0);
  return Put(h.data(), h.size());
}

bool VgmWriter::WaitUntil(std::uint64_t sample) {
  // Emits waits until at_ reaches the sample; a sample at or before at_ emits nothing. A gap of 16
  // takes the one byte 7Fh and a gap of 735 the one byte 62h. A gap of 70000 takes two three-byte
  // waits, 65535 and then 4465. at_ moves only after its command was written.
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
  if (file_ == nullptr) return false;
  bool ok = WaitUntil(totalSamples) && Put(&EndOfData, 1);
  if (ok) {
    // Built after the final wait and end mark, so both totals are complete. This write bypasses
    // Put because it overwrites bytes already counted.
    const auto h = Header(bytes_, at_);
    if (std::fseek(file_, 0, SEEK_SET) != 0 || std::fwrite(h.data(), 1, h.size(), file_) != h.size())
      ok = Fail("cannot write header");
  }
  // Closes whatever happened before, but an earlier failure keeps its own message.
  if (std::fclose(file_) != 0 && ok) ok = Fail("cannot close");
  file_ = nullptr;
  return ok && !failed_;
}

}  // namespace host
