// What every host does at a retrace: the pictures taken for a screen and
// for outputs that keep every frame, the stops asked for from outside, the
// scripted keys by frame, the lock lights, the held last screen.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/core/show_core.h"
#include "platform/machine.h"
#include "platform/pc.h"
#include "runtime/runtime.h"
#include "tests/support.h"

namespace {

using host::Frame;

// Keeps the frames it is given, and asks for all of them or none.
class Kept final : public host::FrameOutputs {
 public:
  explicit Kept(bool every) : every_(every) {}
  bool WantsEveryFrame() const override { return every_; }
  void AtRetrace(pc::Machine& machine, std::uint64_t frame, const Frame* picture) override {
    // Only whether there was a picture is kept, not the pointer, so nothing here depends on how
    // long the picture lives.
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
    // Several spins can end within frame 4; the guard makes the dot a single write. It is written
    // after retrace 4 was seen, so frame 5 is the first picture with it.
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
    Kept kept(c.Every);
    const bool withOutputs = !c.Pictures.empty();
    host::ShowCore core(
        {.Machine = {.FmDriverResident = false}, .Outputs = withOutputs ? &kept : nullptr, .Shows = c.Shows});
    pc::Machine* const machine = &core.Machine();
    std::vector<std::uint64_t> changed;
    testing_support::TestHost host(*machine);
    host.onRetrace = [&](std::uint64_t frame) {
      if (core.AtRetrace(frame)) changed.push_back(frame);
    };
    core.Run(testing_support::Program(DrawsOnce), host);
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

// Stops asked for from outside, counted here as the signals would be.
int g_stops = 0;
bool StopAsked() { return g_stops > 0; }
bool StopNow() { return g_stops > 1; }

// A program that spins until frame 40, through an exit chain that itself
// spins until frame 40 when `stubborn`.
bool g_stubborn = false;
void SpinToFrame40() {
  while (pc::Current().FramesShown() < 40) pc::Spin(1'000'000);
}
void SlowExit() {
  if (g_stubborn) SpinToFrame40();
}

// The stops reach the program through the core, whatever outputs there are
// (a window without files has none): the first as the PC's keyboard break,
// its exit chain run, then 255; a second, during that chain, ends it where
// it stands with 255, after that frame's outputs.
TEST(ShowCore, AStopIsTheKeyboardBreakAndASecondEndsTheProgramWhereItStands) {
  struct Case {
    const char* What;
    bool Outputs, Stubborn;
    std::uint64_t FirstStop, SecondStop;  // 0: none
    std::uint64_t LastFrame;              // the frame the program saw last
  };
  const Case cases[] = {
      {"no stop", false, false, 0, 0, 40},
      {"a stop, no outputs", false, false, 10, 0, 10},
      {"a stop, with outputs", true, false, 10, 0, 10},
      {"a second stop cuts a slow exit short", false, true, 10, 20, 20},
      {"a second stop, with outputs that saw its frame", true, true, 10, 20, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    g_stops = 0;
    g_stubborn = c.Stubborn;
    Kept kept(false);
    host::ShowCore core({.Machine = {.FmDriverResident = false},
                         .Outputs = c.Outputs ? &kept : nullptr,
                         .Stops = {StopAsked, StopNow}});
    testing_support::TestHost host(core.Machine());
    host.onRetrace = [&](std::uint64_t frame) {
      if (frame == c.FirstStop || frame == c.SecondStop) ++g_stops;
      core.AtRetrace(frame);
    };
    const int code = core.Run(testing_support::Program([] {
      rt::ExitChain() = SlowExit;
      SpinToFrame40();
    }), host);
    EXPECT_EQ(code, c.FirstStop != 0 ? 255 : 0);
    EXPECT_EQ(host.lastFrame, c.LastFrame);
    if (c.Outputs) {
      ASSERT_FALSE(kept.frames.empty());
      EXPECT_EQ(kept.frames.back().Frame, c.LastFrame) << "the outputs see the frame the program ends at";
    }
  }
  g_stops = 0;
}

TEST(ShowCore, StrikesTheScriptedKeysByFrameInTheOrderGiven) {
  // The presses set apart: with them in the same braces GCC 12 at -O3 takes
  // the setup's empty std::function for an uninitialised one.
  host::ShowSetup setup{.Machine = {.FmDriverResident = false}};
  setup.Presses = {{3, pc::Key::B}, {2, pc::Key::A}, {3, pc::Key::C}, {1, pc::Key::CapsLock}};
  host::ShowCore core(std::move(setup));
  pc::Machine* const machine = &core.Machine();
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
  host::ShowCore core({.Machine = {.FmDriverResident = false}, .Shows = true});
  testing_support::TestHost host(core.Machine());
  core.Run(testing_support::Program([] {
    while (pc::Current().FramesShown() < 20) pc::Spin(1'000'000);
  }), host);
  const std::uint64_t last = core.TakeLast();
  EXPECT_EQ(last, 21u);
  EXPECT_EQ(core.NextBlink(), 32u);
  const std::vector<std::uint8_t> cursorOff = core.Picture().Pixels;  // frames 16..31: the cursor is off
  EXPECT_TRUE(core.Blink());
  EXPECT_EQ(core.NextBlink(), 48u);
  EXPECT_NE(core.Picture().Pixels, cursorOff) << "the cursor is back at frame 32";
}

}  // namespace
