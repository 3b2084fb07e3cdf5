#include "music/music.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "tests/cmf_builder.h"
#include "tests/support.h"

namespace {

using pc::FarPtr;
using pc::RegisterBlock;

constexpr std::uint16_t ArenaParagraphs = pc::ArenaEndSegment - pc::ArenaFirstSegment;
constexpr FarPtr FirstBlock{pc::ArenaFirstSegment, 0};
constexpr std::uint16_t ForeignSegment = 0x3000;

// A CMF file of `size` bytes: header, `instruments` records, a music block
// that waits one second and ends, and a position-dependent filler in the
// records and behind the block so that a misplaced byte anywhere shows.
std::vector<std::uint8_t> SongBytes(std::size_t size, std::uint16_t instruments = 2,
                                    const char* signature = "CTMF") {
  auto filler = [](std::size_t i) { return static_cast<std::uint8_t>(i * 131 + (i >> 9)); };
  std::vector<testing_support::Instrument> records(instruments);
  for (std::size_t n = 0; n < records.size(); ++n)
    for (std::size_t i = 0; i < 16; ++i) records[n][i] = filler(testing_support::CmfHeaderBytes + 16 * n + i);
  std::vector<std::uint8_t> b = testing_support::CmfFile({0x60, 0xFF, 0x2F, 0x00}, records);
  std::memcpy(b.data(), signature, 4);
  for (std::size_t i = b.size(); i < size; ++i) b.push_back(filler(i));
  b.resize(size);
  return b;
}

void WriteFile(const std::string& name, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool Untouched(const RegisterBlock& r) {
  return r.AX == 0 && r.BX == 0 && r.CX == 0 && r.DX == 0 && r.BP == 0 && r.SI == 0 && r.DI == 0 &&
         r.DS == 0 && r.ES == 0 && r.Flags == 0;
}

// The largest block DOS could still hand out, asked with a request it must refuse.
std::uint16_t LargestFree() {
  RegisterBlock r;
  r.AX = 0x4800;
  r.BX = 0xFFFF;
  pc::CallDos(r);
  return r.BX;
}

// Another handler at a vector: its segment gets the given bytes at 103h,
// and it answers AX = answerAx to anything.
struct Planted {
  std::uint8_t vector;
  std::uint16_t segment;
  std::string bytesAt103h;
  std::uint16_t offset;
  std::uint16_t answerAx;
};

class MusicTest : public ::testing::Test {
 protected:
  void Boot(pc::MachineConfig config = {}) {
    host.reset();
    machine = std::make_unique<pc::Machine>(config);
    machine->dos.UseDisk(&dir.disk);
    host = std::make_unique<testing_support::TestHost>(*machine);
    driverCalls.clear();
    // The resident driver's entry, watched: every call with the registers it
    // came with, then the driver's own answer.
    if (config.FmDriverResident) {
      machine->PlaceHandler({pc::Machine::FmDriverSegment, pc::Machine::FmDriverEntry}, [this](RegisterBlock& r) {
        driverCalls.push_back(r);
        machine->Fm()->Call(r);
      });
    }
  }
  void SetUp() override { Boot(); }

  // A program start as the advert's: module state zeroed first.
  int Run(const std::function<void()>& body) {
    return machine->Run(testing_support::Program([&] {
      ZeroMusicState();
      body();
    }));
  }
  int RunWithDriver(const std::function<void()>& body) {
    return Run([&] {
      MusicInit();
      if (!DriverPresent) {
        ADD_FAILURE() << "driver not ready";
        return;
      }
      body();
    });
  }

  // Another handler at a vector, its calls watched as the driver's are.
  void Plant(const Planted& p) {
    for (std::size_t i = 0; i < p.bytesAt103h.size(); ++i)
      machine->memory.Write8({p.segment, static_cast<std::uint16_t>(0x103 + i)},
                             static_cast<std::uint8_t>(p.bytesAt103h[i]));
    machine->InstallHandler(p.vector, {p.segment, p.offset}, [this, answer = p.answerAx](RegisterBlock& r) {
      driverCalls.push_back(r);
      r.AX = answer;
    });
  }

  // The driver calls `op` makes, with the registers each came with.
  std::vector<RegisterBlock> CallsOf(const std::function<void()>& op) {
    driverCalls.clear();
    op();
    return driverCalls;
  }

  testing_support::ScratchDir dir;
  std::unique_ptr<pc::Machine> machine;
  std::unique_ptr<testing_support::TestHost> host;
  std::vector<RegisterBlock> driverCalls;
};

// --- driver detection and start-up ---------------------------------------

struct DetectCase {
  const char* name;
  bool resident;
  std::uint8_t residentVector;
  bool refuseReset;
  std::vector<Planted> planted;
  bool present;
  std::uint16_t error;
  std::uint16_t vector;
};

TEST_F(MusicTest, DetectionFindsTheFirstSignatureAndTakesItsAnswerToTheReset) {
  const std::vector<DetectCase> cases = {
      {"no driver", false, 0x80, false, {}, false, 100, 0},
      {"driver at 80h", true, 0x80, false, {}, true, 0, 0x80},
      // Each vector passed over leaves 100 behind, and a driver found later
      // does not clear it.
      {"driver at BFh, the last tried", true, 0xBF, false, {}, true, 100, 0xBF},
      {"the lower of two signatures wins", true, 0x90, true,
       {{0x84, ForeignSegment, "FMDRV", 0, 0}}, true, 100, 0x84},
      {"a refusing lower driver ends the scan", true, 0x90, false,
       {{0x84, ForeignSegment, "FMDRV", 0, 1}}, false, 110, 0x84},
      {"wrong fifth byte is no driver", false, 0x80, false,
       {{0x81, ForeignSegment, "FMDRX", 0, 0}}, false, 100, 0},
      {"wrong fifth byte is passed over", true, 0x88, false,
       {{0x81, ForeignSegment, "FMDRv", 0, 0}}, true, 100, 0x88},
      {"driver refusing the reset", true, 0x80, true, {}, false, 110, 0x80},
      {"only the segment counts", true, 0x85, false,
       {{0x81, pc::Machine::FmDriverSegment, "", 0x0000, 0}}, true, 100, 0x81},
      {"any offset into a signed segment", false, 0x80, false,
       {{0xA0, ForeignSegment, "FMDRV", 0x7FF3, 0}}, true, 100, 0xA0},
  };
  for (const DetectCase& c : cases) {
    SCOPED_TRACE(c.name);
    Boot({c.resident, c.residentVector});
    if (c.refuseReset) machine->Fm()->faults.RefuseReset = true;
    for (const Planted& p : c.planted)
      Plant(p);
    Run([&] {
      MusicInit();
      EXPECT_EQ(DriverPresent, c.present);
      EXPECT_EQ(MusicError, c.error);
      EXPECT_EQ(DriverVector, c.vector);
      if (c.present) {
        // The status address was the last thing handed over.
        ASSERT_FALSE(driverCalls.empty());
        EXPECT_EQ(driverCalls.back().BX, 1);
        const FarPtr handedOver{driverCalls.back().DX, driverCalls.back().AX};
        EXPECT_EQ(handedOver, MusicStatus.Address());
      } else if (c.vector != 0) {
        EXPECT_EQ(MusicRegisters.BX, 8) << "nothing may follow the refused reset";
        ASSERT_FALSE(driverCalls.empty());
        EXPECT_EQ(driverCalls.back().BX, 8);
      } else {
        EXPECT_TRUE(Untouched(MusicRegisters)) << "no driver call without a driver";
        EXPECT_TRUE(driverCalls.empty());
      }
      EXPECT_EQ(rt::ExitChain(), &MusicExitHook);
    });
  }
}

RegisterBlock g_atChain;
bool g_chainRan;
bool g_statusWrittenAfterHook;
std::vector<RegisterBlock>* g_driverCalls;

TEST_F(MusicTest, WithoutDriverTheExitPathMakesNoDriverCall) {
  Boot({false, 0x80});
  g_chainRan = false;
  const int code = Run([] {
    rt::ExitChain() = [] {
      g_chainRan = true;
      g_atChain = MusicRegisters;
    };
    MusicInit();
    rt::Halt(3);
  });
  EXPECT_EQ(code, 3);
  EXPECT_TRUE(g_chainRan);
  EXPECT_TRUE(Untouched(g_atChain));
}

TEST_F(MusicTest, ExitHookWithdrawsTheStatusAddressThenTheSavedChainRunsOn) {
  WriteFile("SONG.CMF", SongBytes(3863));
  g_chainRan = false;
  g_statusWrittenAfterHook = true;
  g_driverCalls = &driverCalls;
  const int code = Run([] {
    // Runs after the hook: a song started now must no longer reach MusicStatus.
    rt::ExitChain() = [] {
      g_chainRan = true;
      g_atChain = g_driverCalls->back();
      MusicStatus = 0;
      RegisterBlock r;
      r.BX = 6;
      r.DX = FirstBlock.Segment;
      r.AX = 0x48;
      pc::CallInterrupt(0x80, r);
      g_statusWrittenAfterHook = MusicStatus != 0;
    };
    MusicInit();
    FarPtr song;
    ASSERT_TRUE(LoadSong(song, "SONG.CMF"));
    ASSERT_TRUE(PlaySong(song));
    EXPECT_NE(MusicStatus, 0) << "the driver writes the status byte while the hook is out";
    rt::Halt(9);
  });
  EXPECT_EQ(code, 9);
  EXPECT_TRUE(g_chainRan);
  EXPECT_EQ(g_atChain.BX, 1);
  EXPECT_EQ(g_atChain.AX, 0);
  EXPECT_EQ(g_atChain.DX, 0);
  EXPECT_FALSE(g_statusWrittenAfterHook);
}

TEST_F(MusicTest, ExitHookMakesExactlyOneCallAndPutsTheChainBack) {
  RunWithDriver([&] {
    const std::vector<RegisterBlock> calls = CallsOf(MusicExitHook);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].BX, 1);
    EXPECT_EQ(calls[0].DX, 0);
    EXPECT_EQ(calls[0].AX, 0);
    EXPECT_EQ(rt::ExitChain(), SavedExitChain);
  });
}

// --- FileExists and LoadSong ----------------------------------------------

TEST_F(MusicTest, FileExistsTakesTheOutcomeAndLeavesCheckingOn) {
  WriteFile("THERE.CMF", {1, 2, 3});
  std::filesystem::create_directory("DIR");
  const int code = Run([&] {
    EXPECT_TRUE(FileExists("THERE.CMF"));
    EXPECT_FALSE(FileExists("MISSING.CMF"));
    EXPECT_FALSE(FileExists(""));
    EXPECT_FALSE(FileExists("DIR"));
    EXPECT_EQ(machine->dos.OpenHandles(), 0u);
    EXPECT_EQ(rt::IOResult(), 0) << "the result was taken";
    // Checking is back on: the next failed open stops the program.
    rt::File f;
    rt::Assign(f, "MISSING.CMF");
    rt::Reset(f, 1, "Probe");
    ADD_FAILURE() << "not reached";
  });
  EXPECT_EQ(code, 2);
  EXPECT_EQ(host->console, "Runtime error 2 at Probe.\n");
}

TEST_F(MusicTest, MissingFileIs200AndTouchesNothing) {
  for (const char* name : {"NOSUCH.CMF", ""}) {
    SCOPED_TRACE(name);
    Run([&] {
      FarPtr song{0x1234, 0x5678};
      EXPECT_FALSE(LoadSong(song, name));
      EXPECT_EQ(MusicError, 200);
      EXPECT_EQ(song.Segment, 0x1234);
      EXPECT_EQ(song.Offset, 0x5678);
      EXPECT_EQ(LargestFree(), ArenaParagraphs);
    });
  }
}

TEST_F(MusicTest, NoMemoryIs210WithTheSongNilAndTheFileClosed) {
  WriteFile("SONG.CMF", SongBytes(3863));
  Run([&] {
    RegisterBlock r;
    r.AX = 0x4800;
    r.BX = LargestFree();
    pc::CallDos(r);
    ASSERT_FALSE(r.Carry());
    FarPtr song{0x1234, 0};
    EXPECT_FALSE(LoadSong(song, "SONG.CMF"));
    EXPECT_EQ(MusicError, 210);
    EXPECT_TRUE(song.IsNil());
    EXPECT_EQ(machine->dos.OpenHandles(), 0u);
  });
}

TEST_F(MusicTest, BadSignatureIs220WithTheBlockKept) {
  const std::vector<std::pair<const char*, std::vector<std::uint8_t>>> files = {
      {"fourth byte differs", SongBytes(3863, 2, "CTMX")},
      {"first byte differs", SongBytes(3863, 2, "XTMF")},
      {"shorter than the signature", {'C', 'T', 'M'}},
  };
  for (const auto& file : files) {
    SCOPED_TRACE(file.first);
    const std::vector<std::uint8_t>& bytes = file.second;
    Boot();  // a fresh block: the player reads what lies there, file or not
    WriteFile("SONG.CMF", bytes);
    Run([&] {
      FarPtr song;
      EXPECT_FALSE(LoadSong(song, "SONG.CMF"));
      EXPECT_EQ(MusicError, 220);
      EXPECT_EQ(song, FirstBlock);
      EXPECT_EQ(CurrentSong, song);
      EXPECT_EQ(LargestFree(), ArenaParagraphs - (bytes.size() + 15) / 16);
      EXPECT_EQ(machine->dos.OpenHandles(), 0u);
    });
  }
}

TEST_F(MusicTest, LoadedSongFillsAFittingBlockByteForByte) {
  struct Case {
    std::size_t size;
    std::uint16_t paragraphs;
  };
  // The compiled-in song's size; one read and nothing; a block over 64 KiB.
  for (const Case c : {Case{3863, 242}, Case{65535, 4096}, Case{65536, 4096}, Case{150001, 9376}}) {
    SCOPED_TRACE(c.size);
    const std::vector<std::uint8_t> bytes = SongBytes(c.size);
    WriteFile("SONG.CMF", bytes);
    Run([&] {
      FarPtr song{0x1234, 0};
      MusicError = 999;
      ASSERT_TRUE(LoadSong(song, "SONG.CMF"));
      EXPECT_EQ(MusicError, 0);
      EXPECT_EQ(song, FirstBlock);
      EXPECT_EQ(CurrentSong, song);
      EXPECT_EQ(MusicRegisters.BX, c.paragraphs);
      EXPECT_EQ(LargestFree(), ArenaParagraphs - c.paragraphs);
      EXPECT_EQ(machine->dos.OpenHandles(), 0u);
      const std::uint8_t* block = machine->memory.At(pc::Linear(song));
      EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), block)) << "file byte n lies at block offset n";
    });
  }
}

TEST_F(MusicTest, FreeSongFailsOnlyOnCodes7And9) {
  WriteFile("SONG.CMF", SongBytes(3863));
  struct Case {
    std::optional<std::uint16_t> releaseError;
    bool ok;
  };
  for (const Case c : {Case{std::nullopt, true}, Case{7, false}, Case{9, false}, Case{8, true}}) {
    SCOPED_TRACE(c.releaseError.value_or(0));
    Run([&] {
      FarPtr song;
      ASSERT_TRUE(LoadSong(song, "SONG.CMF"));
      machine->dos.faults.ReleaseError = c.releaseError;
      MusicError = 999;
      EXPECT_EQ(FreeSong(song), c.ok);
      EXPECT_EQ(MusicError, c.ok ? 999 : 300);
      EXPECT_EQ(song, FirstBlock);
      if (!c.releaseError) {
        EXPECT_EQ(LargestFree(), ArenaParagraphs) << "the block is back";
      }
      machine->dos.faults.ReleaseError.reset();
    });
  }
}

// --- driver calls of the song operations ------------------------------------

TEST_F(MusicTest, PlaySongSendsClockRateThenInstrumentsThenPlay) {
  WriteFile("SONG.CMF", SongBytes(3863));
  RunWithDriver([&] {
    FarPtr song;
    ASSERT_TRUE(LoadSong(song, "SONG.CMF"));
    // The same bytes through another segment:offset: addresses keep the
    // segment and add the header offsets to the offset.
    const FarPtr alias{static_cast<std::uint16_t>(song.Segment - 1), 0x0010};
    const std::vector<RegisterBlock> calls = CallsOf([&] { EXPECT_TRUE(PlaySong(alias)); });
    ASSERT_EQ(calls.size(), 3u);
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
    EXPECT_EQ(MusicRegisters.AX, 0);
    EXPECT_NE(MusicStatus, 0) << "the driver plays and reports through the status byte";
  });
}

TEST_F(MusicTest, MoreThan128InstrumentsIs400BeforeTheDriverSeesThem) {
  struct Case {
    const char* what;
    std::uint16_t instruments;
    bool viaPlaySong;
    bool ok;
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
    WriteFile("SONG.CMF", SongBytes(3863, c.instruments));
    RunWithDriver([&] {
      FarPtr song;
      ASSERT_TRUE(LoadSong(song, "SONG.CMF"));
      MusicError = 999;
      const std::vector<RegisterBlock> calls =
          CallsOf([&] { EXPECT_EQ(c.viaPlaySong ? PlaySong(song) : SetInstruments(song), c.ok); });
      EXPECT_EQ(MusicError, c.ok ? 999 : 400);
      std::vector<std::uint16_t> functions;
      for (const RegisterBlock& r : calls) functions.push_back(r.BX);
      EXPECT_EQ(functions, c.functions);
      if (c.ok && calls.size() == c.functions.size()) {
        EXPECT_EQ(calls[c.viaPlaySong ? 1 : 0].CX, 128);
      }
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
    constexpr RegisterBlock Before{0xA1A1, 0xB2B2, 0xC3C3, 0xD4D4, 0x5555, 0x6666, 0x7777, 0x8888, 0x9999, 0x0A00};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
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
    bool pc::FmDriver::Faults::*fault;
    std::function<bool()> op;
    std::uint16_t error;
  };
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
        MusicError = 999;
        EXPECT_EQ(c.op(), !refuse);
        EXPECT_EQ(MusicError, refuse ? c.error : 999);
      });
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
    for (int tick = 1; tick <= 10; ++tick) machine->AdvanceTo(machine->Fm()->NextTimerTickNs());
    const std::int64_t end = machine->Fm()->NextTimerTickNs();
    machine->AdvanceTo(end - pc::Machine::InterruptCallNs / 2);
    ASSERT_NE(MusicStatus, 0) << "still playing when looked at";
    MusicError = 999;
    const std::vector<RegisterBlock> calls = CallsOf([&] { EXPECT_TRUE(StopSong()); });
    EXPECT_EQ(MusicError, 999);
    EXPECT_EQ(MusicStatus, 0) << "the song ended by itself";
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].BX, 7);
    EXPECT_EQ(MusicRegisters.AX, pc::FmDriver::NotPlaying);
    EXPECT_TRUE(ResetDriver());
    EXPECT_TRUE(FreeSong(song));
  });
}

// --- error report -------------------------------------------------------------

TEST_F(MusicTest, ReportPrintsOneNumberedLineAndEndsWithTheLow8Bits) {
  struct Case {
    std::uint16_t code;
    const char* line;
    int exitCode;
  };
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
    host->console.clear();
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
    EXPECT_EQ(host->console, " File not in CMF format ");
  });
}

}  // namespace
