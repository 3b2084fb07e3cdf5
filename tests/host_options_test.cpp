// The host's command line: what each option sets, and the one-line refusals.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "host/cli/options.h"

namespace {

using host::Options;
using host::ParseOptions;
using host::ScriptedPress;
using pc::Key;

// Bridges the tests' braced lists to the parser's span, with the program's own name left out. An
// empty optional means refusal and error holds the reason, so a test must check the optional
// before reading through it. The list holds views only, so text built at run time must outlive the
// call.
std::optional<Options> Parse(std::vector<std::string_view> args, std::string& error) {
  return ParseOptions(std::span<const std::string_view>(args), error);
}

TEST(HostOptions, NoArgumentsOpenTheWindowWithSound) {
  std::string error;
  const auto o = Parse({}, error);
  // ASSERT rather than EXPECT: going on after a failure would read through an empty optional.
  ASSERT_TRUE(o) << error;
  EXPECT_FALSE(o->Headless);
  EXPECT_FALSE(o->NoSound);
  EXPECT_TRUE(o->Presses.empty());
  EXPECT_TRUE(o->RecordDir.empty());
  EXPECT_TRUE(o->WavPath.empty());
}

TEST(HostOptions, GoodCommandLines) {
  std::string error;
  // Mixes flags that stand alone with options that take the next argument as their value. --press
  // may be repeated and collects its values, while a second --record or --wav is refused.
  const auto o = Parse({"--headless", "--no-sound", "--record", "out/frames", "--wav", "show.wav", "--press",
                        "700", "--press", "12:ctrl-c", "--press", "5:q", "--press", "900:ctrl-break"},
                       error);
  ASSERT_TRUE(o) << error;
  EXPECT_TRUE(o->Headless);
  EXPECT_TRUE(o->NoSound);
  EXPECT_EQ(o->RecordDir, "out/frames");
  EXPECT_EQ(o->WavPath, "show.wav");
  // Kept in command-line order; the default key is space.
  const std::vector<ScriptedPress> expected = {
      {700, Key::Space, false}, {12, Key::C, true}, {5, Key::Q, false}, {900, Key::Break, true}};
  // Compares whole vectors, so order counts: frame 700 stays ahead of 12 and 5, unsorted by frame.
  // "700" has no colon and falls back to space, and "12:ctrl-c" splits into frame 12, key C and
  // the Ctrl flag.
  EXPECT_EQ(o->Presses, expected);

  // The GNU form, and the options that take a word.
  const auto gnu = Parse({"--press=700:q", "--record=r", "--wav=a.wav", "--vgm", "a.vgm", "--video=a.mp4",
                          "--fm-driver=1.30B", "--scale", "integer"},
                         error);
  ASSERT_TRUE(gnu) << error;
  EXPECT_EQ(gnu->Presses, (std::vector<ScriptedPress>{{700, Key::Q, false}}));
  EXPECT_EQ(gnu->RecordDir, "r");
  EXPECT_EQ(gnu->WavPath, "a.wav");
  EXPECT_EQ(gnu->VgmPath, "a.vgm");
  EXPECT_EQ(gnu->VideoPath, "a.mp4");
  EXPECT_EQ(gnu->FmDriver, pc::FmDriverVersion::V1_30B);
  EXPECT_EQ(gnu->Scale, host::ScaleMode::Integer);
  // Back to o, the first command line. It named none of the four options checked here, so these
  // are their defaults.
  EXPECT_EQ(o->FmDriver, pc::FmDriverVersion::V1_22);
  EXPECT_EQ(o->Scale, host::ScaleMode::Sharp);
  EXPECT_FALSE(o->FullScreen);
  // Five seconds in nanoseconds. The default stands even though that command line asked for no
  // video; only an explicit --hold without one is refused.
  EXPECT_EQ(o->HoldNs, 5'000'000'000);
  // No --headless here, because each of these three options belongs to the window and would be
  // refused beside it.
  const auto window = Parse({"--fullscreen", "--host-leds", "--scale=pixel"}, error);
  ASSERT_TRUE(window) << error;
  EXPECT_TRUE(window->FullScreen);
  EXPECT_TRUE(window->HostLeds);

  const auto help = Parse({"--help"}, error);
  ASSERT_TRUE(help);
  EXPECT_TRUE(help->Help);
  const auto version = Parse({"--version"}, error);
  ASSERT_TRUE(version);
  EXPECT_TRUE(version->Version);
}

TEST(HostOptions, EveryKeyName) {
  struct Case {
    std::string_view Name;
    Key Code;
    bool WithCtrl;
  };
  // Letters are sampled at both ends of the alphabet and once in between. The ctrl- names set the
  // flag as well as the key, and plain "shift" means the left one.
  const Case cases[] = {
      {"space", Key::Space, false},        {"enter", Key::Enter, false},
      {"esc", Key::Esc, false},            {"a", Key::A, false},
      {"m", Key::M, false},                {"z", Key::Z, false},
      {"ctrl-c", Key::C, true},            {"ctrl-break", Key::Break, true},
      {"capslock", Key::CapsLock, false},  {"numlock", Key::NumLock, false},
      {"scrolllock", Key::ScrollLock, false}, {"shift", Key::LeftShift, false},
  };
  for (const Case& c : cases) {
    std::string error;
    // A named string, since the argument list keeps only a view of its characters.
    const std::string press = "3:" + std::string(c.Name);
    const auto o = Parse({"--press", press}, error);
    ASSERT_TRUE(o) << c.Name << ": " << error;
    // Must stop here on a wrong count, as the next line reads element 0.
    ASSERT_EQ(o->Presses.size(), 1u);
    EXPECT_EQ(o->Presses[0], (ScriptedPress{3, c.Code, c.WithCtrl})) << c.Name;
  }
}

// The page's ?press= list: each entry under --press's rules, those refused
// left out with their reasons.
TEST(HostOptions, APressListTakesWhatTheRulesTakeAndSaysWhatNot) {
  std::vector<std::string> refused;
  EXPECT_EQ(host::ParsePressList("700,12:ctrl-c,5:q", "press", refused),
            (std::vector<ScriptedPress>{{700, Key::Space, false}, {12, Key::C, true}, {5, Key::Q, false}}));
  EXPECT_TRUE(refused.empty());
  // An empty list has no entries and so nothing to refuse. That differs from an empty entry
  // between two commas, which is refused below.
  EXPECT_TRUE(host::ParsePressList("", "press", refused).empty());
  EXPECT_TRUE(refused.empty());
  EXPECT_EQ(host::ParsePressList("x,5:esc,,9:nokey,0,", "press", refused),
            (std::vector<ScriptedPress>{{5, Key::Esc, false}}));
  // The list splits into x, 5:esc, an empty entry, 9:nokey and 0. The comma at the end opens no
  // further entry, so four are refused and 5:esc survives; a bad entry does not stop those after
  // it.
  ASSERT_EQ(refused.size(), 4u);
  EXPECT_EQ(refused[0], "press: 'x' does not start with a frame number (1 or more)");
  EXPECT_EQ(refused[1], "press: '' does not start with a frame number (1 or more)");
  EXPECT_NE(refused[2].find("press: unknown key 'nokey'"), std::string::npos) << refused[2];
  EXPECT_EQ(refused[3], "press: '0' does not start with a frame number (1 or more)");
  // The address may carry any byte: a control character is shown, never
  // passed on, so that a NUL cannot end the page's note early.
  refused.clear();
  // The length 9 is given because a view made from the bare literal would end at its first NUL and
  // be empty. The entries are a lone NUL, 1:\x01x with a good frame but a bad key, and 9 followed
  // by DEL, which spoils the number.
  EXPECT_TRUE(host::ParsePressList(std::string_view("\0,1:\x01x,9\x7f", 9), "press", refused).empty());
  ASSERT_EQ(refused.size(), 3u);
  EXPECT_EQ(refused[0], "press: '\\x00' does not start with a frame number (1 or more)");
  EXPECT_TRUE(refused[1].starts_with("press: unknown key '\\x01x' (space, ")) << refused[1];
  EXPECT_EQ(refused[2], "press: '9\\x7F' does not start with a frame number (1 or more)");
}

// --hold in seconds, with every digit of a decimal fraction that is given.
TEST(HostOptions, HoldTakesSecondsUpToTenMinutes) {
  struct Case {
    std::string_view Hold;
    std::int64_t Ns;
  };
  // Zero and the limit of 600 are both allowed. The smallest row is one nanosecond, and 600
  // seconds make 600'000'000'000 ns, too many for 32 bits.
  const Case cases[] = {{"0", 0}, {"2.5", 2'500'000'000}, {"600", 600'000'000'000}, {"0.000000001", 1}};
  for (const Case& c : cases) {
    std::string error;
    // --video has to be there, or --hold would be refused before its value mattered.
    const auto o = Parse({"--headless", "--video", "a.mp4", "--hold", c.Hold}, error);
    ASSERT_TRUE(o) << c.Hold << ": " << error;
    EXPECT_EQ(o->HoldNs, c.Ns) << c.Hold;
  }
}

// An option that would change nothing is refused rather than quietly taken:
// the window's options without a window, --hold without a video.
TEST(HostOptions, OptionsThatWouldChangeNothingAreRefused) {
  struct Case {
    std::vector<std::string_view> Args;
    std::string_view Says;
  };
  // Order must not matter: --host-leds is refused although --headless comes after it, so the clash
  // can only be judged with the later arguments known. "-1" after --hold is taken as its value,
  // not as another option. Even --hold=0 needs a video.
  const Case cases[] = {
      {{"--headless", "--scale", "pixel"}, "--scale is the window's, and --headless has none"},
      {{"--host-leds", "--press", "9", "--headless"}, "--host-leds is the window's, and --headless has none"},
      {{"--headless", "--fullscreen"}, "--fullscreen is the window's, and --headless has none"},
      {{"--hold", "3"}, "--hold is how long a video holds its last screen, and there is no --video"},
      {{"--headless", "--wav", "a.wav", "--hold=0"}, "--hold is how long a video holds its last screen"},
      {{"--video", "a.mp4", "--hold", "600.5"}, "--hold: '600.5' is too long (at most 600 seconds)"},
      {{"--video", "a.mp4", "--hold", "-1"}, "--hold wants a number of seconds, not '-1'"},
      {{"--video", "a.mp4", "--hold", "1e2"}, "--hold wants a number of seconds, not '1e2'"},
      {{"--video", "a.mp4", "--hold", ""}, "--hold wants a number of seconds, not ''"},
      {{"--video", "a.mp4", "--hold=1", "--hold=2"}, "--hold given twice"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(Parse(c.Args, error)) << c.Says;
    // Compares only the start of the message, so a row may stop short of its end, as the one with
    // --hold=0 does.
    EXPECT_EQ(error.substr(0, c.Says.size()), c.Says);
  }
  // Asking for the help or the version is never a mistake.
  std::string error;
  // The request counts wherever it stands: --help comes after the clashing options here, and
  // --version before one in the next line.
  EXPECT_TRUE(Parse({"--headless", "--scale", "pixel", "--help"}, error)) << error;
  EXPECT_TRUE(Parse({"--version", "--hold", "3"}, error)) << error;
}

TEST(HostOptions, BadCommandLinesSayWhyInOneLine) {
  struct Case {
    std::vector<std::string_view> Args;
    std::string_view Mentions;
  };
  // The long row of nines appears twice because its one message must say both "frame number" and
  // "too big". 20000000000000 would fit in 64 bits, so the limit lies below what the type could
  // hold. After "--" even --headless is a plain argument, and the show takes none. Repeating
  // --fm-driver is refused though both values agree. --head fits one option and gets a suggestion,
  // while --h fits both --headless and --help and gets none.
  const Case cases[] = {
      {{"--fast"}, "unknown option '--fast'"},
      {{"-x"}, "unknown option '-x'"},
      {{"song.cmf"}, "unexpected argument 'song.cmf'"},
      {{"--press"}, "--press needs a value"},
      {{"--record"}, "--record needs a value"},
      {{"--wav"}, "--wav needs a value"},
      {{"--record", ""}, "--record needs a non-empty value"},
      {{"--press", "0"}, "frame number"},
      {{"--press", "-5"}, "frame number"},
      {{"--press", "12x"}, "frame number"},
      {{"--press", ":space"}, "frame number"},
      {{"--press", "99999999999999999999999"}, "frame number"},
      {{"--press", "10:"}, "unknown key ''"},
      {{"--press", "10:Space"}, "unknown key 'Space'"},
      {{"--press", "10:ctrl-x"}, "unknown key 'ctrl-x'"},
      {{"--press", "10:aa"}, "unknown key 'aa'"},
      {{"--record", "a", "--record", "b"}, "--record given twice"},
      {{"--wav", "a.wav", "--wav", "b.wav"}, "--wav given twice"},
      {{"--headless", "--press", "10", "--bogus"}, "unknown option '--bogus'"},
      {{"--press", "99999999999999999999999"}, "too big"},
      {{"--press=20000000000000"}, "too big"},
      {{"--press", "+5"}, "frame number"},
      {{"--press", "0x10"}, "frame number"},
      {{"--headless=yes"}, "--headless takes no value"},
      {{"--wav="}, "--wav needs a non-empty value"},
      {{"--vgm", "a.vgm", "--vgm=b.vgm"}, "--vgm given twice"},
      {{"--video", ""}, "--video needs a non-empty value"},
      {{"--fm-driver", "2.0"}, "unknown version '2.0'"},
      {{"--fm-driver=1.22", "--fm-driver=1.22"}, "--fm-driver given twice"},
      {{"--scale", "smooth"}, "unknown mode 'smooth'"},
      {{"--record=r", "--", "--headless"}, "unexpected argument '--headless'"},
      {{"--press", "5", "--wav"}, "--wav needs a value"},
      // Long options are written in full: an abbreviation is refused with the
      // option it would have been, one that fits several as unknown.
      {{"--head"}, "unknown option '--head' (did you mean --headless? options are written in full)"},
      {{"--fm=1.30B"}, "unknown option '--fm' (did you mean --fm-driver?"},
      {{"--h"}, "unknown option '--h' (try --help)"},
      {{"--vid", "a.mp4"}, "unknown option '--vid' (did you mean --video?"},
      {{"-hx"}, "unknown option '-hx'"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(Parse(c.Args, error)) << c.Mentions;
    EXPECT_NE(error.find(c.Mentions), std::string::npos) << "got: " << error;
    // The refusal must stay on one line, so it may not contain a newline itself.
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}

}  // namespace

namespace {

// The same bridge as Parse, for the song player's parser, which also accepts plain arguments as
// song names.
std::optional<host::CmfOptions> ParseCmf(std::vector<std::string_view> args, std::string& error) {
  return host::ParseCmfOptions(std::span<const std::string_view>(args), error);
}

TEST(CmfOptions, SameRulesAsTheShow) {
  std::string error;
  // The song stands between options on purpose: its position does not matter, and both ways of
  // giving a value work beside it.
  const auto o = ParseCmf({"--seconds=2.5", "song.cmf", "--wav", "out.wav", "--fm-driver", "1.30B"}, error);
  ASSERT_TRUE(o) << error;
  EXPECT_EQ(o->Songs, std::vector<std::string>{"song.cmf"});
  EXPECT_EQ(o->WavPath, "out.wav");
  EXPECT_DOUBLE_EQ(o->Seconds, 2.5);
  EXPECT_EQ(o->FmDriver, pc::FmDriverVersion::V1_30B);
  EXPECT_EQ(o->Transpose, 0);
  EXPECT_EQ(o->Loops, 0);
  struct Shift {
    std::vector<std::string_view> Args;
    std::int16_t Transpose;
    std::uint16_t Loops;
  };
  // Covers both ends of each range. A value may begin with a minus and still belong to the option
  // before it, and "+7" is accepted here although --press refuses "+5". Loops count the repeats
  // after the first playing, so 65534 makes 65535 plays, the most 16 bits can count.
  for (const Shift& c : {Shift{{"a.cmf", "--transpose", "-12", "--loop", "3"}, -12, 3},
                         Shift{{"a.cmf", "--transpose=+7", "--loop=0"}, 7, 0},
                         Shift{{"a.cmf", "--transpose", "127", "--loop", "65534"}, 127, 65534},
                         Shift{{"a.cmf", "--transpose", "-127"}, -127, 0}}) {
    const auto shifted = ParseCmf(c.Args, error);
    ASSERT_TRUE(shifted) << error;
    EXPECT_EQ(shifted->Transpose, c.Transpose);
    EXPECT_EQ(shifted->Loops, c.Loops);
  }
  // "--" ends the options, which is how a song whose name starts with a dash can be given.
  const auto dashed = ParseCmf({"--", "-odd-.cmf"}, error);
  ASSERT_TRUE(dashed) << error;
  EXPECT_EQ(dashed->Songs, std::vector<std::string>{"-odd-.cmf"});
  // Accepted without a song, where an empty command line is refused with "which song?".
  ASSERT_TRUE(ParseCmf({"--version"}, error));
  // Songs play in the order given; --info reads them all.
  const auto several = ParseCmf({"a.cmf", "--loop", "1", "b.cmf", "--info", "a.cmf"}, error);
  ASSERT_TRUE(several) << error;
  // a.cmf is listed twice and kept twice: repeated songs are not merged.
  EXPECT_EQ(several->Songs, (std::vector<std::string>{"a.cmf", "b.cmf", "a.cmf"}));
  EXPECT_TRUE(several->Info);

  struct Case {
    std::vector<std::string_view> Args;
    std::string_view Mentions;
  };
  // Several songs are fine until --wav or --vgm asks for a single output. Numbers are plain
  // decimals, so 0x10 and 1e3 are refused by form, while 86401, 128 and 65535 are well formed but
  // one past their limits. Digits too long for an integer still get the range message. --record
  // belongs to the show and is unknown here.
  const Case cases[] = {
      {{}, "which song?"},
      {{"a.cmf", "b.cmf", "--wav", "a.wav"}, "--wav and --vgm take one song at a time ('a.cmf' and 'b.cmf')"},
      {{"a.cmf", "b.cmf", "--vgm=a.vgm"}, "one song at a time"},
      {{"a.cmf", "--info", "--vgm=a.vgm"}, "--info plays nothing"},
      {{"a.cmf", "--wav", ""}, "--wav needs a non-empty value"},
      {{"a.cmf", "--wav=x.wav", "--wav=y.wav"}, "--wav given twice"},
      {{"a.cmf", "--seconds", "0x10"}, "wants a number of seconds"},
      {{"a.cmf", "--seconds", "-3"}, "wants a number of seconds"},
      {{"a.cmf", "--seconds", "0"}, "not even one sample"},
      {{"a.cmf", "--seconds", "0.0000000001"}, "not even one sample"},
      {{"a.cmf", "--seconds", "86401"}, "too big"},
      {{"a.cmf", "--seconds", "1e3"}, "wants a number of seconds"},
      {{"a.cmf", "--seconds=5", "--seconds=6"}, "--seconds given twice"},
      {{"a.cmf", "--record", "r"}, "unknown option '--record'"},
      {{"a.cmf", "--sec", "5"}, "unknown option '--sec' (did you mean --seconds?"},
      {{"a.cmf", "--transpose", "128"}, "at most 127 semitones"},
      {{"a.cmf", "--transpose", "-200"}, "at most 127 semitones"},
      {{"a.cmf", "--transpose", "up"}, "--transpose wants a number of semitones"},
      {{"a.cmf", "--transpose", "3.5"}, "--transpose wants a number of semitones"},
      {{"a.cmf", "--transpose", "-"}, "--transpose wants a number of semitones"},
      {{"a.cmf", "--transpose=1", "--transpose=2"}, "--transpose given twice"},
      {{"a.cmf", "--loop", "-1"}, "--loop wants how many more times"},
      {{"a.cmf", "--loop", "65535"}, "at most 65534"},
      {{"a.cmf", "--loop", "99999999999999999999999"}, "at most 65534"},
      {{"a.cmf", "--loop=1", "--loop=1"}, "--loop given twice"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(ParseCmf(c.Args, error)) << c.Mentions;
    EXPECT_NE(error.find(c.Mentions), std::string::npos) << "got: " << error;
  }
}

TEST(CmfOptions, SecondsTakeEveryDigitAndRoundToTheNearestSample) {
  struct Case {
    std::string_view Seconds;
    std::uint64_t Samples;
  };
  // Samples are seconds times 44100, rounded: 0.0000114 gives 0.503 and so 1, and 0.00002 gives
  // 0.88, also 1. The last row is written as slightly over a day, but the nearest double is
  // exactly 86400, so it passes the limit and gives 86400 * 44100 samples.
  const Case cases[] = {
      {"2.99999999999", 132300},              // digits past the ninth count
      {"0.0000114", 1},                       // just over half a sample
      {"0.00002", 1},
      {"3", 132300},
      {"86400.000000000000000000001", 3'810'240'000},  // a day, as near as a double gets
  };
  for (const Case& c : cases) {
    std::string error;
    const auto o = ParseCmf({"a.cmf", "--seconds", c.Seconds}, error);
    ASSERT_TRUE(o) << c.Seconds << ": " << error;
    EXPECT_EQ(o->Samples(), c.Samples) << c.Seconds;
  }
  std::string error;
  // 0.0000113 * 44100 is 0.498, which rounds to no samples at all, so it is refused rather than
  // taken as an empty song.
  EXPECT_FALSE(ParseCmf({"a.cmf", "--seconds", "0.0000113"}, error)) << "under half a sample";
  // The whole message is compared here, and it quotes the value as it was typed.
  EXPECT_EQ(error, "--seconds: '0.0000113' is not even one sample (1/44100 s) of song");
}

}  // namespace
