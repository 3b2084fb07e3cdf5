// vorlax-cmf on a terminal of its own, as a person at it meets it: the
// keys, the status line at any width, job control in a shell, and the
// terminal's mode put back however the player ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/cmf_builder.h"
#include "tests/pty.h"
#include "tests/support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::PtyProgram;
using testing_support::StatusLines;

class CmfTerminal : public testing_support::ProgramRun {
 protected:
  // `seconds` of a note every eighth of a second, its pitch climbing, at 96
  // ticks a second; written as NAME.
  std::string Song(const std::string& name, int seconds) const {
    std::vector<std::uint8_t> music = {0};
    for (int i = 0; i < seconds * 8; ++i) {
      const auto note = static_cast<std::uint8_t>(48 + i % 24);
      music.insert(music.end(), {0x90, note, 100, 6, 0x80, note, 0, 6});
    }
    music.insert(music.end(), {0xFF, 0x2F, 0});
    const auto song = testing_support::CmfFile(music);
    std::ofstream(dir / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(song.data()), std::streamsize(song.size()));
    return name;
  }
  PtyProgram Player(const std::vector<std::string>& args, unsigned short columns = 120) const {
    std::vector<std::string> argv = {VORLAX_CMF_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return PtyProgram(argv, dir.string(), columns);
  }
};

// The song's time a status line shows, in tenths of a second; -1 for none.
int Tenths(const std::string& line) {
  int minutes = 0, seconds = 0, tenths = 0;
  if (std::sscanf(line.c_str(), " %d:%d.%d /", &minutes, &seconds, &tenths) != 3) return -1;
  return (minutes * 60 + seconds) * 10 + tenths;
}
int LastTenths(const std::string& seen) {
  const std::vector<std::string> lines = StatusLines(seen);
  return lines.empty() ? -1 : Tenths(lines.back());
}

TEST_F(CmfTerminal, KeysSeekSkipAndQuit) {
  PtyProgram p = Player({Song("long.cmf", 30), Song("short.cmf", 30)});
  ASSERT_TRUE(p.Started());
  ASSERT_NE(p.WaitFor("[1/2] long.cmf"), std::string::npos) << p.seen;
  ASSERT_NE(p.WaitFor("0:30.0  playing"), std::string::npos) << p.seen;  // the length, known from the start
  // Each key moves the time from where it was by `by` (tenths of a second),
  // or to the start; the time plays on a little before it is read.
  struct Step {
    const char* keys;
    bool fromStart;
    int by;
    const char* shows;
  };
  const Step steps[] = {
      {"\x1b[C", false, 50, "[1/2]"},   // right: 5 s on
      {"\x1bOC", false, 50, "[1/2]"},   // the same key in application mode
      {"\x1b[D", false, -50, "[1/2]"},  // left: 5 s back
      {"\x1b[H", true, 0, "[1/2]"},     // Home
      {"n", true, 0, "[2/2] short.cmf"},
      {"p", true, 0, "[1/2] long.cmf"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::PrintToString(std::string(s.keys)));
    const int before = LastTenths(p.seen);
    ASSERT_GE(before, 0) << p.seen;
    const std::size_t from = p.seen.size();
    p.Type(s.keys);
    ASSERT_NE(p.WaitFor(s.shows, from), std::string::npos) << p.seen.substr(from);
    p.Watch(0.3);
    const int moved = LastTenths(p.seen.substr(from)) - (s.fromStart ? 0 : before);
    EXPECT_GE(moved, s.by - 1);
    EXPECT_LE(moved, s.by + 20);
  }
  p.Type("q");
  const int status = p.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// However the player ends, the terminal is as it found it; while it plays,
// keys come without echo and without Enter.
TEST_F(CmfTerminal, EveryWayOutPutsTheTerminalBack) {
  const std::string song = Song("song.cmf", 30);
  struct Way {
    const char* name;
    const char* keys;  // typed, or none
    int signal;        // sent, or 0
    bool exits;
    int status;        // the exit status, or the signal it died of
  };
  const Way ways[] = {
      {"q", "q", 0, true, 0},
      {"Esc", "\x1b", 0, true, 0},
      {"Ctrl+C", "\x03", 0, true, 255},
      {"SIGTERM", nullptr, SIGTERM, true, 255},
      {"Ctrl+\\", "\x1c", 0, false, SIGQUIT},
  };
  for (const Way& w : ways) {
    SCOPED_TRACE(w.name);
    PtyProgram p = Player({song});
    ASSERT_TRUE(p.Started());
    const termios before = p.Mode();
    ASSERT_NE(before.c_lflag & ECHO, 0u);
    ASSERT_NE(p.WaitFor("playing"), std::string::npos) << p.seen;
    EXPECT_EQ(p.Mode().c_lflag & (ECHO | ICANON), 0u) << "raw while it plays";
    if (w.keys != nullptr) p.Type(w.keys);
    if (w.signal != 0) ::kill(p.Pid(), w.signal);
    const int status = p.Wait();
    if (w.exits) {
      EXPECT_TRUE(WIFEXITED(status)) << status;
      EXPECT_EQ(WEXITSTATUS(status), w.status);
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == w.status) << status;
    }
    const termios after = p.Mode();
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
    EXPECT_EQ(after.c_cc[VTIME], before.c_cc[VTIME]);
    EXPECT_EQ(p.seen.back(), '\n') << "the status line is ended";
  }
}

TEST_F(CmfTerminal, TheStatusLineFitsAndFollowsAResize) {
  PtyProgram p = Player({Song("a-song-with-a-long-name.cmf", 30)}, 24);
  ASSERT_TRUE(p.Started());
  ASSERT_NE(p.WaitFor(" / 0:30"), std::string::npos) << p.seen;
  p.Watch(0.5);
  const std::size_t narrow = StatusLines(p.seen).size();
  for (const std::string& line : StatusLines(p.seen)) EXPECT_LE(line.size(), 23u) << line;
  EXPECT_EQ(p.seen.find('\n'), std::string::npos) << "never a new line while it plays";
  p.Resize(70);
  p.Watch(0.5);
  const std::vector<std::string> lines = StatusLines(p.seen);
  ASSERT_GT(lines.size(), narrow + 2);
  for (std::size_t i = narrow + 1; i < lines.size(); ++i) {
    EXPECT_LE(lines[i].size(), 69u) << lines[i];
    EXPECT_GT(lines[i].size(), 23u) << lines[i];
  }
  p.Type("q");
  p.Wait();
}

TEST_F(CmfTerminal, QuitWhileWritingKeepsWholeFiles) {
  PtyProgram p = Player({Song("song.cmf", 30), "--seconds", "86400", "--loop", "65534", "--wav", "s.wav"});
  ASSERT_TRUE(p.Started());
  ASSERT_NE(p.WaitFor("writing"), std::string::npos) << p.seen;
  p.Type("q");
  const int status = p.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << p.seen;
  const std::string wav = testing_support::ReadAll(dir / "s.wav");
  ASSERT_GT(wav.size(), 44u);
  auto u32 = [&](std::size_t at) {
    return std::uint32_t(std::uint8_t(wav[at])) | std::uint32_t(std::uint8_t(wav[at + 1])) << 8 |
           std::uint32_t(std::uint8_t(wav[at + 2])) << 16 | std::uint32_t(std::uint8_t(wav[at + 3])) << 24;
  };
  EXPECT_EQ(u32(40), wav.size() - 44) << "the sizes tell what it holds";
  EXPECT_LT(wav.size(), 44 + 2ull * 44100 * 86400) << "stopped early";
}

// In a shell with job control: Ctrl+Z gives the shell its terminal back as
// it was, fg takes the keys again; a background job never touches the
// terminal's mode and is never stopped for it.
TEST_F(CmfTerminal, SuspendContinueAndBackground) {
  const std::string song = Song("song.cmf", 30);
  PtyProgram sh({"/bin/bash", "--norc", "--noprofile", "-i"}, dir.string(), 120,
                {{"SDL_AUDIODRIVER", "dummy"}, {"PS1", "$ "}, {"TERM", "dumb"}});
  ASSERT_TRUE(sh.Started());
  ASSERT_NE(sh.WaitFor("$ "), std::string::npos) << sh.seen;
  const std::string player = "'" VORLAX_CMF_BINARY "'";
  sh.Type("stty -g > before\n" + player + " " + song + "\n");
  std::size_t from = sh.seen.size();
  ASSERT_NE(sh.WaitFor("playing", from), std::string::npos) << sh.seen;
  sh.Type("\x1a");
  ASSERT_NE(sh.WaitFor("Stopped", from), std::string::npos) << sh.seen;
  sh.Type("stty -g > stopped; cmp -s before stopped && echo 'mode kept'\n");
  ASSERT_NE(sh.WaitFor("\nmode kept", from), std::string::npos) << sh.seen;
  sh.Type("fg\n");
  from = sh.seen.size();
  ASSERT_NE(sh.WaitFor("playing", from), std::string::npos) << sh.seen;
  sh.Type(" ");
  EXPECT_NE(sh.WaitFor("paused", from), std::string::npos) << "keys after fg: " << sh.seen.substr(from);
  sh.Type("q");
  // What is typed before the shell's prompt is back would be the player's.
  const std::size_t ended = sh.WaitFor("ended", from);
  ASSERT_NE(ended, std::string::npos) << sh.seen.substr(from);
  ASSERT_NE(sh.WaitFor("\n$ ", ended), std::string::npos) << sh.seen.substr(from);
  sh.Type("echo \"status $?\"; stty -g > after; cmp -s before after && echo 'mode back'\n");
  EXPECT_NE(sh.WaitFor("status 0", from), std::string::npos) << sh.seen.substr(from);
  EXPECT_NE(sh.WaitFor("\nmode back", from), std::string::npos) << sh.seen.substr(from);

  from = sh.seen.size();
  sh.Type(player + " " + song + " --seconds 2 & sleep 1; stty -g > during; wait %1; echo \"job $?\"; "
          "cmp -s before during && echo 'mode untouched'\n");
  ASSERT_NE(sh.WaitFor("job ", from, 20), std::string::npos) << sh.seen.substr(from);
  EXPECT_NE(sh.WaitFor("job 0", from), std::string::npos) << sh.seen.substr(from);
  EXPECT_NE(sh.WaitFor("\nmode untouched", from), std::string::npos) << sh.seen.substr(from);
  EXPECT_EQ(sh.seen.find("Stopped", from), std::string::npos) << sh.seen.substr(from);
  EXPECT_EQ(sh.seen.find("playing", from), std::string::npos) << "no status line in the background";
  sh.Type("exit\n");
  sh.Wait();
}

}  // namespace
