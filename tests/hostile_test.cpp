// Both programs against what a hostile or careless world hands them: files
// that are not what they seem, stop signals at any moment, a file size
// limit, outputs that name each other.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "host/cli/options.h"
#include "host/files/input_file.h"
#include "tests/cmf_builder.h"
#include "tests/support.h"

namespace {

using testing_support::Outcome;
using testing_support::ReadAll;
namespace fs = std::filesystem;

class Hostile : public testing_support::ProgramRun {
 protected:
  // A program that hangs is killed after 30 s (and the test fails).
  Outcome ShellGuarded(const std::string& command) const { return Shell("timeout -s KILL 30 " + command); }

  // Starts `args` in dir, waits until the output `file` holds `bytes`, then sends `sig`.
  Outcome SignalWhenWritten(const std::vector<std::string>& args, const fs::path& file, std::uintmax_t bytes,
                            int sig) {
    const pid_t pid = Start(args);
    Outcome o;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::error_code ec;
    while (fs::file_size(testing_support::OutputBeingWritten(dir / file), ec) < bytes || ec) {
      if (std::chrono::steady_clock::now() > deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(pid, sig);
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    o.Status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    o.Out = ReadAll(dir / "stdout.txt");
    o.Err = ReadAll(dir / "stderr.txt");
    return o;
  }
};

// The sizes a WAV header gives agree with the file's own.
void ExpectCompleteWav(const fs::path& path) {
  const std::string bytes = ReadAll(path);
  ASSERT_GT(bytes.size(), 44u) << path;
  auto u32 = [&](std::size_t at) {
    return std::uint32_t(std::uint8_t(bytes[at])) | std::uint32_t(std::uint8_t(bytes[at + 1])) << 8 |
           std::uint32_t(std::uint8_t(bytes[at + 2])) << 16 | std::uint32_t(std::uint8_t(bytes[at + 3])) << 24;
  };
  EXPECT_EQ(u32(4), bytes.size() - 8) << path;
  EXPECT_EQ(u32(40), bytes.size() - 44) << path;
}

// A CMF song of one note that lasts far longer than any test: the player
// runs until its time is up or it is stopped.
std::string EndlessSong() {
  const testing_support::Instrument tone = {0x01, 0x01, 0x10, 0x00, 0xF2, 0xF2, 0x54, 0x54, 0x00, 0x00, 0x08};
  const std::vector<std::uint8_t> b =
      testing_support::CmfFile({0x00, 0x90, 0x45, 0x64, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0x2F, 0x00}, {tone});
  return {b.begin(), b.end()};
}

TEST(InputFile, OnlyARegularFileAndNeverPastTheLimit) {
  const testing_support::TempDir dir("input");
  const fs::path file = dir / "input";
  std::ofstream(file) << std::string(100, 'x');
  std::vector<std::uint8_t> bytes;
  EXPECT_EQ(host::ReadInputFile(file, 100, bytes), "");
  EXPECT_EQ(bytes.size(), 100u);
  EXPECT_EQ(host::ReadInputFile(file, 99, bytes), "too large: over 99 bytes");
  EXPECT_TRUE(bytes.empty());
  // Files under /proc say their size is 0: the limit holds anyway.
  EXPECT_EQ(host::ReadInputFile("/proc/self/maps", 50, bytes), "too large: over 50 bytes");
  EXPECT_EQ(host::ReadInputFile("/dev/zero", 1 << 20, bytes), "is a character device, not a file");
  EXPECT_EQ(host::ReadInputFile("/", 100, bytes), "is a directory, not a file");
}

TEST_F(Hostile, TheSongPlayerSaysWhatItWasGiven) {
  ASSERT_EQ(::mkfifo((dir / "pipe.cmf").c_str(), 0644), 0);
  fs::create_directory(dir / "dir.cmf");
  struct Case {
    std::string Song, Says;
  };
  const Case cases[] = {
      {"pipe.cmf", "pipe.cmf: is a FIFO (named pipe), not a file"},
      {"dir.cmf", "dir.cmf: is a directory, not a file"},
      {"/dev/zero", "/dev/zero: is a character device, not a file"},
      {"missing.cmf", "missing.cmf: No such file or directory"},
  };
  for (const Case& c : cases) {
    const Outcome o = ShellGuarded("'" VORLAX_CMF_BINARY "' " + c.Song + " --wav out.wav");
    EXPECT_EQ(o.Status, 1) << c.Song;
    EXPECT_EQ(o.Err, "vorlax-cmf: " + c.Says + "\n");
  }
}

TEST_F(Hostile, ASongWithNoClockRatePlaysAtTheSlowestRate) {
  // No ticks per second: the timer's slowest, 1193182 / 65536 = 18.2 a second,
  // as the advert's own call gives it. 9 ticks of note, then the end.
  std::string song = EndlessSong();
  song[0x0C] = 0;
  song.replace(0x38, std::string::npos, std::string("\x00\x90\x45\x64\x09\xFF\x2F\x00", 8));
  std::ofstream(dir / "slow.cmf", std::ios::binary) << song;
  const Outcome o = ShellGuarded("'" VORLAX_CMF_BINARY "' slow.cmf --wav slow.wav");
  ASSERT_EQ(o.Status, 0) << o.Err;
  const double seconds = double(fs::file_size(dir / "slow.wav") - 44) / 2 / 44100;
  EXPECT_NEAR(seconds, 9 * 65536 / 1193182.0 + 0.5, 0.06);  // the song, then half a second of tail
}

TEST_F(Hostile, StopSignalsEndTheShowAsABreakWithItsFilesComplete) {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    const Outcome o = SignalWhenWritten({VORLAX_BINARY, "--headless", "--wav", "show.wav"}, "show.wav", 200'000, sig);
    EXPECT_EQ(o.Status, 255) << strsignal(sig) << ": " << o.Err;
    ExpectCompleteWav(dir / "show.wav");
    // The exit chain ran: the music was stopped, and no credits, as after any break.
    EXPECT_EQ(o.Out, "") << strsignal(sig);
    fs::remove(dir / "show.wav");
  }
  std::ofstream(dir / "endless.cmf", std::ios::binary) << EndlessSong();
  const Outcome o = SignalWhenWritten({VORLAX_CMF_BINARY, "endless.cmf", "--seconds", "86400", "--wav", "song.wav"},
                                      "song.wav", 200'000, SIGTERM);
  EXPECT_EQ(o.Status, 255) << o.Err;
  ExpectCompleteWav(dir / "song.wav");
}

TEST_F(Hostile, AFileSizeLimitIsAFullDisk) {
  // 4 KiB: the song's scratch file fits, the picture's does not.
  const Outcome o = ShellGuarded("sh -c 'ulimit -f 4 && exec \"$0\" --headless --no-sound --press 300' '" VORLAX_BINARY "'");
  EXPECT_EQ(o.Status, 101) << o.Err;
  EXPECT_EQ(o.Out, "Runtime error 101 at WriteScratchFile.\n");
}

TEST_F(Hostile, AFailingStandardOutputIsSaidOnceAndTheShowEndsAsItWould) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const std::string line = "cd '" + dir.string() + "' && '" VORLAX_BINARY "' --headless --no-sound --press 300 >/dev/full 2>stderr.txt";
  const int raw = std::system(line.c_str());
  EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << raw;
  EXPECT_EQ(ReadAll(dir / "stderr.txt"),
            "vorlax: standard output: No space left on device; the console's text is on the PC's screen only\n");
}

TEST_F(Hostile, OutputsThatNameEachOtherOrAScratchFileAreRefused) {
  std::ofstream(dir / "ZUVO~~~~.CMF") << "someone's";
  struct Case {
    std::string Args, Says;
  };
  const Case cases[] = {
      {"--wav ZUVO~~~~.CMF", "--wav names ZUVO~~~~.CMF"},
      {"--wav ./sub/../ZUVO~~~~.CMF", "--wav names ZUVO~~~~.CMF"},
      {"--record r --wav r/frames.tsv", "--wav names a file of the --record directory"},
      {"--record r --vgm r/frame-000012.png", "--vgm names a file of the --record directory"},
      {"--wav a.out --vgm ./a.out", "--wav and --vgm name the same file"},
  };
  fs::create_directory(dir / "sub");
  for (const Case& c : cases) {
    const Outcome o = ShellGuarded("'" VORLAX_BINARY "' --headless --press 10 " + c.Args);
    EXPECT_EQ(o.Status, host::UsageExitCode) << c.Args;
    EXPECT_NE(o.Err.find(c.Says), std::string::npos) << c.Args << ": " << o.Err;
  }
  EXPECT_EQ(ReadAll(dir / "ZUVO~~~~.CMF"), "someone's");
  EXPECT_FALSE(fs::exists(dir / "r"));
  std::ofstream(dir / "song.cmf") << EndlessSong();
  const Outcome o = ShellGuarded("'" VORLAX_CMF_BINARY "' song.cmf --wav song.cmf");
  EXPECT_EQ(o.Status, host::UsageExitCode);
  EXPECT_NE(o.Err.find("the song and --wav name the same file"), std::string::npos) << o.Err;
  EXPECT_EQ(ReadAll(dir / "song.cmf"), EndlessSong());
}

}  // namespace
