#pragma once
// One show at a time in a directory: the show's scratch files have fixed
// names there, and two shows would read and delete each other's. The lock
// is the directory's own (flock on it): it adds no file to the directory,
// needs no right to write there, and the system lets go of it when the
// process ends, however it ends.
#include <string>

namespace host {

class DirectoryLock {
 public:
  DirectoryLock() = default;
  ~DirectoryLock();
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;

  // Takes the current directory's lock without waiting; false, with `error`,
  // when another show holds it. A directory that takes no lock (one this
  // process may not read, a network file system that refuses locks on
  // directories) is run in unlocked.

  bool Take(std::string& error);

 private:
  int fd_ = -1;
};

}  // namespace host
