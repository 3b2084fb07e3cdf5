#pragma once
// The part every fuzz target shares: a scratch directory for the files a
// body writes, entered only around each input so that paths given on the
// command line keep their meaning, crash files kept outside it, and a trap
// on a fault.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/temp_dir.h"

namespace fuzz {

// Crash files go where the fuzzer was started unless told otherwise; by
// default libFuzzer would write them into the scratch directory of the
// failing input. Called from LLVMFuzzerInitialize, before the flags are read.
inline void DefaultArtifactsToStartDirectory(int* argc, char*** argv) {
  for (int i = 1; i < *argc; ++i)
    if (std::string((*argv)[i]).starts_with("-artifact_prefix=")) return;
  static std::string flag = "-artifact_prefix=" + std::filesystem::current_path().string() + "/";
  static std::vector<char*> args;
  args.assign(*argv, *argv + *argc);
  args.push_back(flag.data());
  args.push_back(nullptr);
  *argc = static_cast<int>(args.size()) - 1;
  *argv = args.data();
}

// Runs body(data, size) inside a scratch directory made for this input and
// removed after it (libFuzzer leaves by _Exit, past any atexit clean-up);
// traps when the body reports a fault.
template <typename Body>
int RunInput(const char* target, Body body, const std::uint8_t* data, std::size_t size) {
  std::string fault;
  {
    const testing_support::TempDir dir("fuzz");
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    fault = body(data, size);
    std::filesystem::current_path(previous);
  }
  if (!fault.empty()) {
    std::fprintf(stderr, "%s: %s\n", target, fault.c_str());
    __builtin_trap();
  }
  return 0;
}

}  // namespace fuzz
