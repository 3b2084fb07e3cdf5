// What every host does at a retrace: the rows a new picture changes, the
// pictures taken for a screen and for outputs that keep every frame, the
// scripted keys by frame, the lock lights, the held last screen.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/core/changed_rows.h"
#include "host/core/show_core.h"
#include "platform/machine.h"
#include "platform/pc.h"
#include "tests/support.h"

namespace {

using host::ChangedRows;
using host::Frame;
using host::RowRun;

std::vector<std::pair<int, int>> Runs(const std::vector<RowRun>& runs) {
  std::vector<std::pair<int, int>> out;
  for (const RowRun& r : runs) out.emplace_back(r.First, r.Last);
  return out;
}

TEST(ChangedRows, GivesTheRunsOfRowsThatDifferAndKeepsTheLastPicture) {
  ChangedRows rows;
  Frame a = testing_support::BlackIndexed(8, 10);
  EXPECT_EQ(Runs(rows.Take(a)), (std::vector<std::pair<int, int>>{{0, 9}})) << "the first picture is all new";
  EXPECT_TRUE(rows.Take(a).empty()) << "the same again";

  Frame b = a;
  b.Pixels[2 * 8 + 3] = 1;                         // row 2
  b.Pixels[3 * 8] = 1;                             // row 3
  b.Pixels[7 * 8 + 7] = 1;                         // row 7
  EXPECT_EQ(Runs(rows.Take(b)), (std::vector<std::pair<int, int>>{{2, 3}, {7, 7}}));
  EXPECT_EQ(rows.Last().Pixels, b.Pixels);
  b.Pixels[9 * 8 + 1] = 4;
  b.Mode = 0x14;
  EXPECT_EQ(Runs(rows.Take(b)), (std::vector<std::pair<int, int>>{{9, 9}}));
  EXPECT_EQ(rows.Last().Pixels, b.Pixels);
  EXPECT_EQ(rows.Last().Mode, 0x14);

  // What can't be compared row by row is new in every row.
  Frame palette = b;
  palette.Palette[0] = {1, 2, 3};
  EXPECT_EQ(Runs(rows.Take(palette)), (std::vector<std::pair<int, int>>{{0, 9}}));
  EXPECT_EQ(rows.Last().Palette, palette.Palette);
  const Frame taller = testing_support::BlackIndexed(8, 12);
  EXPECT_EQ(Runs(rows.Take(taller)), (std::vector<std::pair<int, int>>{{0, 11}}));
  Frame rgb = taller;
  rgb.Format = Frame::Kind::Rgb;
  rgb.Width = 8 / 3;
  rgb.Pixels.assign(std::size_t(3 * rgb.Width * rgb.Height), 0);
  EXPECT_EQ(Runs(rows.Take(rgb)), (std::vector<std::pair<int, int>>{{0, 11}}));
  EXPECT_TRUE(rows.Take(rgb).empty());
  rows.Forget();
  EXPECT_EQ(Runs(rows.Take(rgb)), (std::vector<std::pair<int, int>>{{0, 11}})) << "drawn over";
}

// Keeps the frames it is given, and asks for all of them or none.
class Kept final : public host::FrameOutputs {
 public:
  explicit Kept(bool every) : every_(every) {}
  bool WantsEveryFrame() const override { return every_; }
  void AtRetrace(pc::Machine& machine, std::uint64_t frame, const Frame* picture) override {
    frames.push_back({frame, picture != nullptr, machine.ProgramRunning()});
  }
  void AtSound(std::span<const std::int16_t> samples) override { sound += samples.size(); }

  struct Seen {
    std::uint64_t Frame;
    bool Picture, Running;
  };
  std::vector<Seen> frames;
  std::size_t sound = 0;

 private:
  bool every_;
};

// A stand-in program: mode 13h, a dot drawn at frame 4, ended at frame 6.
void DrawsOnce() {
  pc::Int10h_SetMode(0x13);
  std::uint64_t drawn = 0;
  while (pc::Current().FramesShown() < 6) {
    pc::Spin(1'000'000);
    if (pc::Current().FramesShown() == 4 && drawn == 0) {
      pc::FrameBuffer()[0] = 15;
      drawn = 4;
    }
  }
}

TEST(ShowCore, TakesThePictureWhenItMayHaveChangedOrWhenOutputsKeepEveryFrame) {
  struct Case {
    const char* Name;
    bool Shows, Every;
    std::vector<std::uint64_t> Changed;  // frames AtRetrace said changed
    std::vector<bool> Pictures;          // the outputs had a picture at frames 1..6, then the last
  };
  const Case cases[] = {
      // Frame 1 shows the graphics mode, frame 5 the dot.
      {"a screen, no outputs", true, false, {1, 5}, {}},
      {"a screen, outputs of the changes only", true, false, {1, 5}, {true, false, false, false, true, false, true}},
      {"no screen, outputs of every frame", false, true, {}, {true, true, true, true, true, true, true}},
      {"no screen, outputs of none", false, false, {}, {false, false, false, false, false, false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto machine = std::make_unique<pc::Machine>(pc::MachineConfig{false});
    Kept kept(c.Every);
    const bool withOutputs = !c.Pictures.empty();
    host::ShowCore core(*machine, {}, withOutputs ? &kept : nullptr, c.Shows);
    std::vector<std::uint64_t> changed;
    testing_support::TestHost host(*machine);
    host.onRetrace = [&](std::uint64_t frame) {
      if (core.AtRetrace(frame)) changed.push_back(frame);
    };
    machine->Run(testing_support::Program(DrawsOnce));
    EXPECT_EQ(core.TakeLast(), machine->FramesShown() + 1);
    EXPECT_EQ(core.Picture().Pixels[0], 15) << "the screen as the program left it";
    EXPECT_EQ(changed, c.Changed);
    std::vector<bool> pictures;
    for (const Kept::Seen& seen : kept.frames) {
      pictures.push_back(seen.Picture);
      EXPECT_EQ(seen.Running, seen.Frame != machine->FramesShown() + 1) << seen.Frame;
    }
    EXPECT_EQ(pictures, c.Pictures);
  }
}

TEST(ShowCore, StrikesTheScriptedKeysByFrameInTheOrderGiven) {
  auto machine = std::make_unique<pc::Machine>(pc::MachineConfig{false});
  host::ShowCore core(*machine, {{3, pc::Key::B}, {2, pc::Key::A}, {3, pc::Key::C}, {1, pc::Key::CapsLock}}, nullptr,
                      false);
  std::vector<std::uint8_t> lights;
  for (std::uint64_t frame = 1; frame <= 4; ++frame) {
    core.AtRetrace(frame);
    if (const std::optional<std::uint8_t> l = core.LightsChanged()) lights.push_back(*l);
  }
  std::string keys;
  while (!machine->keyboard.BufferEmpty()) keys += static_cast<char>(machine->keyboard.ReadBuffer() & 0xFF);
  EXPECT_EQ(keys, "ABC") << "Caps Lock went on at frame 1";
  EXPECT_EQ(lights, (std::vector<std::uint8_t>{pc::kbflag::NumLock | pc::kbflag::CapsLock}))
      << "told once, and only when they change";
}

TEST(ShowCore, TheHeldScreenBlinksOnAtItsOwnFrames) {
  auto machine = std::make_unique<pc::Machine>(pc::MachineConfig{false});
  host::ShowCore core(*machine, {}, nullptr, true);
  testing_support::TestHost host(*machine);
  machine->Run(testing_support::Program([] {
    while (pc::Current().FramesShown() < 20) pc::Spin(1'000'000);
  }));
  const std::uint64_t last = core.TakeLast();
  EXPECT_EQ(last, 21u);
  EXPECT_EQ(core.NextBlink(), 32u);
  const std::vector<std::uint8_t> cursorOff = core.Picture().Pixels;  // frames 16..31: the cursor is off
  EXPECT_TRUE(core.Blink());
  EXPECT_EQ(core.NextBlink(), 48u);
  EXPECT_NE(core.Picture().Pixels, cursorOff) << "the cursor is back at frame 32";
}

}  // namespace
