// The headless host with small stand-in programs: when frames are taken,
// when scripted keys arrive, what the recording holds, where sound goes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "host/display/frame.h"
#include "host/files/recorder.h"
#include "host/headless/headless_host.h"
#include "platform/machine.h"
#include "platform/pc.h"
#include "runtime/runtime.h"

#include "tests/support.h"
#include "tests/tools/png_read.h"

namespace {
using testing_support::Fields;
using testing_support::Program;
using testing_support::ReadAll;

namespace fs = std::filesystem;

// The first loop sits out a retrace already in progress, the second waits for the next one to
// begin (bit 3 of port 3DAh). Without the first, a call made while the bit is still set would
// return at once and the caller would handle one retrace twice.
void WaitForRetrace() {
  while ((pc::InPort(0x3DA) & 0x08) != 0) {}
  while ((pc::InPort(0x3DA) & 0x08) == 0) {}
}

std::uint64_t Frame() { return pc::Current().FramesShown(); }



// Each test gets a fresh fixture, starting headless and silent with no outputs chosen. Tests about
// sound or sound files turn NoSound back off, and those that record set RecordDir themselves.
class HeadlessHost : public ::testing::Test {
 protected:
  void SetUp() override {
    options.Headless = true;
    options.NoSound = true;
  }
  testing_support::TempDir temp{"headless"};
  // Built from temp, so it has to stay declared after it: members are initialised in declaration
  // order.
  const fs::path dir = temp / "out";  // not made yet
  host::Options options;
};

TEST_F(HeadlessHost, FrameNIsThePictureBeforeTheProgramSeesRetraceN) {
  options.RecordDir = (dir / "new" / "rec").string();  // parents made as needed
  std::uint64_t lastFrame = 0;
  const int code = host::RunHeadless(options, Program([&] {
    while (Frame() < 3) WaitForRetrace();
    // Set after retrace 3 has been seen, so frame 3 is still text and frame 4 is the first in mode
    // 13h.
    pc::Int10h_SetMode(0x13);
    for (;;) {
      WaitForRetrace();
      // What the program draws after seeing retrace N shows in frame N+1.
      pc::FrameBuffer()[0] = static_cast<std::uint8_t>(Frame());
      // This second dot is drawn after retrace 50, so only the closing picture, number 51, can
      // hold it.
      if (Frame() == 50) {
        pc::FrameBuffer()[1] = 99;
        lastFrame = Frame();
        // The only way out of the endless loop; the 3 comes back as the result of RunHeadless.
        rt::Halt(3);
      }
    }
  }));
  EXPECT_EQ(code, 3);
  ASSERT_EQ(lastFrame, 50u);

  const std::vector<std::string> tsv = testing_support::Lines(ReadAll(fs::path(options.RecordDir) / "frames.tsv"));
  ASSERT_EQ(tsv.size(), 1 + 50 + 1u) << "header, every frame, the screen as left";
  EXPECT_EQ(tsv[0], "frame\tmode\tnum\tcaps\tscroll\tfm_status");
  // The header takes index 0, so line i describes frame i.
  for (std::size_t i = 1; i < tsv.size(); ++i) {
    const std::vector<std::string> f = Fields(tsv[i]);
    ASSERT_EQ(f.size(), 6u) << tsv[i];
    EXPECT_EQ(f[0], std::to_string(i));
    EXPECT_EQ(f[2], "1") << "Num Lock is on from power-on";
    EXPECT_EQ(f[5], "-") << "no driver resident";
  }
  EXPECT_EQ(Fields(tsv[3])[1], "03") << "the DOS prompt's text screen first";
  EXPECT_EQ(Fields(tsv[4])[1], "13");
  EXPECT_EQ(Fields(tsv[51])[1], "13");

  std::string error;
  // Both numbers have two digits, which the four zeros of the name fill up to six.
  for (const std::uint64_t n : {20u, 37u}) {
    host::Frame picture;
    ASSERT_TRUE(testing_support::ReadPng((fs::path(options.RecordDir) / ("frame-0000" + std::to_string(n) + ".png")).string(),
                              picture, error))
        << error;
    ASSERT_EQ(picture.Format, host::Frame::Kind::Indexed);
    // The dot drawn after retrace 19 is the one picture 20 shows, so picture n holds n - 1.
    EXPECT_EQ(picture.Pixels[0], n - 1) << "frame " << n;
  }
  host::Frame final;
  ASSERT_TRUE(testing_support::ReadPng((fs::path(options.RecordDir) / "frame-000051.png").string(), final, error)) << error;
  EXPECT_EQ(final.Pixels[0], 50);
  EXPECT_EQ(final.Pixels[1], 99);
  host::Frame text;
  ASSERT_TRUE(testing_support::ReadPng((fs::path(options.RecordDir) / "frame-000001.png").string(), text, error)) << error;
  EXPECT_EQ(text.Format, host::Frame::Kind::Rgb);
  // 80 columns of 9 dots make 720, and 25 rows of 16 lines make 400.
  EXPECT_EQ(text.Width, 720);
  EXPECT_EQ(text.Height, 400);
}

TEST_F(HeadlessHost, ScriptedKeysArriveAtTheirRetraceInOrder) {
  options.RecordDir = dir.string();
  // The two presses at frame 30 test that keys of one frame keep their order, and 500 lies beyond
  // the program's 60 frames.
  for (const char* press : {"10", "20:ctrl-c", "30:a", "30:enter", "40:capslock", "45:shift", "50:ctrl-break",
                            "500:esc"}) {
    std::string error;
    const std::string_view args[] = {"--press", press};
    // Each press goes through the command line's own parser, one at a time, so the single result
    // is always Presses[0].
    const auto parsed = host::ParseOptions(std::span<const std::string_view>(args), error);
    ASSERT_TRUE(parsed) << error;
    options.Presses.push_back(parsed->Presses[0]);
  }
  std::vector<std::pair<std::uint64_t, std::uint16_t>> keys;
  const int code = host::RunHeadless(options, Program([&] {
    pc::Keyboard& keyboard = pc::Current().keyboard;
    while (Frame() < 60) {
      WaitForRetrace();
      while (!keyboard.BufferEmpty()) keys.emplace_back(Frame(), keyboard.ReadBuffer());
    }
    rt::Halt(0);
  }));
  EXPECT_EQ(code, 0);
  // The high byte is the scan code and the low byte the character: 0x3920 is the space bar, which
  // a press without a key name stands for, and 0x2E03 is the C key giving Ctrl-C's 3. Ctrl-Break
  // leaves a zero word.
  const std::vector<std::pair<std::uint64_t, std::uint16_t>> expected = {
      {10, 0x3920}, {20, 0x2E03}, {30, 0x1E61}, {30, 0x1C0D}, {50, 0x0000}};
  EXPECT_EQ(keys, expected) << "a lone Shift or lock key is no waiting key; frame 500 never came";

  const std::vector<std::string> tsv = testing_support::Lines(ReadAll(dir / "frames.tsv"));
  ASSERT_GT(tsv.size(), 42u);
  EXPECT_EQ(Fields(tsv[40])[3], "0") << "frame 40 is taken before its key";
  EXPECT_EQ(Fields(tsv[41])[3], "1");
}

TEST_F(HeadlessHost, ConsoleGoesToStdoutAndTheDriverStatusToTheRecording) {
  options.NoSound = false;
  options.RecordDir = dir.string();
  options.WavPath = (dir / "show.wav").string();
  std::uint64_t frames = 0;
  ::testing::internal::CaptureStdout();
  const int code = host::RunHeadless(options, Program([&] {
    rt::ConsoleWriteLine("Call Vorlax BBS!!");
    while (Frame() < 140) WaitForRetrace();
    rt::ConsoleWrite("bye");
    frames = Frame();
    rt::Halt(0);
  }));
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out, "Call Vorlax BBS!!\nbye");
  const std::vector<std::string> tsv = testing_support::Lines(ReadAll(dir / "frames.tsv"));
  // The header, one line for each frame, and the screen as the program left it.
  ASSERT_EQ(tsv.size(), frames + 2);
  EXPECT_EQ(Fields(tsv[1])[5], "0") << "a resident driver's status before any song";

  // Two seconds of (silent) sound: every sample of the run, none twice.
  const auto bytes = fs::file_size(options.WavPath);
  const double seconds = double(pc::FrameStart(frames)) / 1e9;
  // Takes off a 44-byte WAV header and counts two bytes a sample. The allowance below is one
  // frame's worth of sound, 44100 / 70 = 630 samples, plus 2.
  const double samples = double(bytes - 44) / 2;
  EXPECT_NEAR(samples, seconds * 44100, 44100 / 70.0 + 2);
}

TEST_F(HeadlessHost, AnUnusableRecordingStopsBeforeTheProgramStarts) {
  fs::create_directories(dir);
  std::ofstream(dir / "file") << "in the way";
  // A regular file stands where a parent directory is needed, so the recording directory cannot be
  // made.
  options.RecordDir = (dir / "file" / "rec").string();
  bool ran = false;
  EXPECT_EQ(host::RunHeadless(options, Program([&] { ran = true; })), 1);
  EXPECT_FALSE(ran);
  // Cleared so that the failures below can come only from the one path under test; the loop clears
  // each path in turn for the same reason.
  options.RecordDir.clear();
  for (std::string* path : {&options.WavPath, &options.VgmPath}) {
    *path = (dir / "missing" / "x").string();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(host::RunHeadless(options, Program([&] { ran = true; })), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "vorlax: " + *path + ": cannot create: No such file or directory\n");
    EXPECT_FALSE(ran);
    path->clear();
  }
}

TEST_F(HeadlessHost, ADeviceAsAnOutputIsOneLineAndEndsWithOneBeforeTheProgramStarts) {
  // A write that fails later is told at the end instead: the table of
  // outputs in outputs_test.cpp has those.
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  options.NoSound = false;
  // This device opens for writing and fails only when written to, so the refusal has to come from
  // what kind of file it is.
  options.VgmPath = "/dev/full";
  bool ran = false;
  ::testing::internal::CaptureStderr();
  const int code = host::RunHeadless(options, Program([&] { ran = true; }));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 1);
  EXPECT_FALSE(ran);
  EXPECT_EQ(err, "vorlax: /dev/full: is a character device, not a regular file\n");
}

TEST_F(HeadlessHost, ARecordingReplacesAnEarlierOneWholeAndKeepsToItsOwnDirectory) {
  const fs::path rec = dir / "rec";
  fs::create_directories(rec);
  // Forty old pictures against a new run of four: any left behind would show up in the list of
  // names.
  for (std::uint64_t frame = 1; frame <= 40; ++frame) std::ofstream(rec / host::Recorder::PngName(frame)) << "old";
  std::ofstream(rec / "frames.tsv") << "old, longer\n";
  std::ofstream(dir / "show.wav") << "x";
  options.RecordDir = rec.string();
  options.WavPath = (rec / "show.wav").string();  // this run's own output may sit beside it
  auto threeFrames = [] {
    while (Frame() < 3) WaitForRetrace();
  };
  ASSERT_EQ(host::RunHeadless(options, Program(threeFrames)), 0);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(rec)) names.push_back(e.path().filename().string());
  // Directory iteration has no fixed order, so the names are sorted before comparing.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"frame-000001.png", "frame-000002.png", "frame-000003.png",
                                             "frame-000004.png", "frames.tsv", "show.wav"}));

  // Anything else in the directory: refused before the program starts, and left alone.
  std::ofstream(rec / "notes.txt") << "mine";
  bool ran = false;
  EXPECT_EQ(host::RunHeadless(options, Program([&] { ran = true; })), 1);
  EXPECT_FALSE(ran);
  EXPECT_EQ(ReadAll(rec / "notes.txt"), "mine");
  // The refusal comes before any clearing out, so the recording of the previous run is still
  // there.
  EXPECT_TRUE(fs::exists(rec / "frame-000004.png"));
}

}  // namespace
