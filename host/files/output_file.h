#pragma once
// Output files that lose nothing. Every output is checked before any is
// touched; each is written under a temporary name beside the file it is to
// become and put in its place at the end, so that a run that fails keeps the
// user's earlier file, and a run stopped by SIGKILL leaves a stray
// temporary (.NAME.vorlax-XXXXXX) rather than a spoiled file.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace host {

// Where an output's name leads once every symbolic link on the way is
// followed, dangling or not.
struct OutputTarget {
  std::string Path;  // absolute, through the directory's canonical path
  bool DirectoryMissing = false;  // Path's directory is not there (yet): Path is as written
  bool Exists = false;
  dev_t Device = 0;  // of the file there now, when one is
  ino_t Inode = 0;
  unsigned Mode = 0;

  // The same file: one path, or one inode under two names.
  bool Same(const OutputTarget& other) const;
};

// The directory `path` names, absolute, through the links of the part of it
// that exists, without a trailing slash: the same name for the same place,
// whether it exists yet or not.
std::string DirectoryPath(const std::string& path);

// Resolves `given`; empty, or the system's reason why it leads nowhere a
// file could be ("Not a directory").
std::string ResolveOutput(const std::string& given, OutputTarget& target);

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();  // a file never put in place is removed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Whether a file may be written where `given` leads: a regular file this
  // process may write, or a new name in a directory it may write, or in
  // `madeLater` (absolute), a directory to be made before Create. Touches
  // nothing. Empty, or why not, as "NAME: is a FIFO (named pipe), not a
  // regular file".
  std::string Check(const std::string& given, const std::string& madeLater = {});
  // Makes the temporary file, empty (and with the earlier file's permissions
  // when it replaces one). Empty, or why not.
  std::string Create();

  int Descriptor() const { return fd_; }
  const std::string& Name() const { return given_; }  // as the user gave it
  bool ReplacesAFile() const { return target_.Exists; }

  // At the end: a complete file takes its target's place; one that failed
  // takes it only where there was no file, so that an earlier one stays.
  // Returns whether the file is now in place; `error` says why not when it
  // should have been.
  bool Settle(bool complete, std::string& error);
  // Closes and removes the file; the target stays as it was.
  void Discard();

 private:
  std::string given_;
  OutputTarget target_;
  std::string temp_;
  int fd_ = -1;
};

// Puts `file` in place as its writer left it: complete when `writeError` is
// empty; else failed, `whole` saying whether it is a sound file all the
// same, and `holds` what it holds then ("the first 12.34 s"). Returns empty
// when all went well, else the line that tells the failure and what became
// of the file ("...; it holds the first 12.34 s", "...; show.wav is left as
// it was", "...; the unfinished file is removed").
std::string SettleOutput(OutputFile& file, const std::string& writeError, bool whole, const std::string& holds);

// What a sound file of `samples` at 44100 Hz holds, for SettleOutput's
// `holds`: "the first 12.34 s".
std::string FirstSeconds(std::uint64_t samples);

// Writes all of `data` at `offset`; the bytes that reached the file (fewer
// on a failure, with errno saying why).
std::size_t WriteAt(int fd, const void* data, std::size_t size, std::uint64_t offset);

}  // namespace host
