// The music module: how it finds the resident driver, withdraws from the
// exit chain, and loads and frees a song.
#include "music/music.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "tests/music_rig.h"

namespace {

using namespace music_testing;  // the rig of tests/music_rig.h
using pc::FarPtr;
using pc::RegisterBlock;

// --- driver detection and start-up ---------------------------------------

struct DetectCase {
  const char* name;
  bool resident;
  // Interrupt vector the resident driver is installed at. The scan runs upwards from 80h to BFh,
  // so this decides which planted handlers are met before it.
  std::uint8_t residentVector;
  // Makes the resident driver refuse its reset. A planted handler answers through its own answerAx
  // instead.
  bool refuseReset;
  std::vector<Planted> planted;
  bool present;
  std::uint16_t error;
  // The vector of the signature that was taken, also when its driver then refused the reset; 0
  // when none was found.
  std::uint16_t vector;
};

TEST_F(MusicTest, DetectionFindsTheFirstSignatureAndTakesItsAnswerToTheReset) {
  // In the case of two signatures the resident driver at 90h is set to refuse. Error 110 would
  // betray that it had been asked, so the expected 100 shows that the scan stopped at 84h.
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
    // A new machine for each case, so that no handler planted for an earlier one is still at its
    // vector. The fault and the planted handlers must come after it, as they belong to that
    // machine.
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
        // Function 8 is the reset. The vector is known but the driver said no, so the status
        // address must not be handed to it.
        EXPECT_EQ(MusicRegisters.BX, 8) << "nothing may follow the refused reset";
        ASSERT_FALSE(driverCalls.empty());
        EXPECT_EQ(driverCalls.back().BX, 8);
      } else {
        EXPECT_TRUE(Untouched(MusicRegisters)) << "no driver call without a driver";
        EXPECT_TRUE(driverCalls.empty());
      }
      // The hook goes into the exit chain whether or not a driver was found, so it has to cope
      // with both.
      EXPECT_EQ(rt::ExitChain(), &MusicExitHook);
    });
  }
}

// The exit chain holds plain function pointers, so the procedures put there cannot capture
// anything. They leave what they saw in these globals for the test to check once the program has
// ended.
RegisterBlock g_atChain;
bool g_chainRan;
bool g_statusWrittenAfterHook;
std::vector<RegisterBlock>* g_driverCalls;

TEST_F(MusicTest, WithoutDriverTheExitPathMakesNoDriverCall) {
  Boot({false, 0x80});
  g_chainRan = false;
  const int code = Run([] {
    // Set before MusicInit, which saves the chain it finds and puts its own hook in front. This
    // procedure therefore runs after the hook and sees the registers as the hook left them.
    rt::ExitChain() = [] {
      g_chainRan = true;
      g_atChain = MusicRegisters;
    };
    MusicInit();
    rt::Halt(3);
  });
  EXPECT_EQ(code, 3);
  EXPECT_TRUE(g_chainRan);
  // All registers still zero means that neither MusicInit nor the exit hook prepared a driver
  // call.
  EXPECT_TRUE(Untouched(g_atChain));
}

TEST_F(MusicTest, ExitHookWithdrawsTheStatusAddressThenTheSavedChainRunsOn) {
  WriteFile("SONG.CMF", SongBytes(3863));
  g_chainRan = false;
  // Starts out as the failing value, so the test cannot pass unless the chain procedure ran and
  // cleared it.
  g_statusWrittenAfterHook = true;
  g_driverCalls = &driverCalls;
  const int code = Run([] {
    // Runs after the hook: a song started now must no longer reach MusicStatus.
    rt::ExitChain() = [] {
      g_chainRan = true;
      // The newest call at this moment is the hook's withdrawal. It is copied now because the play
      // call below adds another one to the list.
      g_atChain = g_driverCalls->back();
      // Zeroed first, so that a non-zero value afterwards can only come from the driver still
      // holding the address.
      MusicStatus = 0;
      RegisterBlock r;
      // Play, called directly with DX:AX at the music block: 28h of header and two records of 16
      // bytes put it at offset 48h of the loaded song.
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
  // Function 1 with address 0:0 takes the status byte away from the driver.
  EXPECT_EQ(g_atChain.BX, 1);
  EXPECT_EQ(g_atChain.AX, 0);
  EXPECT_EQ(g_atChain.DX, 0);
  EXPECT_FALSE(g_statusWrittenAfterHook);
}

TEST_F(MusicTest, ExitHookMakesExactlyOneCallAndPutsTheChainBack) {
  RunWithDriver([&] {
    // The hook is called here as an ordinary function while the program still runs. It restores
    // the saved chain itself, so it is no longer in the chain when the program ends.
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
  // A directory has a name that can be found but is no file to open, so it must count as missing.
  std::filesystem::create_directory("DIR");
  const int code = Run([&] {
    EXPECT_TRUE(FileExists("THERE.CMF"));
    EXPECT_FALSE(FileExists("MISSING.CMF"));
    EXPECT_FALSE(FileExists(""));
    EXPECT_FALSE(FileExists("DIR"));
    EXPECT_EQ(machine->dos.OpenHandles(), 0u);
    // FileExists has to fetch the result of its failed opens itself; one left pending would
    // surface at the caller's next check.
    EXPECT_EQ(rt::IOResult(), 0) << "the result was taken";
    // Checking is back on: the next failed open stops the program.
    rt::File f;
    rt::Assign(f, "MISSING.CMF");
    // With checking on, the failed open ends the program here with runtime error 2, file not
    // found, which also becomes the exit code.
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
      // An arbitrary pointer, to show that a missing file leaves the caller's variable as it was.
      // Running out of memory, in contrast, sets it to nil.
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
    // DOS function 48h allocates BX paragraphs. Asking for exactly the largest free block leaves
    // LoadSong nothing to get.
    r.AX = 0x4800;
    r.BX = LargestFree();
    pc::CallDos(r);
    ASSERT_FALSE(r.Carry());
    FarPtr song{0x1234, 0};
    EXPECT_FALSE(LoadSong(song, "SONG.CMF"));
    EXPECT_EQ(MusicError, 210);
    EXPECT_TRUE(song.IsNil());
    // The file was already open when the memory ran out, so this path has to close it too.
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
      // The block stays allocated and the song points to it although the load failed, so the
      // caller still has the address needed to free it.
      EXPECT_EQ(song, FirstBlock);
      EXPECT_EQ(CurrentSong, song);
      // Sizes round up to whole 16-byte paragraphs: 3863 bytes take 242, and the 3-byte file takes
      // 1.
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
      // Unlike the driver operations, a successful LoadSong does write the code: 999 must turn
      // into 0.
      MusicError = 999;
      ASSERT_TRUE(LoadSong(song, "SONG.CMF"));
      EXPECT_EQ(MusicError, 0);
      EXPECT_EQ(song, FirstBlock);
      EXPECT_EQ(CurrentSong, song);
      // BX still holds the paragraphs asked of DOS. 150001 bytes need (150001 + 15) / 16 = 9376, a
      // count that only comes out right if the size is not cut to 16 bits.
      EXPECT_EQ(MusicRegisters.BX, c.paragraphs);
      EXPECT_EQ(LargestFree(), ArenaParagraphs - c.paragraphs);
      EXPECT_EQ(machine->dos.OpenHandles(), 0u);
      // Compared through the linear address, as a 16-bit offset could not reach the end of a block
      // over 64 KiB.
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
  // Code 8 is the odd one: DOS reports a failure, but FreeSong lets it pass and leaves MusicError
  // alone.
  for (const Case c : {Case{std::nullopt, true}, Case{7, false}, Case{9, false}, Case{8, true}}) {
    SCOPED_TRACE(c.releaseError.value_or(0));
    Run([&] {
      FarPtr song;
      ASSERT_TRUE(LoadSong(song, "SONG.CMF"));
      // Set after the load, so that the injected error meets the release made by FreeSong.
      machine->dos.faults.ReleaseError = c.releaseError;
      MusicError = 999;
      EXPECT_EQ(FreeSong(song), c.ok);
      EXPECT_EQ(MusicError, c.ok ? 999 : 300);
      // FreeSong does not set the caller's pointer to nil, even on success, so afterwards it may
      // point to a block that is no longer owned.
      EXPECT_EQ(song, FirstBlock);
      if (!c.releaseError) {
        EXPECT_EQ(LargestFree(), ArenaParagraphs) << "the block is back";
      }
      machine->dos.faults.ReleaseError.reset();
    });
  }
}

}  // namespace
