// The whole show through the `vorlax` binary, headless, each run in a fresh
// directory (the program writes its scratch files into its current one).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host/cli/options.h"
#include "sequence/assets/embedded_assets.h"
#include "tests/support.h"

namespace {
using testing_support::ChipWrite;
using testing_support::Fields;
using testing_support::Lines;
using testing_support::Outcome;
using testing_support::ReadAll;
using testing_support::ReadVgm;
using testing_support::VgmLog;

namespace fs = std::filesystem;





// Runs the built program through the shell in the test's own directory and judges it by exit
// status, printed lines and the files it leaves: a table of frames with a picture for each, a WAV
// file and a VGM log. A helper checks the table and returns its rows, where row i is frame i + 1;
// the tests read screen mode, keyboard lights and driver status from them. Key presses are given
// by frame number, and the frame length, 14368000000 / 1007 ns or about 629.2 samples at 44100 Hz,
// ties rows to places in the sound files.
const std::string CreditPrefix = "   This advertisement was programmed by Velgrin in ";
// The credits as the silent PC shows them, after the first line.
const std::vector<std::string> CreditsAfterFirst = {
    "",
    "Call Vorlax BBS!!",
    "",
    "SysOp        - Taldor/Velgrin",
    "Remote Sysop - Pellira",
    "",
    "This program has sound..so..if you have a soundblaster,",
    "load SBFMDRV.COM and run this demo again.",
    "",
    "Music By (?\?\?\?\?\?)",
};

class WholeRun : public testing_support::ProgramRun {
 protected:
  // Runs vorlax with `args` (already shell-quoted where needed) in dir.
  Outcome Run(const std::string& args, const std::string& environment = "") {
    // The environment text goes in front of the quoted program name, so it may be plain
    // assignments or a whole `env -u NAME` command that starts the program. Empty, it leaves just
    // a leading space.
    return Shell(environment + " '" VORLAX_BINARY "' " + args);
  }

  // frames.tsv checked for one line a frame, numbered from 1 without gaps.
  std::vector<std::vector<std::string>> Recording(const std::string& name) {
    const std::vector<std::string> lines = Lines(ReadAll(dir / name / "frames.tsv"));
    EXPECT_FALSE(lines.empty());
    // An EXPECT only notes the failure and goes on, and an ASSERT cannot be used in a function
    // that returns a value. Without this return, a missing or empty table would be indexed at its
    // first line.
    if (lines.empty()) return {};
    EXPECT_EQ(lines[0], "frame\tmode\tnum\tcaps\tscroll\tfm_status");
    std::vector<std::vector<std::string>> rows;
    for (std::size_t i = 1; i < lines.size(); ++i) {
      rows.push_back(Fields(lines[i]));
      EXPECT_EQ(rows.back().size(), 6u) << lines[i];
      EXPECT_EQ(rows.back()[0], std::to_string(i)) << "frames count from 1 without gaps";
      char png[32];
      std::snprintf(png, sizeof png, "frame-%06zu.png", i);
      EXPECT_TRUE(fs::exists(dir / name / png)) << png;
    }
    return rows;
  }
};

TEST_F(WholeRun, SpaceAtFrame700LeadsToTheCredits) {
  const Outcome o = Run("--headless --no-sound --press 700 --record rec");
  EXPECT_EQ(o.Status, 0) << o.Err;
  const std::vector<std::string> out = Lines(o.Out);
  // One line with the tool's name and ten fixed ones, eleven in all. The size is asserted first
  // because the lines below index and slice the output.
  ASSERT_EQ(out.size(), 1 + CreditsAfterFirst.size()) << o.Out;
  EXPECT_TRUE(out[0].starts_with(CreditPrefix)) << out[0];
  EXPECT_TRUE(out[0].ends_with(".")) << out[0];
  EXPECT_GT(out[0].size(), CreditPrefix.size() + 1) << "names the tool";
  EXPECT_EQ(std::vector<std::string>(out.begin() + 1, out.end()), CreditsAfterFirst);

  const auto rows = Recording("rec");
  ASSERT_GT(rows.size(), 700u);
  EXPECT_EQ(rows[699][1], "13") << "frame 700 is still the picture";
  EXPECT_EQ(rows.back()[1], "03") << "the program leaves the credits on the text screen";
  for (const auto& row : rows) EXPECT_EQ(row[5], "-") << "no driver resident";
}

TEST_F(WholeRun, TwoRunsGiveTheSameFramesByteForByte) {
  for (const char* rec : {"one", "two"}) {
    const Outcome o = Run(std::string("--headless --no-sound --press 700 --record ") + rec);
    ASSERT_EQ(o.Status, 0) << o.Err;
  }
  auto hashes = [&](const std::string& name) {
    // File name to hash of its content, so comparing two maps finds a frame missing from one run
    // as well as a frame that differs. Directory order does not matter, as the map sorts by name.
    std::map<std::string, std::size_t> h;
    for (const auto& entry : fs::directory_iterator(dir / name))
      h[entry.path().filename().string()] = std::hash<std::string>{}(ReadAll(entry.path()));
    return h;
  };
  const auto one = hashes("one");
  // One picture a frame and the table itself: a run that lasts to the key at frame 700 leaves more
  // than 700 files. Two empty directories would otherwise compare equal.
  EXPECT_GT(one.size(), 700u);
  EXPECT_EQ(one, hashes("two"));
  EXPECT_EQ(ReadAll(dir / "one" / "frames.tsv"), ReadAll(dir / "two" / "frames.tsv"));
}

TEST_F(WholeRun, CtrlCInThePictureEndsWith255AndNoCredits) {
  const Outcome o = Run("--headless --no-sound --press 300:ctrl-c --record rec");
  EXPECT_EQ(o.Status, 255) << o.Err;
  EXPECT_EQ(o.Out.find("Vorlax"), std::string::npos) << o.Out;
  EXPECT_EQ(o.Out.find("This advertisement"), std::string::npos) << o.Out;
  const auto rows = Recording("rec");
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.back()[1], "13") << "the picture stays on the screen";
  // The key comes at frame 300, so a run that goes on long after it fails here, even if its last
  // frame still shows the picture.
  EXPECT_LT(rows.size(), 700u);
}

TEST_F(WholeRun, CtrlBreakEndsAfterTheFirstCreditLine) {
  const Outcome o = Run("--headless --no-sound --press 300:ctrl-break");
  EXPECT_EQ(o.Status, 255) << o.Err;
  const std::vector<std::string> out = Lines(o.Out);
  ASSERT_GE(out.size(), 2u) << o.Out;
  // Counted from the end: the credit line is the last but one and ^C the last, so any further
  // credit line between or after them fails the test. The size check above keeps the subtraction
  // from wrapping.
  EXPECT_TRUE(out[out.size() - 2].starts_with(CreditPrefix)) << o.Out;
  EXPECT_EQ(out.back(), "^C") << o.Out;
}

TEST_F(WholeRun, WithTheDriverTheMusicReachesTheWavFile) {
  const Outcome o = Run("--headless --press 300 --wav show.wav --record rec");
  EXPECT_EQ(o.Status, 0) << o.Err;
  const std::string wav = ReadAll(dir / "show.wav");
  ASSERT_GT(wav.size(), 44u);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  const auto rows = Recording("rec");
  // Every sample of the run: it ended within the frame after the last retrace.
  const double frameSeconds = 14368000000.0 / 1007.0 / 1e9;
  // Row 0 is at time 0, so the last of N rows comes after N - 1 frames and the run ends somewhere
  // in the frame that follows. The expected length is the middle of that frame; the tolerance is
  // half a frame, about 315 samples, and 2 for rounding. 301 rows give 300.5 frames, some 189,082
  // samples. The file has a header of 44 bytes, then 2 bytes a sample.
  const double seconds = (double(rows.size() - 1) + 0.5) * frameSeconds;
  EXPECT_NEAR(double(wav.size() - 44) / 2, seconds * 44100, 0.5 * frameSeconds * 44100 + 2);
  std::size_t loud = 0;
  for (std::size_t i = 44; i + 1 < wav.size(); i += 2)
    if (wav[i] != 0 || wav[i + 1] != 0) ++loud;
  // Bytes divided by 20 is a tenth of the samples, as a sample has two bytes: more than one sample
  // in ten must not be zero.
  EXPECT_GT(loud, (wav.size() - 44) / 20) << "the song plays";
  bool played = false;
  for (const auto& row : rows) played = played || (row[5] != "-" && row[5] != "0");
  EXPECT_TRUE(played) << "the driver's status byte shows the song";
}

TEST_F(WholeRun, TheVgmLogHoldsTheSongWriteForWriteAsTheSongPlayerPlaysIt) {
  const Outcome o = Run("--headless --press 300 --wav show.wav --vgm show.vgm");
  ASSERT_EQ(o.Status, 0) << o.Err;
  const std::string bytes = ReadAll(dir / "show.vgm");
  const VgmLog show = ReadVgm(bytes);
  ASSERT_EQ(show.Why, "");
  EXPECT_EQ(show.Version, 0x151u);
  EXPECT_EQ(show.Ym3812Clock, 3579545u);
  EXPECT_EQ(show.EofOffset, bytes.size() - 4);
  const std::size_t samples = (ReadAll(dir / "show.wav").size() - 44) / 2;
  EXPECT_EQ(show.TotalSamples, samples) << "from power-on to the end, as the WAV file";
  EXPECT_EQ(show.EndSample, samples);

  // The compiled-in song through vorlax-cmf: the same calls to the driver,
  // so the same writes until the key stops the show's song.
  std::ofstream(dir / "song.cmf", std::ios::binary)
      .write(reinterpret_cast<const char*>(EmbeddedSong), EmbeddedSongLength);
  const std::string cmf = "cd '" + dir.string() + "' && '" VORLAX_CMF_BINARY "' song.cmf --vgm song.vgm";
  ASSERT_EQ(std::system(cmf.c_str()), 0);
  const VgmLog song = ReadVgm(ReadAll(dir / "song.vgm"));
  ASSERT_EQ(song.Why, "");
  // The press as a sample number: 300 frames of about 629.2 samples is 188,767. Writes from there
  // on are not compared, because the show stops its song at the key and the song player does not.
  const auto keyAt = static_cast<std::uint64_t>(300.0 * 14368000000.0 / 1007.0 / 1e9 * 44100);
  std::size_t compared = 0;
  std::int64_t offset = -1;  // from the song's first tick on, the show's writes come this much later
  for (std::size_t i = 0; i < show.Writes.size() && show.Writes[i].Sample < keyAt; ++i, ++compared) {
    ASSERT_LT(i, song.Writes.size());
    const ChipWrite& a = show.Writes[i];
    const ChipWrite& b = song.Writes[i];
    ASSERT_TRUE(a.Reg == b.Reg && a.Value == b.Value) << "write " << i << ": show " << int(a.Reg) << "=" << int(a.Value)
                                                      << ", song player " << int(b.Reg) << "=" << int(b.Value);
    if (b.Sample == 0) continue;  // the calls before the first tick
    const std::int64_t d = std::int64_t(a.Sample) - std::int64_t(b.Sample);
    // The first write after the song player's sample 0 fixes the distance between the two logs,
    // and later writes must keep it to within one sample. If that write were at 1000 in the song's
    // log and 5000 in the show's, the distance would be 4000, and a song write at 2000 would have
    // to be at 5999 to 6001 in the show.
    if (offset < 0) offset = d;
    EXPECT_NEAR(double(d), double(offset), 1.0) << "write " << i;
  }
  // The loop passes without comparing anything if the show's log is empty or starts after the key,
  // so a least number of writes is required.
  EXPECT_GT(compared, 500u) << "the song played for some seconds";
}

TEST_F(WholeRun, CommandLineAnswersWithoutRunning) {
  const Outcome help = Run("--help");
  EXPECT_EQ(help.Status, 0);
  EXPECT_NE(help.Out.find("--headless"), std::string::npos) << help.Out;
  const Outcome version = Run("--version");
  EXPECT_EQ(version.Status, 0);
  EXPECT_TRUE(version.Out.starts_with("vorlax ")) << version.Out;
  const Outcome bad = Run("--headless --press soon");
  EXPECT_EQ(bad.Status, host::UsageExitCode);
  EXPECT_EQ(Lines(bad.Err).size(), 1u) << bad.Err;
  EXPECT_TRUE(bad.Err.starts_with("vorlax: --press")) << bad.Err;
}

TEST_F(WholeRun, WithoutADisplayOneLineNamesTheHeadlessMode) {
  // A driver asked for by name that finds no display, and no display named at
  // all (where SDL's probing would let the libraries complain first).
  struct Case {
    std::string Args, Environment;
  };
  // Each environment takes the display variables away from the child process alone, so the result
  // does not depend on whether the tests themselves run on a desktop.
  for (const auto& [args, environment] :
       {Case{"--no-sound", "env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=x11"},
        Case{"", "env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER -u XDG_RUNTIME_DIR"}}) {
    const Outcome o = Run(args, environment);
    EXPECT_EQ(o.Status, 1) << environment;
    const std::vector<std::string> err = Lines(o.Err);
    ASSERT_EQ(err.size(), 1u) << environment << ": " << o.Err;
    EXPECT_TRUE(err[0].starts_with("vorlax: cannot open a window (")) << err[0];
    EXPECT_NE(err[0].find("use --headless"), std::string::npos) << err[0];
    EXPECT_TRUE(o.Out.empty()) << o.Out;
  }
}

}  // namespace

namespace {

TEST_F(WholeRun, TheSongStartsInTextModeRestartsWhenItEndsAndDiesAwayAfterTheKey) {
  // 4000 frames are some 57 s: the song's 50 s, then its restart.
  const Outcome o = Run("--headless --press 4000 --wav show.wav --vgm show.vgm --record rec");
  ASSERT_EQ(o.Status, 0) << o.Err;
  const std::vector<std::string> credits = Lines(o.Out);
  // With the driver resident the two lines about loading it and the blank line after them are left
  // out: the first line, six shared ones up to the blank line, then the music line make eight.
  ASSERT_EQ(credits.size(), 8u) << o.Out;
  EXPECT_TRUE(credits[0].starts_with(CreditPrefix));
  for (std::size_t i = 1; i < 7; ++i) EXPECT_EQ(credits[i], CreditsAfterFirst[i - 1]);
  EXPECT_EQ(credits[7], CreditsAfterFirst.back());

  const auto rows = Recording("rec");
  ASSERT_GT(rows.size(), 4010u);
  auto playing = [&](std::size_t i) { return rows[i][5] != "0" && rows[i][5] != "-"; };
  std::size_t firstSound = 0, firstGraphics = 0;
  while (firstSound < rows.size() && !playing(firstSound)) ++firstSound;
  while (firstGraphics < rows.size() && rows[firstGraphics][1] != "13") ++firstGraphics;
  EXPECT_LT(firstSound, firstGraphics) << "the music starts while the screen is still in text mode";
  EXPECT_EQ(rows[firstSound][1], "03");

  // The song ends by itself during the show and is started again at the next character.
  std::size_t ended = firstSound;
  while (ended < 3990 && playing(ended)) ++ended;
  // The search stops at row 3990, before the key at frame 4000, so a song silenced by the key
  // cannot pass for one that ended by itself.
  ASSERT_LT(ended, 3990u) << "the song never ended by itself";
  std::size_t restarted = ended;
  while (restarted < rows.size() && !playing(restarted)) ++restarted;
  EXPECT_LE(restarted - ended, 8u) << "restarted within one character";
  EXPECT_EQ(rows[restarted][1], "13");

  // After the key the music stops: every voice is keyed off and no note
  // starts again. What the driver's reset leaves ringing dies away.
  std::size_t stopped = 4000;
  while (stopped < rows.size() && playing(stopped)) ++stopped;
  ASSERT_LT(stopped, rows.size());
  const double frameSeconds = 14368000000.0 / 1007.0 / 1e9;
  // Row i is at the time of i frames, so the row where the driver's status first shows silence
  // gives the sample from which no key-on may come.
  const auto stopSample = static_cast<std::uint64_t>(double(stopped) * frameSeconds * 44100);
  const VgmLog log = ReadVgm(ReadAll(dir / "show.vgm"));
  ASSERT_EQ(log.Why, "");
  std::array<std::uint8_t, 256> chip{};
  // The writes are replayed into a copy of the chip's registers, those before the stop too: a
  // voice keyed on earlier and not released would still have its bit set at the end. Registers B0
  // to B8 belong to the nine voices, and bit 0x20 is key-on.
  for (const ChipWrite& w : log.Writes) {
    chip[w.Reg] = w.Value;
    if (w.Sample < stopSample) continue;
    EXPECT_FALSE(w.Reg >= 0xB0 && w.Reg <= 0xB8 && (w.Value & 0x20) != 0) << "a key-on after the stop";
  }
  for (int v = 0; v < 9; ++v) EXPECT_EQ(chip[0xB0 + v] & 0x20, 0) << "voice " << v << " keyed on at the end";
  const std::string wav = ReadAll(dir / "show.wav");
  std::vector<int> peaks;  // of each ten frames from the stop
  // Windows of ten frames, about 6292 samples or 143 ms, follow one another until one would reach
  // past the end of the file. That part window is dropped, since its peak would cover less time
  // than the others.
  for (std::size_t f = stopped; ; f += 10) {
    const auto from = static_cast<std::size_t>(double(f) * frameSeconds * 44100);
    const auto to = static_cast<std::size_t>(double(f + 10) * frameSeconds * 44100);
    if (44 + 2 * to > wav.size()) break;
    int peak = 0;
    for (std::size_t i = from; i < to; ++i) {
      // Samples are stored low byte first. Without the casts to unsigned, a low byte of 0x80 could
      // be extended with ones and spoil the high byte: 80 01 is 0x0180, or 384, but would come out
      // as -128.
      const auto v = static_cast<std::int16_t>(static_cast<std::uint8_t>(wav[44 + 2 * i]) |
                                               (static_cast<std::uint8_t>(wav[45 + 2 * i]) << 8));
      peak = std::max(peak, std::abs(int{v}));
    }
    peaks.push_back(peak);
  }
  ASSERT_GE(peaks.size(), 3u);
  for (std::size_t i = 1; i < peaks.size(); ++i) EXPECT_LT(peaks[i], peaks[i - 1]) << "ten frames " << i;
  EXPECT_LT(peaks.back() * 8, peaks.front());
}


}  // namespace

namespace {

TEST_F(WholeRun, TheLightsChaseEachOtherOneStepPerCharacterAndStayAsLastSet) {
  const Outcome o = Run("--headless --no-sound --press 700 --record rec");
  ASSERT_EQ(o.Status, 0) << o.Err;
  const auto rows = Recording("rec");
  auto lights = [&](std::size_t i) { return rows[i][2] + rows[i][3] + rows[i][4]; };
  // The second character lights Caps Lock; the first showed Num Lock for eight frames before it.
  std::size_t caps = 0;
  while (caps < rows.size() && lights(caps) != "010") ++caps;
  ASSERT_LT(caps, 100u);
  for (std::size_t i = caps - 8; i < caps; ++i) EXPECT_EQ(lights(i), "100") << "frame " << i + 1;
  // Num, Caps and Scroll as digits, in the order they follow from the first Caps Lock row. Each
  // state lasts eight frames: rows caps to caps + 7 show 010, caps + 8 starts 001, and caps + 32
  // is back at 010.
  const std::string cycle[4] = {"010", "001", "000", "100"};
  std::size_t i = caps;
  while (i < rows.size() && lights(i) == cycle[((i - caps) / 8) % 4]) ++i;
  // The chase lasts until the character in which the key came (frame 700)
  // is done; then nothing touches the lights, through the credits too.
  EXPECT_GE(i + 1, 700u);
  // Here i is the first row that breaks the cycle, so i + 1 is its frame number. It may come up to
  // 16 frames, two characters, after the key.
  EXPECT_LE(i + 1, 716u);
  const std::string last = lights(i - 1);
  for (; i < rows.size(); ++i) EXPECT_EQ(lights(i), last) << "frame " << i + 1;
}

}  // namespace
