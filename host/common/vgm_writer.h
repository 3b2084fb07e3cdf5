#pragma once
// A VGM 1.51 file of an OPL2's register writes, written as they arrive: the
// form chip-music players and archives take. The header's sizes are filled
// in by finish().
#include <cstdint>
#include <cstdio>
#include <string>

namespace host {

class VgmWriter {
 public:
  static constexpr std::uint32_t SampleRate = 44100;    // the format's fixed clock for waits
  static constexpr std::uint32_t Ym3812ClockHz = 3579545;

  VgmWriter() = default;
  ~VgmWriter();
  VgmWriter(const VgmWriter&) = delete;
  VgmWriter& operator=(const VgmWriter&) = delete;

  // Creates (or truncates) the file and writes a header; false with error()
  // holding the reason when it cannot.
  bool open(const std::string& path);
  // Register `reg` takes `value` at sample `sample` of the run (never before
  // the last write's).
  bool write(std::uint64_t sample, std::uint8_t reg, std::uint8_t value);
  // Waits out the run to `totalSamples`, ends the data, patches the header
  // and closes the file; false if any write failed.
  bool finish(std::uint64_t totalSamples);

  const std::string& error() const { return error_; }

 private:
  bool Fail(const std::string& what);
  bool Put(const std::uint8_t* bytes, std::size_t n);
  bool WaitUntil(std::uint64_t sample);

  std::FILE* file_ = nullptr;
  std::string path_;
  std::string error_;
  std::uint64_t at_ = 0;     // samples waited so far
  std::uint64_t bytes_ = 0;  // file size so far
  bool failed_ = false;
};

}  // namespace host
