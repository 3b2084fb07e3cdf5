// The host's command line: what each option sets, and the one-line refusals.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "host/common/options.h"

namespace {

using host::Options;
using host::ParseOptions;
using host::ScriptedPress;
using pc::Key;

std::optional<Options> Parse(std::vector<std::string_view> args, std::string& error) {
  return ParseOptions(std::span<const std::string_view>(args), error);
}

TEST(HostOptions, NoArgumentsOpenTheWindowWithSound) {
  std::string error;
  const auto o = Parse({}, error);
  ASSERT_TRUE(o) << error;
  EXPECT_FALSE(o->Headless);
  EXPECT_FALSE(o->NoSound);
  EXPECT_TRUE(o->Presses.empty());
  EXPECT_TRUE(o->RecordDir.empty());
  EXPECT_TRUE(o->WavPath.empty());
}

TEST(HostOptions, GoodCommandLines) {
  std::string error;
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
  EXPECT_EQ(o->Presses, expected);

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
    const std::string press = "3:" + std::string(c.Name);
    const auto o = Parse({"--press", press}, error);
    ASSERT_TRUE(o) << c.Name << ": " << error;
    ASSERT_EQ(o->Presses.size(), 1u);
    EXPECT_EQ(o->Presses[0], (ScriptedPress{3, c.Code, c.WithCtrl})) << c.Name;
  }
}

TEST(HostOptions, BadCommandLinesSayWhyInOneLine) {
  struct Case {
    std::vector<std::string_view> Args;
    std::string_view Mentions;
  };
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
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(Parse(c.Args, error)) << c.Mentions;
    EXPECT_NE(error.find(c.Mentions), std::string::npos) << "got: " << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}

}  // namespace
