/*
 * Opens the file, checks its kind, then its first four bytes, and returns the first obstacle
 * found.
 */
#include "host/files/module_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/files/fd.h"
#include "host/files/input_file.h"

namespace host {

std::string ModuleFileProblem(const std::string& path) {
  // Without waiting: a FIFO with no writer opens at once this way.
  const Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st {};
  // A failed open skips fstat, which would overwrite its errno.
  if (!fd || ::fstat(fd.Get(), &st) != 0) return "cannot be read (" + std::string(std::strerror(errno)) + ")";
  if (!S_ISREG(st.st_mode)) return "is " + KindOfFile(st.st_mode) + ", not a regular file";
  char magic[4] = {};
  ssize_t n;
  while ((n = ::read(fd.Get(), magic, sizeof magic)) < 0 && errno == EINTR) {
  }
  if (n < 0) return "cannot be read (" + std::string(std::strerror(errno)) + ")";
  if (n == 0) return "is empty";
  // The literal is split because E is a hex digit and would otherwise extend the \x7f escape. A
  // 3-byte file fails on n alone.
  if (n < 4 || std::memcmp(magic, "\x7f" "ELF", 4) != 0) return "is not a shared library (no ELF file)";
  return {};
}

}  // namespace host
