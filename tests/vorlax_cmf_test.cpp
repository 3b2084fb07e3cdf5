// vorlax-cmf, the song player, through its binary: the files it writes,
// its options, and the keys and status line when it plays live; then the
// WAV and VGM writers it shares with the show.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "host/files/vgm_writer.h"
#include "host/files/wav_writer.h"
#include "platform/clock.h"
#include "tests/fm_rig.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ChipWrite;
using testing_support::CmfFile;
using testing_support::Outcome;
using testing_support::ReadAll;
using testing_support::ReadBytes;
using testing_support::SampleSongDir;

// Most tests here run the player as a shell command in the fixture's directory, then read back the
// files it left: the WAV for its length, the VGM as a log of chip writes with sample times. Two
// tests give it a pseudo-terminal instead, type at it through the master end and judge the text
// shown, the terminal's mode and how the process ended. Expected times come from the PIT's divisor
// for 96 ticks a second, so they must change if the song's tick rate does. The last tests drive
// the two writers directly on descriptors, without the player.
class VorlaxCmf : public testing_support::ProgramRun {
 protected:
  // The binary's path is quoted but `args` goes to the shell as it stands, so a caller must quote
  // any name that could hold a space.
  Outcome Cmf(const std::string& args) const { return Shell("'" VORLAX_CMF_BINARY "' " + args); }

  // 96 ticks per second, a note for 24 ticks, the end at tick 48: half a
  // second of song, then vorlax-cmf's half second for its release. Written as a.cmf.
  std::string ShortSong() const {
    // Each event follows its delta time: 0 ticks then note on (0x90, A4, velocity 100), 24 ticks
    // then note off, 24 ticks then the end marker. That makes 48 ticks, of which the note takes
    // the first half.
    const auto song = CmfFile({0, 0x90, 69, 100, 24, 0x80, 69, 0, 24, 0xFF, 0x2F, 0});
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a player can open it.
    std::ofstream(dir / "a.cmf", std::ios::binary)
        .write(reinterpret_cast<const char*>(song.data()), std::streamsize(song.size()));
    return (dir / "a.cmf").string();
  }

  testing_support::VgmLog Vgm(const std::string& name) const { return testing_support::ReadVgm(ReadAll(dir / name)); }
  // Takes off the 44 header bytes, then counts two bytes a sample in mono at 44100: a file of
  // 88244 bytes is 1.0 second. The file must hold at least its header, as the subtraction is
  // unsigned.
  double WavSeconds(const std::string& name) const { return double(ReadBytes(dir / name).size() - 44) / 2 / 44100; }
};

// Registers B0h to B8h belong to the chip's nine channels, and bit 5 is the key: 0x32 is kept,
// 0x12 is not. A second write to a channel whose key is still down counts as well, so a test's
// count of notes holds only if the driver doesn't rewrite the register during a note.
std::vector<ChipWrite> KeyOns(const std::vector<ChipWrite>& writes) {
  std::vector<ChipWrite> out;
  for (const ChipWrite& w : writes)
    if (w.Reg >= 0xB0 && w.Reg <= 0xB8 && (w.Value & 0x20) != 0) out.push_back(w);
  return out;
}

TEST_F(VorlaxCmf, RejectsFilesThatAreNotCmf) {
  const auto samples = SampleSongDir();
  if (!fs::exists(samples / "NECRONOM.CMF")) GTEST_SKIP() << "no sample songs in " << samples;
  const Outcome r = Cmf("'" + (samples / "NECRONOM.CMF").string() + "' --wav out.wav");
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Err.find("not a CMF file"), std::string::npos) << r.Err;
  // Each file in the directory must be refused with a message of its own accord; the name goes
  // into the failure text because one loop covers them all.
  for (const auto& entry : fs::directory_iterator(samples / "broken")) {
    const Outcome b = Cmf("'" + entry.path().string() + "' --wav out.wav");
    EXPECT_EQ(b.Status, 1) << entry.path() << ": " << b.Err;
    EXPECT_FALSE(b.Err.empty());
  }
}

TEST_F(VorlaxCmf, WritesTheSongToAWavFile) {
  const std::string a = ShortSong();
  const Outcome r = Cmf(a + " --wav a.wav");
  ASSERT_EQ(r.Status, 0) << r.Err;
  // Half a second of song and half a second of release; the tolerance is just under two ticks of
  // 1/96 second.
  EXPECT_NEAR(WavSeconds("a.wav"), 1.0, 0.02);

  const Outcome capped = Cmf(a + " --seconds 0.2 --wav b.wav");
  ASSERT_EQ(capped.Status, 0) << capped.Err;
  // Exact equality holds: 0.2 s is 8820 samples, a whole number, and 8820 / 44100 rounds to the
  // same double as the literal 0.2.
  EXPECT_EQ(WavSeconds("b.wav"), 0.2) << "--seconds is the file's length";

  const std::vector<std::string> bad = {"", "--seconds x " + a, "--bogus", "missing.cmf"};
  for (const std::string& args : bad) EXPECT_NE(Cmf(args + " --wav c.wav").Status, 0) << args;
  EXPECT_EQ(Cmf("--help").Status, 0);
}

TEST_F(VorlaxCmf, WritesEveryChipWriteToAVgmFile) {
  // A note from the first tick to the 25th, the end at the 49th.
  const std::string a = ShortSong();
  const Outcome both = Cmf(a + " --vgm a.vgm --wav a.wav");
  ASSERT_EQ(both.Status, 0) << both.Err;
  // The other spelling of the option, with an equals sign, is covered here too; the comparison
  // below fails if it is read differently.
  const Outcome alone = Cmf(a + " --vgm=b.vgm");
  ASSERT_EQ(alone.Status, 0) << alone.Err;
  const std::string bytes = ReadAll(dir / "a.vgm");
  EXPECT_EQ(ReadAll(dir / "b.vgm"), bytes) << "the same log with or without the sound";

  const testing_support::VgmLog log = testing_support::ReadVgm(bytes);
  ASSERT_EQ(log.Why, "");
  EXPECT_EQ(log.Version, 0x151u);
  EXPECT_EQ(log.Ym3812Clock, 3579545u);
  // The header's end-of-file offset counts from its own place at byte 4, hence the length less 4.
  EXPECT_EQ(log.EofOffset, bytes.size() - 4);
  const std::size_t wavSamples = (ReadBytes(dir / "a.wav").size() - 44) / 2;
  EXPECT_EQ(log.TotalSamples, wavSamples);
  EXPECT_EQ(log.EndSample, wavSamples) << "waits to the last sample";

  // The driver's installation first, at the start; the note keyed on at the
  // first tick and off 24 ticks later; the reset at the end of the run.
  ASSERT_GT(log.Writes.size(), 3u);
  // A write is {sample, register, value}. Value 20h in register 01h lets the YM3812 use its other
  // waveforms, so it has to come before any instrument is set.
  EXPECT_EQ(log.Writes[0], (ChipWrite{0, 0x01, 0x20}));
  // 12428 PIT clocks are one tick of 1/96 second, about 459.3 samples. The first tick falls one
  // whole tick after the start, so the key goes down near sample 459 and up near 25 * 459.3 =
  // 11484.
  const double tick = 12428.0 / pc::PitClockHz * 44100;
  std::vector<ChipWrite> keys;
  for (const ChipWrite& w : log.Writes)
    if (w.Reg == 0xB0) keys.push_back(w);
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].Value & 0x20, 0x20);
  EXPECT_NEAR(double(keys[0].Sample), tick, 1.0);
  EXPECT_EQ(keys[1].Value & 0x20, 0);
  EXPECT_NEAR(double(keys[1].Sample), 25 * tick, 1.0);
  // The closing reset is stamped with the run's last sample, so the log is as long as the sound
  // even though the song itself ended earlier.
  EXPECT_EQ(log.Writes.back().Sample, wavSamples);

  const Outcome bad = Cmf(a + " --vgm " + (dir / "missing" / "x.vgm").string());
  EXPECT_EQ(bad.Status, 1);
  EXPECT_EQ(bad.Err, "vorlax-cmf: " + (dir / "missing" / "x.vgm").string() +
                         ": cannot create: No such file or directory\n");
}

TEST_F(VorlaxCmf, TransposeMovesEveryNote) {
  const std::string a = ShortSong();  // A4: F-number 241h in block 4
  struct Case {
    const char* transpose;
    std::uint8_t a0, b0;
  };
  // The B0h value is key-on 20h, the block shifted left by 2, and the F-number's top two bits; A0h
  // has its low eight. Untransposed that is 20h + 10h + 2 = 32h. An octave changes just the block:
  // 5 gives 36h, 3 gives 2Eh. Nine semitones down stays in block 4 with F-number 157h, so 31h and
  // 57h; two up gives 287h, so 32h and 87h.
  for (const Case c : {Case{"0", 0x41, 0x32}, Case{"12", 0x41, 0x36}, Case{"-12", 0x41, 0x2E}, Case{"-9", 0x57, 0x31},
                       Case{"+2", 0x87, 0x32}}) {
    SCOPED_TRACE(c.transpose);
    ASSERT_EQ(Cmf(a + " --transpose " + c.transpose + " --vgm t.vgm").Status, 0);
    const testing_support::VgmLog log = Vgm("t.vgm");
    const std::vector<ChipWrite> on = KeyOns(log.Writes);
    ASSERT_EQ(on.size(), 1u);
    EXPECT_EQ(on[0].Value, c.b0);
    // The low byte of the F-number is written separately from the key. Searching backwards finds
    // the last A0h write at the key-on's own sample, which is the one the note sounds with, and
    // passes over writes from other moments.
    const auto a0 = std::find_if(log.Writes.rbegin(), log.Writes.rend(),
                                 [&](const ChipWrite& w) { return w.Reg == 0xA0 && w.Sample == on[0].Sample; });
    ASSERT_NE(a0, log.Writes.rend());
    EXPECT_EQ(a0->Value, c.a0);
  }
}

TEST_F(VorlaxCmf, LoopPlaysTheSongAgainInBothVersions) {
  const std::string a = ShortSong();
  for (const char* version : {"1.22", "1.30B"}) {
    SCOPED_TRACE(version);
    ASSERT_EQ(Cmf(a + " --fm-driver " + version + " --loop 2 --vgm l.vgm --wav l.wav").Status, 0);
    const testing_support::VgmLog log = Vgm("l.vgm");
    const std::vector<ChipWrite> on = KeyOns(log.Writes);
    // --loop counts the further plays, so 2 means three key-ons.
    ASSERT_EQ(on.size(), 3u) << "three plays";
    // Each play 48 ticks long; 1.22 starts again from the tick after the end.
    const double tick = 12428.0 / pc::PitClockHz * 44100;
    // With a tick near 459.3 samples, the plays start about 22508 samples apart in 1.22 and 22048
    // in 1.30B. The one-sample tolerance below is far smaller than that difference, so the two
    // versions can't be mistaken for each other.
    const double apart = std::string(version) == "1.22" ? 49 * tick : 48 * tick;
    EXPECT_NEAR(double(on[1].Sample - on[0].Sample), apart, 1.0);
    EXPECT_NEAR(double(on[2].Sample - on[1].Sample), apart, 1.0);
    // Three plays and one release come to 2.0 seconds; the tolerance is wide enough for the extra
    // tick or so that 1.22 adds to each play.
    EXPECT_NEAR(WavSeconds("l.wav"), 3 * 0.5 + 0.5, 0.05);
  }
  // With --seconds shorter than the plays, the time is up first.
  ASSERT_EQ(Cmf(a + " --loop 9 --seconds 1 --wav s.wav").Status, 0);
  EXPECT_EQ(WavSeconds("s.wav"), 1.0);
}

TEST_F(VorlaxCmf, UsageNamesTheNewOptions) {
  const Outcome help = Cmf("--help");
  ASSERT_EQ(help.Status, 0);
  for (const char* option : {"--transpose N", "--loop N", "--info", "space pauses", "left and right go 5 s back",
                             "Home back to the start", "n and p", "q or Esc stops", "Ctrl+Z suspends", "0.5 s"})
    EXPECT_NE(help.Out.find(option), std::string::npos) << option;
  const Outcome bad = Cmf("song.cmf --loop many");
  // A wrong option gives status 64, the usual code for a usage error, where a file that can't be
  // used gives 1. Nothing in this test writes song.cmf, so the option has to be judged ahead of
  // the file.
  EXPECT_EQ(bad.Status, 64);
  EXPECT_EQ(bad.Err, "vorlax-cmf: --loop wants how many more times to play the song, not 'many'\n");
}

// Live on a sound device (SDL's dummy one, which takes sound at the real
// rate) and on a terminal: the status line shows the song's time, space
// pauses it there and continues.
TEST_F(VorlaxCmf, OnATerminalSpacePausesAndContinuesAndTheTimeIsShown) {
  // Two seconds of song.
  const auto song = CmfFile({0, 0x90, 69, 100, 0x81, 0x40, 0x80, 69, 0, 0, 0xFF, 0x2F, 0});
  // The bytes 0x81 0x40 in the song are a single delta time in seven-bit groups: (1 << 7) + 64 =
  // 192 ticks, two seconds at 96 a second.
  std::ofstream(dir / "long.cmf", std::ios::binary)
      .write(reinterpret_cast<const char*>(song.data()), std::streamsize(song.size()));
  int master = -1;
  // The child gets the new terminal as its controlling terminal and as its standard input, output
  // and error, so the player finds itself on a terminal; the test keeps the master end.
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  // The child must never return into the test: if exec fails, _exit leaves at once without running
  // the test program's exit handlers a second time.
  if (pid == 0) {
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    ::execl(VORLAX_CMF_BINARY, VORLAX_CMF_BINARY, (dir / "long.cmf").c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // A failed assertion leaves no player behind.
  struct Reaper {
    // Zero once the child has been waited for. Its number may then belong to another process,
    // which the destructor must not kill.
    pid_t pid;
    int fd;
    ~Reaper() {
      if (pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
      ::close(fd);
    }
  } reaper{pid, master};
  // Text is only ever appended, so an offset found by one wait stays good as the starting point of
  // the next.
  std::string seen;
  // What the terminal shows until `want` appears after `from` (or 10 s pass).
  auto waitFor = [&](const std::string& want, std::size_t from) {
    // Reads only while `want` is not yet in `seen`, and polls in steps of 100 ms so that the
    // deadline is noticed even if the player says nothing. The result is an offset in `seen`, or
    // npos.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (seen.find(want, from) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 100) > 0) {
        char buf[256];
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0) break;
        seen.append(buf, static_cast<std::size_t>(n));
      }
    }
    return seen.find(want, from);
  };
  // The last time shown, as "m:ss.t".
  auto lastTime = [&] {
    // The status line is redrawn after a carriage return, so the text from the last return before
    // " paused" up to that word is the time as shown. " paused" must have been seen already.
    const std::size_t end = seen.rfind(" paused");
    const std::size_t start = seen.rfind('\r', end);
    return seen.substr(start + 1, end - start - 1);
  };
  ASSERT_NE(waitFor("  playing  (space pauses)", 0), std::string::npos) << seen;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(::write(master, " ", 1), 1);
  const std::size_t paused = waitFor("paused  (space continues)", 0);
  ASSERT_NE(paused, std::string::npos) << seen;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Searching from the end of `seen` forces a read: from 0 the old text would match at once, and
  // whatever the terminal has shown since would stay unread.
  waitFor("paused", seen.size());
  const std::string atPause = lastTime();
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  waitFor("paused", seen.size());
  EXPECT_EQ(lastTime(), atPause) << "the song's time stands still";
  ASSERT_EQ(::write(master, " ", 1), 1);
  // The search starts at the pause, as the "playing" from before it would match otherwise.
  EXPECT_NE(waitFor("playing", paused), std::string::npos) << seen;
  EXPECT_NE(waitFor("ended", paused), std::string::npos) << seen;
  int status = 0;
  ::waitpid(pid, &status, 0);
  reaper.pid = 0;
  char rest[256];
  // Picks up what the player wrote last. With the child gone the terminal's other end is closed,
  // so read fails once the buffer is empty and the loop ends.
  for (ssize_t n; (n = ::read(master, rest, sizeof rest)) > 0;) seen.append(rest, static_cast<std::size_t>(n));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen;
  EXPECT_EQ(seen.back(), '\n') << "the status line is ended";
}

// Ctrl+\ (SIGQUIT) ends the player where it stands, as it would any
// program, and the terminal has its echo and line editing back, with no
// shell to restore them.
TEST_F(VorlaxCmf, OnATerminalSigquitEndsThePlayerAndGivesTheTerminalBack) {
  const std::string song = ShortSong();
  int master = -1, terminal = -1;
  // Unlike forkpty, this leaves the terminal end open in the test as well, so its mode can still
  // be read after the player is dead.
  ASSERT_EQ(::openpty(&master, &terminal, nullptr, nullptr, nullptr), 0);
  termios before {};
  ASSERT_EQ(::tcgetattr(terminal, &before), 0);
  ASSERT_NE(before.c_lflag & ECHO, 0u);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // setsid comes first because only a session leader without a terminal can take one as its
  // controlling terminal, and without that the quit character would signal nobody.
  if (pid == 0) {
    // The terminal is this process's own, as a shell's job's would be; no core file.
    ::setsid();
    ::ioctl(terminal, TIOCSCTTY, 0);
    for (int fd = 0; fd < 3; ++fd) ::dup2(terminal, fd);
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    ::execl(VORLAX_CMF_BINARY, VORLAX_CMF_BINARY, song.c_str(), "--loop", "100", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::string seen;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (seen.find("playing") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{master, POLLIN, 0};
    char buf[256];
    if (::poll(&p, 1, 100) > 0 && ::read(master, buf, sizeof buf) > 0) seen += buf;
  }
  termios playing {};
  ::tcgetattr(terminal, &playing);
  EXPECT_EQ(playing.c_lflag & ECHO, 0u) << "the keys are taken unechoed while it plays";
  // The byte is typed, not sent as a signal: while the terminal's signal characters are on, the
  // terminal itself turns it into SIGQUIT for the foreground process group.
  ASSERT_EQ(::write(master, "\x1c", 1), 1);  // the terminal's quit character (Ctrl and backslash)
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The player has to die of the signal, not exit with a status, so that its parent sees what
  // ended it.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGQUIT) << status;
  termios after {};
  ASSERT_EQ(::tcgetattr(terminal, &after), 0);
  EXPECT_EQ(after.c_lflag & (ECHO | ICANON), before.c_lflag & (ECHO | ICANON));
  ::close(master);
  ::close(terminal);
}

TEST_F(VorlaxCmf, WithoutATerminalNoStatusLine) {
  const std::string a = ShortSong();
  // Both outputs are captured here, so neither is a terminal, and a song played live must leave
  // them empty.
  const Outcome live = Shell("SDL_AUDIODRIVER=dummy '" VORLAX_CMF_BINARY "' " + a);
  EXPECT_EQ(live.Status, 0) << live.Err;
  EXPECT_EQ(live.Out, "");
  EXPECT_EQ(live.Err, "");
}

// --- VGM files ---------------------------------------------------------------------------------

TEST(VgmWriter, WaitsInTheShortestCommands) {
  struct Case {
    std::uint64_t gap;
    std::vector<std::uint8_t> waits;
  };
  // 0x70 to 0x7F wait 1 to 16 samples, 0x62 waits 735 and 0x63 waits 882, and 0x61 takes a 16-bit
  // count, low byte first. Longer gaps are split at 65535: 70000 leaves 4465, which is 1171h, so
  // 0x61 0x71 0x11.
  const std::vector<Case> cases = {
      {0, {}},
      {1, {0x70}},
      {16, {0x7F}},
      {17, {0x61, 0x11, 0x00}},
      {735, {0x62}},
      {882, {0x63}},
      {65535, {0x61, 0xFF, 0xFF}},
      {65536, {0x61, 0xFF, 0xFF, 0x70}},
      {70000, {0x61, 0xFF, 0xFF, 0x61, 0x71, 0x11}},
  };
  const testing_support::TempDir dir("vgm-writer");
  const auto path = dir / "w.vgm";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gap);
    host::VgmWriter w;
    std::FILE* file = std::fopen(path.c_str(), "w+b");
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(w.Open(fileno(file), path.string())) << w.Error();
    EXPECT_TRUE(w.Write(0, 0x20, 0x01));
    EXPECT_TRUE(w.Write(c.gap, 0xB0, 0x31));
    // Ending three samples after the last write leaves a final wait, seen below as 0x72 before the
    // end command 0x66.
    ASSERT_TRUE(w.Finish(c.gap + 3)) << w.Error();
    std::fclose(file);
    const std::string bytes = ReadAll(path);
    std::vector<std::uint8_t> data(bytes.begin() + 0x80, bytes.end());
    std::vector<std::uint8_t> expected = {0x5A, 0x20, 0x01};
    expected.insert(expected.end(), c.waits.begin(), c.waits.end());
    expected.insert(expected.end(), {0x5A, 0xB0, 0x31, 0x72, 0x66});
    EXPECT_EQ(data, expected);
    const testing_support::VgmLog log = testing_support::ReadVgm(bytes);
    EXPECT_EQ(log.Why, "");
    EXPECT_EQ(log.EofOffset, bytes.size() - 4);
    EXPECT_EQ(log.TotalSamples, c.gap + 3);
    // This offset also counts from its own field, at 34h, to the data at 80h.
    EXPECT_EQ(log.DataOffset, 0x80u - 0x34u);
    EXPECT_EQ(log.Writes, (std::vector<ChipWrite>{{0, 0x20, 0x01}, {c.gap, 0xB0, 0x31}}));
  }
}

TEST(VgmWriter, FailuresSayWhy) {
  host::VgmWriter w;
  EXPECT_FALSE(w.Open(-1, "x.vgm"));
  EXPECT_EQ(w.Error(), "x.vgm: cannot write: Bad file descriptor");
  // After a failed Open the writer refuses everything that follows, and Finish reports failure
  // too.
  EXPECT_FALSE(w.Write(0, 1, 2));
  EXPECT_FALSE(w.Finish(10));
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  host::VgmWriter full;
  std::FILE* file = std::fopen("/dev/full", "wb");
  ASSERT_NE(file, nullptr);
  // Open itself writes to the descriptor, so a full device is reported here and not at the first
  // chip write.
  EXPECT_FALSE(full.Open(fileno(file), "/dev/full"));
  EXPECT_NE(full.Error().find("No space left on device"), std::string::npos) << full.Error();
  std::fclose(file);
}

// --- WAV files ---------------------------------------------------------------------------------

TEST(WavWriter, HeaderSizesArePatched) {
  const testing_support::TempDir dir("wav-writer");
  const auto path = dir / "w.wav";
  host::WavWriter w;
  std::FILE* file = std::fopen(path.c_str(), "w+b");
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(w.Open(fileno(file), path.string())) << w.Error();
  const std::vector<std::int16_t> a = {1, -2, 300}, b = {-32768, 32767};
  EXPECT_TRUE(w.Append(a));
  EXPECT_TRUE(w.Append(b));
  ASSERT_TRUE(w.Finish()) << w.Error();
  std::fclose(file);
  const auto bytes = ReadBytes(path);
  ASSERT_EQ(bytes.size(), 44u + 10);
  auto u32 = [&](std::size_t at) {
    return std::uint32_t(bytes[at]) | std::uint32_t(bytes[at + 1]) << 8 | std::uint32_t(bytes[at + 2]) << 16 |
           std::uint32_t(bytes[at + 3]) << 24;
  };
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
  // The RIFF size leaves out the eight bytes before it is counted: 54 - 8 = 46. The data size at
  // offset 40 is the five samples alone, 10 bytes.
  EXPECT_EQ(u32(4), 36u + 10);
  EXPECT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(u32(24), 44100u);
  EXPECT_EQ(bytes[22], 1) << "mono";
  EXPECT_EQ(bytes[34], 16) << "bits";
  EXPECT_EQ(u32(40), 10u);
  // The fourth sample starts six bytes into the data: -32768 is 8000h, low byte first. It is the
  // first of the second Append, so this also shows that the two blocks join without a gap.
  EXPECT_EQ(bytes[44 + 6], 0x00);
  EXPECT_EQ(bytes[44 + 7], 0x80);
}

TEST(WavWriter, OpenFailureSaysWhy) {
  host::WavWriter w;
  EXPECT_FALSE(w.Open(-1, "x.wav"));
  EXPECT_EQ(w.Error(), "x.wav: cannot write: Bad file descriptor");
  EXPECT_FALSE(w.Append(std::vector<std::int16_t>{1}));
}

}  // namespace
