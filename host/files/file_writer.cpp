/*
 * Holds a writer's state for one file, from Begin's reset to the first failure.
 */
#include "host/files/file_writer.h"

#include <cerrno>
#include <cstring>

namespace host {

void FileWriter::Begin(int fd, const std::string& name, std::size_t bufferBytes) {
  fd_ = fd;
  name_ = name;
  error_.clear();
  buffer_.clear();
  buffer_.reserve(bufferBytes);
  failed_ = false;
  whole_ = false;
}

bool FileWriter::Fail(const std::string& what) {
  // Later failures, often consequences of the first, leave its message alone.
  if (!failed_) error_ = name_ + ": " + what + ": " + std::strerror(errno);
  failed_ = true;
  return false;
}

}  // namespace host
