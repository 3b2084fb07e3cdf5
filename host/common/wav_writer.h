#pragma once
// A mono 16-bit PCM WAV file at pc::SampleRate written as samples arrive;
// the RIFF sizes are filled in by finish().
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "platform/sound.h"

namespace host {

class WavWriter {
 public:
  WavWriter() = default;
  ~WavWriter();
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  // Creates (or truncates) the file and writes a header; false with error()
  // holding the reason when it cannot.
  bool open(const std::string& path);
  bool append(std::span<const std::int16_t> samples);
  // Patches the sizes and closes the file; false if any write failed.
  bool finish();

  const std::string& error() const { return error_; }
  std::uint64_t samples() const { return samples_; }

 private:
  bool Fail(const std::string& what);

  std::FILE* file_ = nullptr;
  std::string path_;
  std::string error_;
  std::uint64_t samples_ = 0;
  bool failed_ = false;
};

}  // namespace host
