#pragma once
// The part every fuzz target shares: a scratch directory of its own for the
// files a body writes, entered only around each input so that paths given
// on the command line keep their meaning, and a trap on a fault.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzz {

inline const std::filesystem::path& ScratchDirectory() {
  static const std::filesystem::path dir = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vorlax-fuzz-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(ScratchDirectory(), ec);
    });
    return std::filesystem::path(tmpl);
  }();
  return dir;
}

// Runs body(data, size) inside the scratch directory; traps when it reports a fault.
template <typename Body>
int RunInput(const char* target, Body body, const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path& dir = ScratchDirectory();
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  const std::string fault = body(data, size);
  std::filesystem::current_path(previous);
  if (!fault.empty()) {
    std::fprintf(stderr, "%s: %s\n", target, fault.c_str());
    __builtin_trap();
  }
  return 0;
}

}  // namespace fuzz
