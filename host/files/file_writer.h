#pragma once
// What the WAV and VGM writers share: the file they write through its
// descriptor (which stays the caller's), a buffer of what waits to be
// written, the first failure kept with its reason, and whether the file is
// still one of its kind.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace host {

class FileWriter {
 public:
  const std::string& Error() const { return error_; }
  bool Whole() const { return whole_; }

 protected:
  // A fresh start on `fd`; `name` is the file's for messages.
  void Begin(int fd, const std::string& name, std::size_t bufferBytes);
  // The first failure's reason, with errno's; false, for the caller to return.
  bool Fail(const std::string& what);

  int fd_ = -1;
  std::string name_;
  std::string error_;
  std::vector<std::uint8_t> buffer_;
  bool failed_ = false;
  bool whole_ = false;
};

}  // namespace host
