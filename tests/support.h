#pragma once
// Small fixtures shared by the tests: a program around a test's body, a host
// that records what the machine shows and presses keys on cue, and a scratch
// directory to run in, with the machine's disk on it.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "host/common/host_disk.h"
#include "platform/machine.h"
#include "runtime/runtime.h"

namespace testing_support {

// A program whose main block is `body`: the run-time's start-up first, and
// Halt(0) when the body runs to its end.
inline std::function<void()> Program(std::function<void()> body) {
  return [body = std::move(body)] {
    rt::StartUp();
    body();
    rt::Halt(0);
  };
}

inline std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream s(text);
  for (std::string line; std::getline(s, line);) lines.push_back(line);
  return lines;
}

// The tab-separated fields of a line of frames.tsv.
inline std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream s(line);
  for (std::string f; std::getline(s, f, '\t');) fields.push_back(f);
  return fields;
}

// Records console text and, frame by frame, the video mode and frame buffer
// when asked; runs an action at chosen retraces.
class TestHost : public pc::Host {
 public:
  explicit TestHost(pc::Machine& machine) : machine_(machine) { machine.SetHost(this); }
  void OnRetrace(std::uint64_t frame) override {
    lastFrame = frame;
    if (keepFrames) frames.emplace_back(machine_.memory.At(0xA0000), machine_.memory.At(0xA0000) + 64000);
    if (onRetrace) onRetrace(frame);
  }
  void OnConsoleOutput(std::string_view text) override { console += text; }

  std::string console;
  std::uint64_t lastFrame = 0;
  bool keepFrames = false;
  std::vector<std::vector<std::uint8_t>> frames;
  std::function<void(std::uint64_t)> onRetrace;

 private:
  pc::Machine& machine_;
};

// Runs each test in a fresh empty directory, since DOS works in the current
// one; `disk` is the machine's disk on it.
class ScratchDir {
 public:
  ScratchDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vorlax-test-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(path_);
  }
  ~ScratchDir() {
    std::filesystem::current_path(previous_);
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

  host::HostDisk disk;

 private:
  std::filesystem::path path_, previous_;
};

}  // namespace testing_support
