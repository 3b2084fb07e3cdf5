// What the outputs (--record, --wav, --vgm, --video, and the song player's
// --wav and --vgm) keep and leave when a careless or hostile user hands them
// a bad path, a FIFO, a device, a link to a file the run writes, a full disk
// or a second show in the same directory; through the built programs.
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

extern "C" {
#include <libavformat/avformat.h>
}

#include "host/files/vgm_writer.h"
#include "host/files/wav_writer.h"
#include "tests/support.h"

namespace {

using testing_support::Lines;
using testing_support::Outcome;
using testing_support::ReadAll;
using testing_support::ReadVgm;
namespace fs = std::filesystem;

std::uint32_t U32(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | std::uint8_t(b[at + std::size_t(i)]);
  return v;
}

// Why a recording is not frames 1 to N, each with its line (empty when it is).
std::string WhyNotWholeRecording(const fs::path& dir) {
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
std::string WhyNotWhole(const fs::path& path) {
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
std::string EndlessSong() {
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
std::map<std::string, std::string> Listing(const fs::path& dir) {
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
std::vector<std::string> Strays(const fs::path& dir) {
  std::vector<std::string> strays;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.path().filename().string().find(".vorlax-") != std::string::npos) strays.push_back(e.path().string());
  return strays;
}

class Outputs : public testing_support::ProgramRun {
 protected:
  // `command` with {vorlax} and {cmf} standing for the programs, run in dir;
  // a program that hangs is killed after 30 s.
  Outcome Run(std::string command) const {
    for (const auto& [name, binary] : {std::pair{std::string("{vorlax}"), std::string(VORLAX_BINARY)},
                                       std::pair{std::string("{cmf}"), std::string(VORLAX_CMF_BINARY)}}) {
      for (std::size_t at; (at = command.find(name)) != std::string::npos;)
        command.replace(at, name.size(), "timeout -s KILL 30 '" + binary + "'");
    }
    return Shell(command);
  }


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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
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
          if (!w.open(fd, "x.wav")) ::_exit(3);
          std::vector<std::int16_t> samples(60000, 0x1234);
          w.append(samples);
          ::_exit(w.finish() ? 0 : 1);
        }
        host::VgmWriter w;
        if (!w.open(fd, "x.vgm")) ::_exit(3);
        for (const auto& c : writes) w.write(c.Sample, c.Reg, c.Value);
        ::_exit(w.finish(writes.back().Sample + 5) ? 0 : 1);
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
// show's own run-time error.
TEST_F(Outputs, AReadOnlyDirectoryStillGivesRunTimeError5) {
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
  EXPECT_EQ(o.Err, "");
}

// A second show started while the first holds its directory: refused in one
// line before it touches anything, and the first runs exactly as alone.
TEST_F(Outputs, ASecondShowInTheDirectoryIsRefusedAndTheFirstRunsAsAlone) {
  const pid_t first = Start({VORLAX_BINARY, "--headless", "--press", "600", "--wav", "show.wav", "--vgm", "show.vgm"});
  // Both scratch files written: the first holds the lock, and is held still
  // while the second starts.
  ASSERT_TRUE(AppearsSoon(dir / ")()()()(.(!)"));
  ::kill(first, SIGSTOP);
  const auto before = Listing(dir);
  const Outcome second = Run("{vorlax} --headless --press 100 --wav show.wav --vgm show.vgm --record rec");
  EXPECT_EQ(second.Status, 1);
  EXPECT_EQ(second.Err, "vorlax: another show is running in this directory; start this one from another directory\n");
  EXPECT_EQ(Listing(dir), before) << "the second touches nothing";
  ::kill(first, SIGCONT);
  EXPECT_EQ(Wait(first), 0);

  fs::create_directory(dir / "alone");
  ASSERT_EQ(Run("(cd alone && {vorlax} --headless --press 600 --wav show.wav --vgm show.vgm)").Status, 0);
  for (const char* file : {"show.wav", "show.vgm"})
    EXPECT_TRUE(ReadAll(dir / file) == ReadAll(dir / "alone" / file)) << file << " differs from a run alone";
  // The lock goes with the process, however it ends.
  const pid_t killed = Start({VORLAX_BINARY, "--headless", "--no-sound", "--press", "100000"});
  ASSERT_TRUE(AppearsSoon(dir / ")()()()(.(!)"));
  ::kill(killed, SIGKILL);
  EXPECT_EQ(Wait(killed), -1);
  EXPECT_EQ(Run("{vorlax} --headless --no-sound --press 100").Status, 0);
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
