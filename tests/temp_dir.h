#pragma once
// A directory of its own for a test, a benchmark or a fuzz input: a name
// no other run shares (mkdtemp) under the system's temporary directory,
// removed with all it holds at the end unless kept (a failed test's, to
// look at).
#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace testing_support {

class TempDir {
 public:
  // /tmp/vorlax-WHAT-XXXXXX
  explicit TempDir(std::string_view what) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / ("vorlax-" + std::string(what) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::system_error(errno, std::generic_category(), pattern);
    path_ = pattern;
  }
  ~TempDir() {
    if (keep_) return;
    // A test may have taken the write permission away.
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }
  void Keep() { keep_ = true; }

 private:
  std::filesystem::path path_;
  bool keep_ = false;
};

}  // namespace testing_support
