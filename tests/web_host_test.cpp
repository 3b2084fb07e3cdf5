// The page's disk in memory and its screen as text, natively: both are plain
// C++. Its keys are tested with the window's (tests/window_keys_test.cpp).
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/display/text_screen.h"
#include "host/headless/headless_host.h"
#include "host/web/memory_disk.h"
#include "platform/machine.h"
#include "sequence/advert.h"

namespace {

using host::MemoryDisk;
namespace doserr = pc::doserr;

// Files are put through the in-memory disk by DOS-style calls, where Create and Open give a
// handle, Read, Write, Seek and Size work on it, and Close ends it. Each call answers with a value
// or a DOS error code. One test then runs the whole show on such a disk, and the last turns cells
// of text-mode memory into Unicode text. Bytes only views its string, so the string must outlive
// the call that uses the view.
std::span<const std::uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A failed open comes back as text, such as "error 2", so a comparison shows the code. There is
// one read of at most 256 bytes, enough for the files here; a longer one would come back cut.
std::string ReadWhole(MemoryDisk& disk, const std::string& name) {
  const pc::DosResult file = disk.Open(name, 0);
  if (!file.Ok()) return "error " + std::to_string(file.Error);
  std::vector<std::uint8_t> buffer(256);
  const pc::DosResult got = disk.Read(file.Value, buffer);
  disk.Close(file.Value);
  return std::string(buffer.begin(), buffer.begin() + got.Value);
}

TEST(MemoryDisk, KeepsFilesAsDosWould) {
  MemoryDisk disk;
  const pc::DosResult written = disk.Create("zuvo.cmf");
  ASSERT_TRUE(written.Ok());
  EXPECT_EQ(disk.Write(written.Value, Bytes("CTMF song")).Value, 9u);
  EXPECT_TRUE(disk.Close(written.Value).Ok());
  // DOS names are one case, whatever the program typed.
  EXPECT_EQ(ReadWhole(disk, "ZUVO.CMF"), "CTMF song");
  EXPECT_EQ(disk.Names(), std::vector<std::string>{"ZUVO.CMF"});

  // Created again: emptied.
  const pc::DosResult again = disk.Create("Zuvo.Cmf");
  EXPECT_EQ(disk.Size(again.Value).Value, 0u);
  // Past the end, the gap is zeros.
  EXPECT_EQ(disk.Seek(again.Value, 3).Value, 3u);
  EXPECT_EQ(disk.Write(again.Value, Bytes("x")).Value, 1u);
  disk.Close(again.Value);
  // The length is given because a string built from the literal alone would stop at the first NUL.
  EXPECT_EQ(ReadWhole(disk, "zuvo.cmf"), std::string("\0\0\0x", 4));

  // Deleted while open: the handle still reads it; the name is gone.
  const pc::DosResult open = disk.Open("zuvo.cmf", 2);
  EXPECT_TRUE(disk.Delete("zuvo.cmf").Ok());
  std::vector<std::uint8_t> buffer(8);
  EXPECT_EQ(disk.Read(open.Value, buffer).Value, 4u);
  EXPECT_TRUE(disk.Close(open.Value).Ok());
  EXPECT_TRUE(disk.Names().empty());
}

TEST(MemoryDisk, AnswersEveryFaultWithItsDosCode) {
  // The disk holds 16 bytes in all, which the writes at the end of the test run into.
  MemoryDisk disk(16);
  const std::uint32_t reader = disk.Create("a.dat").Value;
  disk.Close(reader);
  const std::uint32_t readOnly = disk.Open("a.dat", 0).Value;
  const std::uint32_t writeOnly = disk.Open("a.dat", 1).Value;
  std::vector<std::uint8_t> buffer(4);
  struct Case {
    const char* What;
    pc::DosResult Result;
    std::uint16_t Error;
  };
  // The calls run as the array is built, from first to last. The final entry closes the read-only
  // handle, so it must stay after the entry that writes through it.
  const Case cases[] = {
      {"open of a missing file", disk.Open("missing", 0), doserr::FileNotFound},
      {"delete of a missing file", disk.Delete("missing"), doserr::FileNotFound},
      {"a name with a directory", disk.Create("DIR\\A.DAT"), doserr::PathNotFound},
      {"an empty name", disk.Open("", 0), doserr::PathNotFound},
      {"a write through a read-only handle", disk.Write(readOnly, Bytes("x")), doserr::AccessDenied},
      {"a read through a write-only handle", disk.Read(writeOnly, buffer), doserr::AccessDenied},
      {"a file never opened", disk.Read(99, buffer), doserr::InvalidHandle},
      {"a closed file", (disk.Close(readOnly), disk.Size(readOnly)), doserr::InvalidHandle},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(c.Result.Ok()) << c.What;
    EXPECT_EQ(c.Result.Error, c.Error) << c.What;
  }
  // A full disk stores what fits and answers the shorter count, as DOS does.
  EXPECT_EQ(disk.Write(writeOnly, Bytes("0123456789abcdefXYZ")).Value, 16u);
  EXPECT_EQ(disk.Write(writeOnly, Bytes("more")).Value, 0u);
  disk.Close(writeOnly);
  EXPECT_EQ(ReadWhole(disk, "a.dat"), "0123456789abcdef");
}

TEST(MemoryDisk, CarriesTheShowsScratchFiles) {
  host::Options options;
  options.Presses.push_back({300, pc::Key::Space, false});
  MemoryDisk disk;
  const int code = host::RunHeadless(options, AdvertMain, nullptr, [&](pc::Machine& m, pc::Host& h) -> pc::Host& {
    // The disk is swapped in before the show starts, and is passed by pointer, so it has to live
    // until RunHeadless returns. The host goes back unchanged.
    m.dos.UseDisk(&disk);
    return h;
  });

  EXPECT_EQ(code, 0);
  // Written, read by their loaders, deleted.
  EXPECT_TRUE(disk.Names().empty());
}

TEST(ScreenText, IsTheCharactersOfTheScreenInCodePage437) {
  struct Case {
    const char* What;
    std::vector<std::pair<int, std::string>> Rows;  // row, its characters from column 0
    std::string Text;
  };
  const Case cases[] = {
      {"a blank screen", {}, ""},
      {"the blanks that end rows and screen left out", {{0, "  Hi   "}, {2, "there"}}, "  Hi\n\nthere"},
      {"a NUL is a blank", {{0, std::string("a\0b\0\0", 5)}}, "a b"},
      {"line graphics, control pictures, letters beyond ASCII",
       {{1, "\xC9\xCD\xBB\x01\x03\x7F\xE1\x82\xB0\xFE\xFF"}},
       "\n\u2554\u2550\u2557\u263A\u2665\u2302\u00DF\u00E9\u2591\u25A0\u00A0"},
      {"the last cell of the screen", {{24, std::string(79, ' ') + "z"}}, std::string(24, '\n') + std::string(79, ' ') + "z"},
  };
  for (const Case& c : cases) {
    // Each of the 80 by 25 cells is a character byte followed by its attribute. Row 24, column 79
    // is at (24 * 80 + 79) * 2 = 3998, the last character in the buffer.
    std::vector<std::uint8_t> cells(80 * 25 * 2);
    for (std::size_t i = 0; i < cells.size(); i += 2) {
      cells[i] = ' ';
      cells[i + 1] = 0x1F;  // attributes play no part
    }
    for (const auto& [row, text] : c.Rows)
      for (std::size_t column = 0; column < text.size(); ++column)
        cells[(std::size_t(row) * 80 + column) * 2] = static_cast<std::uint8_t>(text[column]);
    EXPECT_EQ(host::TextScreenText(cells.data()), c.Text) << c.What;
  }
  // Characters alone, as the scroller's message is, blanks and control codes kept.
  EXPECT_EQ(host::Cp437Text(std::string_view(" Hi\x01\xE1\0 ", 7)), " Hi\u263A\u00DF  ");
}

}  // namespace
