#pragma once
// Small fixtures shared by the tests: a program around a test's body, a host
// that records what the machine shows and presses keys on cue, and a scratch
// directory to run in, with the machine's disk on it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "host/display/frame.h"
#include "host/disk/host_disk.h"
#include "platform/machine.h"
#include "runtime/runtime.h"
#include "tests/temp_dir.h"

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

// A mode 13h picture of `width` x `height`, every pixel colour 0.
inline host::Frame BlackIndexed(int width, int height) {
  host::Frame f;
  f.Mode = 0x13;
  f.Format = host::Frame::Kind::Indexed;
  f.Width = width;
  f.Height = height;
  f.Pixels.assign(std::size_t(width) * std::size_t(height), 0);
  return f;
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
  ScratchDir() { std::filesystem::current_path(temp_.path()); }
  ~ScratchDir() { std::filesystem::current_path(previous_); }
  const std::filesystem::path& path() const { return temp_.path(); }

  host::HostDisk disk;

 private:
  TempDir temp_{"test"};
  std::filesystem::path previous_ = std::filesystem::current_path();
};

// A machine without the FM driver, its disk on a scratch directory of its
// own (the current one while it lasts), its host keeping the console.
struct ScratchMachine {
  ScratchDir dir;
  pc::Machine machine{pc::MachineConfig{.FmDriverResident = false}};
  TestHost host{machine};

  ScratchMachine() { machine.dos.UseDisk(&dir.disk); }
  // Runs a program whose main block is `body`; its exit code.
  int Run(std::function<void()> body) { return machine.Run(Program(std::move(body))); }
};

// A VGM file of OPL2 writes read back: the header's fields and every write
// with its time in samples. `Why` says what is wrong with the file, if anything.
struct ChipWrite {
  std::uint64_t Sample;
  std::uint8_t Reg, Value;
  friend bool operator==(const ChipWrite&, const ChipWrite&) = default;
};
struct VgmLog {
  std::string Why;
  std::uint32_t EofOffset = 0, Version = 0, TotalSamples = 0, DataOffset = 0, Ym3812Clock = 0;
  std::uint32_t Gd3Offset = 0, LoopOffset = 0, LoopSamples = 0;  // as the header has them, relative
  std::uint64_t EndSample = 0;  // where the waits add up to at the end command
  std::vector<ChipWrite> Writes;
  std::size_t LoopWrite = 0;  // the first write at or after the loop offset
  std::uint64_t LoopSample = 0;  // where the waits add up to at the loop offset
  // The GD3 tag's eleven strings (track, game, system and author in English
  // and Japanese, date, dumper, notes), in ASCII; empty without a tag.
  std::vector<std::string> Gd3;
};

inline VgmLog ReadVgm(const std::string& b) {
  VgmLog log;
  auto u8 = [&](std::size_t at) { return static_cast<std::uint8_t>(b[at]); };
  auto u16 = [&](std::size_t at) { return std::uint32_t(u8(at)) | std::uint32_t(u8(at + 1)) << 8; };
  auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
  if (b.size() < 0x54 || b.compare(0, 4, "Vgm ") != 0) {
    log.Why = "not a VGM file";
    return log;
  }
  log.EofOffset = u32(0x04);
  log.Version = u32(0x08);
  log.TotalSamples = u32(0x18);
  log.DataOffset = u32(0x34);
  log.Ym3812Clock = u32(0x50);
  log.Gd3Offset = u32(0x14);
  log.LoopOffset = u32(0x1C);
  log.LoopSamples = u32(0x20);
  std::size_t dataEnd = b.size();
  if (log.Gd3Offset != 0) {
    // Behind the data: "Gd3 ", version 1.00, the length, the UTF-16LE strings.
    const std::size_t at = 0x14 + std::size_t{log.Gd3Offset};
    if (at + 12 > b.size() || b.compare(at, 4, "Gd3 ") != 0 || u32(at + 4) != 0x100 ||
        at + 12 + u32(at + 8) != b.size()) {
      log.Why = "no whole GD3 tag at its offset";
      return log;
    }
    std::string field;
    for (std::size_t k = at + 12; k + 1 < b.size(); k += 2) {
      const std::uint32_t unit = u16(k);
      if (unit == 0) {
        log.Gd3.push_back(field);
        field.clear();
      } else {
        field += unit < 0x80 ? static_cast<char>(unit) : '?';
      }
    }
    if (log.Gd3.size() != 11) log.Why = "GD3 tag with " + std::to_string(log.Gd3.size()) + " strings";
    dataEnd = at;
  }
  const std::size_t loopAt = log.LoopOffset == 0 ? 0 : 0x1C + std::size_t{log.LoopOffset};
  std::size_t i = 0x34 + std::size_t{log.DataOffset};
  std::uint64_t t = 0;
  bool loopMet = false;  // at a command's start
  while (i < dataEnd) {
    if (loopAt != 0 && i == loopAt) {
      loopMet = true;
      log.LoopWrite = log.Writes.size();
      log.LoopSample = t;
    }
    const std::uint8_t c = u8(i);
    if (c == 0x66) {
      log.EndSample = t;
      if (i + 1 != dataEnd) log.Why = "bytes after the end command";
      if (loopAt != 0 && (!loopMet || log.LoopSample + log.LoopSamples != t))
        log.Why = "a loop that is not the data's end";
      return log;
    }
    if (c == 0x5A && i + 2 < b.size()) {
      log.Writes.push_back({t, u8(i + 1), u8(i + 2)});
      i += 3;
    } else if (c == 0x61 && i + 2 < b.size()) {
      t += u16(i + 1);
      i += 3;
    } else if (c == 0x62 || c == 0x63) {
      t += c == 0x62 ? 735 : 882;
      ++i;
    } else if (c >= 0x70 && c <= 0x7F) {
      t += (c & 0x0Fu) + 1;
      ++i;
    } else {
      log.Why = "unknown command " + std::to_string(c) + " at " + std::to_string(i);
      return log;
    }
  }
  log.Why = "no end command";
  return log;
}

// The file an output is written to while the run lasts: a temporary one
// beside it, .NAME.vorlax-XXXXXX, put in its place at the end. Empty when
// there is none (yet).
inline std::filesystem::path OutputBeingWritten(const std::filesystem::path& output) {
  const std::string prefix = "." + output.filename().string() + ".vorlax-";
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(output.parent_path(), ec))
    if (entry.path().filename().string().starts_with(prefix)) return entry.path();
  return {};
}

// What a program run from the shell left: its exit status (-1 when it did
// not exit) and what it wrote to stdout and stderr.
struct Outcome {
  int Status = -1;
  std::string Out, Err;
};

// Each test in a fresh directory of its own to run programs in (they write
// their scratch files into the current one); kept when the test failed, to
// look at.
class ProgramRun : public ::testing::Test {
 protected:
  void TearDown() override {
    if (HasFailure()) temp_.Keep();
  }

  // Runs `command` (a shell line) in dir, with no input.
  Outcome Shell(const std::string& command) const {
    const std::string line = "cd '" + dir.string() + "' && " + command + " >stdout.txt 2>stderr.txt </dev/null";
    const int raw = std::system(line.c_str());
    Outcome o;
    o.Status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    o.Out = ReadAll(dir / "stdout.txt");
    o.Err = ReadAll(dir / "stderr.txt");
    return o;
  }

  // Starts `args` (the program's path first) in dir with stdout on
  // `out` (or stdout.txt) and stderr on stderr.txt; the caller waits for it.
  pid_t Start(const std::vector<std::string>& args, int out = -1) const {
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::chdir(dir.c_str()) != 0) ::_exit(120);
      if (out < 0) out = ::open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = ::open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(out, 1);
      ::dup2(err, 2);
      std::vector<char*> argv;
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(121);
    }
    return pid;
  }

 private:
  TempDir temp_{"run"};

 protected:
  const std::filesystem::path dir = temp_.path();
};

}  // namespace testing_support
