// The outputs as runs meet them: a second show or song player writing what a
// running one writes, two stop signals at any moment of a video's start, a
// user's files replaced by root, a directory moved during the run or deeper
// than a path may be long; through the built programs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/output_checks.h"
#include "tests/support.h"

namespace {

using testing_support::EndlessSong;
using testing_support::Listing;
using testing_support::Outcome;
using testing_support::Outputs;
using testing_support::ReadAll;
using testing_support::Strays;
using testing_support::WhyNotWhole;
namespace fs = std::filesystem;

// A second show or song player that would write an output a running show
// writes, from any directory and by any name, or that starts in the running
// show's own directory: refused in one line before it touches anything, and
// the first runs exactly as alone.
TEST_F(Outputs, ASecondWriterIsRefusedAndTheFirstRunsAsAlone) {
  for (const char* sub : {"a", "b", "out", "alone"}) fs::create_directory(dir / sub);
  std::ofstream(dir / "b/s.cmf", std::ios::binary) << EndlessSong();
  ASSERT_EQ(::symlink("../out/show.vgm", (dir / "b/l.vgm").c_str()), 0);
  const std::string outputs = " --wav ../out/show.wav --vgm ../out/show.vgm --record ../out/rec";
  const pid_t first = Start({"/bin/sh", "-c", "cd a && exec '" VORLAX_BINARY "' --headless --press 600" + outputs});
  // Both scratch files written: the first holds its locks, and is held still
  // while the others start.
  ASSERT_TRUE(AppearsSoon(dir / "a/)()()()(.(!)"));
  ::kill(first, SIGSTOP);
  const auto before = Listing(dir);
  struct Second {
    std::string Command, Says;
  };
  const Second seconds[] = {
      {"cd a && {vorlax} --headless --press 100 --wav x.wav",
       "vorlax: another show is running in this directory; start this one from another directory"},
      {"cd b && {vorlax} --headless --press 100 --wav ../out/show.wav",
       "vorlax: ../out/show.wav: another show or song player is writing it"},
      {"cd b && {vorlax} --headless --press 100 --wav ../out/new.wav --vgm l.vgm",
       "vorlax: l.vgm: another show or song player is writing it"},
      {"cd b && {vorlax} --headless --press 100 --record ../out/./rec/", "vorlax: ../out/./rec/: another show is recording into it"},
      {"cd out && {vorlax} --headless --press 100 --record rec", "vorlax: rec: another show is recording into it"},
      {"cd b && {cmf} s.cmf --seconds 1 --wav ../out/show.wav",
       "vorlax-cmf: ../out/show.wav: another show or song player is writing it"},
  };
  for (const Second& second : seconds) {
    SCOPED_TRACE(second.Command);
    const Outcome o = Run("(" + second.Command + ")");
    EXPECT_EQ(o.Status, 1);
    EXPECT_EQ(o.Err, second.Says + "\n");
    EXPECT_EQ(Listing(dir), before) << "the second touches nothing";
  }
  ::kill(first, SIGCONT);
  EXPECT_EQ(Wait(first), 0);

  ASSERT_EQ(Run("(cd alone && {vorlax} --headless --press 600 --wav show.wav --vgm show.vgm --record rec)").Status, 0);
  EXPECT_TRUE(Listing(dir / "out") == Listing(dir / "alone")) << "the outputs differ from a run alone's";
  // A song player the first: the show that would write its file is refused.
  const pid_t player = Start({"/bin/sh", "-c", "cd b && exec '" VORLAX_CMF_BINARY "' s.cmf --wav ../out/song.wav"});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (testing_support::OutputBeingWritten(dir / "out/song.wav").empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ::kill(player, SIGSTOP);
  const Outcome show = Run("(cd a && {vorlax} --headless --press 100 --wav ../out/song.wav)");
  EXPECT_EQ(show.Err, "vorlax: ../out/song.wav: another show or song player is writing it\n");
  ::kill(player, SIGTERM);
  ::kill(player, SIGCONT);
  EXPECT_EQ(Wait(player), 255);
  EXPECT_EQ(WhyNotWhole(dir / "out/song.wav"), "");
  // The locks go with the process, however it ends.
  const pid_t killed = Start({VORLAX_BINARY, "--headless", "--no-sound", "--press", "100000", "--wav", "out/show.wav"});
  ASSERT_TRUE(AppearsSoon(dir / ")()()()(.(!)"));
  ::kill(killed, SIGKILL);
  EXPECT_EQ(Wait(killed), -1);
  EXPECT_EQ(Run("{vorlax} --headless --no-sound --press 100 --wav out/show.wav").Status, 0);
}

// Two stop signals at any moment of a video's first tenth of a second: an
// earlier video is replaced only by one a player plays (a picture and its
// index), else it stays, and one line says so.
TEST_F(Outputs, AVideoReplacesAnEarlierOneOnlyWhenItPlays) {
  for (const std::string file : {"keep.mp4", "keep.webm"}) {
    for (int ms = 0; ms <= 100; ms += 5) {
      SCOPED_TRACE(file + " stopped at " + std::to_string(ms) + " ms");
      std::ofstream(dir / file) << "earlier video";
      const pid_t pid = Start({VORLAX_BINARY, "--headless", "--press", "300", "--video", file});
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      ::kill(pid, SIGTERM);
      ::kill(pid, SIGINT);
      const int status = Wait(pid);
      const std::string err = ReadAll(dir / "stderr.txt");
      if (ReadAll(dir / file) == "earlier video") {
        // Killed before it took the signals, or stopped before a picture.
        if (status != -1) {
          EXPECT_EQ(status, 1);
          EXPECT_EQ(err, "vorlax: " + file + ": the show was stopped before its first frame was encoded; " + file +
                             " is left as it was; the show itself ended with status 255\n");
        }
      } else {
        EXPECT_EQ(status, 255) << err;
        EXPECT_EQ(WhyNotWhole(dir / file), "");
      }
      EXPECT_EQ(Strays(dir), std::vector<std::string>{});
    }
  }
}

// Root replacing a user's files: they stay the user's, with their modes.
TEST_F(Outputs, AReplacedFileOrRecordingKeepsItsOwnerGroupAndMode) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
  ASSERT_EQ(Shell("mkdir -m 750 rec && printf x > rec/frame-000001.png && printf 'frame\\n' > rec/frames.tsv && "
                  "printf x > show.wav && printf x > show.vgm && chmod 640 show.wav && chmod 604 show.vgm && "
                  "chown -R nobody:nogroup rec show.wav show.vgm")
                .Status,
            0);
  ASSERT_EQ(Run("{vorlax} --headless --press 100 --wav show.wav --vgm show.vgm --record rec").Status, 0);
  struct Kept {
    const char* Name;
    unsigned Mode;
  };
  for (const Kept k : {Kept{"show.wav", 0640}, Kept{"show.vgm", 0604}, Kept{"rec", 0750}, Kept{"rec/frames.tsv", 0},
                       Kept{"rec/frame-000050.png", 0}}) {
    struct stat st {};
    ASSERT_EQ(::stat((dir / k.Name).c_str(), &st), 0) << k.Name;
    EXPECT_EQ(st.st_uid, 65534u) << k.Name;
    EXPECT_EQ(st.st_gid, 65534u) << k.Name;
    if (k.Mode != 0) {
      EXPECT_EQ(st.st_mode & 07777, k.Mode) << k.Name;
    }
  }
}

// The outputs are written relative to their directories: one moved while the
// show runs keeps them, and a current directory deeper than a path may be
// long takes them all.
TEST_F(Outputs, ADirectoryMovedDuringTheRunOrDeeperThanAPathKeepsItsOutputs) {
  ASSERT_EQ(Shell("mkdir -p sub/rec && printf x > sub/rec/frame-000001.png && printf 'frame\\n' > sub/rec/frames.tsv")
                .Status,
            0);
  const pid_t pid =
      Start({VORLAX_BINARY, "--headless", "--press", "400", "--record", "sub/rec", "--wav", "sub/show.wav", "--video",
             "sub/show.webm"});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (testing_support::OutputBeingWritten(dir / "sub/show.wav").empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ::kill(pid, SIGSTOP);
  fs::rename(dir / "sub", dir / "moved");
  ::kill(pid, SIGCONT);
  EXPECT_EQ(Wait(pid), 0) << ReadAll(dir / "stderr.txt");
  for (const char* file : {"rec", "show.wav", "show.webm"}) EXPECT_EQ(WhyNotWhole(dir / "moved" / file), "") << file;
  EXPECT_FALSE(fs::exists(dir / "sub"));
  EXPECT_EQ(Strays(dir), std::vector<std::string>{});

  // 25 directories of 200 letters: over 5000 bytes of path, past PATH_MAX.
  const Outcome deep = Shell(
      "bash -c 'd=$(printf \"d%.0s\" $(seq 200)) && for i in $(seq 25); do mkdir $d && cd $d || exit 9; done && "
      "\"$0\" --headless --press 100 --wav show.wav --vgm show.vgm --record rec --video show.webm && "
      "mv show.wav show.vgm show.webm rec \"$1\" && cd \"$1\" && rm -r $d' '" VORLAX_BINARY "' '" + dir.string() + "'");
  EXPECT_EQ(deep.Status, 0) << deep.Err;
  for (const char* file : {"rec", "show.wav", "show.vgm", "show.webm"}) EXPECT_EQ(WhyNotWhole(dir / file), "") << file;
}

}  // namespace
