// The music module's song operations as the driver sees them, call by
// call, and its error report.
#include "music/music.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/music_rig.h"

namespace {

using namespace music_testing;  // the rig of tests/music_rig.h
using pc::FarPtr;
using pc::RegisterBlock;

// --- driver calls of the song operations ------------------------------------

TEST_F(MusicTest, PlaySongSendsClockRateThenInstrumentsThenPlay) {
  // SongBytes makes a 0x28-byte header and two 16-byte instrument records, so the records start at
  // 0x28 and the music block at 0x28 + 0x20 = 0x48. These are the offsets expected in AX below.
  WriteFile("SONG.CMF", SongBytes(3863));
  RunWithDriver([&] {
    FarPtr song;
    ASSERT_TRUE(LoadSong(song, "SONG.CMF"));
    // The same bytes through another segment:offset: addresses keep the
    // segment and add the header offsets to the offset.
    const FarPtr alias{static_cast<std::uint16_t>(song.Segment - 1), 0x0010};
    // The alias names the same linear address as the loaded song: one segment less is 16 bytes
    // down, and offset 10h brings them back. A PlaySong that normalised the pointer or assumed
    // offset 0 would send other values in DX and AX.
    const std::vector<RegisterBlock> calls = CallsOf([&] { EXPECT_TRUE(PlaySong(alias)); });
    ASSERT_EQ(calls.size(), 3u);
    // BX carries the function number: 4 sets the clock rate, 2 hands over the instruments, 6
    // plays. The rate comes first; the song's 96 ticks a second give 1193180 / 96 = 12428,
    // fraction dropped.
    EXPECT_EQ(calls[0].BX, 4);
    EXPECT_EQ(calls[0].AX, 12428);
    EXPECT_EQ(calls[1].BX, 2);
    EXPECT_EQ(calls[1].CX, 2);
    EXPECT_EQ(calls[1].DX, alias.Segment);
    EXPECT_EQ(calls[1].AX, 0x10 + 0x28);
    EXPECT_EQ(calls[2].BX, 6);
    EXPECT_EQ(calls[2].DX, alias.Segment);
    EXPECT_EQ(calls[2].AX, 0x10 + 0x48);
    EXPECT_EQ(CurrentSong, alias);
    // AX holds the driver's answer to the last call, and 0 means it accepted the play.
    EXPECT_EQ(MusicRegisters.AX, 0);
    EXPECT_NE(MusicStatus, 0) << "the driver plays and reports through the status byte";
  });
}

// PlaySong sends the clock rate before it looks at the instrument count. With 129 instruments
// function 4 has therefore gone out already when error 400 stops it, while SetInstruments alone
// makes no call at all.
TEST_F(MusicTest, MoreThan128InstrumentsIs400BeforeTheDriverSeesThem) {
  struct Case {
    const char* what;
    std::uint16_t instruments;
    bool viaPlaySong;
    bool ok;
    // The function numbers (BX) expected at the driver, in order.
    std::vector<std::uint16_t> functions;
  };
  const std::vector<Case> cases = {
      {"SetInstruments 128", 128, false, true, {2}},
      {"SetInstruments 129", 129, false, false, {}},
      {"PlaySong 128", 128, true, true, {4, 2, 6}},
      {"PlaySong 129", 129, true, false, {4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The 3863 bytes hold either count with room to spare: 129 records need 40 + 129 * 16 = 2104
    // bytes before the music block.
    WriteFile("SONG.CMF", SongBytes(3863, c.instruments));
    RunWithDriver([&] {
      FarPtr song;
      ASSERT_TRUE(LoadSong(song, "SONG.CMF"));
      // LoadSong sets the code to 0 when it succeeds, so the marker has to go in after it. A 999
      // that survives shows that a successful call leaves MusicError alone.
      MusicError = 999;
      const std::vector<RegisterBlock> calls =
          CallsOf([&] { EXPECT_EQ(c.viaPlaySong ? PlaySong(song) : SetInstruments(song), c.ok); });
      EXPECT_EQ(MusicError, c.ok ? 999 : 400);
      std::vector<std::uint16_t> functions;
      for (const RegisterBlock& r : calls) functions.push_back(r.BX);
      EXPECT_EQ(functions, c.functions);
      // EXPECT_EQ does not end the test on a mismatch, so the size is checked again before a call
      // is indexed. Function 2 is the second call under PlaySong and the first under
      // SetInstruments.
      if (c.ok && calls.size() == c.functions.size()) {
        EXPECT_EQ(calls[c.viaPlaySong ? 1 : 0].CX, 128);
      }
      // The driver writes FFh to the status byte once a song plays. Handing over instruments alone
      // starts nothing, and neither does a refused PlaySong.
      EXPECT_EQ(MusicStatus, c.ok && c.viaPlaySong ? 0xFF : 0);
    });
  }
}

TEST_F(MusicTest, ClockDivisorIsTheTimerClockOverTheRateCutTo16Bits) {
  struct Case {
    std::uint16_t ticks;
    std::uint16_t divisor;
  };
  RunWithDriver([&] {
    // 18 ticks a second is too slow for a 16-bit divisor: 1193180 / 18 = 66287, and the low 16
    // bits leave 751. A rate of 0 must not reach a division; it sends divisor 0.
    for (const Case c : {Case{96, 12428}, Case{1000, 1193}, Case{18, 66287 - 65536}, Case{0, 0}}) {
      SCOPED_TRACE(c.ticks);
      const std::vector<RegisterBlock> calls = CallsOf([&] { SetClockRate(c.ticks); });
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0].BX, 4);
      EXPECT_EQ(calls[0].AX, c.divisor);
    }
  });
}

TEST_F(MusicTest, DriverCallsSetOnlyTheirOwnInputs) {
  WriteFile("SONG.CMF", SongBytes(3863));
  struct Case {
    const char* what;
    std::function<void()> op;
    // False where the operation uses the register as an input of its own: DX for the segment of an
    // address, CX for the instrument count. The register is then left unchecked.
    bool keepsCx, keepsDx;
  };
  RunWithDriver([&] {
    FarPtr song;
    ASSERT_TRUE(LoadSong(song, "SONG.CMF"));
    const std::vector<Case> cases = {
        {"TransposeSong", [] { TransposeSong(3); }, true, true},
        {"SetClockRate", [] { SetClockRate(96); }, true, true},
        {"SetStatusAddress", SetStatusAddress, true, false},
        {"StopSong", [] { StopSong(); }, true, true},
        {"ResetDriver", [] { ResetDriver(); }, true, true},
        {"SetInstruments", [&] { SetInstruments(song); }, false, false},
        {"PlaySong", [&] { PlaySong(song); }, false, false},
    };
    // Each register gets a value of its own, so one copied into another would show as well as one
    // cleared. AX and BX are not compared, since they carry the function, its input and the
    // driver's answer.
    constexpr RegisterBlock Before{0xA1A1, 0xB2B2, 0xC3C3, 0xD4D4, 0x5555, 0x6666, 0x7777, 0x8888, 0x9999, 0x0A00};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      // Refilled for each case, because the operation before it has left its own inputs and answer
      // in the block.
      MusicRegisters = Before;
      c.op();
      if (c.keepsCx) {
        EXPECT_EQ(MusicRegisters.CX, Before.CX);
      }
      if (c.keepsDx) {
        EXPECT_EQ(MusicRegisters.DX, Before.DX);
      }
      EXPECT_EQ(MusicRegisters.BP, Before.BP);
      EXPECT_EQ(MusicRegisters.SI, Before.SI);
      EXPECT_EQ(MusicRegisters.DI, Before.DI);
      EXPECT_EQ(MusicRegisters.DS, Before.DS);
      EXPECT_EQ(MusicRegisters.ES, Before.ES);
      EXPECT_EQ(MusicRegisters.Flags, Before.Flags);
    }
  });
}

TEST_F(MusicTest, DriverRefusalsGiveTheirCodesAndSuccessLeavesTheCode) {
  WriteFile("SONG.CMF", SongBytes(3863));
  struct Case {
    const char* what;
    // A pointer to member picks the fault switch, so one loop body can set a different one for
    // each case.
    bool pc::FmDriver::Faults::*fault;
    std::function<bool()> op;
    std::uint16_t error;
  };
  // Declared outside the program because the play case's lambda captures it by reference; each
  // run's LoadSong fills it anew before the operation is called.
  FarPtr song;
  const std::vector<Case> cases = {
      {"play", &pc::FmDriver::Faults::RefusePlay, [&] { return PlaySong(song); }, 500},
      {"stop", &pc::FmDriver::Faults::RefuseStop, [] { return StopSong(); }, 510},
      {"reset", &pc::FmDriver::Faults::RefuseReset, [] { return ResetDriver(); }, 110},
  };
  for (const Case& c : cases) {
    for (const bool refuse : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (refuse ? " refused" : " accepted"));
      RunWithDriver([&] {
        ASSERT_TRUE(LoadSong(song, "SONG.CMF"));
        machine->Fm()->faults.*c.fault = refuse;
        // Set after LoadSong, which writes the code itself. An accepted call must leave 999
        // standing, and a refused one must replace it with its own code.
        MusicError = 999;
        EXPECT_EQ(c.op(), !refuse);
        EXPECT_EQ(MusicError, refuse ? c.error : 999);
      });
      // The same machine serves every round, so a refusal left on would also hit the rounds of the
      // next case.
      machine->Fm()->faults = {};
    }
  }
}

// The song's last timer tick falls inside the StopSong call, after the
// caller saw MusicStatus non-zero: the driver answers that nothing plays,
// and the stop is done all the same.
TEST_F(MusicTest, ASongEndingBetweenTheStatusTestAndTheStopIsNoFailure) {
  // A note, and the end ten ticks later: the eleventh tick after play.
  WriteFile("SHORT.CMF", testing_support::CmfFile({0, 0x90, 60, 100, 10, 0xFF, 0x2F, 0}));
  RunWithDriver([&] {
    FarPtr song;
    ASSERT_TRUE(LoadSong(song, "SHORT.CMF"));
    TransposeSong(0);
    ASSERT_TRUE(PlaySong(song));
    // Ten ticks bring the song to the brink of its end: the end event stands ten ticks after the
    // note, which itself sounds on the first tick.
    for (int tick = 1; tick <= 10; ++tick) machine->AdvanceTo(machine->Fm()->NextTimerTickNs());
    const std::int64_t end = machine->Fm()->NextTimerTickNs();
    // Stops half an interrupt call's time before the last tick. The status still reads as playing
    // here, and the time StopSong's own driver call takes carries the clock past the tick.
    machine->AdvanceTo(end - pc::Machine::InterruptCallNs / 2);
    ASSERT_NE(MusicStatus, 0) << "still playing when looked at";
    MusicError = 999;
    const std::vector<RegisterBlock> calls = CallsOf([&] { EXPECT_TRUE(StopSong()); });
    EXPECT_EQ(MusicError, 999);
    EXPECT_EQ(MusicStatus, 0) << "the song ended by itself";
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].BX, 7);
    // The driver did answer with an error code, yet StopSong returned true and left 999 in
    // MusicError: this one answer counts as stopped.
    EXPECT_EQ(MusicRegisters.AX, pc::fmanswer::NotPlaying);
    EXPECT_TRUE(ResetDriver());
    EXPECT_TRUE(FreeSong(song));
  });
}

// --- error report -------------------------------------------------------------

TEST_F(MusicTest, ReportPrintsOneNumberedLineAndEndsWithTheLow8Bits) {
  struct Case {
    std::uint16_t code;
    const char* line;
    // The exit code is the error code modulo 256: 300 - 256 = 44, and 1234 - 4 * 256 = 210.
    // Different errors can thus share one, as 210 and 1234 do.
    int exitCode;
  };
  // The number is padded to three places, so 7 prints as "#  7", while 1234 simply runs wider. A
  // code without a text still gets its number and the colon.
  const std::vector<Case> cases = {
      {100, " Error #100:  SBFMDRV sound driver not found \n", 100},
      {110, " Error #110:  SBFMDRV sound driver could not be reset \n", 110},
      {200, " Error #200:  CMF file not found \n", 200},
      {210, " Error #210:  No memory free for CMF file \n", 210},
      {220, " Error #220:  File not in CMF format \n", 220},
      {300, " Error #300:  Memory allocation error occurred \n", 44},
      {400, " Error #400:  Too many instruments defined \n", 144},
      {500, " Error #500:  CMF data could not be played \n", 244},
      {510, " Error #510:  CMF data could not be stopped \n", 254},
      {520, " Error #520:  CMF data could not be paused \n", 8},
      {530, " Error #530:  CMF data could not be continued \n", 18},
      {777, " Error #777: \n", 9},
      {7, " Error #  7: \n", 7},
      {1234, " Error #1234: \n", 210},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // The host lives through all the cases and its console text adds up, so it is emptied before
    // each run.
    host->console.clear();
    // ReportMusicError ends the program itself, and RunWithDriver hands back the exit code it
    // chose.
    const int code = RunWithDriver([&] {
      MusicError = c.code;
      ReportMusicError();
    });
    EXPECT_EQ(code, c.exitCode);
    EXPECT_EQ(host->console, c.line);
    // The host sees plain line ends; the screen shows the carriage return.
    EXPECT_EQ(machine->memory.Read8({pc::BiosDataSegment, pc::bda::CursorPosition}), 0);
  }
}

TEST_F(MusicTest, ErrorTextForNoCodeWritesNothing) {
  Run([&] {
    MusicError = 0;
    MusicErrorText();
    EXPECT_EQ(host->console, "");
    MusicError = 220;
    MusicErrorText();
    // The text brings its own blank at either end and no line end. That is why the full report
    // shows two blanks after the colon, and just one when there is no text.
    EXPECT_EQ(host->console, " File not in CMF format ");
  });
}

}  // namespace
