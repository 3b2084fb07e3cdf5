#pragma once
// A mono 16-bit PCM WAV file at pc::SampleRate written as samples arrive; the RIFF sizes are
// filled in by Finish(), and describe what the file holds even when a write
// failed on the way (a full disk, a file size limit).
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "host/files/file_writer.h"
#include "platform/sound.h"


namespace host {

class WavWriter : public FileWriter {
 public:
  // Starts the file on `fd` (which stays the caller's) with a header; `name`
  // is the file's for messages. False with Error() holding the reason when
  // it cannot.
  bool Open(int fd, const std::string& name);
  // After the first failed write the file takes no more; Error() says why.
  bool Append(std::span<const std::int16_t> samples);
  // Patches the sizes to the whole samples the file holds (cutting off half
  // of one a failed write left). False if any write failed; Whole() says
  // whether the file is a WAV file all the same.
  bool Finish();

  std::uint64_t Samples() const { return samples_; }  // in the file, or buffered for it

 private:
  bool Flush();

  std::uint64_t stored_ = 0;   // bytes in the file
  std::uint64_t samples_ = 0;
};

}  // namespace host
