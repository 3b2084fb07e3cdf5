#pragma once
// What the outputs' tests look for in what a run left: whether each file is
// what its header says it is, every file of a directory, the temporaries
// never put in place; and a fixture that runs the built programs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "tests/support.h"

namespace testing_support {

namespace fs = std::filesystem;

inline std::uint32_t U32(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | std::uint8_t(b[at + std::size_t(i)]);
  return v;
}

// Why a recording is not frames 1 to N, each with its line (empty when it is).
inline std::string WhyNotWholeRecording(const fs::path& dir) {
  const std::vector<std::string> lines = Lines(ReadAll(dir / "frames.tsv"));
  if (lines.empty() || lines[0] != "frame\tmode\tnum\tcaps\tscroll\tfm_status") return "no frames.tsv header";
  for (std::size_t i = 1; i < lines.size(); ++i)
    if (!lines[i].starts_with(std::to_string(i) + "\t")) return "line " + std::to_string(i) + ": " + lines[i];
  std::size_t pictures = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename() == "frames.tsv") continue;
    char name[32];
    std::snprintf(name, sizeof name, "frame-%06zu.png", ++pictures);
    if (!fs::exists(dir / name) || ReadAll(dir / name).compare(1, 3, "PNG") != 0) return std::string("no ") + name;
  }
  return pictures + 1 == lines.size() ? "" : "frames.tsv and the pictures disagree";
}

// Why the file is not what its header says it is (empty when it is): a WAV
// whose sizes are the file's, a VGM that ends with its end command where
// its header says, a video a player opens and finds pictures in, a
// recording.
inline std::string WhyNotWhole(const fs::path& path) {
  if (fs::is_directory(path)) return WhyNotWholeRecording(path);
  if (!fs::is_regular_file(path)) return "not there";
  const std::string b = ReadAll(path);
  const std::string ext = path.extension().string();
  if (ext == ".wav") {
    if (b.size() < 44 || b.compare(0, 4, "RIFF") != 0) return "not a WAV file";
    if (U32(b, 4) != b.size() - 8 || U32(b, 40) != b.size() - 44) return "sizes are not the file's";
    if (b.size() % 2 != 0) return "half a sample at the end";
    return {};
  }
  if (ext == ".vgm") {
    const testing_support::VgmLog log = ReadVgm(b);
    if (!log.Why.empty()) return log.Why;
    if (log.EofOffset != b.size() - 4) return "end offset is not the file's";
    if (log.TotalSamples != log.EndSample) return "total samples are not the waits'";
    return {};
  }
  av_log_set_level(AV_LOG_QUIET);
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return "a player cannot open it";
  std::string why = avformat_find_stream_info(format, nullptr) < 0 ? "no streams found" : "";
  int pictures = 0;
  AVPacket* packet = av_packet_alloc();
  while (why.empty() && av_read_frame(format, packet) >= 0) {
    pictures += format->streams[packet->stream_index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  avformat_close_input(&format);
  return why.empty() && pictures == 0 ? "no pictures" : why;
}

// A CMF song of one note that lasts far longer than any test.
inline std::string EndlessSong() {
  std::string s(0x28, '\0');
  s.replace(0, 4, "CTMF");
  s[4] = 0x01, s[5] = 0x01;
  s[6] = 0x28;                             // instruments at 28h
  s[8] = 0x38;                             // music at 38h
  s[0x0A] = 48, s[0x0C] = 96;              // ticks per quarter, per second
  s[0x24] = 1;                             // one instrument
  s += std::string("\x01\x01\x10\x00\xF2\xF2\x54\x54\x00\x00\x08\x00\x00\x00\x00\x00", 16);
  s += std::string("\x00\x90\x45\x64\xFF\xFF\xFF\x7F\xFF\x2F\x00", 11);
  return s;
}

// Every file under `dir` (but the shell's own stdout.txt and stderr.txt):
// what it is, and its bytes or where it links.
inline std::map<std::string, std::string> Listing(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string name = e.path().lexically_relative(dir).string();
    if (name == "stdout.txt" || name == "stderr.txt") continue;
    if (e.is_symlink()) files[name] = "link to " + fs::read_symlink(e.path()).string();
    else if (e.is_directory()) files[name] = "directory";
    else if (e.is_regular_file()) files[name] = ReadAll(e.path());
    else files[name] = "special";
  }
  return files;
}

// Temporary files an output was written to and never put in place.
inline std::vector<std::string> Strays(const fs::path& dir) {
  std::vector<std::string> strays;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.path().filename().string().find(".vorlax-") != std::string::npos) strays.push_back(e.path().string());
  return strays;
}

class Outputs : public testing_support::ProgramRun {
 protected:
  // `command` with {vorlax} and {cmf} standing for the programs, run in dir;
  // a program that hangs is killed after 30 s. {nobody} runs what follows
  // as another user than root (who alone may).
  Outcome Run(std::string command) const {
    for (const auto& [name, binary] : {std::pair{std::string("{vorlax}"), std::string(VORLAX_BINARY)},
                                       std::pair{std::string("{cmf}"), std::string(VORLAX_CMF_BINARY)}}) {
      for (std::size_t at; (at = command.find(name)) != std::string::npos;)
        command.replace(at, name.size(), "timeout -s KILL 30 '" + binary + "'");
    }
    for (std::size_t at; (at = command.find(AsAnotherUser)) != std::string::npos;)
      command.replace(at, AsAnotherUser.size(), "setpriv --reuid=nobody --regid=nogroup --clear-groups");
    return Shell(command);
  }

  static constexpr std::string_view AsAnotherUser = "{nobody}";


  // Waits for `pid` at most 30 s (then kills it): its exit status, -1 when killed.
  static int Wait(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int raw = 0;
    while (::waitpid(pid, &raw, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &raw, 0);
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }

  // Waits until `path` exists (30 s at most).
  static bool AppearsSoon(const fs::path& path) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::error_code ec;
    while (!fs::exists(path, ec)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
};

}  // namespace testing_support
