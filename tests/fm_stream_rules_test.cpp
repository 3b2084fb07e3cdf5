// How much of the stream one timer tick reads: the data bytes of every
// system message, every event of a moment however many, and where a stream
// that would never pause ends; and which ends a loop may play again.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tests/fm_rig.h"

namespace {

using namespace testing_support;  // the rig of tests/fm_rig.h

// F0h..FFh but FCh, each with the data the original reads after it: F0h
// and F7h a variable-length count of bytes, F2h two bytes, F3h one, FFh a
// type, a variable-length length and its bytes; the others none. Read with
// any other count, the bytes 05h and 02h would be taken for a delay or an
// event and move the tune.
TEST(FmStreamRules, EverySystemMessageTakesItsOwnDataBytes) {
  struct Message {
    std::uint8_t status;
    Bytes data;
  };
  const std::vector<Message> messages = {
      {0xF0, {2, 0x05, 0x02}}, {0xF1, {}}, {0xF2, {0x05, 0x02}}, {0xF3, {0x05}}, {0xF4, {}}, {0xF5, {}},
      {0xF6, {}}, {0xF7, {2, 0x05, 0x02}}, {0xF8, {}}, {0xF9, {}}, {0xFA, {}}, {0xFB, {}},
      {0xFD, {}}, {0xFE, {}}, {0xFF, {0x01, 2, 0x05, 0x02}},
  };
  const Bytes tune = Cat({On(0, 60, 100, 4), On(1, 64, 90, 2), Off(0, 60, 0), Off(1, 64, 0), End});
  // The same tune three ticks late, with no message at all.
  const std::vector<ChipWrite> plain = SongWrites(Cat({{3}, tune}));
  ASSERT_GT(plain.size(), 12u);
  for (const Message& m : messages) {
    SCOPED_TRACE(testing::Message() << std::hex << int(m.status) << "h");
    EXPECT_EQ(SongWrites(Cat({{0, m.status}, m.data, {3}, tune})), plain);
    // A data byte where a status is expected runs the message again, with
    // its data again (none: the byte is left for the delay).
    EXPECT_EQ(SongWrites(Cat({{0, m.status}, m.data, {0}, m.data.empty() ? Bytes{} : m.data, {3}, tune})), plain)
        << "by running status";
  }
}

// A song whose moments carry far more events than any real song: every one
// is played, in the tick it falls in, and the song goes on after it.
TEST(FmStreamRules, EveryEventOfOneMomentIsPlayedHoweverMany) {
  for (const int count : {10'000, 100'000}) {
    for (const FmDriverVersion version : {FmDriverVersion::V1_22, FmDriverVersion::V1_30B}) {
      SCOPED_TRACE(testing::Message() << count << " events");
      // Note-ons on all sixteen channels in one moment: steals, instrument
      // writes and all; then one more note a tick later.
      Bytes music = {0};
      for (int i = 0; i < count; ++i) {
        const Bytes on = On(i % 16, 30 + i % 61, 1 + i % 127, 0);
        music.insert(music.end(), on.begin(), on.end());
      }
      music.back() = 1;  // the last one's delay
      music = Cat({music, On(0, 60, 100, 2), End});
      FmRig m(version);
      ASSERT_EQ(m.LoadAndPlay(CmfFile(music)), 0);
      m.TickUntilEnd(10);
      EXPECT_FALSE(m.Playing());
      EXPECT_EQ(m.ticks, 4) << "the song's own end, at song tick 3";
      EXPECT_EQ(m.driver.LastSongEnd(), FmDriver::SongEnd::Finished);
      // Each note-on writes its level, then A0h.
      std::vector<std::uint64_t> notes;
      for (std::size_t i = 1; i < m.writes.size(); ++i) {
        const ChipWrite& w = m.writes[i];
        if (w.Reg >= 0xA0 && w.Reg <= 0xA8 && m.writes[i - 1].Reg >= 0x40 && m.writes[i - 1].Reg <= 0x55)
          notes.push_back(w.Sample);
      }
      ASSERT_EQ(notes.size(), static_cast<std::size_t>(count) + 1);
      EXPECT_EQ(std::count(notes.begin(), notes.end(), notes.front()), count) << "all in the first tick";
    }
  }
}

// A loop (function 15 on 1.30B, the player's on 1.22) plays a song again
// only from an end it came to after a wait: a pass over the whole song that
// read no delay would be read again in the same moment for ever, and the
// song ends there instead; one that ran past memory is not started again.
TEST(FmStreamRules, ALoopEndsAtAPassWithoutAWaitAndNeverRestartsABrokenSong) {
  using End_ = FmDriver::SongEnd;
  struct Case {
    const char* name;
    Bytes music;
    std::uint16_t replays;
    bool looping;  // still playing after two seconds
    End_ end;      // else how it ended
    int keyOns;    // in those two seconds
  };
  const Bytes note = {0x90, 60, 100};
  const std::vector<Case> cases = {
      {"for ever, a pass without a wait: once", Cat({{0}, note, {0}, End}), 0xFFFF, false, End_::Endless, 1},
      {"a few times: once", Cat({{0}, note, {0}, End}), 3, false, End_::Endless, 1},
      {"FCh as its end: once", Cat({{0}, note, {0, 0xFC}}), 0xFFFF, false, End_::Endless, 1},
      {"not looped, it simply ends", Cat({{0}, note, {0}, End}), 0, false, End_::Endless, 1},
      {"a wait before the song's first event loops", Cat({{1}, note, {0}, End}), 0xFFFF, true, End_::None, 0},
      {"a wait before its end loops", Cat({{0}, note, {1}, End}), 0xFFFF, true, End_::None, 0},
      {"a wait, played as often as asked", Cat({{0}, note, {1}, End}), 3, false, End_::Finished, 4},
  };
  for (const FmDriverVersion version : {FmDriverVersion::V1_22, FmDriverVersion::V1_30B}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << (version == FmDriverVersion::V1_22 ? " (1.22)" : " (1.30B)"));
      FmRig m(version);
      m.Place(CmfFile(c.music));
      ASSERT_EQ(m.player.Start({SongSegment, 0}, 0, c.replays), 0);
      m.player.PlayTo(2 * Second, nullptr);
      const auto keyOns = std::count_if(m.writes.begin(), m.writes.end(),
                                        [](const ChipWrite& w) { return w.Reg >= 0xB0 && w.Reg <= 0xB8 && (w.Value & 0x20); });
      if (c.looping) {
        EXPECT_TRUE(m.player.Playing());
        EXPECT_GT(keyOns, 90) << "a pass a tick or two at 96 ticks a second";
        continue;
      }
      EXPECT_FALSE(m.player.Playing());
      EXPECT_EQ(m.driver.LastSongEnd(), c.end);
      EXPECT_EQ(keyOns, c.keyOns);
    }
  }
  // A count cut short by a pass without a wait runs out, as the passes the
  // original would play in that moment count it down.
  FmRig counted(FmDriverVersion::V1_30B);
  counted.Place(CmfFile(Cat({{0}, note, {0}, End})));
  counted.player.Start({SongSegment, 0}, 0, 3);
  counted.player.PlayTo(Second, nullptr);
  EXPECT_EQ(counted.Call(FmFunction::SetLoopCount, 0), 0);

  // A stream that runs off the end of memory after a wait.
  for (const FmDriverVersion version : {FmDriverVersion::V1_22, FmDriverVersion::V1_30B}) {
    FmRig m(version);
    constexpr std::uint16_t LastSegment = 0xFFF0;  // 64 KiB and a little below the end of memory
    m.Place(CmfFile(Cat({{1}, note, {0}})), LastSegment);
    ASSERT_EQ(m.player.Start({LastSegment, 0}, 0, 0xFFFF), 0);
    m.player.PlayTo(2 * Second, nullptr);
    EXPECT_FALSE(m.player.Playing());
    EXPECT_EQ(m.driver.LastSongEnd(), End_::Broken);
  }
}

}  // namespace
