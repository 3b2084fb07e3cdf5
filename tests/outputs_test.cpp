// What the outputs (--record, --wav, --vgm, --video, and the song player's
// --wav and --vgm) keep and leave when a careless or hostile user hands them
// a bad path, a FIFO, a device, a link to a file the run writes, another
// user's file or a full disk; through the built programs. The runs that
// meet other runs, stops and moved directories are in output_runs_test.cpp.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "host/files/vgm_writer.h"
#include "host/files/wav_writer.h"
#include "tests/output_checks.h"
#include "tests/support.h"

namespace {

using testing_support::EndlessSong;
using testing_support::Lines;
using testing_support::Listing;
using testing_support::Outcome;
using testing_support::Outputs;
using testing_support::ReadAll;
using testing_support::ReadVgm;
using testing_support::Strays;
using testing_support::WhyNotWhole;
namespace fs = std::filesystem;

struct Case {
  const char* Name;
  std::string Setup;    // shell lines run in the directory first
  std::string Command;  // {vorlax} and {cmf} stand for the programs
  int Status;
  std::string Says;  // in the one line on stderr; empty: nothing on stderr
  bool TouchesNothing;  // the directory stays as it was, every byte
  std::vector<std::string> Kept;   // or these files keep their bytes
  std::vector<std::string> Whole;  // files whose headers describe what they hold
  std::vector<std::string> Absent;
};

// An earlier run's files: a recording of three frames, a WAV and a video.
const std::string Earlier =
    "mkdir rec && printf x > rec/frame-000001.png && printf y > rec/frame-000002.png && "
    "printf z > rec/frame-000003.png && printf 'frame\\told\\n' > rec/frames.tsv && "
    "printf 'earlier wav' > keep.wav && printf 'earlier mp4' > keep.mp4";
const std::vector<std::string> EarlierFiles = {"rec/frame-000001.png", "rec/frame-000002.png", "rec/frame-000003.png",
                                               "rec/frames.tsv", "keep.wav", "keep.mp4"};

// bash's ulimit -f counts KiB.
std::string Limited(int kib, const std::string& program, const std::string& args) {
  return "bash -c 'ulimit -f " + std::to_string(kib) + " && exec \"$0\" " + args + "' " + program;
}

TEST_F(Outputs, EveryCaseKeepsWhatItMustAndEveryHeaderTellsTheTruth) {
  const std::string vorlax = "'" VORLAX_BINARY "'";
  const std::string cmf = "'" VORLAX_CMF_BINARY "'";
  const Case cases[] = {
      // A bad path among the outputs: refused before any other is touched.
      {"BadPathAfterOthers", Earlier,
       "{vorlax} --headless --press 100 --record rec --wav keep.wav --video keep.mp4 --vgm /nonexistent/a.vgm", 1,
       "vorlax: /nonexistent/a.vgm: cannot create: No such file or directory", true, {}, {}, {}},
      {"NotADirectoryOnTheWay", "printf x > file", "{vorlax} --headless --press 10 --wav file/show.wav", 1,
       "file/show.wav: cannot create: Not a directory", true, {}, {}, {}},
      {"ADirectory", "mkdir show.wav", "{vorlax} --headless --press 10 --wav show.wav", 1,
       "show.wav: is a directory, not a regular file", true, {}, {}, {}},
      // FIFOs with no reader and devices: refused without opening them.
      {"FifoAsWav", "mkfifo f.wav", "{vorlax} --headless --press 100 --wav f.wav", 1,
       "vorlax: f.wav: is a FIFO (named pipe), not a regular file", true, {}, {}, {}},
      {"FifoAsVgm", "mkfifo f.vgm", "{vorlax} --headless --press 100 --vgm f.vgm", 1, "f.vgm: is a FIFO", true, {},
       {}, {}},
      {"FifoAsVideo", "mkfifo f.mp4", "{vorlax} --headless --press 100 --video f.mp4", 1, "f.mp4: is a FIFO", true,
       {}, {}, {}},
      {"FifoAsRecordingsNeighbour", "mkfifo f.webm && mkdir rec",
       "{vorlax} --headless --press 100 --record rec --video f.webm", 1, "f.webm: is a FIFO", true, {}, {}, {}},
      {"FifoAsTheSongPlayersWav", "mkfifo f.wav", "{cmf} s.cmf --wav f.wav", 1,
       "vorlax-cmf: f.wav: is a FIFO (named pipe), not a regular file", true, {}, {}, {}},
      {"DeviceAsWav", "", "{vorlax} --headless --press 10 --wav /dev/null", 1,
       "vorlax: /dev/null: is a character device, not a regular file", true, {}, {}, {}},
      // A pipe as the video through /dev/stdout: refused as one.
      {"PipeAsVideo", "ln -s /dev/stdout v.webm",
       "bash -c 'set -o pipefail; \"$0\" --headless --press 10 --video v.webm | cat' " + vorlax, 1,
       "vorlax: v.webm: is a FIFO (named pipe), not a regular file", true, {}, {}, {}},
      // The same link with the standard output on a file: the console's lines would go into the video.
      {"VideoIsTheStandardOutput", "ln -s /dev/stdout v.webm", "{vorlax} --headless --press 10 --video v.webm", 64,
       "vorlax: --video names the file the standard output goes to; the two would mix", true, {}, {}, {}},
      // Links, dangling or not, to what the run writes or deletes.
      {"DanglingLinkToAScratchFile", "ln -s 'ZUVO~~~~.CMF' l.mp4", "{vorlax} --headless --press 100 --video l.mp4",
       64, "--video names ZUVO~~~~.CMF, a file the show writes and deletes", true, {}, {}, {}},
      {"DanglingLinkToAnotherOutput", "ln -s a.wav l.mp4",
       "{vorlax} --headless --press 100 --wav a.wav --video l.mp4", 64, "--wav and --video name the same file", true,
       {}, {}, {}},
      {"LinkChainToAnotherOutput", "ln -s l2.vgm l1.vgm && ln -s sub/../a.wav l2.vgm && mkdir sub",
       "{vorlax} --headless --press 100 --wav a.wav --vgm l1.vgm", 64, "--wav and --vgm name the same file", true,
       {}, {}, {}},
      {"LinkIntoANewRecording", "ln -s rec/frames.tsv l.wav",
       "{vorlax} --headless --press 100 --record rec --wav l.wav", 64,
       "--wav names a file of the --record directory", true, {}, {}, {}},
      {"LinkIntoAnEarlierRecording", Earlier + " && ln -s rec/frame-000002.png l.vgm",
       "{vorlax} --headless --press 100 --record rec --vgm l.vgm", 64,
       "--vgm names a file of the --record directory", true, {}, {}, {}},
      {"OutputIsTheRecordingsDirectory", Earlier, "{vorlax} --headless --press 100 --record rec --wav ./rec/", 64,
       "--wav names the --record directory", true, {}, {}, {}},
      {"SongPlayersOutputIsTheSong", "ln -s s.cmf l.wav", "{cmf} s.cmf --wav l.wav", 64,
       "the song and --wav name the same file", true, {}, {}, {}},
      // A link to a file of the user's: followed, and the link stays a link.
      {"LinkToAnEarlierFileIsFollowed", "mkdir keep && printf old > keep/a.wav && ln -s keep/a.wav l.wav",
       "{vorlax} --headless --press 100 --wav l.wav", 0, "", false, {"l.wav"}, {"keep/a.wav"}, {}},
      // A file size limit: what fit stays, with headers that say so; an
      // earlier file stays as it was; the video, unfinishable, goes.
      {"SizeLimitCutsTheWav", "", Limited(64, vorlax, "--headless --press 300 --wav show.wav --vgm show.vgm"), 1,
       "vorlax: show.wav: cannot write: File too large; it holds the first 0.74 s; the show itself ended with status 0",
       false, {}, {"show.wav", "show.vgm"}, {}},
      {"SizeLimitCutsTheVgmAtACommand", "", Limited(8, vorlax, "--headless --press 4000 --vgm show.vgm"), 1,
       "vorlax: show.vgm: cannot write: File too large; it holds the first ", false, {}, {"show.vgm"}, {}},
      {"SizeLimitKeepsAnEarlierWav", Earlier, Limited(64, vorlax, "--headless --press 300 --wav keep.wav"), 1,
       "vorlax: keep.wav: cannot write: File too large; keep.wav is left as it was; the show itself ended with "
       "status 0",
       false, EarlierFiles, {}, {}},
      {"SizeLimitRemovesTheVideo", "", Limited(100, vorlax, "--headless --press 300 --video show.mp4"),
       1, "vorlax: show.mp4: cannot write: File too large; the unfinished file is removed", false, {}, {},
       {"show.mp4"}},
      {"SizeLimitKeepsAnEarlierVideo", Earlier, Limited(100, vorlax, "--headless --press 300 --video keep.mp4"), 1,
       "vorlax: keep.mp4: cannot write: File too large; keep.mp4 is left as it was", false, EarlierFiles, {}, {}},
      {"SizeLimitStopsANewRecordingAtAWholeFrame", "", Limited(8, vorlax, "--headless --press 700 --record rec"), 1,
       "vorlax: rec/", false, {}, {"rec"}, {}},
      {"SizeLimitKeepsAnEarlierRecording", Earlier, Limited(8, vorlax, "--headless --press 700 --record rec"), 1,
       "; the earlier recording in rec is left as it was; the show itself ended with status 0", false, EarlierFiles,
       {}, {}},
      {"SizeLimitOnTheSongPlayer", "", Limited(64, cmf, "s.cmf --seconds 5 --wav s.wav --vgm s.vgm"), 1,
       "vorlax-cmf: s.wav: cannot write: File too large; it holds the first 0.74 s; the player itself ended with "
       "status 0",
       false, {}, {"s.wav", "s.vgm"}, {}},
      // And what works replaces the earlier files, whole.
      {"ARunReplacesTheEarlierFiles", Earlier, "{vorlax} --headless --press 100 --record rec --wav keep.wav --video keep.mp4",
       0, "", false, {}, {"keep.wav", "keep.mp4", "rec"}, {}},
      // No directory is made through a link that leads nowhere.
      {"DanglingLinkAsTheRecording", "ln -s nowhere rec", "{vorlax} --headless --press 100 --record rec", 1,
       "vorlax: rec: is a symbolic link to nowhere, which does not exist; --record makes a new directory only", true,
       {}, {}, {}},
      // The standard output is an output too: --help and --version that cannot be written fail, as GNU's do.
      {"HelpIntoAFullDevice", "", "bash -c '\"$0\" --help >/dev/full' " + vorlax, 1,
       "vorlax: standard output: No space left on device", true, {}, {}, {}},
      {"TheSongPlayersVersionIntoAFullDevice", "", "bash -c '\"$0\" --version >/dev/full' " + cmf, 1,
       "vorlax-cmf: standard output: No space left on device", true, {}, {}, {}},
      // Another user's file or recording in a sticky directory (as /tmp is):
      // the rename at the end would be refused, so the run is, at once.
      {"AnotherUsersFileInAStickyDirectory",
       "chmod 755 . && mkdir -m 1777 tmp && printf x > tmp/show.wav && chmod 666 tmp/show.wav",
       "{nobody} {vorlax} --headless --press 100 --wav tmp/show.wav", 1,
       "vorlax: tmp/show.wav: belongs to another user in a sticky directory, where only its owner may replace it",
       true, {}, {}, {}},
      {"AnotherUsersRecordingInAStickyDirectory",
       "chmod 755 . && mkdir -m 1777 tmp && mkdir -m 777 tmp/rec && printf x > tmp/rec/frame-000001.png && "
       "printf 'frame\\n' > tmp/rec/frames.tsv && chmod 666 tmp/rec/*",
       "{nobody} {vorlax} --headless --press 100 --record tmp/rec", 1,
       "vorlax: tmp/rec: belongs to another user in a sticky directory, where only its owner may replace it", true,
       {}, {}, {}},
      // A file it may write in a directory it may not: written in place.
      {"AWritableFileInADirectoryItCannotWriteIsWrittenInPlace",
       "chmod 755 . && mkdir -m 1777 run && mkdir ro && printf earlier > ro/show.wav && chmod 666 ro/* && chmod 555 ro",
       "(cd run && {nobody} {vorlax} --headless --press 100 --wav ../ro/show.wav)", 0, "", false, {}, {"ro/show.wav"},
       {}},
      {"AVideoInPlaceThatCannotBeFinishedIsLeftEmpty",
       "chmod 755 . && mkdir -m 1777 run && mkdir ro && printf earlier > ro/keep.mp4 && chmod 666 ro/* && chmod 555 ro",
       "(cd run && {nobody} " + Limited(100, vorlax, "--headless --press 300 --video ../ro/keep.mp4") + ")", 1,
       "vorlax: ../ro/keep.mp4: cannot write: File too large; it is left empty, as its directory could not take a new "
       "file",
       false, {}, {}, {}},
  };
  std::vector<std::string> skipped;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.Command.find(AsAnotherUser) != std::string::npos && ::geteuid() != 0) {
      skipped.push_back(c.Name);
      continue;
    }
    fs::remove_all(dir);
    fs::create_directory(dir);
    std::ofstream(dir / "s.cmf", std::ios::binary) << EndlessSong();
    if (!c.Setup.empty()) {
      ASSERT_EQ(Shell(c.Setup).Status, 0);
    }
    const auto before = Listing(dir);
    const Outcome o = Run(c.Command);
    EXPECT_EQ(o.Status, c.Status) << o.Err;
    if (c.Says.empty()) {
      EXPECT_EQ(o.Err, "");
    } else {
      EXPECT_EQ(Lines(o.Err).size(), 1u) << o.Err;
      EXPECT_NE(o.Err.find(c.Says), std::string::npos) << o.Err;
    }
    const auto after = Listing(dir);
    if (c.TouchesNothing) {
      EXPECT_EQ(after, before);
    }
    for (const std::string& file : c.Kept) EXPECT_EQ(after.at(file), before.at(file)) << file;
    for (const std::string& file : c.Whole) EXPECT_EQ(WhyNotWhole(dir / file), "") << file;
    for (const std::string& file : c.Absent) EXPECT_FALSE(fs::exists(dir / file)) << file;
    EXPECT_EQ(Strays(dir), std::vector<std::string>{});
  }
  for (const std::string& name : skipped) std::printf("skipped %s: a second user needs root to run as\n", name.c_str());
}

// A file size limit at every byte of the first commands and around the
// writer's buffer: the file is cut there, and still a whole log of the
// writes before the cut.
TEST(OutputWriters, ACutAnywhereLeavesAWholeFile) {
  const testing_support::TempDir dir("cut");
  const fs::path path = dir / "cut";
  // Writes with every kind of wait between them, 3 bytes a write.
  std::vector<testing_support::ChipWrite> writes;
  const std::uint64_t gaps[] = {0, 1, 16, 17, 735, 882, 70000};
  for (std::uint64_t i = 0, t = 0; i < 30000; ++i, t += gaps[i % 7])
    writes.push_back({t, std::uint8_t(i), std::uint8_t(i >> 8)});
  std::vector<std::uint64_t> limits;
  for (std::uint64_t at = 0x81; at < 0x81 + 40; ++at) limits.push_back(at);
  for (std::uint64_t at = 0x80 + 65536 - 8; at < 0x80 + 65536 + 8; ++at) limits.push_back(at);
  limits.push_back(100'000);
  for (const bool wav : {false, true}) {
    for (const std::uint64_t limit : limits) {
      SCOPED_TRACE((wav ? "WAV cut at " : "VGM cut at ") + std::to_string(limit));
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit size{limit, limit};
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ::setrlimit(RLIMIT_FSIZE, &size) != 0) ::_exit(2);
        if (wav) {
          host::WavWriter w;
          if (!w.Open(fd, "x.wav")) ::_exit(3);
          std::vector<std::int16_t> samples(60000, 0x1234);
          w.Append(samples);
          ::_exit(w.Finish() ? 0 : 1);
        }
        host::VgmWriter w;
        if (!w.Open(fd, "x.vgm")) ::_exit(3);
        for (const auto& c : writes) w.Write(c.Sample, c.Reg, c.Value);
        ::_exit(w.Finish(writes.back().Sample + 5) ? 0 : 1);
      }
      int raw = 0;
      ::waitpid(pid, &raw, 0);
      ASSERT_TRUE(WIFEXITED(raw));
      EXPECT_EQ(WEXITSTATUS(raw), 1) << "the cut is told";
      const std::string bytes = ReadAll(path);
      EXPECT_LE(bytes.size(), limit);
      if (wav) {
        fs::rename(path, path.string() + ".wav");
        EXPECT_EQ(WhyNotWhole(path.string() + ".wav"), "");
        fs::remove(path.string() + ".wav");
        continue;
      }
      const testing_support::VgmLog log = ReadVgm(bytes);
      ASSERT_EQ(log.Why, "");
      EXPECT_EQ(log.EofOffset, bytes.size() - 4);
      EXPECT_EQ(log.TotalSamples, log.EndSample);
      ASSERT_LE(log.Writes.size(), writes.size());
      EXPECT_TRUE(std::equal(log.Writes.begin(), log.Writes.end(), writes.begin())) << "the writes before the cut";
      EXPECT_GE(bytes.size() + 4, limit) << "no more than a command or two lost";
    }
  }
}

// On a small disk of its own (where the machine lets a test mount one): the
// scratch files, the WAV, the VGM and the video share 2 MiB.
TEST_F(Outputs, ASmallDiskKeepsWhatFitWithHonestHeaders) {
  const fs::path small = dir / "small";
  fs::create_directory(small);
  if (std::system(("mount -t tmpfs -o size=2m tmpfs '" + small.string() + "' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "no tmpfs can be mounted here";
  struct Unmount {
    fs::path At;
    ~Unmount() { [[maybe_unused]] const int status = std::system(("umount '" + At.string() + "'").c_str()); }
  } unmount{small};
  std::ofstream(small / "s.cmf", std::ios::binary) << EndlessSong();
  std::ofstream(small / "keep.vgm") << "earlier";

  Outcome o = Run("(cd small && {vorlax} --headless --press 3000 --wav show.wav --vgm show.vgm --video show.mp4)");
  EXPECT_EQ(o.Status, 1);
  const std::vector<std::string> err = Lines(o.Err);
  EXPECT_GE(err.size(), 1u);
  for (const std::string& line : err) {
    EXPECT_TRUE(line.starts_with("vorlax: show.")) << line;
    EXPECT_NE(line.find(": No space left on device; "), std::string::npos) << line;
    EXPECT_NE(line.find("; the show itself ended with status "), std::string::npos) << line;
  }
  for (const char* file : {"show.wav", "show.vgm", "show.mp4"}) {
    if (fs::exists(small / file)) {
      EXPECT_EQ(WhyNotWhole(small / file), "") << file;
    }
  }
  EXPECT_TRUE(fs::exists(small / "show.wav")) << "what fit of a new file stays";
  EXPECT_EQ(Strays(small), std::vector<std::string>{});
  for (const char* file : {"show.wav", "show.vgm", "show.mp4"}) fs::remove(small / file);

  o = Run("(cd small && {cmf} s.cmf --seconds 60 --wav s.wav --vgm keep.vgm)");
  EXPECT_EQ(o.Status, 1);
  EXPECT_NE(o.Err.find("vorlax-cmf: s.wav: cannot write: No space left on device; it holds the first "),
            std::string::npos)
      << o.Err;
  EXPECT_EQ(WhyNotWhole(small / "s.wav"), "");
  EXPECT_EQ(WhyNotWhole(small / "keep.vgm"), "") << "the song goes on for the file that still takes it";
  EXPECT_EQ(Strays(small), std::vector<std::string>{});
}

// The lock needs no right to write: a read-only directory still gets the
// show's own run-time error, and then the host's line that says which
// directory and what to do; the status stays the program's.
TEST_F(Outputs, AReadOnlyDirectoryStillGivesRunTimeError5AndTheHostSaysWhy) {
  const fs::path ro = dir / "ro";
  fs::create_directory(ro);
  const bool mounted =
      std::system(("mount -t tmpfs -o ro,size=64k tmpfs '" + ro.string() + "' 2>/dev/null").c_str()) == 0;
  if (!mounted && ::geteuid() == 0) GTEST_SKIP() << "root writes anywhere, and no read-only tmpfs can be mounted";
  if (!mounted) fs::permissions(ro, fs::perms::owner_read | fs::perms::owner_exec);
  struct Unmount {
    fs::path At;
    bool Mounted;
    ~Unmount() {
      if (!Mounted) {
        fs::permissions(At, fs::perms::owner_all);
        return;
      }
      [[maybe_unused]] const int status = std::system(("umount '" + At.string() + "'").c_str());
    }
  } unmount{ro, mounted};
  const Outcome o = Run("(cd ro && {vorlax} --headless --no-sound --press 100)");
  EXPECT_EQ(o.Status, 5) << o.Err;
  EXPECT_EQ(o.Out, "Runtime error 5 at WriteScratchFile.\n");
  EXPECT_EQ(o.Err, "vorlax: the current directory (" + fs::canonical(ro).string() +
                       ") cannot be written, and the show writes two scratch files there; start it from a "
                       "directory you can write\n");
  // A file planted under a scratch file's name is the program's affair alone.
  fs::create_directory(dir / "planted");
  fs::create_directory(dir / "planted" / "ZUVO~~~~.CMF");
  const Outcome planted = Run("(cd planted && {vorlax} --headless --no-sound --press 100)");
  EXPECT_EQ(planted.Status, 5);
  EXPECT_EQ(planted.Out, "Runtime error 5 at WriteScratchFile.\n");
  EXPECT_EQ(planted.Err, "");
}

// Two stop signals at once (both arrive before the show sees the first):
// the show ends at once with 255, every file whole.
TEST_F(Outputs, ASecondStopSignalEndsAtOnceWithWholeFiles) {
  const pid_t pid = Start({VORLAX_BINARY, "--headless", "--record", "rec", "--wav", "show.wav", "--vgm", "show.vgm",
                           "--video", "show.mp4"});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::error_code ec;
  while ((fs::file_size(testing_support::OutputBeingWritten(dir / "show.wav"), ec) < 100'000 || ec) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ::kill(pid, SIGSTOP);
  ::kill(pid, SIGTERM);
  ::kill(pid, SIGINT);
  ::kill(pid, SIGCONT);
  EXPECT_EQ(Wait(pid), 255);
  for (const char* file : {"show.wav", "show.vgm", "show.mp4", "rec"}) EXPECT_EQ(WhyNotWhole(dir / file), "") << file;
  EXPECT_EQ(Strays(dir), std::vector<std::string>{});
}

// A standard output that takes nothing (a full pipe nobody reads) holds the
// show in its write only until a stop signal.
TEST_F(Outputs, AStopSignalEndsAWriteThatWaits) {
  int pipe[2];
  ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
  const int flags = ::fcntl(pipe[1], F_GETFL);
  ::fcntl(pipe[1], F_SETFL, flags | O_NONBLOCK);
  const std::string fill(4096, 'x');
  while (::write(pipe[1], fill.data(), fill.size()) > 0) {
  }
  ::fcntl(pipe[1], F_SETFL, flags);
  const int out = ::dup(pipe[1]);  // without O_CLOEXEC, for the show
  const pid_t pid = Start({VORLAX_BINARY, "--headless", "--no-sound", "--press", "100"}, out);
  ::close(out);
  // The credits' first line waits in the write.
  const std::string wchan = "/proc/" + std::to_string(pid) + "/wchan";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (ReadAll(wchan).find("pipe_write") == std::string::npos && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ::kill(pid, SIGTERM);
  const int status = Wait(pid);
  EXPECT_TRUE(status == 0 || status == 255) << status;
  EXPECT_EQ(ReadAll(dir / "stderr.txt"), "") << "a stop is no failure of the standard output";
  ::close(pipe[0]);
  ::close(pipe[1]);
}

}  // namespace
