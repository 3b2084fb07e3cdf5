/*
 * Builds small picture files byte by byte, loads them with LoadPicture on a scratch machine and
 * checks exit code, console text, palette and screen memory. Header and AddRun lay out the bytes,
 * and Load writes them, runs the loader and hands back a Loaded to compare. The later tests go
 * through the embedded assets instead: these are loaded first, then written to scratch files, then
 * read back. There, PlantUnderName puts something else under a scratch name, before the write or
 * between write and read.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "platform/machine.h"
#include "screen/screen.h"
#include "sequence/assets/embedded_assets.h"
#include "sequence/sequence.h"
#include "tests/support.h"

using testing_support::ScratchMachine;

namespace {

// Three signature bytes and 256 colours of three bytes make 771 bytes, the offset where the runs
// begin. The components stay within 0 to 63 and differ from entry to entry: entry 5 is 5, 58, 1.
// The signature must hold at least three characters, since three are copied.
std::vector<std::uint8_t> Header(const char* signature = "YES") {
  std::vector<std::uint8_t> f(signature, signature + 3);
  for (int i = 0; i < 256; ++i) {
    f.push_back(static_cast<std::uint8_t>(i % 64));
    f.push_back(static_cast<std::uint8_t>(63 - i % 64));
    f.push_back(static_cast<std::uint8_t>(i / 4));
  }
  return f;
}

// A run is the value and then a 16-bit count, low byte first: 63000 is 0xF618 and goes in as 0x18,
// 0xF6.
void AddRun(std::vector<std::uint8_t>& f, std::uint8_t value, std::uint16_t count) {
  f.push_back(value);
  f.push_back(static_cast<std::uint8_t>(count));
  f.push_back(static_cast<std::uint8_t>(count >> 8));
}

// The stream is a temporary, closed at the end of the statement, so the bytes are on file before a
// loader opens it. A file already under the name is emptied first.
void WriteFile(const std::string& name, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

// The handle count and the guard flag start at values that the checks on them reject, so a run
// that stops before setting them cannot pass for a good one.
struct Loaded {
  int exitCode = -1;
  std::string console;
  std::vector<std::uint8_t> screen;
  pc::Palette dac{};
  pc::Palette defaults{};
  std::size_t openHandles = 99;
  bool guardsIntact = false;
};

// Loads the file as the picture in mode 13h and reports what the screen shows.
Loaded Load(const std::vector<std::uint8_t>& bytes) {
  ScratchMachine scratch;
  pc::Machine& m = scratch.machine;
  WriteFile("PIC", bytes);
  Loaded out;
  out.exitCode = scratch.Run([&] {
    SetVideoMode(0x13);
    // Taken after the mode is set and before the load, so a test can tell a palette left alone
    // from one loaded.
    out.defaults = m.video.Dac();
    // Guard bytes around the heap, where the work buffer is taken from.
    m.memory.Write8({pc::HeapFirstSegment - 1, 15}, 0xA5);
    // Offset 15 of the segment before is the byte just below the heap, and offset 64000 is the
    // first one past a 320x200 buffer at its start. A run written too far either way changes one
    // of them.
    m.memory.Write8({pc::HeapFirstSegment, 64000}, 0x5A);
    LoadPicture("PIC");
    out.guardsIntact = m.memory.Read8({pc::HeapFirstSegment - 1, 15}) == 0xA5 &&
                       m.memory.Read8({pc::HeapFirstSegment, 64000}) == 0x5A;
    out.openHandles = m.dos.OpenHandles();
  });
  out.console = scratch.host.console;
  // Copied out because the machine goes away with the scratch object when Load returns.
  out.screen.assign(m.memory.At(0xA0000), m.memory.At(0xA0000) + 64000);
  out.dac = m.video.Dac();
  return out;
}

TEST(LoadPicture, HeaderOnlyFilesLoadThePaletteAndNoRun) {
  for (int extra : {0, 1, 2}) {
    std::vector<std::uint8_t> f = Header();
    AddRun(f, 9, 100);
    // Cuts the run just added down to 0, 1 or 2 of its three bytes: nothing, the value alone, or
    // the value and half the count.
    f.resize(771 + static_cast<std::size_t>(extra));  // a partial record at the end is ignored
    const Loaded l = Load(f);
    EXPECT_EQ(l.exitCode, 0);
    EXPECT_EQ(l.dac[5], (pc::DacEntry{5, 58, 1})) << extra;
    EXPECT_EQ(std::count(l.screen.begin(), l.screen.end(), 0), 64000) << extra;
    EXPECT_EQ(l.openHandles, 0u);
  }
}

// The counts add up to exactly 64000. The 1s take offsets 1000 to 63999, the 3s 1 to 999 and the 4
// offset 0, so the checks sit on both sides of each border.
TEST(LoadPicture, RunsFillFromTheEndBackwards) {
  std::vector<std::uint8_t> f = Header();
  AddRun(f, 1, 63000);  // the lower part, ending at pixel (319,199)
  AddRun(f, 2, 0);      // writes nothing, moves nothing
  AddRun(f, 3, 999);
  AddRun(f, 4, 1);      // pixel (0,0)
  const Loaded l = Load(f);
  ASSERT_EQ(l.exitCode, 0);
  EXPECT_EQ(l.screen[0], 4);
  EXPECT_EQ(l.screen[1], 3);
  EXPECT_EQ(l.screen[999], 3);
  EXPECT_EQ(l.screen[1000], 1);
  EXPECT_EQ(l.screen[63999], 1);
  EXPECT_EQ(std::count(l.screen.begin(), l.screen.end(), 2), 0);
  EXPECT_TRUE(l.guardsIntact);
}

// After 60000 bytes from the end, offsets 0 to 3999 are left. The second run fills them and the
// third finds nothing, while the guards show that neither went on below the buffer.
TEST(LoadPicture, RunsBeyondThePictureAreCutToTheRoomLeft) {
  std::vector<std::uint8_t> f = Header();
  AddRun(f, 1, 60000);
  AddRun(f, 2, 65535);  // only 4000 fit
  AddRun(f, 3, 65535);  // no room left
  const Loaded l = Load(f);
  ASSERT_EQ(l.exitCode, 0);
  EXPECT_EQ(std::count(l.screen.begin(), l.screen.end(), 2), 4000);
  EXPECT_EQ(std::count(l.screen.begin(), l.screen.end(), 3), 0);
  EXPECT_TRUE(l.guardsIntact);
}

// The signature differs in case alone. That is no run-time error: the exit code is 0, the palette
// stays as the mode set it and the file is closed again.
TEST(LoadPicture, AnotherSignatureLoadsNothingAndReturns) {
  std::vector<std::uint8_t> f = Header("yes");
  AddRun(f, 7, 64000);
  const Loaded l = Load(f);
  EXPECT_EQ(l.exitCode, 0);
  EXPECT_EQ(l.dac, l.defaults);
  EXPECT_EQ(std::count(l.screen.begin(), l.screen.end(), 7), 0);
  EXPECT_EQ(l.openHandles, 0u);
}

TEST(LoadPicture, FailuresStopWithTheirRunTimeError) {
  std::vector<std::uint8_t> shortPalette = Header();
  shortPalette.resize(500);
  struct Case {
    std::vector<std::uint8_t> bytes;
    // Two bytes end inside the signature, and 500 bytes end inside the palette, 497 bytes into its
    // 768. Both are reads past the end, error 100.
    int code;
  } cases[] = {{{'Y', 'E'}, 100}, {shortPalette, 100}};
  for (const Case& c : cases) {
    const Loaded l = Load(c.bytes);
    EXPECT_EQ(l.exitCode, c.code);
    EXPECT_NE(l.console.find("Runtime error " + std::to_string(c.code) + " at LoadPicture."), std::string::npos)
        << l.console;
  }
}

TEST(LoadPicture, MissingFileIsRunTimeError2) {
  ScratchMachine scratch;
  const int code = scratch.Run([&] {
    SetVideoMode(0x13);
    LoadPicture("NOPE");
  });
  EXPECT_EQ(code, 2);
  EXPECT_EQ(scratch.host.console, "Runtime error 2 at LoadPicture.\n");
}

TEST(LoadPicture, CompiledInPictureRoundTripsThroughItsScratchFile) {
  ScratchMachine scratch;
  pc::Machine& m = scratch.machine;
  scratch.Run([&] {
    LoadEmbeddedAssets();
    WriteScratchFile(PictureScratchName, EmbeddedPictureAt, EmbeddedPictureLength);
    SetVideoMode(0x13);
    LoadPicture(std::string(PictureScratchName));
  });
  std::ifstream in(std::string(PictureScratchName), std::ios::binary);
  const std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), {});
  ASSERT_EQ(file, std::vector<std::uint8_t>(EmbeddedPicture, EmbeddedPicture + EmbeddedPictureLength));
  // The palette starts after the three signature bytes, so entry i lies at 3 + 3 * i. The DAC must
  // hold the file's bytes unchanged.
  for (int i = 0; i < 256; ++i)
    EXPECT_EQ(m.video.Dac()[i], (pc::DacEntry{file[3 + 3 * i], file[4 + 3 * i], file[5 + 3 * i]}));
  EXPECT_EQ(m.memory.Read8({0xA000, 0}), 0);
}

// What someone else may have left under a scratch name: each is refused as
// access denied, before anything is emptied, and nothing else is touched.
void PlantUnderName(const std::string& kind, const std::string& name) {
  // Three bytes long, so that a later size check shows whether a write went through a link to it.
  WriteFile("target", {1, 2, 3});
  if (kind == "read-only") {
    WriteFile(name, {1, 2, 3});
    ::chmod(name.c_str(), 0444);
  } else if (kind == "symlink") {
    // A failed ASSERT leaves this helper alone, not the test that called it, and needs a function
    // returning void.
    ASSERT_EQ(::symlink("target", name.c_str()), 0);
  } else if (kind == "hard link") {
    ASSERT_EQ(::link("target", name.c_str()), 0);
  } else if (kind == "FIFO") {
    ASSERT_EQ(::mkfifo(name.c_str(), 0644), 0);
  } else if (kind == "directory") {
    ASSERT_TRUE(std::filesystem::create_directory(name));
  }
}

// Each name must match a branch of PlantUnderName, or nothing would be planted.
constexpr const char* PlantedKinds[] = {"read-only", "symlink", "hard link", "FIFO", "directory"};

TEST(ScratchFiles, PlantedFilesAreRefusedAsAccessDeniedAndLeftAlone) {
  for (const std::string kind : PlantedKinds) {
    ScratchMachine scratch;
    PlantUnderName(kind, std::string(PictureScratchName));
    const int code = scratch.Run([&] {
      LoadEmbeddedAssets();
      // The song goes first, under a free name, so its file must exist afterwards although the
      // picture's write stops the run.
      WriteScratchFile(SongScratchName, EmbeddedSongAt, EmbeddedSongLength);
      WriteScratchFile(PictureScratchName, EmbeddedPictureAt, EmbeddedPictureLength);
    });
    EXPECT_EQ(code, 5) << kind;
    EXPECT_EQ(scratch.host.console, "Runtime error 5 at WriteScratchFile.\n") << kind;
    EXPECT_TRUE(std::filesystem::exists(std::string(SongScratchName)));
    EXPECT_EQ(std::filesystem::file_size("target"), 3u) << kind << ": the other file stays untouched";
  }
}

TEST(ScratchFiles, ASwappedInFileIsRefusedWhenRead) {
  for (const std::string kind : PlantedKinds) {
    if (kind == "read-only") continue;  // reading one is fine
    ScratchMachine scratch;
    const int code = scratch.Run([&] {
      LoadEmbeddedAssets();
      WriteScratchFile(PictureScratchName, EmbeddedPictureAt, EmbeddedPictureLength);
      // The name must be free again, as making a link, FIFO or directory fails where a file
      // already exists.
      std::filesystem::remove(std::string(PictureScratchName));
      PlantUnderName(kind, std::string(PictureScratchName));
      LoadPicture(std::string(PictureScratchName));
    });
    EXPECT_EQ(code, 5) << kind;
    EXPECT_EQ(scratch.host.console, "Runtime error 5 at LoadPicture.\n") << kind;
  }
}

TEST(ScratchFiles, LeftoversAreOverwrittenAndDeletingNothingIsSilent) {
  ScratchMachine scratch;
  // Longer content of another kind, so the size check below sees whether the old file was emptied
  // before writing.
  WriteFile(std::string(SongScratchName), std::vector<std::uint8_t>(10000, 0xEE));
  const int code = scratch.Run([&] {
    LoadEmbeddedAssets();
    WriteScratchFile(SongScratchName, EmbeddedSongAt, EmbeddedSongLength);
    EXPECT_EQ(std::filesystem::file_size(std::string(SongScratchName)), EmbeddedSongLength);
    DeleteScratchFile(SongScratchName);
    // The second call finds the file gone and the third names one never made; neither may raise an
    // error or print anything.
    DeleteScratchFile(SongScratchName);
    DeleteScratchFile("NEVER.WAS");
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(scratch.host.console, "");
  EXPECT_FALSE(std::filesystem::exists(std::string(SongScratchName)));
}

}  // namespace
