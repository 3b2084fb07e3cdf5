// Every way the advert can end, in every phase of the run: once the program
// has ended, the FM driver must neither play on nor write into the memory
// DOS took back, and nothing of the program may stay open or allocated.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "music/music.h"
#include "platform/machine.h"
#include "sequence/advert.h"
#include "sequence/assets/embedded_assets.h"
#include "sequence/sequence.h"
#include "support.h"
#include "tests/tools/failing_disk.h"

namespace {

struct Press {
  std::uint64_t Frame;
  pc::Key Key;
  bool WithCtrl;
};

struct Ending {
  const char* Name;
  std::vector<Press> Presses;
  std::uint64_t CloseAt;  // 0: no window close
  std::function<void(pc::Machine&, faults::DiskFaults&)> Plant;
  int ExitCode;
  std::uint8_t ModeAtEnd;
  bool SongFileLeft;
  bool SongPlayingAtLastRetrace;  // proves the end came while the music was on
  const char* LastConsoleLine;    // nullptr: nothing printed
};

constexpr Press Space(std::uint64_t frame) { return {frame, pc::Key::Space, false}; }

void PrintTo(const Ending& e, std::ostream* os) { *os << e.Name; }

class Termination : public ::testing::TestWithParam<Ending> {};

std::string EndingName(const ::testing::TestParamInfo<Ending>& param) { return param.param.Name; }

std::string LastLine(const std::string& console) {
  std::string text = console;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  const std::size_t nl = text.rfind('\n');
  return nl == std::string::npos ? text : text.substr(nl + 1);
}

TEST_P(Termination, LeavesNoSoundAndNoDriverInFreedMemory) {
  const Ending& e = GetParam();
  testing_support::ScratchDir dir;
  pc::Machine machine;
  testing_support::TestHost host(machine);
  faults::DiskFaults diskFaults;
  if (e.Plant) e.Plant(machine, diskFaults);
  faults::FailingDisk disk(dir.disk, diskFaults);
  machine.dos.UseDisk(&disk);
  std::uint8_t modeAtLastRetrace = 0;
  std::uint8_t statusAtLastRetrace = 0;
  std::vector<std::int16_t> audio;
  host.onRetrace = [&](std::uint64_t frame) {
    machine.TakeAudio(audio);  // keeps the buffer small; only the end's sound counts
    modeAtLastRetrace = machine.video.Mode();
    statusAtLastRetrace = machine.Fm()->StatusValue();
    for (const Press& p : e.Presses)
      if (p.Frame == frame) machine.keyboard.Press(p.Key, p.WithCtrl);
    if (e.CloseAt == frame) machine.RequestBreak();
  };

  const int code = machine.Run(AdvertMain);
  host.onRetrace = nullptr;
  EXPECT_EQ(code, e.ExitCode) << host.console;
  EXPECT_EQ(machine.video.Mode(), e.ModeAtEnd);
  EXPECT_EQ(std::filesystem::exists(std::string(SongScratchName)), e.SongFileLeft);
  EXPECT_EQ(statusAtLastRetrace != 0, e.SongPlayingAtLastRetrace)
      << "mode " << int{modeAtLastRetrace} << " at frame " << host.lastFrame;
  if (e.LastConsoleLine == nullptr)
    EXPECT_EQ(host.console, "");
  else
    EXPECT_EQ(LastLine(host.console), e.LastConsoleLine) << host.console;

  // What DOS took back: every handle, every memory block.
  EXPECT_EQ(machine.dos.OpenHandles(), 0u);
  std::uint16_t largest = 0;
  EXPECT_TRUE(machine.dos.Allocate(pc::ArenaEndSegment - pc::ArenaFirstSegment, largest).Ok())
      << "a block of the program is still allocated; largest free " << largest;

  ASSERT_NE(machine.Fm(), nullptr);
  EXPECT_TRUE(machine.Fm()->Idle());
  // Someone else's data now where the status byte was: the driver must leave it.
  const pc::FarPtr status = MusicStatus.Address();
  machine.memory.Write8(status, 0xA5);
  machine.TakeAudio(audio);
  machine.Advance(3'000'000'000);
  machine.TakeAudio(audio);
  EXPECT_EQ(machine.memory.Read8(status), 0xA5);
  ASSERT_GT(audio.size(), 3u * pc::SampleRate - 2);
  // The sound card's output capacitor lets the last level die away without
  // a swing; a tone, even a quiet one, would swing.
  std::size_t swings = 0, loudLate = 0;
  for (std::size_t i = 1; i < audio.size(); ++i) {
    swings += std::abs(int{audio[i]}) > std::abs(int{audio[i - 1]});
    loudLate += i >= pc::SampleRate / 2 && audio[i] != 0;
  }
  EXPECT_EQ(swings, 0u) << "still sounding after the end";
  EXPECT_EQ(loudLate, 0u) << "not silent half a second after the end";
}

using pc::Key;
const Press CtrlC300{300, Key::C, true};

// Frames of the run with the key at 300: the song starts just before retrace
// 9 in text mode, the picture is up from 10, the key is seen and the music
// stopped by 306, the switch-off runs to about 344 and the fade to 354, then
// the credits are printed within one frame.
INSTANTIATE_TEST_SUITE_P(
    EveryPhase, Termination,
    ::testing::Values(
        Ending{"CloseInStartUp", {}, 2, {}, 255, 3, false, false, nullptr},
        Ending{"CloseInPreparation", {}, 9, {}, 255, 3, true, true, nullptr},
        Ending{"CloseInTheShow", {}, 300, {}, 255, 0x13, true, true, nullptr},
        Ending{"CtrlCInTheShow", {CtrlC300}, 0, {}, 255, 0x13, true, true, "^C"},
        Ending{"CloseInTheSwitchOff", {Space(300)}, 310, {}, 255, 0x13, false, false, nullptr},
        Ending{"CtrlBreakActsAtTheFirstCreditLine", {Space(300), {352, Key::Break, true}}, 0, {}, 255, 3,
               false, false, "^C"},
        Ending{"NormalEnd", {Space(300)}, 0, {}, 0, 3, false, false, "Music By (\?\?\?\?\?\?)"}),
    EndingName);

INSTANTIATE_TEST_SUITE_P(
    ErrorEnds, Termination,
    ::testing::Values(
        Ending{"WriteRefusedAtTheSongWrite", {Space(300)}, 0,
               [](pc::Machine&, faults::DiskFaults& d) { d.WriteError = pc::doserr::WriteProtected; }, 150, 3,
               true, false, "Runtime error 150 at WriteScratchFile."},
        Ending{"DiskFullInThePictureWrite", {Space(300)}, 0,
               [](pc::Machine&, faults::DiskFaults& d) { d.FreeBytes = std::uint64_t{EmbeddedSongLength} + 100; },
               101, 3, true, true, "Runtime error 101 at WriteScratchFile."},
        Ending{"PictureGoneAtLoad", {Space(300)}, 0,
               [](pc::Machine&, faults::DiskFaults& d) { d.VanishBeforeOpen = std::string(PictureScratchName); }, 2,
               0x13, true, true, "Runtime error 2 at LoadPicture."},
        Ending{"RefusedStop", {Space(300)}, 0,
               [](pc::Machine& m, faults::DiskFaults&) { m.Fm()->faults.RefuseStop = true; }, 254,
               0x13, true, true, " Error #510:  CMF data could not be stopped "}),
    EndingName);

}  // namespace
