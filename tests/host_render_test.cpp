// How the host turns the PC's video memory into pictures, and those into files.
#include <gtest/gtest.h>
#include <fcntl.h>

#include <filesystem>

#include <memory>
#include <string>
#include <vector>

#include "host/display/capture.h"
#include "host/display/frame.h"
#include "host/display/lights_panel.h"
#include "host/files/png_io.h"
#include "host/files/recorder.h"
#include "platform/fonts.h"
#include "platform/machine.h"
#include "tests/temp_dir.h"
#include "tests/tools/png_read.h"


namespace {

using host::Frame;
using host::Rgb;

TEST(HostRender, DacLevelsWidenToFullRange) {
  struct Case {
    std::uint8_t Six, Eight;
  };
  // The values fit v * 4 + v / 16 in whole numbers: the top two of the six bits are repeated at
  // the bottom. So 32 gives 128 + 2 = 130, and 63 gives 252 + 3 = 255, where a plain shift would
  // stop at 252 and white would never be full.
  const Case cases[] = {{0, 0}, {1, 4}, {16, 65}, {21, 85}, {32, 130}, {42, 170}, {62, 251}, {63, 255}};
  // int{} makes a failure print the level as a number; a std::uint8_t would print as a character.
  for (const Case& c : cases) EXPECT_EQ(host::WidenDac(c.Six), c.Eight) << int{c.Six};
}

// A text screen of blanks in attribute 07, with cells placed by the test.
class TextScreen : public ::testing::Test {
 protected:
  TextScreen() : cells(80 * 25 * 2, 0), rgb(std::size_t{Frame::WidthText} * Frame::HeightText * 3) {
    for (std::size_t i = 0; i < cells.size(); i += 2) {
      cells[i] = ' ';
      cells[i + 1] = 0x07;
    }
    for (int i = 0; i < 256; ++i) {
      const auto v = static_cast<std::uint8_t>(i & 63);
      dac[static_cast<std::size_t>(i)] = {v, static_cast<std::uint8_t>(63 - v), static_cast<std::uint8_t>(i >> 2)};
    }
  }
  void Put(int column, int row, std::uint8_t ch, std::uint8_t attribute) {
    cells[static_cast<std::size_t>((row * 80 + column) * 2)] = ch;
    cells[static_cast<std::size_t>((row * 80 + column) * 2 + 1)] = attribute;
  }
  void Render(host::TextCursor cursor = {}, std::uint64_t frame = 1) {
    host::RenderTextRows(cells.data(), dac, cursor, frame, 0, Frame::TextRows, rgb.data());
  }
  Rgb At(int x, int y) const {
    const std::size_t i = (std::size_t(y) * Frame::WidthText + std::size_t(x)) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
  Rgb Colour(int attributeColour) const {
    return host::WidenDac(dac[pc::TextColourDacIndex[static_cast<std::size_t>(attributeColour)]]);
  }
  // Checks the 9x16 cell at (column, row) dot by dot against the 8x16 font.
  void ExpectCell(int column, int row, std::uint8_t ch, Rgb fore, Rgb back, bool ninthRepeats) {
    for (int line = 0; line < 16; ++line) {
      const std::uint8_t bits = pc::Font8x16[std::size_t{ch} * 16 + std::size_t(line)];
      for (int dot = 0; dot < 9; ++dot) {
        const bool on = dot < 8 ? ((bits >> (7 - dot)) & 1) != 0 : ninthRepeats && (bits & 1) != 0;
        ASSERT_EQ(At(column * 9 + dot, row * 16 + line), on ? fore : back)
            << "char " << int{ch} << " line " << line << " dot " << dot;
      }
    }
  }

  std::vector<std::uint8_t> cells;
  pc::Palette dac{};
  std::vector<std::uint8_t> rgb;
};

TEST_F(TextScreen, CellsFollowTheFontAndTheAttributeColoursOfTheDac) {
  Put(3, 2, 'A', 0x1E);   // yellow on blue
  Put(79, 24, 'g', 0x4F);  // the last cell: white on red
  Render();
  ExpectCell(3, 2, 'A', Colour(0x0E), Colour(0x01), false);
  ExpectCell(79, 24, 'g', Colour(0x0F), Colour(0x04), false);
  ExpectCell(4, 2, ' ', Colour(0x07), Colour(0x00), false);
  // Colour 6 is DAC entry 14h, not 6.
  Put(0, 0, 0xDB, 0x06);
  Render();
  // The entry is named outright, because Colour() goes through the index table and could hide a
  // mistake in it. The block character fills its cell, so its corner dot shows the foreground.
  EXPECT_EQ(At(0, 0), host::WidenDac(dac[0x14]));
}

TEST_F(TextScreen, LineGraphicsRepeatTheirEighthColumn) {
  // BFh and E0h lie just outside the repeating range C0h to DFh, whose two ends are here as well.
  const std::uint8_t cases[] = {0xBF, 0xC0, 0xC4, 0xCD, 0xDB, 0xDF, 0xE0};
  for (const std::uint8_t ch : cases) {
    Put(10, 5, ch, 0x07);
    Render();
    ExpectCell(10, 5, ch, Colour(7), Colour(0), ch >= 0xC0 && ch <= 0xDF);
  }
}

TEST_F(TextScreen, BackgroundTakesBitsFourToSixAndBitSevenBlinks) {
  Put(0, 0, 0xDB, 0xF1);  // a full block, blue on white, blinking
  // A blank in the same attribute shows the background alone, which is what the dot at x = 9, the
  // first of column 1, is read for.
  Put(1, 0, ' ', 0xF1);
  Render({}, 1);
  EXPECT_EQ(At(9, 0), Colour(7)) << "background is colour 7, bit 7 is no intensity";
  EXPECT_EQ(At(0, 0), Colour(1)) << "shown during the first half of the blink";
  // Frames 1 and 64 show the character and 32 hides it, in keeping with halves of 32 frames. While
  // hidden, the cell is all background.
  Render({}, 32);
  EXPECT_EQ(At(0, 0), Colour(7)) << "hidden in the second half";
  Render({}, 64);
  EXPECT_EQ(At(0, 0), Colour(1));
}

TEST_F(TextScreen, CursorIsAnUnderlineThatBlinksEverySixteenFrames) {
  Put(5, 1, ' ', 0x1A);
  host::TextCursor cursor{5, 1, host::CursorVisible(15)};
  // Cell (5, 1) covers x 45 to 53 and y 16 to 31. The cursor fills its last two lines, y 30 and
  // 31, in the cell's own foreground, 0Ah of attribute 1Ah.
  Render(cursor, 15);
  for (int line = 0; line < 16; ++line)
    for (int dot = 0; dot < 9; ++dot)
      EXPECT_EQ(At(45 + dot, 16 + line), line >= 14 ? Colour(0x0A) : Colour(0x01)) << line << "," << dot;
  EXPECT_FALSE(host::CursorVisible(16));
  EXPECT_FALSE(host::CursorVisible(31));
  EXPECT_TRUE(host::CursorVisible(32));
  // The cursor carries a flag worked out beforehand, so it has to be set anew for each frame;
  // passing the new frame number to Render does not update it.
  cursor.Visible = host::CursorVisible(16);
  Render(cursor, 16);
  EXPECT_EQ(At(45, 31), Colour(0x01));
  // A cursor off the screen draws nothing (and does not write out of bounds).
  Render({80, 25, true}, 1);
  EXPECT_EQ(At(719, 399), Colour(0));
}

TEST(HostCapture, TakesWhatTheMachineShows) {
  auto machine = std::make_unique<pc::Machine>(pc::MachineConfig{false});
  host::FrameCapture capture;
  const Frame& frame = capture.Picture();
  // Power-on: text mode with the DOS prompt in its first line.
  capture.Take(machine->video.ScanOut(), 1);
  EXPECT_EQ(frame.Mode, 0x03);
  EXPECT_EQ(frame.Format, Frame::Kind::Rgb);
  EXPECT_EQ(frame.Width, 720);
  EXPECT_EQ(frame.Height, 400);
  EXPECT_EQ(frame.Pixels.size(), 720u * 400u * 3u);

  machine->video.SetMode(0x13);
  machine->memory.Write8({pc::VideoSegment13h, 0}, 7);
  machine->memory.Write8({pc::VideoSegment13h, 320 * 200 - 1}, 200);
  machine->video.Out(0x3C8, 200);
  for (const int level : {63, 32, 1}) machine->video.Out(0x3C9, static_cast<std::uint8_t>(level));
  capture.Take(machine->video.ScanOut(), 2);

  EXPECT_EQ(frame.Mode, 0x13);
  EXPECT_EQ(frame.Format, Frame::Kind::Indexed);
  ASSERT_EQ(frame.Pixels.size(), 320u * 200u);
  EXPECT_EQ(frame.Pixels.front(), 7);
  EXPECT_EQ(frame.Pixels.back(), 200);
  EXPECT_EQ(frame.Palette[200], (Rgb{255, 130, 4}));
}

// The lights strip: the LEDs as runs of their colours, left to right, and whether a label's ink is there.
struct Strip {
  std::vector<std::pair<int, bool>> Leds;  // width, lit
  bool Labelled = false;
};
Strip PaintStrip(int width, int height, std::uint8_t flags, bool labels) {
  std::vector<std::uint32_t> pixels(std::size_t(width) * std::size_t(height));
  host::DrawLightsPanel(pixels.data(), width, width, height, flags, labels);
  Strip strip;
  // Label ink is looked for in the whole strip, the lights only along its middle row.
  for (const std::uint32_t p : pixels) strip.Labelled |= p == 0x9A9AA0;
  const int row = height / 2;
  for (int x = 0; x < width; ++x) {
    const std::uint32_t p = pixels[std::size_t(row) * std::size_t(width) + std::size_t(x)];
    // Dots that are neither the lit nor the unlit colour are skipped; they are what separates the
    // lights.
    if (p != 0x2EE63C && p != 0x464646) continue;
    const bool lit = p == 0x2EE63C;
    const std::uint32_t before = x > 0 ? pixels[std::size_t(row) * std::size_t(width) + std::size_t(x) - 1] : 0;
    // A dot with the same colour to its left lengthens the current run. Two unlit lights stay two
    // runs because a dot of another colour lies between them. When the left dot matches, its run
    // has already been added, so back() has something to return.
    if (x > 0 && before == p) {
      ++strip.Leds.back().first;
    } else {
      strip.Leds.push_back({1, lit});
    }
  }
  return strip;
}

TEST(LightsPanel, LabelledOrTheLightsAloneWhenTooSmallToRead) {
  const Strip labelled = PaintStrip(640, 24, pc::kbflag::CapsLock, true);
  EXPECT_TRUE(labelled.Labelled);
  const std::vector<std::pair<int, bool>> small = {{7, false}, {7, true}, {7, false}};
  EXPECT_EQ(labelled.Leds, small);
  // Alone, the lights are larger and still in a keyboard's order.
  const Strip alone = PaintStrip(1170, 44, pc::kbflag::ScrollLock, false);
  EXPECT_FALSE(alone.Labelled);
  const std::vector<std::pair<int, bool>> large = {{17, false}, {17, false}, {17, true}};
  EXPECT_EQ(alone.Leds, large);

  struct Case {
    int Width, Height, MinLabel;
    bool Fit;
  };
  // The labels are 8 dots a scale step (a 24th of the strip), 289 steps wide with their lights.
  const Case cases[] = {
      {640, 29, 8, true},     // a desktop screen
      {1170, 44, 24, false},  // a phone's three device pixels a CSS pixel: too small
      {1170, 96, 24, true},   // a strip tall enough on the phone
      {288, 24, 8, false},    // too narrow for them
      {289, 24, 8, true},     // just wide enough
      {640, 8, 8, false},     // too low for the font's 8 dots and the edge above them
      {640, 9, 8, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(host::LightsLabelsFit(c.Width, c.Height, c.MinLabel), c.Fit) << c.Width << "x" << c.Height;
  // The lights alone shrink with a low strip, down to three pixels, and need
  // five of their widths across.
  struct Alone {
    int Width, Height;
    bool Fit;
  };
  for (const Alone& c : {Alone{15, 5, true}, Alone{14, 5, false}, Alone{30, 8, true}, Alone{1000, 4, false},
                         Alone{85, 44, true}, Alone{84, 44, false}})
    EXPECT_EQ(host::LightsFit(c.Width, c.Height), c.Fit) << c.Width << "x" << c.Height;
  const Strip low = PaintStrip(100, 6, pc::kbflag::NumLock, false);
  EXPECT_EQ(low.Leds, (std::vector<std::pair<int, bool>>{{4, true}, {4, false}, {4, false}}));
}

// Whatever the strip's size, with its labels or without, the panel paints
// every pixel of it and none beyond: a strip narrower than its labels once
// wrote outside the window's pixels.
TEST(LightsPanel, PaintsItsWholeStripAndNothingElseAtAnySize) {
  constexpr std::uint32_t Unwritten = 0xFF000000;
  constexpr int Guard = 2;
  for (int height = 1; height <= 64; ++height)
    for (int width = 1; width <= 400; ++width)
      for (const bool labels : {true, false}) {
        const int pitch = width + 2 * Guard;
        std::vector<std::uint32_t> pixels(std::size_t(pitch) * std::size_t(height + 2 * Guard), Unwritten);
        host::DrawLightsPanel(pixels.data() + Guard * pitch + Guard, pitch, width, height, 0x70, labels);
        for (int y = 0; y < height + 2 * Guard; ++y)
          for (int x = 0; x < pitch; ++x) {
            const bool inside = x >= Guard && x < Guard + width && y >= Guard && y < Guard + height;
            ASSERT_EQ(pixels[std::size_t(y * pitch + x)] != Unwritten, inside)
                << width << "x" << height << (labels ? " labelled" : "") << " at " << x - Guard << "," << y - Guard;
          }
      }
}

class PngFiles : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so the tests do not share this object.
  testing_support::TempDir dir{"png"};
};

TEST_F(PngFiles, IndexedAndRgbPicturesComeBackAsWritten) {
  Frame indexed;
  indexed.Format = Frame::Kind::Indexed;
  indexed.Width = 320;
  indexed.Height = 200;
  indexed.Pixels.resize(320 * 200);
  for (std::size_t i = 0; i < indexed.Pixels.size(); ++i) indexed.Pixels[i] = static_cast<std::uint8_t>(i * 7 + i / 320);
  for (std::size_t i = 0; i < 256; ++i)
    indexed.Palette[i] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i), static_cast<std::uint8_t>(i ^ 0x55)};
  Frame rgb;
  rgb.Format = Frame::Kind::Rgb;
  rgb.Width = 720;
  rgb.Height = 400;
  rgb.Pixels.resize(720 * 400 * 3);
  for (std::size_t i = 0; i < rgb.Pixels.size(); ++i) rgb.Pixels[i] = static_cast<std::uint8_t>((i * 13) >> 3);

  for (const Frame* written : {&indexed, &rgb}) {
    const std::string path = (dir / "picture.png").string();
    std::string error;
    ASSERT_TRUE(host::WritePng(path, *written, error)) << error;
    Frame read;
    ASSERT_TRUE(testing_support::ReadPng(path, read, error)) << error;
    EXPECT_EQ(read.Format, written->Format);
    EXPECT_EQ(read.Width, written->Width);
    EXPECT_EQ(read.Height, written->Height);
    EXPECT_EQ(read.Pixels, written->Pixels);
    if (written->Format == Frame::Kind::Indexed) {
      EXPECT_EQ(read.Palette, written->Palette);
    }
  }
}

TEST_F(PngFiles, FailuresAreReportedNotThrown) {
  Frame f;
  f.Format = Frame::Kind::Rgb;
  f.Width = 2;
  f.Height = 1;
  f.Pixels.assign(6, 0);
  std::string error;
  EXPECT_FALSE(host::WritePng((dir / "missing" / "x.png").string(), f, error));
  EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
  // A disk that takes nothing: the failure is in the file's last write.

  EXPECT_FALSE(host::WritePng(::open("/dev/full", O_WRONLY | O_CLOEXEC), "full.png", f, error));
  EXPECT_NE(error.find("full.png: cannot write: "), std::string::npos) << error;
  EXPECT_FALSE(host::WritePng(-1, "none.png", f, error));
  EXPECT_NE(error.find("none.png: cannot write"), std::string::npos) << error;
  const std::string junk = (dir / "junk.png").string();
  std::FILE* file = std::fopen(junk.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  std::fputs("not a picture", file);
  std::fclose(file);
  EXPECT_FALSE(testing_support::ReadPng(junk, f, error));
  EXPECT_NE(error.find("cannot read"), std::string::npos) << error;
}

TEST(HostRecorder, TsvLinesAndNames) {
  EXPECT_EQ(host::Recorder::PngName(1), "frame-000001.png");
  EXPECT_EQ(host::Recorder::PngName(123456), "frame-123456.png");
  host::FrameFacts facts;
  facts.Mode = 0x13;
  facts.Lights = pc::kbflag::NumLock | pc::kbflag::ScrollLock | pc::kbflag::Ctrl;
  facts.FmStatus = 255;
  EXPECT_EQ(host::Recorder::TsvLine(42, facts), "42\t13\t1\t0\t1\t255\n");
  facts.Mode = 0x03;
  facts.Lights = pc::kbflag::CapsLock;
  facts.FmStatus.reset();
  EXPECT_EQ(host::Recorder::TsvLine(7, facts), "7\t03\t0\t1\t0\t-\n");
}

}  // namespace
