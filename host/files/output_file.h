#pragma once
// Output files that lose nothing. Every output is checked before any is
// touched, and locked, so that one program at a time writes it; each is
// written under a temporary name beside the file it is to become and put in
// its place at the end, durable (synced before its rename, its directory
// after), so that a run that fails keeps the user's earlier file, and a run
// stopped by SIGKILL leaves a stray temporary (.NAME.vorlax-XXXXXX) rather
// than a spoiled file. A file this process may write in a directory it may
// not is written in place instead.
#include <cstddef>
#include <cstdint>
#include <string>

#include "host/files/fd.h"
#include "host/files/output_lock.h"
#include "host/files/output_target.h"

namespace host {

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();  // a file never put in place is removed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Whether a file may be written where `given` leads: a regular file this
  // process may write (and, in a sticky directory, replace), or a new name
  // in a directory it may write, or in `madeLater` (absolute), a directory
  // to be made before Create; and takes the output's lock. Touches nothing.
  // Empty, or why not, as "NAME: is a FIFO (named pipe), not a regular
  // file", "NAME: another show or song player is writing it".
  std::string Check(const std::string& given, const std::string& madeLater = {});
  // Makes the temporary file, empty (with the earlier file's permissions,
  // owner and group, where this process may give them, when it replaces
  // one); or, written in place, empties the file. Empty, or why not.
  std::string Create();

  int Descriptor() const { return fd_.Get(); }
  const std::string& Name() const { return given_; }  // as the user gave it
  const OutputTarget& Target() const { return target_; }
  bool ReplacesAFile() const { return target_.Exists && !inPlace_; }
  bool InPlace() const { return inPlace_; }

  // At the end: a complete file takes its target's place; one that failed
  // takes it only where there was no file, so that an earlier one stays.
  // Returns whether the file is now in place; `error` says why not when it
  // should have been.
  bool Settle(bool complete, std::string& error);
  // Closes and removes the file; the target stays as it was. One written in
  // place is emptied instead.
  void Discard();

 private:
  std::string Lock();

  std::string given_;
  OutputTarget target_;
  std::string temp_;  // its name in target_.Dir
  Fd fd_;
  bool inPlace_ = false;
  OutputLock lock_;
};

// Puts `file` in place as its writer left it: complete when `writeError` is
// empty; else failed, `whole` saying whether it is a sound file all the
// same, and `holds` what it holds then ("the first 12.34 s"). Returns empty
// when all went well, else the line that tells the failure and what became
// of the file ("...; it holds the first 12.34 s", "...; show.wav is left as
// it was", "...; the unfinished file is removed", "...; it is left empty").
std::string SettleOutput(OutputFile& file, const std::string& writeError, bool whole, const std::string& holds);

// What a sound file of `samples` at 44100 Hz holds, for SettleOutput's
// `holds`: "the first 12.34 s".
std::string FirstSeconds(std::uint64_t samples);

// Writes all of `data` at `offset`; the bytes that reached the file (fewer
// on a failure, with errno saying why).
std::size_t WriteAt(int fd, const void* data, std::size_t size, std::uint64_t offset);

}  // namespace host
