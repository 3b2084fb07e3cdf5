// The song player's parts on their own: the keys from a terminal's bytes,
// and seeking, which runs the song unheard from its start.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/cmf/keys.h"
#include "host/cmf/playback.h"
#include "host/cmf/song_run.h"
#include "host/cmf/song_text.h"
#include "tests/cmf_builder.h"

namespace {

using host::PlayerKey;

TEST(PlayerKeys, AsTerminalsSendThem) {
  using K = PlayerKey;
  struct Case {
    std::string typed;
    bool whole;
    std::vector<K> keys;
    std::string left;  // what waits for more
  };
  const Case cases[] = {
      {"q", false, {K::Quit}, ""},
      {"Q p N", false, {K::Quit, K::Pause, K::Previous, K::Pause, K::Next}, ""},
      {"\x1b", false, {}, "\x1b"},  // Esc, or the start of a sequence
      {"\x1b", true, {K::Quit}, ""},
      {"\x1b\x1b", true, {K::Quit, K::Quit}, ""},
      {"\x1b[C\x1b[D", false, {K::Forward, K::Back}, ""},
      {"\x1bOC\x1bOD\x1bOH", false, {K::Forward, K::Back, K::Start}, ""},
      {"\x1b[H\x1b[1~\x1b[7~", false, {K::Start, K::Start, K::Start}, ""},
      {"\x1b[1;5C\x1b[1;2D", false, {K::Forward, K::Back}, ""},  // with Ctrl, with Shift
      {"\x1b[", false, {}, "\x1b["},
      {"\x1b[1;5", false, {}, "\x1b[1;5"},
      {"\x1b[1;5", true, {}, ""},
      {"\x1bO", false, {}, "\x1bO"},
      {"\x1b[A\x1b[5~\x1b[2~", false, {}, ""},  // up, Page Up, Insert: not the player's
      {"\x1bq", false, {}, ""},                   // Alt+q
      {"xyz\x03\t\r", false, {}, ""},
      {"n\x1b[Cq", false, {K::Next, K::Forward, K::Quit}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.typed) + (c.whole ? " whole" : ""));
    std::string typed = c.typed;
    EXPECT_EQ(host::TakeKeys(typed, c.whole), c.keys);
    EXPECT_EQ(typed, c.left);
  }
}

// Notes on three channels, one ringing on past each bar, at 96 ticks a
// second for `seconds`.
std::vector<std::uint8_t> BusySong(int seconds) {
  std::vector<std::uint8_t> music = {0};
  for (int i = 0; i < seconds * 4; ++i) {
    const auto a = static_cast<std::uint8_t>(48 + i % 12), b = static_cast<std::uint8_t>(60 + i % 7);
    music.insert(music.end(), {0x90, a, 100, 0, 0x91, b, 90, 12, 0x80, a, 0, 6, 0x92, 72, 80, 6, 0x81, b, 0,
                               0, 0x82, 72, 0, 0});
  }
  music.insert(music.end(), {0xFF, 0x2F, 0});
  return testing_support::CmfFile(music);
}

struct Heard {
  std::vector<std::int16_t> samples;
  std::vector<host::TimedWrite> writes;
};

// `seconds` of the song from `from` on, heard: a fresh run taken there
// unheard, or heard from the start when `heardBefore`.
Heard PlayStretch(const std::vector<std::uint8_t>& song, std::uint64_t from, std::uint64_t to, bool heardBefore) {
  Heard h;
  bool keep = false;
  host::SongRun run(song, {}, [&](std::uint64_t sample, std::uint8_t reg, std::uint8_t value) {
    if (keep) h.writes.push_back({sample, reg, value});
  });
  std::vector<std::int16_t> before;
  EXPECT_EQ(run.PlayTo(from, heardBefore ? &before : nullptr), from);
  keep = true;
  EXPECT_EQ(run.PlayTo(to, &h.samples), to);
  return h;
}

TEST(Seeking, IsPlayingUnheardFromTheStart) {
  const std::vector<std::uint8_t> song = BusySong(20);
  constexpr std::uint64_t S = 44100;
  // What the driver writes from the seek on is what a plain run writes.
  const Heard plain = PlayStretch(song, 7 * S, 10 * S, true);
  const Heard seek = PlayStretch(song, 7 * S, 10 * S, false);
  ASSERT_FALSE(plain.writes.empty());
  EXPECT_EQ(seek.writes, plain.writes);
  // The notes held at the seek sound from there (the chip starts afresh).
  EXPECT_GT(std::count_if(seek.samples.begin(), seek.samples.begin() + S / 20, [](std::int16_t v) { return v != 0; }),
            0);

  // A Playback seeks so, whatever it played before: the same sound from
  // the same place; back to the start is the start itself.
  auto render = [&](host::Playback& p, std::uint64_t samples) {
    std::vector<std::int16_t> all, chunk;
    while (all.size() < samples && p.CurrentState() != host::Playback::State::Done) {
      p.Step(std::min<std::uint64_t>(1024, samples - all.size()), &chunk);
      all.insert(all.end(), chunk.begin(), chunk.end());
    }
    return all;
  };
  host::Playback fresh(song, {}, 60 * S);
  const std::vector<std::int16_t> start = render(fresh, 2 * S);
  fresh.SeekTo(7 * S);
  EXPECT_EQ(fresh.Position(), 7 * S);
  const std::vector<std::int16_t> at7 = render(fresh, 3 * S);
  EXPECT_EQ(at7, seek.samples);
  host::Playback wandered(song, {}, 60 * S);
  render(wandered, 12 * S);
  wandered.SeekTo(15 * S);
  wandered.TogglePause();
  render(wandered, S / 2);
  EXPECT_EQ(wandered.Position(), 15 * S) << "a pause keeps the place";
  wandered.SeekTo(7 * S);
  EXPECT_EQ(wandered.CurrentState(), host::Playback::State::Paused) << "a seek keeps a pause";
  wandered.TogglePause();
  host::Playback straight(song, {}, 60 * S);
  straight.SeekTo(7 * S);
  straight.TogglePause();  // the driver's pause lets the held notes go
  straight.TogglePause();
  EXPECT_EQ(render(wandered, 3 * S), render(straight, 3 * S));
  wandered.SeekTo(0);
  EXPECT_EQ(render(wandered, 2 * S), start);
  // Past the end, the song has ended.
  wandered.SeekTo(21 * S);
  EXPECT_EQ(wandered.CurrentState(), host::Playback::State::Done);
}

TEST(StatusLine, SaysWhatPlaysAndWhere) {
  host::SongFile song;
  song.Name = "music/BLUE.CMF";
  host::StatusFacts f{&song, 1, 3, 83 * 44100 + 4410 * 4, 179 * 44100, host::Playback::State::Playing, false, true,
                      pc::FmDriverVersion::V1_30B};
  EXPECT_EQ(host::StatusText(f), "  1:23.4 / 2:59.0  playing  (space pauses)  [2/3] BLUE.CMF  driver 1.30B");
  song.Title = "Blue Fields";
  song.Composer = "A. Composer";
  f.State = host::Playback::State::Paused;
  f.Count = 1;
  EXPECT_EQ(host::StatusText(f),
            "  1:23.4 / 2:59.0  paused  (space continues)  BLUE.CMF  \"Blue Fields\" by A. Composer  driver 1.30B");
  song.Title.clear();
  f.Keys = false;
  f.Position = 200 * 44100;  // in the release after the end
  f.State = host::Playback::State::Releasing;
  EXPECT_EQ(host::StatusText(f), "  2:59.0 / 2:59.0  ended  BLUE.CMF  by A. Composer  driver 1.30B");
  f.Writing = true;
  f.Keys = true;
  EXPECT_EQ(host::StatusText(f).substr(0, 37), "  2:59.0 / 2:59.0  writing  (q stops)");
}

}  // namespace
