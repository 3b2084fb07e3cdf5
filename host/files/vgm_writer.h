#pragma once
// A VGM 1.51 file of an OPL2's register writes, written as they arrive: the
// form chip-music players and archives take. The file ends with its end
// command after every buffer written, so that a write that fails (a full
// disk, a file size limit) leaves a log that ends at a command boundary; the
// header's sizes are filled in by Finish(), and with them, when asked for, a
// loop point and a GD3 tag (the track's names, after the data).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/files/file_writer.h"

namespace host {


// The GD3 tag's fields a log can carry, in plain ASCII; empty ones are
// written empty.
struct VgmTag {
  std::string Track;   // the track's name
  std::string Author;  // its composer
  std::string Dumper;  // who made the log
  std::string Notes;
};

class VgmWriter : public FileWriter {
 public:
  static constexpr std::uint32_t Ym3812ClockHz = 3579545;

  // Starts the file on `fd` (which stays the caller's) with a header; `name`
  // is the file's for messages. False with Error() holding the reason when
  // it cannot.
  bool Open(int fd, const std::string& name);
  // Register `reg` takes `value` at sample `sample` of the run (never before
  // the last write's). After the first failed write the file takes no more.
  bool Write(std::uint64_t sample, std::uint8_t reg, std::uint8_t value);
  // Waits out the run to `totalSamples`, ends the data and patches the
  // header to what the file holds. False if any write failed; Whole() says
  // whether the file is a VGM log all the same.
  bool Finish(std::uint64_t totalSamples);
  bool Finished() const { return finished_; }

  // The tag Finish() writes after the data.
  void SetTag(const VgmTag& tag) { tag_ = tag; }
  // Players loop the log from `sample` (not before the last write's) to its
  // end: the commands from here on. Finish() writes the point only when the
  // file holds all of them, and some time after it.
  void MarkLoop(std::uint64_t sample);
  void ClearLoop() { loopMarked_ = false; }

  std::uint64_t Samples() const { return fileSamples_; }  // the waits the file holds

 private:
  bool Put(const std::uint8_t* bytes, std::size_t n);
  bool Flush();
  bool WaitUntil(std::uint64_t sample);

  // The buffer holds whole commands, written from end_ on.
  std::uint64_t end_ = 0;          // where the file's end command is
  std::uint64_t fileSamples_ = 0;  // the waits before it
  std::uint64_t at_ = 0;           // samples waited so far, buffer included
  bool finished_ = false;
  std::optional<VgmTag> tag_;
  bool loopMarked_ = false;
  std::uint64_t loopOffset_ = 0;  // in the file, of the first command of the loop
  std::uint64_t loopSample_ = 0;
};

}  // namespace host
