// Whole runs through the headless host on a machine with planted faults
// (the test-only `vorlax-faults`), each in a fresh directory: the exit code,
// the one line the program leaves on stdout, and exactly which scratch files
// stay behind, byte for byte as far as they were written.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "sequence/assets/embedded_assets.h"
#include "sequence/sequence.h"

#include "host/cli/options.h"
#include "tests/support.h"

namespace {
using testing_support::ReadAll;

namespace fs = std::filesystem;


const std::string Song(reinterpret_cast<const char*>(EmbeddedSong), EmbeddedSongLength);
const std::string Picture(reinterpret_cast<const char*>(EmbeddedPicture), EmbeddedPictureLength);
const std::string SongName(SongScratchName);
const std::string PictureName(PictureScratchName);

// The lines after the credits' first, with the driver resident.
const std::string CreditsTail =
    "\nCall Vorlax BBS!!\n\nSysOp        - Taldor/Velgrin\nRemote Sysop - Pellira\n\nMusic By (\?\?\?\?\?\?)\n";

struct FaultRun {
  const char* Name;
  std::string Args;
  int ExitCode;
  std::string Out;  // stdout exactly; empty with CreditsFollow: the credits
  bool CreditsFollow;
  std::map<std::string, std::string> FilesLeft;  // name -> contents
  std::string Err = "";                          // what the fault host says
};

void PrintTo(const FaultRun& r, std::ostream* os) { *os << r.Name << ": " << r.Args; }

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

class FaultRuns : public testing_support::ProgramRun, public ::testing::WithParamInterface<FaultRun> {
 protected:
  void SetUp() override { fs::create_directory(cwd); }

  int Run(const std::string& args) {
    const std::string command = "cd " + Quoted(cwd.string()) + " && '" VORLAX_FAULTS_BINARY "' " + args + " >" +
                                Quoted((root / "stdout.txt").string()) + " 2>" +
                                Quoted((root / "stderr.txt").string()) + " </dev/null";
    const int raw = std::system(command.c_str());
    out = ReadAll(root / "stdout.txt");
    err = ReadAll(root / "stderr.txt");
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }

  const fs::path& root = dir;
  const fs::path cwd = dir / "cwd";  // holds only what the program writes
  std::string out, err;
};

TEST_P(FaultRuns, EndsWithItsCodeItsLineAndItsFiles) {
  const FaultRun& r = GetParam();
  EXPECT_EQ(Run(r.Args), r.ExitCode) << out << err;
  EXPECT_EQ(err, r.Err);
  if (r.CreditsFollow) {
    EXPECT_TRUE(out.starts_with("   This advertisement was programmed by Velgrin in ")) << out;
    EXPECT_TRUE(out.ends_with(".\n" + CreditsTail)) << out;
  } else {
    // The one line and nothing else: no prompt to retry, no credits.
    EXPECT_EQ(out, r.Out);
  }
  std::map<std::string, std::string> left;
  for (const fs::directory_entry& e : fs::directory_iterator(cwd))
    left[e.path().filename().string()] = ReadAll(e.path());
  EXPECT_EQ(left.size(), r.FilesLeft.size());
  for (const auto& [name, contents] : r.FilesLeft) {
    ASSERT_TRUE(left.contains(name)) << name << " is not left";
    EXPECT_EQ(left[name].size(), contents.size()) << name;
    EXPECT_TRUE(left[name] == contents) << name << " differs from what was written";
  }
  for (const auto& [name, contents] : left) EXPECT_TRUE(r.FilesLeft.contains(name)) << name << " is left";
}

const std::string SongPlusPicture = std::to_string(Song.size() + 1000);

INSTANTIATE_TEST_SUITE_P(
    Table, FaultRuns,
    ::testing::Values(
        FaultRun{"DiskFullInTheSongWrite", "--press 300 --fault disk-full=1000", 101,
                 "Runtime error 101 at WriteScratchFile.\n", false, {{SongName, Song.substr(0, 1000)}}},
        FaultRun{"DiskFullInThePictureWrite", "--press 300 --fault disk-full=" + SongPlusPicture, 101,
                 "Runtime error 101 at WriteScratchFile.\n", false,
                 {{SongName, Song}, {PictureName, Picture.substr(0, 1000)}}},
        FaultRun{"DiskFullRightAfterTheSong", "--press 300 --fault disk-full=" + std::to_string(Song.size()), 101,
                 "Runtime error 101 at WriteScratchFile.\n", false, {{SongName, Song}, {PictureName, ""}}},
        FaultRun{"WriteProtected", "--press 300 --fault write-protect", 150,
                 "Runtime error 150 at WriteScratchFile.\n", false, {}},
        FaultRun{"DriveNotReady", "--press 300 --fault not-ready", 152, "Runtime error 152 at WriteScratchFile.\n",
                 false, {}},
        FaultRun{"PictureGoneBeforeItsLoad", "--press 300 --fault " + Quoted("vanish-before-open=" + PictureName), 2,
                 "Runtime error 2 at LoadPicture.\n", false, {{SongName, Song}}},
        FaultRun{"PictureDeletedDuringTheScroller", "--press 300 --fault " + Quoted("vanish-at=200:" + PictureName),
                 0, "", true, {}, "vorlax-faults: removed " + PictureName + " at frame 200\n"},
        FaultRun{"SongDeletedDuringTheScroller", "--press 300 --fault " + Quoted("vanish-at=200:" + SongName), 0,
                 "", true, {}, "vorlax-faults: removed " + SongName + " at frame 200\n"},
        // 4000 frames pass the song's end: its restart finds no file.
        FaultRun{"SongDeletedBeforeItsRestart", "--press 4000 --fault " + Quoted("vanish-at=200:" + SongName), 200,
                 " Error #200:  CMF file not found \n", false, {{PictureName, Picture}},
                 "vorlax-faults: removed " + SongName + " at frame 200\n"},
        // The song's end falls between the look at MusicStatus and StopSong:
        // the stop finds nothing to stop, and the show ends as it should.
        FaultRun{"SongEndsBetweenTheStatusTestAndTheStop", "--press 300 --fault song-ends-before-stop", 0, "", true,
                 {}},
        FaultRun{"RefusedStop", "--press 300 --fault refuse-stop", 254,
                 " Error #510:  CMF data could not be stopped \n", false, {{SongName, Song}, {PictureName, Picture}}},
        FaultRun{"WindowClosedInTheShow", "--close-at 300", 255, "", false,
                 {{SongName, Song}, {PictureName, Picture}}}),
    [](const ::testing::TestParamInfo<FaultRun>& param) { return std::string(param.param.Name); });

TEST_F(FaultRuns, AMisspelledFaultIsRefusedRatherThanRunWithout) {
  EXPECT_EQ(Run("--press 300 --fault disk-ful=10"), host::UsageExitCode);
  EXPECT_NE(err.find("unknown fault"), std::string::npos) << err;
  EXPECT_EQ(Run("--press 300 --fault disk-full"), host::UsageExitCode);
  EXPECT_EQ(Run("--press 300 --fault refuse-stop --no-sound"), host::UsageExitCode);
  EXPECT_EQ(Run("--press 300 --close-at 0"), host::UsageExitCode);
  EXPECT_EQ(out, "");
  EXPECT_TRUE(fs::is_empty(cwd));
}

}  // namespace
