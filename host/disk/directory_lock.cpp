/*
 * Holds an exclusive flock on the current directory through an open descriptor, from a successful
 * Take until the destructor closes it.
 */
#include "host/disk/directory_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace host {

DirectoryLock::~DirectoryLock() {
  if (fd_ >= 0) ::close(fd_);
}

bool DirectoryLock::Take(std::string& error) {
  const int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return true;
  int rc;
  while ((rc = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (rc != 0) {
    // Read before close, which may change errno; a refusal other than EWOULDBLOCK lets the show
    // run unlocked.
    const bool held = errno == EWOULDBLOCK;
    ::close(fd);
    if (held) error = "another show is running in this directory; start this one from another directory";
    return !held;
  }
  fd_ = fd;
  return true;
}

}  // namespace host
