/*
 * Exercises an FM music driver through its register-level calls, then the vorlax-cmf command and
 * the VGM and WAV writers. Most driver tests assemble a small song in memory with Cmf and give it
 * to a Machine, which loads it, issues the calls in playing order and advances timer ticks and
 * samples on one simulated clock. Results are read from the status byte, the recorded chip writes,
 * or rendered sound measured by level and frequency. The command tests run the built program as a
 * child process and inspect its exit code and output files. Tests that need sample songs or
 * reference logs skip themselves when those are absent.
 */
#include "platform/fm_driver.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "host/common/vgm_writer.h"
#include "host/common/wav_writer.h"
#include "tests/support.h"

namespace {

using pc::FarPtr;
using pc::FmDriver;
using pc::FmDriverVersion;
using testing_support::ChipWrite;

constexpr std::uint16_t SongSegment = 0x2000;
constexpr FarPtr StatusAt{pc::ProgramDataSegment, 0x0010};
// Nanoseconds, the unit of the simulated clock.
constexpr std::int64_t Second = 1'000'000'000;

// A sine: silent modulator, carrier at a fixed level that holds until key-off
// and then stops quickly.
constexpr std::array<std::uint8_t, 16> Sine = {0x01, 0x21, 0x3F, 0x08, 0xF0, 0xF0, 0x0F, 0x0F,
                                               0x00, 0x00, 0x00};
// A short percussive sound for the rhythm section.
constexpr std::array<std::uint8_t, 16> Hit = {0x01, 0x01, 0x00, 0x00, 0xF8, 0xF8, 0xB5, 0xB5,
                                              0x00, 0x00, 0x01};

// Builds a whole song image: a 0x28-byte header, the 16-byte instrument records, then the music.
// The music bytes alternate a delay in ticks with an event, so a list starts with the delay before
// its first event. With the default single instrument the music begins at 0x28 + 16 = 0x38, which
// is the offset that tests calling function 6 directly pass.
std::vector<std::uint8_t> Cmf(std::vector<std::uint8_t> music,
                              std::vector<std::array<std::uint8_t, 16>> instruments = {Sine},
                              std::uint16_t ticksPerSecond = 96) {
  std::vector<std::uint8_t> b(0x28, 0);
  std::memcpy(b.data(), "CTMF", 4);
  // Stores the low byte first, the order in which the header fields are read back.
  auto put16 = [&](std::size_t at, std::size_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
  };
  put16(0x04, 0x0101);
  put16(0x06, 0x28);
  // The music offset moves with the number of instruments: one puts it at 0x38, two at 0x48.
  put16(0x08, 0x28 + 16 * instruments.size());
  put16(0x0A, 48);
  put16(0x0C, ticksPerSecond);
  put16(0x24, instruments.size());
  for (const auto& r : instruments) b.insert(b.end(), r.begin(), r.end());
  b.insert(b.end(), music.begin(), music.end());
  return b;
}

std::uint16_t Field16(const pc::Memory& m, std::uint16_t seg, std::uint16_t off) {
  return m.Read16({seg, off});
}

// The stand-in PC reduced to what the driver needs: memory, the clock, and
// the merge of timer ticks and samples in time order. Every chip write is kept.
struct Machine {
  // The observer captures this, so a Machine has to stay where it was constructed for as long as
  // its driver may write to the chip.
  explicit Machine(FmDriverVersion version = FmDriverVersion::V1_22) : driver(*memory, version) {
    driver.ObserveChipWrites([this](std::uint64_t at, std::uint8_t reg, std::uint8_t value) {
      writes.push_back({at, reg, value});
      chip[reg] = value;
    });
  }
  // Declared ahead of driver because the constructor hands *memory to the driver, and members are
  // initialised in order of declaration.
  std::unique_ptr<pc::Memory> memory = std::make_unique<pc::Memory>();
  FmDriver driver;
  // The time passed to the driver with a call. Tick and Render move it forward, and a test may set
  // it by hand to place a call at a chosen moment.
  std::int64_t now = 0;
  // Runs on across calls to Render, so a second Render continues the sound where the first
  // stopped.
  std::uint64_t samplesMade = 0;
  std::int64_t ticks = 0;
  std::vector<ChipWrite> writes;
  std::array<std::uint8_t, 256> chip{};  // each register as last written

  // Issues one driver call at the current time: the function number goes in BX, and what the
  // driver leaves in AX is the result.
  std::uint16_t Call(std::uint16_t bx, std::uint16_t ax = 0, std::uint16_t cx = 0,
                     std::uint16_t dx = 0) {
    pc::RegisterBlock r;
    r.AX = ax;
    r.BX = bx;
    r.CX = cx;
    r.DX = dx;
    driver.Call(r, now);
    return r.AX;
  }

  // Loads a whole song file at segment:0000 and starts it as the advert does.
  std::uint16_t LoadAndPlay(const std::vector<std::uint8_t>& file,
                            std::uint16_t segment = SongSegment) {
    // Copies no more than fits between the load address and the end of memory, so an oversized
    // file is cut instead of overrunning the buffer.
    std::memcpy(memory->At(pc::Linear({segment, 0})), file.data(),
                std::min<std::size_t>(file.size(), pc::Memory::Size - pc::Linear({segment, 0})));
    // Reset comes first, then the status address, timer rate, instruments and transpose, and play
    // last, so the song starts with its settings in place. The result of play is the one returned.
    Call(8);
    Call(1, StatusAt.Offset, 0, StatusAt.Segment);
    const std::uint16_t tps = Field16(*memory, segment, 0x0C);
    // Turns ticks per second into a timer divisor, rounding down: 96 gives 1193180 / 96 = 12428. A
    // rate of zero is passed on as 0, which the timer takes as 65536 counts, and this also avoids
    // dividing by zero.
    Call(4, static_cast<std::uint16_t>(tps == 0 ? 0 : 1193180u / tps));
    // Header offsets count from the start of the file. The file sits at offset 0 of its segment,
    // so they serve unchanged as offsets in that segment.
    Call(2, Field16(*memory, segment, 0x06), Field16(*memory, segment, 0x24), segment);
    Call(5, 0);
    return Call(6, Field16(*memory, segment, 0x08), 0, segment);
  }

  std::uint8_t Status() const { return memory->Read8(StatusAt); }
  // The driver has a tick pending just while a song runs, so the tick time doubles as the sign of
  // playing.
  bool Playing() const { return driver.NextTimerTickNs() != FmDriver::Never; }

  void Tick() {
    // Jumps to the tick's due time, but does not move the clock back when the tick is already
    // overdue.
    now = std::max(now, driver.NextTimerTickNs());
    driver.TimerTick();
    ++ticks;
  }
  // Timer only, no sound: up to `limit` ticks or the end of the song.
  void TickUntilEnd(std::int64_t limit) {
    // The limit keeps a song that does not end from hanging the test. Callers check Playing or the
    // status afterwards to tell the two outcomes apart.
    for (std::int64_t i = 0; i < limit && Playing(); ++i) Tick();
  }

  // Produces sound at the chip's sample rate. Before each sample it runs the ticks due at or
  // before that sample's time, so chip writes take effect in the sample they belong to.
  std::vector<std::int16_t> Render(double seconds) {
    std::vector<std::int16_t> out;
    const auto n = static_cast<std::size_t>(seconds * FmDriver::SampleRate);
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      // Worked out from the running sample count instead of adding a rounded period each time, so
      // the rounding error stays below one nanosecond however long the render is.
      const auto t = static_cast<std::int64_t>(samplesMade * 1'000'000'000ull / FmDriver::SampleRate);
      while (driver.NextTimerTickNs() <= t) Tick();
      now = t;
      out.push_back(driver.NextSample());
      ++samplesMade;
    }
    return out;
  }
};

// Root mean square level of samples from up to but not including to. The end is clamped to the
// data, and an empty stretch gives 0 instead of a division by zero.
double Rms(const std::vector<std::int16_t>& s, std::size_t from = 0, std::size_t to = SIZE_MAX) {
  to = std::min(to, s.size());
  double sum = 0;
  for (std::size_t i = from; i < to; ++i) sum += double(s[i]) * s[i];
  return to > from ? std::sqrt(sum / double(to - from)) : 0.0;
}

// Rising zero crossings per second.
double Frequency(const std::vector<std::int16_t>& s, std::size_t from) {
  // Measures from the first rising crossing to the last, which spans count - 1 whole periods.
  // Partial periods at the edges therefore don't disturb the result. Fewer than two crossings give
  // 0, so silence fails a pitch check.
  std::size_t first = 0, last = 0, count = 0;
  for (std::size_t i = from + 1; i < s.size(); ++i) {
    if (s[i - 1] < 0 && s[i] >= 0) {
      if (count == 0) first = i;
      last = i;
      ++count;
    }
  }
  return count < 2 ? 0.0 : double(count - 1) * FmDriver::SampleRate / double(last - first);
}

// Strength of one frequency in a stretch of samples (Goertzel, Hann window
// so that neighbouring notes don't leak in).
double Strength(const std::vector<std::int16_t>& s, std::size_t from, std::size_t to, double hz) {
  // The phase advance per sample at the wanted frequency. The filter below resonates there and
  // needs just its last two states, a and b, to give the magnitude.
  const double w = 2 * M_PI * hz / FmDriver::SampleRate;
  const double c = 2 * std::cos(w);
  double a = 0, b = 0;
  for (std::size_t i = from; i < to; ++i) {
    // The window fades both ends to zero. Over 8192 samples at 44100 Hz its main lobe reaches
    // about 11 Hz to either side, while the closest notes compared here, 48 and 51, lie about 25
    // Hz apart.
    const double hann = 0.5 - 0.5 * std::cos(2 * M_PI * double(i - from) / double(to - from));
    const double v = s[i] * hann + c * a - b;
    b = a;
    a = v;
  }
  // Dividing by the length makes the result independent of the window size. A steady sine of
  // amplitude A comes out near A / 4, so a threshold of 300 stands for an amplitude of about 1200.
  return std::sqrt(a * a + b * b - c * a * b) / double(to - from);
}

// Equal temperament from note 69 at 440 Hz, with fractions allowed. The driver's scale below turns
// that 440 Hz into about 437.5 Hz.
double NoteHz(double note) { return 440.0 * std::exp2((note - 69) / 12.0); }
// The driver's F-numbers were figured for a 50 kHz chip; the chip runs at 49716 Hz.
double DriverHz(double note) { return NoteHz(note) * 49716.0 / 50000.0; }

// A file that cannot be opened gives an empty vector, not an exception.
std::vector<std::uint8_t> ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::filesystem::path SampleDir() { return std::filesystem::path(VORLAX_SOURCE_DIR) / ".." / "shared" / "cmf"; }

// --- the calling interface ---------------------------------------------------

TEST(FmDriverCalls, ResultsOfEachFunction) {
  Machine m;
  EXPECT_EQ(m.Call(8), 0);
  EXPECT_EQ(m.Call(7), 0) << "stop with no song playing is not an error";
  EXPECT_EQ(m.LoadAndPlay(Cmf({0, 0x90, 60, 100, 96, 0xFF, 0x2F, 0})), 0);
  EXPECT_EQ(m.Call(7), 0);
  EXPECT_EQ(m.Call(7), 0) << "a second stop";
  // 0x100 has a low byte of zero, so a driver that looked at BL alone would take it for the
  // version call. The AX passed in differs from 0xFFFF, so the answer has to come from the driver.
  for (int bx : {3, 9, 10, 0x100, 0xFFFF}) {
    EXPECT_EQ(m.Call(static_cast<std::uint16_t>(bx), 0x1234), 0xFFFF) << "function " << bx;
  }
}

TEST(FmDriverCalls, FunctionZeroAnswersTheVersionAsMajorAndMinor) {
  struct Case {
    FmDriverVersion version;
    std::uint16_t ax;
  };
  // The major number is in the high byte and the minor in the low byte, in binary: 0x16 is 22 and
  // 0x1E is 30.
  for (const Case c : {Case{FmDriverVersion::V1_22, 0x0116}, Case{FmDriverVersion::V1_30B, 0x011E}}) {
    Machine m(c.version);
    EXPECT_EQ(m.Call(0, 0x1234), c.ax);
    EXPECT_TRUE(m.writes.empty()) << "asking touches nothing";
  }
}

TEST(FmDriverCalls, UnknownFunctionChangesNothing) {
  Machine m;
  m.LoadAndPlay(Cmf({0, 0x90, 60, 100, 96, 0xFF, 0x2F, 0}));
  const std::int64_t next = m.driver.NextTimerTickNs();
  m.Call(3, 0, 0, 0);
  m.Call(9);
  EXPECT_EQ(m.driver.NextTimerTickNs(), next);
  EXPECT_EQ(m.Status(), 0xFF);
}

// Each case sets one fault flag through a pointer to member while a note sounds, then makes the
// matching call. The refusal must leave the pending tick, the status byte, the driver's own status
// value and the sound as they were.
TEST(FmDriverCalls, PlantedRefusalsAnswerOneAndChangeNothing) {
  struct Case {
    const char* name;
    bool FmDriver::Faults::*fault;
    std::uint16_t function;
  };
  for (const Case c : {Case{"play", &FmDriver::Faults::RefusePlay, 6},
                       Case{"stop", &FmDriver::Faults::RefuseStop, 7},
                       Case{"reset", &FmDriver::Faults::RefuseReset, 8}}) {
    SCOPED_TRACE(c.name);
    Machine m;
    const auto song = Cmf({0, 0x90, 60, 100, 96, 0xFF, 0x2F, 0});
    ASSERT_EQ(m.LoadAndPlay(song), 0);
    // The first tick handles the events at song tick 0, so the note is already keyed on when the
    // call is refused.
    m.Tick();
    const std::int64_t next = m.driver.NextTimerTickNs();
    m.driver.faults.*c.fault = true;
    m.memory->Write8(StatusAt, 0x42);  // any write by the driver would show
    EXPECT_EQ(m.Call(c.function, 0x48, 0, SongSegment), 1);
    EXPECT_EQ(m.driver.NextTimerTickNs(), next);
    EXPECT_EQ(m.Status(), 0x42);
    // The driver keeps its own copy of the status. It still says playing, although the byte in
    // memory was overwritten above.
    EXPECT_EQ(m.driver.StatusValue(), 0xFF);
    const auto sound = m.Render(0.1);
    EXPECT_GT(Rms(sound), 500) << "the note goes on sounding";
  }
}

// --- the status byte ----------------------------------------------------------

TEST(FmDriverStatus, PlayThenEndOfTrack) {
  Machine m;
  EXPECT_EQ(m.driver.StatusValue(), 0);
  // The delays before the end add up to 10 + 5 = 15 ticks.
  m.LoadAndPlay(Cmf({0, 0x90, 60, 100, 10, 0x80, 60, 0, 5, 0xFF, 0x2F, 0}));
  EXPECT_EQ(m.Status(), 0xFF);
  EXPECT_EQ(m.driver.StatusValue(), 0xFF);
  // The end sits at song tick 15, which the 16th tick after play handles.
  for (int i = 0; i < 15; ++i) m.Tick();
  EXPECT_EQ(m.Status(), 0xFF);
  // The end of the track clears both the byte in memory and the driver's copy, and withdraws the
  // pending tick.
  m.Tick();
  EXPECT_EQ(m.Status(), 0);
  EXPECT_EQ(m.driver.StatusValue(), 0);
  EXPECT_FALSE(m.Playing()) << "no loop";
}

TEST(FmDriverStatus, MarkerControllerSetsTheByte) {
  Machine m;
  // Controller 0x66 copies its value into the status byte. The two markers sit on channels 0 and 3
  // to show that the channel makes no difference here.
  m.LoadAndPlay(Cmf({0, 0xB0, 0x66, 0x05, 2, 0xB3, 0x66, 0x7F, 2, 0xFF, 0x2F, 0}));
  m.Tick();
  EXPECT_EQ(m.Status(), 0x05);
  // The second marker follows a delay of 2, so it falls to the third tick after play.
  m.Tick();
  m.Tick();
  EXPECT_EQ(m.Status(), 0x7F);
  EXPECT_EQ(m.driver.StatusValue(), 0x7F);
  m.TickUntilEnd(100);
  EXPECT_EQ(m.Status(), 0);
}

TEST(FmDriverStatus, WrittenOnlyWhereFunctionOnePoints) {
  Machine m;
  const auto song = Cmf({0, 0xB0, 0x66, 0x05, 3, 0xFF, 0x2F, 0});
  m.LoadAndPlay(song);
  m.TickUntilEnd(100);
  // Move the byte, then withdraw it: nothing at all may be written afterwards.
  constexpr FarPtr elsewhere{0x3000, 0x0123};
  m.Call(1, elsewhere.Offset, 0, elsewhere.Segment);
  // Function 6 alone restarts the song, because the timer rate and the instruments from the
  // earlier calls still hold.
  m.Call(6, 0x38, 0, SongSegment);
  EXPECT_EQ(m.memory->Read8(elsewhere), 0xFF);
  EXPECT_EQ(m.Status(), 0) << "the old place keeps its last value";
  m.TickUntilEnd(100);
  EXPECT_EQ(m.memory->Read8(elsewhere), 0);

  // The address 0:0 withdraws the status byte. The driver still tracks the status for itself, as
  // StatusValue shows.
  m.Call(1, 0, 0, 0);
  m.memory->Write8({0, 0}, 0x5A);  // a write to 0:0 itself must show too
  // A full copy of memory to compare with at the end. The calls that follow let a song finish by
  // itself, by stop, by reset and by unloading, so a stray status write on one of those paths
  // would show as a difference.
  auto before = std::make_unique<pc::Memory>(*m.memory);
  m.Call(6, 0x38, 0, SongSegment);
  EXPECT_EQ(m.driver.StatusValue(), 0xFF);
  m.TickUntilEnd(100);
  m.Call(6, 0x38, 0, SongSegment);
  m.Call(7);
  m.Call(6, 0x38, 0, SongSegment);
  m.Call(8);
  m.Call(6, 0x38, 0, SongSegment);
  m.driver.Unload();
  EXPECT_EQ(std::memcmp(before->At(0), m.memory->At(0), pc::Memory::Size), 0);
}

// Stop and reset must agree on what a caller can observe: status cleared, no tick pending, key
// bits off for the nine voices and the five drums.
TEST(FmDriverStatus, StopAndResetEndTheSongAndKeyEverythingOff) {
  for (std::uint16_t function : {std::uint16_t{7}, std::uint16_t{8}}) {
    SCOPED_TRACE(function);
    Machine m;
    // A held chord and a drum in rhythm mode.
    m.LoadAndPlay(Cmf({0, 0xB0, 0x67, 1, 0, 0x90, 60, 100, 0, 64, 100, 0, 0x9B, 36, 100, 96, 0xFF, 0x2F, 0},
                      {Sine, Hit}));
    m.Render(0.1);
    // Bit 0x20 of registers 0xB0 to 0xB8 is a voice's key-on bit. In 0xBD the low five bits key
    // the drums, the bass drum being 0x10.
    ASSERT_EQ(m.chip[0xB0] & 0x20, 0x20);
    ASSERT_EQ(m.chip[0xBD] & 0x1F, 0x10);
    EXPECT_EQ(m.Call(function), 0);
    EXPECT_EQ(m.Status(), 0);
    EXPECT_FALSE(m.Playing());
    for (int v = 0; v < 9; ++v) EXPECT_EQ(m.chip[0xB0 + v] & 0x20, 0) << "voice " << v;
    EXPECT_EQ(m.chip[0xBD] & 0x1F, 0) << "drums";
    // Key-off starts the release and does not mute the chip. The last half second must be under a
    // tenth of the level of the first, and because the comparison is strict the first has to
    // contain some sound.
    const auto tail = m.Render(2.0);
    EXPECT_LT(Rms(tail, tail.size() * 3 / 4), Rms(tail, 0, tail.size() / 4) / 10) << "what rings on dies away";
  }
}

// Unloading differs from stop: the byte in memory keeps its 0xFF, and the sound is gone at once
// instead of fading through its release.
TEST(FmDriverStatus, UnloadForgetsAddressAndSong) {
  Machine m;
  m.LoadAndPlay(Cmf({0, 0x90, 60, 100, 96, 0xFF, 0x2F, 0}));
  m.Render(0.1);
  m.driver.Unload();
  EXPECT_EQ(m.Status(), 0xFF) << "DOS owns that memory now";
  EXPECT_FALSE(m.Playing());
  EXPECT_LT(Rms(m.Render(0.05)), 20) << "silenced at once";
  // A later play still starts a song as far as StatusValue tells, though the address was
  // forgotten.
  m.Call(6, 0x38, 0, SongSegment);
  EXPECT_EQ(m.Status(), 0xFF);
  EXPECT_EQ(m.driver.StatusValue(), 0xFF);
}

// --- the timer ------------------------------------------------------------------

TEST(FmDriverTimer, TickTimesAreExact) {
  struct Case {
    std::uint16_t ax;
    double hz;
  };
  for (const Case c : {Case{12428, 96.0077}, Case{0, 18.2065}, Case{1193, 1000.15}}) {
    SCOPED_TRACE(c.ax);
    Machine m;
    // The timer counts 65536 when it is given 0, which makes its slowest rate, about 18.2 ticks
    // per second.
    const std::int64_t divisor = c.ax == 0 ? 65536 : c.ax;
    // A song of one very long delay keeps the timer going for hours.
    const auto song = Cmf({0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0x2F, 0});
    std::memcpy(m.memory->At(pc::Linear({SongSegment, 0})), song.data(), song.size());
    const std::int64_t anchor = 12'345'678;
    // The clock call fixes the phase, so the first tick is due one full period after this moment.
    m.now = anchor;
    m.Call(4, c.ax);
    m.Call(2, 0x28, 1, SongSegment);
    m.Call(6, 0x38, 0, SongSegment);
    EXPECT_EQ(m.driver.NextTimerTickNs(), anchor + divisor * Second / FmDriver::PitClockHz);
    const std::int64_t hour = std::int64_t(c.hz * 3600);
    std::int64_t last = 0;
    for (std::int64_t i = 1; i <= hour; ++i) {
      last = m.driver.NextTimerTickNs();
      m.driver.TimerTick();
    }
    const std::int64_t counts = hour * divisor;
    // Whole seconds and the remaining counts are converted separately. This keeps the products
    // small and still gives the exact result, rounded down.
    const std::int64_t expected = anchor + counts / FmDriver::PitClockHz * Second +
                                  counts % FmDriver::PitClockHz * Second / FmDriver::PitClockHz;
    EXPECT_EQ(last, expected);
    EXPECT_NEAR(double(hour) / (double(last - anchor) / 1e9), c.hz, 0.001 * c.hz);
  }
}

// Play must not restart the timer: ticks stay on the grid laid down by function 4, however long
// after it the song begins.
TEST(FmDriverTimer, PlayKeepsThePhaseOfTheClockCall) {
  Machine m;
  const auto song = Cmf({0x10, 0xFF, 0x2F, 0});
  std::memcpy(m.memory->At(pc::Linear({SongSegment, 0})), song.data(), song.size());
  m.now = 1000;
  m.Call(4, 12428);
  m.Call(2, 0x28, 1, SongSegment);
  // At about 96.008 ticks per second, 48 ticks take just under half a second, so number 49 is the
  // next one due.
  m.now = 1000 + Second / 2;  // half a second later, between ticks 48 and 49
  m.Call(6, 0x38, 0, SongSegment);
  EXPECT_EQ(m.driver.NextTimerTickNs(), 1000 + 49 * 12428 * Second / FmDriver::PitClockHz);
}

// --- sound ----------------------------------------------------------------------

TEST(FmDriverSound, CraftedNoteSoundsAndEndsOnTime) {
  Machine m;
  // Note on at once, off after half a second (48 ticks), end 12 ticks later.
  m.LoadAndPlay(Cmf({0, 0x90, 69, 100, 48, 0x80, 69, 0, 12, 0xFF, 0x2F, 0}));
  const auto s = m.Render(1.0);
  // Both windows keep clear of the note-off, which the 49th tick handles at about 0.51 s, near
  // sample 22500. The first ends at 20000 and the second starts at 30000.
  EXPECT_GT(Rms(s, 2000, 20000), 500);
  EXPECT_NEAR(Frequency(s, 2000), DriverHz(69), 1.0);
  EXPECT_LT(Rms(s, 30000), 20) << "released at the note-off";
  EXPECT_FALSE(m.Playing());
  // The delays add up to 60, and one more tick handles the events at song tick 0.
  EXPECT_EQ(m.ticks, 61);
  EXPECT_EQ(m.Status(), 0);
}

TEST(FmDriverSound, NoDcAndNoClippingOnAFullChord) {
  Machine m;
  std::vector<std::uint8_t> music = {0, 0x90};
  // The notes after the first rely on running status: each is a note, a velocity and a zero delay,
  // without repeating 0x90. All nine voices start on the same tick.
  for (int v = 0; v < 9; ++v) music.insert(music.end(), {static_cast<std::uint8_t>(40 + 5 * v), 127, 0});
  // Drops the zero delay after the last note so that the 96 added next takes its place. Left in,
  // it would make the 96 read as a note number.
  music.pop_back();
  music.insert(music.end(), {96, 0xFF, 0x2F, 0});
  // A loud square-ish instrument (waveform 3 carries DC on the chip).
  const std::array<std::uint8_t, 16> loud = {0x01, 0x21, 0x3F, 0x00, 0xF0, 0xF0, 0x0F, 0x0F,
                                             0x00, 0x03, 0x00};
  m.LoadAndPlay(Cmf(music, {loud}));
  const auto s = m.Render(1.0);
  double mean = 0;
  int extremes = 0;
  // Skips the first tenth of a second, so the attack and the settling of the output don't count
  // towards the mean.
  for (std::size_t i = 4410; i < s.size(); ++i) {
    mean += s[i];
    if (s[i] == 32767 || s[i] == -32768) ++extremes;
  }
  mean /= double(s.size() - 4410);
  EXPECT_GT(Rms(s, 4410), 2000);
  EXPECT_LT(std::abs(mean), 100);
  EXPECT_LT(extremes, 50);
}

// The semitones column gives the pitch that should be heard, not the note sent. Notes below 12
// come out an octave higher, and notes past the top are folded down or held at 107. A fine pitch
// value counts in quarters: 64 gives 16 steps of 1/64, a quarter of a semitone.
TEST(FmDriverSound, PitchFromNoteTransposeAndFinePitch) {
  struct Case {
    const char* name;
    int note;
    std::int16_t transpose;
    std::vector<std::uint8_t> before;  // events ahead of the note
    double semitones;                  // expected pitch, from MIDI note 0
  };
  const std::vector<Case> cases = {
      {"A4", 69, 0, {}, 69},
      {"middle C", 60, 0, {}, 60},
      {"low E", 28, 0, {}, 28},
      {"high C", 96, 0, {}, 96},
      {"transposed up", 69, 12, {}, 81},
      {"transposed down", 69, -7, {}, 62},
      {"lowest octave sounds an octave up", 5, 0, {}, 17},
      {"transposed below the lowest", 10, -20, {}, 12},
      {"octave above the top block sounds an octave down", 113, 0, {}, 101},
      {"top notes all sound as B7", 125, 0, {}, 107},
      {"transposed past the top", 100, 30, {}, 107},
      {"fine up: value/4 steps of 1/64", 69, 0, {0xB0, 0x68, 64, 0}, 69.25},
      {"fine up at most", 69, 0, {0xB0, 0x68, 127, 0}, 69 + 31 / 64.0},
      {"fine down: rounded down", 69, 0, {0xB0, 0x69, 50, 0}, 69 - 13 / 64.0},
      {"fine down from C into the block below", 60, 0, {0xB0, 0x69, 40, 0}, 60 - 10 / 64.0},
      {"fine down at most, below the lowest C", 12, 0, {0xB0, 0x69, 127, 0}, 12 - 32 / 64.0},
      {"fine up at most from the top B", 107, 0, {0xB0, 0x68, 127, 0}, 107 + 31 / 64.0},
      {"fine on another channel", 69, 0, {0xB1, 0x68, 64, 0}, 69},
      {"pitch bend is not the driver's", 69, 0, {0xE0, 0x7F, 0x7F, 0}, 69},
      {"velocity leaves the pitch", 69, 0, {0x90, 69, 1, 0}, 69},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> music = {0};
    music.insert(music.end(), c.before.begin(), c.before.end());
    music.insert(music.end(), {0x90, static_cast<std::uint8_t>(c.note), 100, 96, 0xFF, 0x2F, 0});
    Machine m;
    const auto song = Cmf(music);
    std::memcpy(m.memory->At(pc::Linear({SongSegment, 0})), song.data(), song.size());
    m.Call(4, 12428);
    m.Call(2, 0x28, 1, SongSegment);
    // A negative transpose travels as its 16-bit two's complement, so -7 is passed as 0xFFF9.
    m.Call(5, static_cast<std::uint16_t>(c.transpose));
    m.Call(6, 0x38, 0, SongSegment);
    const auto s = m.Render(0.6);
    // Compared as a ratio so that one tolerance suits low and high notes. A semitone is about 6
    // percent, so 0.3 percent is roughly a twentieth of one.
    EXPECT_NEAR(Frequency(s, 2000) / DriverHz(c.semitones), 1.0, 0.003);
  }
}

TEST(FmDriverSound, VelocitySetsTheCarrierLevel) {
  struct Case {
    FmDriverVersion version;
    std::uint8_t channel;  // 11 and 12: the bass drum and the snare in rhythm mode
    std::uint8_t level;    // the instrument's level byte: key scaling, attenuation
    std::uint8_t velocity;
    std::uint8_t reg, value;  // the level register at the note
  };
  using enum FmDriverVersion;
  // Levels are attenuations, so 0 is loudest and 0x3F silent. The 1.22 figures fit a factor of 64
  // plus half the velocity: at level 0 and velocity 64 the volume is 63 * 96 / 128 = 47, an
  // attenuation of 63 - 47 = 0x10. In 1.30B an attenuation of 5 becomes 0, 1, 7 and 21 at
  // velocities 127, 91, 51 and 1.
  const std::vector<Case> cases = {
      // 1.22: the carrier's volume times velocity, over 128, key scaling kept.
      {V1_22, 0, 0x00, 127, 0x43, 0x01},
      {V1_22, 0, 0x00, 64, 0x43, 0x10},
      {V1_22, 0, 0x00, 1, 0x43, 0x20},
      {V1_22, 0, 0x85, 127, 0x43, 0x86},
      {V1_22, 0, 0x85, 1, 0x43, 0xA2},
      {V1_22, 0, 0x3F, 127, 0x43, 0x3F},
      {V1_22, 11, 0x00, 107, 0x53, 0x06},
      {V1_22, 12, 0x00, 76, 0x54, 0x0D},
      // 1.30B: the level moved by a curve of velocity in sixteenths.
      {V1_30B, 0, 0x85, 127, 0x43, 0x80},
      {V1_30B, 0, 0x85, 91, 0x43, 0x81},
      {V1_30B, 0, 0x85, 51, 0x43, 0x87},
      {V1_30B, 0, 0x85, 1, 0x43, 0x95},
      {V1_30B, 0, 0x20, 60, 0x43, 0x1F},
      {V1_30B, 12, 0x10, 76, 0x54, 0x0D},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "channel " << int(c.channel) << " level " << int(c.level) << " velocity "
                                    << int(c.velocity));
    auto instrument = Sine;
    // The bass drum's level is its carrier's, the other drums' their one operator's.
    instrument[c.channel == 0 || c.channel == 11 ? 3 : 2] = c.level;
    Machine m(c.version);
    // Rhythm mode is switched before the instrument is chosen, because that control puts channels
    // back on instrument 0. The delays between these events are zero, so a single tick carries out
    // the lot.
    m.LoadAndPlay(Cmf({0, 0xB0, 0x67, c.channel != 0, 0, static_cast<std::uint8_t>(0xC0 | c.channel), 0, 0,
                       static_cast<std::uint8_t>(0x90 | c.channel), 60, c.velocity, 10, 0xFF, 0x2F, 0},
                      {instrument}));
    m.Tick();
    EXPECT_EQ(int(m.chip[c.reg]), int(c.value));
  }

  auto render = [](FmDriverVersion version, std::uint8_t velocity) {
    auto loud = Sine;
    loud[3] = 0;
    Machine m(version);
    m.LoadAndPlay(Cmf({0, 0x90, 64, velocity, 48, 0xFF, 0x2F, 0}, {loud}));
    return m.Render(0.5);
  };
  // By the figures above, velocity 127 gives attenuation 1 and velocity 40 gives 22. The 21 steps
  // of 0.75 dB between them make nearly 16 dB, a ratio of about 6, and the test asks for 4.
  EXPECT_GT(Rms(render(V1_22, 127)), 4 * Rms(render(V1_22, 40))) << "about 16 dB apart";
  // The samples must be identical, not just similar: with the instrument already at level 0, the
  // curve cannot raise it any further at either velocity.
  EXPECT_EQ(render(V1_30B, 127), render(V1_30B, 100)) << "both at full level";
}

TEST(FmDriverSound, FinePitchRetunesSoundingNotes) {
  Machine m;
  m.LoadAndPlay(Cmf({0, 0x90, 69, 100, 48, 0xB0, 0x68, 127, 48, 0xFF, 0x2F, 0}));
  const auto s = m.Render(1.0);
  // The control change comes with the 49th tick, near sample 22500. Starting at 26000 leaves just
  // the retuned part of the note, which is not struck again.
  const std::vector<std::int16_t> late(s.begin() + 26000, s.end());
  EXPECT_NEAR(Frequency(late, 0) / DriverHz(69 + 31 / 64.0), 1.0, 0.003);
}

TEST(FmDriverSound, VoicesGoToNotesAndTheOldestIsCut) {
  // Ten notes on one channel, a tick apart, held: nine voices sound them all
  // until the tenth takes the voice of the first.
  std::vector<std::uint8_t> music = {0, 0x90};
  for (int n = 0; n < 10; ++n) {
    // A delay of 24 ticks is a quarter of a second, so the tenth note starts after 216 ticks.
    music.insert(music.end(), {static_cast<std::uint8_t>(48 + 3 * n), 127, 24});
  }
  music.insert(music.end(), {96, 0xFF, 0x2F, 0});
  Machine m;
  m.LoadAndPlay(Cmf(music));
  const auto s = m.Render(3.2);
  // Each window is 8192 samples, about 0.19 s long. The first ends near 2.23 s, before the tenth
  // note takes its voice.
  const std::size_t beforeTenth = 89964, afterTenth = 101430;  // 2.04 s and 2.3 s; the tenth at 2.25 s
  auto strength = [&](int n, std::size_t at) {
    return Strength(s, at, at + 8192, DriverHz(48 + 3 * n));
  };
  for (int n = 0; n < 9; ++n) {
    EXPECT_GT(strength(n, beforeTenth), 300) << "note " << n << " before";
  }
  EXPECT_LT(strength(0, afterTenth), 30) << "the oldest note is cut";
  for (int n = 1; n < 10; ++n) EXPECT_GT(strength(n, afterTenth), 300) << "note " << n;
}

// Which voice each note-on takes, seen in the chip writes that key it on,
// and whether its instrument was written.
TEST(FmDriverVoices, ChoiceAndInstrumentWrites) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> music;  // after the first delay; each event followed by its delay
    std::vector<int> voices;          // of the note-ons, in order
    std::vector<bool> instrument;     // whether each note-on wrote its voice's instrument
  };
  auto on = [](int ch, int note) {
    return std::vector<std::uint8_t>{static_cast<std::uint8_t>(0x90 | ch), static_cast<std::uint8_t>(note), 100, 1};
  };
  // A note-on with velocity 0 acts as the note-off.
  auto off = [](int ch, int note) {
    return std::vector<std::uint8_t>{static_cast<std::uint8_t>(0x90 | ch), static_cast<std::uint8_t>(note), 0, 1};
  };
  auto cat = [](std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  // One held note on each of nine channels, which uses up all the voices.
  std::vector<std::uint8_t> nineHeld, nineOnThree;
  for (int v = 0; v < 9; ++v) {
    const auto n = on(v, 40 + v);
    nineHeld.insert(nineHeld.end(), n.begin(), n.end());
  }
  // Voice 4 is released before voice 2, yet voice 2 is taken next, so the choice does not follow
  // the order of release. A voice that passes to another channel has its instrument written even
  // if both channels use the same one. Choosing the instrument a channel already has causes no new
  // write.
  const std::vector<Case> cases = {
      {"a fresh voice for each new channel", cat({on(0, 60), on(1, 60), on(2, 60)}), {0, 1, 2}, {true, true, true}},
      {"the channel's own released voice before a fresh one",
       cat({on(0, 60), on(1, 62), off(0, 60), on(0, 64)}),
       {0, 1, 0},
       {true, true, false}},
      {"another channel's released voice only when none is fresh",
       cat({nineHeld, off(4, 44), off(2, 42), on(0, 70)}),
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 2},
       {true, true, true, true, true, true, true, true, true, true}},
      {"else the oldest note is cut",
       cat({nineHeld, on(3, 70), on(3, 71)}),
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 0, 1},
       {true, true, true, true, true, true, true, true, true, true, true}},
      {"a new instrument on the channel is written again",
       cat({on(0, 60), off(0, 60), {0xC0, 1, 1}, on(0, 60), off(0, 60), {0xC0, 1, 1}, on(0, 60)}),
       {0, 0, 0},
       {true, true, false}},
      {"a note-off keys off the first voice with that note",
       cat({on(0, 60), on(0, 60), off(0, 60), on(0, 62)}),
       {0, 1, 0},
       {true, true, false}},
      {"six voices in rhythm mode",
       cat({{0xB0, 0x67, 1, 1}, on(0, 40), on(1, 41), on(2, 42), on(3, 43), on(4, 44), on(5, 45), on(6, 46)}),
       {0, 1, 2, 3, 4, 5, 0},
       {true, true, true, true, true, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> music = {0};
    music.insert(music.end(), c.music.begin(), c.music.end());
    music.insert(music.end(), {0xFF, 0x2F, 0});
    Machine m;
    m.LoadAndPlay(Cmf(music, {Sine, Hit}));
    // Writes made by the reset and the other calls up to play are left out, so just those made by
    // the song's ticks are judged.
    const std::size_t setUp = m.writes.size();
    m.TickUntilEnd(1000);
    std::vector<int> voices;
    std::vector<bool> instrument;
    bool wroteInstrument = false;
    for (std::size_t i = setUp; i < m.writes.size(); ++i) {
      const ChipWrite& w = m.writes[i];
      // Registers 0x20 to 0x35 hold the first setting of each operator, enough to recognise an
      // instrument being loaded.
      if (w.Reg >= 0x20 && w.Reg <= 0x35) wroteInstrument = true;
      // Writes to this range with the key bit clear are note-offs and are passed over.
      if (w.Reg >= 0xB0 && w.Reg <= 0xB8 && (w.Value & 0x20) != 0) {
        voices.push_back(w.Reg - 0xB0);
        instrument.push_back(wroteInstrument);
        wroteInstrument = false;
      }
      if (w.Reg == 0xBD) wroteInstrument = false;  // the rhythm mode's reset
    }
    EXPECT_EQ(voices, c.voices);
    EXPECT_EQ(instrument, c.instrument);
  }
}

// The control resets the channels even when its value is 0 and rhythm mode stays off. An
// instrument chosen after it survives, and one chosen before it is lost.
TEST(FmDriverVoices, RhythmModeControlPutsEveryChannelBackOnInstrumentZero) {
  const std::array<std::uint8_t, 16> other = {0x07, 0x0B, 0x3F, 0x08, 0xF0, 0xF0, 0x0F, 0x0F, 0x00, 0x00, 0x00};
  for (const bool resetFirst : {true, false}) {
    SCOPED_TRACE(resetFirst ? "control first" : "instrument first");
    const std::vector<std::uint8_t> change = {0xC0, 1, 0}, rhythm = {0xB0, 0x67, 0, 0};
    std::vector<std::uint8_t> music = {0};
    for (const auto* part : resetFirst ? std::array{&rhythm, &change} : std::array{&change, &rhythm})
      music.insert(music.end(), part->begin(), part->end());
    music.insert(music.end(), {0x90, 60, 100, 10, 0xFF, 0x2F, 0});
    Machine m;
    m.LoadAndPlay(Cmf(music, {Sine, other}));
    m.Tick();
    // Registers 0x20 and 0x23 are voice 0's modulator and carrier. They take the first two
    // instrument bytes, which differ between the two instruments.
    EXPECT_EQ(m.chip[0x20], resetFirst ? other[0] : Sine[0]);
    EXPECT_EQ(m.chip[0x23], resetFirst ? other[1] : Sine[1]);
  }
}

TEST(FmDriverSound, RhythmModeDrumsSound) {
  for (std::uint8_t channel = 11; channel <= 15; ++channel) {
    SCOPED_TRACE(int(channel));
    Machine m;
    m.LoadAndPlay(Cmf({0, 0xB0, 0x67, 1, 0, static_cast<std::uint8_t>(0xC0 | channel), 1, 0,
                       static_cast<std::uint8_t>(0x90 | channel), 48, 100, 48, 0xFF, 0x2F, 0},
                      {Sine, Hit}));
    // The level is taken over the first tenth of a second, because these sounds die away by
    // themselves.
    const auto s = m.Render(0.3);
    EXPECT_GT(Rms(s, 0, 4410), 200);
  }
}

// Rhythm mode takes three of the nine voices for the drums. The seventh held note must therefore
// cut the first, note 48, while 51 and the newcomer 66 go on sounding.
TEST(FmDriverSound, RhythmModeLeavesSixMelodicVoices) {
  std::vector<std::uint8_t> music = {0, 0xB0, 0x67, 1, 0, 0x90};
  for (int n = 0; n < 7; ++n) {
    music.insert(music.end(), {static_cast<std::uint8_t>(48 + 3 * n), 127, 24});
  }
  music.insert(music.end(), {96, 0xFF, 0x2F, 0});
  Machine m;
  m.LoadAndPlay(Cmf(music));
  const auto s = m.Render(1.9);
  // The seventh note starts after 144 ticks, at 1.5 s. The extra 4000 samples let the cut note
  // fade before the window opens.
  const std::size_t at = 44100 * 3 / 2 + 4000;
  EXPECT_LT(Strength(s, at, at + 8192, DriverHz(48)), 30);
  EXPECT_GT(Strength(s, at, at + 8192, DriverHz(51)), 300);
  EXPECT_GT(Strength(s, at, at + 8192, DriverHz(66)), 300);
}

// --- malformed songs ------------------------------------------------------------------

TEST(FmDriverSafety, MalformedStreamsEndWithoutHanging) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> music;
    FarPtr at;  // where the music block goes
    std::uint16_t instrumentCount = 1;
    FarPtr instruments{SongSegment, 0x28};
  };
  std::vector<std::uint8_t> zeroDelayLoop;
  // 16000 bytes of notes without a delay between them, all falling due on the same tick.
  for (int i = 0; i < 4000; ++i) zeroDelayLoop.insert(zeroDelayLoop.end(), {0x90, 60, 100, 0});
  const std::vector<Case> cases = {
      {"varlen cut short by the end of the block", {0, 0x90, 60, 100, 0x81}, {0x2000, 0x100}},
      {"varlen running off the end of memory", {0, 0x90, 60, 100, 0x81}, {0xFFFF, 0xFFFB}},
      {"varlen of too many bytes", {0, 0x90, 60, 100, 0x80, 0x80, 0x80, 0x80, 0x81}, {0x2000, 0x100}},
      {"endless zero-delay notes", zeroDelayLoop, {0x2000, 0x100}},
      {"only zeros after the block", {0}, {0x2000, 0x100}},
      {"stray data bytes", {0, 0x40, 0x40, 0x40}, {0x2000, 0x100}},
      {"sysex never ended", {0, 0xF0, 1, 2, 3}, {0x2000, 0x100}},
      {"meta of huge length", {0, 0xFF, 0x01, 0xFF, 0xFF, 0xFF, 0x7F}, {0x2000, 0x100}},
      {"music block at FFFF:FFFF", {0, 0x90, 60, 100, 0}, {0xFFFF, 0xFFFF}},
      {"instruments at FFFF:FFFF",
       {0, 0xC0, 5, 0, 0x90, 60, 100, 10},
       {0x2000, 0x100},
       200,
       {0xFFFF, 0xFFFF}},
      {"instrument count huge",
       {0, 0xC0, 127, 0, 0x90, 60, 100, 10, 0xC0, 0x7F, 0, 0x90, 61, 100, 10},
       {0x2000, 0x100},
       0xFFFF,
       {0xF000, 0}},
      {"no instruments", {0, 0x90, 60, 100, 10}, {0x2000, 0x100}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    for (std::size_t i = 0; i < c.music.size(); ++i) {
      // The offset is cut to 16 bits, so a block that runs past the end of its segment wraps
      // round: at FFFF:FFFF the second byte goes to FFFF:0000.
      m.memory->Write8(FarPtr{c.at.Segment, 0} + static_cast<std::uint16_t>(c.at.Offset + i),
                       c.music[i]);
    }
    std::memcpy(m.memory->At(pc::Linear({SongSegment, 0x28})), Sine.data(), 16);
    m.Call(1, StatusAt.Offset, 0, StatusAt.Segment);
    m.Call(4, 12428);
    m.Call(2, c.instruments.Offset, c.instrumentCount, c.instruments.Segment);
    // Play answers 0 here because it reports the start of the song. The faults in the stream are
    // met later, by the ticks.
    ASSERT_EQ(m.Call(6, c.at.Offset, 0, c.at.Segment), 0);
    m.Render(0.05);
    // Ticks without rendering, which is far quicker than sound. If the song is still going at the
    // limit, the check below fails.
    m.TickUntilEnd(100000);
    EXPECT_FALSE(m.Playing());
    EXPECT_EQ(m.Status(), 0);
  }
}

// --- real songs ---------------------------------------------------------------------------

TEST(FmDriverSongs, SampleSongsPlayWithSoundAndEnd) {
  struct Case {
    const char* file;
    std::int64_t ticks;  // song length, the sum of its delays
  };
  const auto dir = SampleDir();
  if (!std::filesystem::exists(dir / "SNDTRACK.CMF")) GTEST_SKIP() << "no sample songs in " << dir;
  for (const Case c : {Case{"SNDTRACK.CMF", 17188}, Case{"2.CMF", 13754}, Case{"michaeld.cmf", 21444}}) {
    SCOPED_TRACE(c.file);
    Machine m;
    ASSERT_EQ(m.LoadAndPlay(ReadFile(dir / c.file)), 0);
    // Twenty seconds of sound are enough for the level check. The remainder runs on the timer
    // alone, and ticks counts both parts.
    const auto s = m.Render(20.0);
    EXPECT_GT(Rms(s), 1000);
    // Ten minutes at 96 ticks per second, well beyond the longest of these songs.
    m.TickUntilEnd(96 * 600);
    EXPECT_FALSE(m.Playing());
    EXPECT_EQ(m.ticks, c.ticks + 1);
    EXPECT_EQ(m.Status(), 0);
  }
}

TEST(FmDriverSongs, BrokenFilesEndWithoutHanging) {
  const auto dir = SampleDir() / "broken";
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << "no broken samples in " << dir;
  int seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    SCOPED_TRACE(entry.path().filename().string());
    ++seen;
    Machine m;
    // The result is not checked, since such a file may be refused or started. What matters is that
    // nothing is left playing.
    m.LoadAndPlay(ReadFile(entry.path()));
    m.Render(1.0);
    // The tick rate comes from the file and may be as high as 65535 per second, so the limit
    // allows ten minutes even at that rate.
    m.TickUntilEnd(65536 * 600);
    EXPECT_FALSE(m.Playing());
  }
  // An empty directory would otherwise let the test pass without trying a single file.
  EXPECT_GT(seen, 0);
}

// --- the command ------------------------------------------------------------------------------

struct CmdResult {
  int code;
  std::string output;
};
CmdResult RunCmf(const std::string& args) {
  // Error messages are merged into the captured output. The shell splits args into words, so the
  // paths in it must contain no spaces.
  const std::string cmd = std::string(VORLAX_CMF_BINARY) + " " + args + " 2>&1";
  std::FILE* p = popen(cmd.c_str(), "r");
  CmdResult r{-1, {}};
  if (p == nullptr) return r;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p) != nullptr) r.output += buf;
  const int status = pclose(p);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

TEST(VorlaxCmf, RejectsFilesThatAreNotCmf) {
  const auto dir = SampleDir();
  if (!std::filesystem::exists(dir / "NECRONOM.CMF")) GTEST_SKIP() << "no sample songs in " << dir;
  const auto out = std::filesystem::temp_directory_path() / "vorlax_cmf_reject.wav";
  const CmdResult r = RunCmf((dir / "NECRONOM.CMF").string() + " --wav " + out.string());
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.output.find("not a CMF file"), std::string::npos) << r.output;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "broken")) {
    const CmdResult b = RunCmf(entry.path().string() + " --wav " + out.string());
    EXPECT_EQ(b.code, 1) << entry.path() << ": " << b.output;
    EXPECT_FALSE(b.output.empty());
  }
}

// 96 ticks per second, a note for 24 ticks, the end at tick 48: half a
// second of song, then vorlax-cmf's half second of tail. Written as a.cmf
// into a directory of its own; returns the directory.
std::filesystem::path ShortSongIn(const std::string& name) {
  const auto dir = std::filesystem::temp_directory_path() / name;
  std::filesystem::create_directories(dir);
  const auto song = Cmf({0, 0x90, 69, 100, 24, 0x80, 69, 0, 24, 0xFF, 0x2F, 0});
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // a command opens it.
  std::ofstream(dir / "a.cmf", std::ios::binary)
      .write(reinterpret_cast<const char*>(song.data()), std::streamsize(song.size()));
  return dir;
}

TEST(VorlaxCmf, WritesTheSongToAWavFile) {
  const auto dir = ShortSongIn("vorlax_cmf_test");
  const CmdResult r = RunCmf((dir / "a.cmf").string() + " --wav " + (dir / "a.wav").string());
  ASSERT_EQ(r.code, 0) << r.output;
  const auto wav = ReadFile(dir / "a.wav");
  ASSERT_GT(wav.size(), 44u);
  // What follows the 44-byte header is mono with two bytes per sample.
  const std::size_t samples = (wav.size() - 44) / 2;
  EXPECT_NEAR(double(samples) / 44100, 1.0, 0.02);

  const CmdResult capped = RunCmf((dir / "a.cmf").string() + " --seconds 0.2 --wav " + (dir / "b.wav").string());
  ASSERT_EQ(capped.code, 0) << capped.output;
  // The limit applies to the song and the tail still follows: 0.2 + 0.5 = 0.7 seconds.
  EXPECT_NEAR(double(ReadFile(dir / "b.wav").size() - 44) / 2 / 44100, 0.7, 0.02);

  // In turn: no song named, a length that is not a number, an unknown option and a file that does
  // not exist. Each must give a failing exit code.
  const std::vector<std::string> bad = {"", "--seconds x " + (dir / "a.cmf").string(), "--bogus",
                                        (dir / "missing.cmf").string()};
  for (const std::string& args : bad) {
    EXPECT_NE(RunCmf(args + " --wav " + (dir / "c.wav").string()).code, 0) << args;
  }
  EXPECT_EQ(RunCmf("--help").code, 0);
}

TEST(VorlaxCmf, WritesEveryChipWriteToAVgmFile) {
  // A note from the first tick to the 25th, the end at the 49th.
  const auto dir = ShortSongIn("vorlax_cmf_vgm_test");
  const std::string a = (dir / "a.cmf").string();
  const CmdResult both = RunCmf(a + " --vgm " + (dir / "a.vgm").string() + " --wav " + (dir / "a.wav").string());
  ASSERT_EQ(both.code, 0) << both.output;
  // Also covers the option written with an equals sign, and a run that makes no sound file.
  const CmdResult alone = RunCmf(a + " --vgm=" + (dir / "b.vgm").string());
  ASSERT_EQ(alone.code, 0) << alone.output;
  const std::string bytes = testing_support::ReadAll(dir / "a.vgm");
  EXPECT_EQ(testing_support::ReadAll(dir / "b.vgm"), bytes) << "the same log with or without the sound";

  const testing_support::VgmLog log = testing_support::ReadVgm(bytes);
  ASSERT_EQ(log.Why, "");
  EXPECT_EQ(log.Version, 0x151u);
  EXPECT_EQ(log.Ym3812Clock, 3579545u);
  // VGM stores this offset relative to the field's own position, byte 4, hence the file size less
  // 4.
  EXPECT_EQ(log.EofOffset, bytes.size() - 4);
  const std::size_t wavSamples = (ReadFile(dir / "a.wav").size() - 44) / 2;
  EXPECT_EQ(log.TotalSamples, wavSamples);
  EXPECT_EQ(log.EndSample, wavSamples) << "waits to the last sample";

  // The reset first, at the start; the note keyed on at the first tick and
  // off 24 ticks later; the reset at the end of the run.
  ASSERT_GT(log.Writes.size(), 3u);
  EXPECT_EQ(log.Writes[0], (ChipWrite{0, 0x01, 0x20}));
  // The tick length in samples, about 459.3, so the key-on is expected near sample 459 and the
  // key-off near 11483.
  const double tick = 12428.0 / FmDriver::PitClockHz * 44100;
  std::vector<ChipWrite> keys;
  for (const ChipWrite& w : log.Writes)
    if (w.Reg == 0xB0) keys.push_back(w);
  // Exactly two writes to voice 0's key register in the whole log means that neither reset touches
  // it.
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].Value & 0x20, 0x20);
  EXPECT_NEAR(double(keys[0].Sample), tick, 1.0);
  EXPECT_EQ(keys[1].Value & 0x20, 0);
  EXPECT_NEAR(double(keys[1].Sample), 25 * tick, 1.0);
  EXPECT_EQ(log.Writes.back().Sample, wavSamples);

  // The directory does not exist, so creating the file fails. The full text is compared, including
  // the system's reason.
  const CmdResult bad = RunCmf(a + " --vgm " + (dir / "missing" / "x.vgm").string());
  EXPECT_EQ(bad.code, 1);
  EXPECT_EQ(bad.output, "vorlax-cmf: " + (dir / "missing" / "x.vgm").string() +
                            ": cannot create: No such file or directory\n");
}

// What the original driver wrote to the chip while it played four songs, in
// both versions. Ours through vorlax-cmf must be the same writes in the same
// order, each within two samples of the log's time once the first timer
// tick is aligned: the recorder's clock starts there, so the calls before it
// are logged at 0. The recorder stopped a tick after the song's end; our
// run goes on with its tail and its last reset, after the log's end.
TEST(VorlaxCmf, ChipWritesAreTheOriginalDriversForEverySongAndVersion) {
  const auto ref = std::filesystem::path(VORLAX_SOURCE_DIR) / ".." / "shared" / "fm-reference";
  if (!std::filesystem::exists(ref / "01.CMF")) GTEST_SKIP() << "no reference logs in " << ref;
  const auto dir = std::filesystem::temp_directory_path() / "vorlax_cmf_reference_test";
  std::filesystem::create_directories(dir);
  struct Case {
    const char* song;
    const char* version;
    const char* log;
  };
  const std::vector<Case> cases = {
      {"01", "1.22", "01_122"},           {"01", "1.30B", "01_130B"},
      {"08", "1.22", "08_122"},           {"08", "1.30B", "08_130B"},
      {"FUNKY", "1.22", "FUNKY_122"},     {"FUNKY", "1.30B", "FUNKY_130B"},
      {"VOLTEST", "1.22", "VOLTEST_122"}, {"VOLTEST", "1.30B", "VOLTEST_130B"},
  };
  // Formats one write for the failure report. Subtracting shift puts both logs on the recorder's
  // clock, and an index past the end is shown as missing.
  auto show = [](const std::vector<ChipWrite>& w, std::size_t i, std::int64_t shift) {
    if (i >= w.size()) return std::string("(none)");
    char buf[48];
    std::snprintf(buf, sizeof buf, "%8lld  %02X=%02X", static_cast<long long>(std::int64_t(w[i].Sample) - shift),
                  w[i].Reg, w[i].Value);
    return std::string(buf);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.song << " with " << c.version);
    const auto cmf = ref / (std::string(c.song) + ".CMF");
    const auto out = dir / (std::string(c.log) + ".vgm");
    const CmdResult r = RunCmf(cmf.string() + " --fm-driver " + c.version + " --vgm " + out.string());
    ASSERT_EQ(r.code, 0) << r.output;
    const testing_support::VgmLog ours = testing_support::ReadVgm(testing_support::ReadAll(out));
    const testing_support::VgmLog theirs =
        testing_support::ReadVgm(testing_support::ReadAll(ref / (std::string(c.log) + ".vgm")));
    ASSERT_EQ(ours.Why, "");
    ASSERT_EQ(theirs.Why, "");
    ASSERT_FALSE(theirs.Writes.empty());

    // Our first tick: the divisor of the song's rate on the timer's clock.
    const auto bytes = ReadFile(cmf);
    const std::int64_t divisor = 1193180 / (bytes[0x0C] | bytes[0x0D] << 8);
    const std::int64_t tickNs = divisor * Second / FmDriver::PitClockHz;
    // Rounded up to the first whole sample at or after the tick. At 96 ticks per second the tick
    // falls at 459.3 samples, giving 460.
    const std::int64_t firstTick = (tickNs * FmDriver::SampleRate + Second - 1) / Second;

    // Stands for no difference found as long as it equals the length of the reference log. The
    // loop stops at the first mismatch, since one missing or extra write would put all later pairs
    // out of step.
    std::size_t bad = theirs.Writes.size();
    std::int64_t worst = 0;
    for (std::size_t i = 0; i < theirs.Writes.size() && bad == theirs.Writes.size(); ++i) {
      if (i >= ours.Writes.size()) {
        bad = i;
        break;
      }
      const ChipWrite& o = ours.Writes[i];
      const ChipWrite& t = theirs.Writes[i];
      // Times before our first tick are raised to 0, matching how the recorder logged the calls
      // ahead of it. A write at sample 0 with the first tick at 460 thus compares as 0, not -460.
      const std::int64_t late = std::max<std::int64_t>(std::int64_t(o.Sample) - firstTick, 0) - std::int64_t(t.Sample);
      worst = std::max(worst, std::abs(late));
      if (o.Reg != t.Reg || o.Value != t.Value || std::abs(late) > 2) bad = i;
    }
    if (bad < theirs.Writes.size()) {
      std::string context;
      // Shows up to four writes before the mismatch and four after it, with the differing pair
      // marked.
      for (std::size_t i = bad < 4 ? 0 : bad - 4; i < bad + 5; ++i)
        context += (i == bad ? "> " : "  ") + std::to_string(i) + "  ours " + show(ours.Writes, i, firstTick) +
                   "   original " + show(theirs.Writes, i, 0) + "\n";
      ADD_FAILURE() << "write " << bad << " of " << theirs.Writes.size() << " differs (times in samples after the "
                    << "first tick):\n" << context;
      continue;
    }
    EXPECT_LE(worst, 2);
    const std::uint64_t logEnd = theirs.Writes.back().Sample + 2;
    const std::size_t n = theirs.Writes.size();
    // Extra writes are allowed just after the reference log has ended. Checking the first of them
    // is enough, as a log runs in time order.
    if (ours.Writes.size() > n) {
      EXPECT_GT(ours.Writes[n].Sample - std::uint64_t(firstTick), logEnd)
          << "a write the original did not make: " << show(ours.Writes, n, firstTick);
    }
  }
}

// --- VGM files ---------------------------------------------------------------------------------

TEST(VgmWriter, WaitsInTheShortestCommands) {
  struct Case {
    std::uint64_t gap;
    std::vector<std::uint8_t> waits;
  };
  // Bytes 0x70 to 0x7F wait 1 to 16 samples, 0x62 and 0x63 wait 735 and 882, and 0x61 takes a
  // 16-bit count, low byte first. Longer gaps are split: 70000 is 65535 plus 4465, which is
  // 0x1171.
  const std::vector<Case> cases = {
      {0, {}},
      {1, {0x70}},
      {16, {0x7F}},
      {17, {0x61, 0x11, 0x00}},
      {735, {0x62}},
      {882, {0x63}},
      {65535, {0x61, 0xFF, 0xFF}},
      {65536, {0x61, 0xFF, 0xFF, 0x70}},
      {70000, {0x61, 0xFF, 0xFF, 0x61, 0x71, 0x11}},
  };
  const auto path = std::filesystem::temp_directory_path() / "vorlax_vgm_writer_test.vgm";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gap);
    host::VgmWriter w;
    std::FILE* file = std::fopen(path.c_str(), "w+b");
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(w.open(fileno(file), path.string())) << w.error();
    EXPECT_TRUE(w.write(0, 0x20, 0x01));
    EXPECT_TRUE(w.write(c.gap, 0xB0, 0x31));
    // Ending three samples after the last write must add a wait of 3, byte 0x72, ahead of the end
    // marker 0x66.
    ASSERT_TRUE(w.finish(c.gap + 3)) << w.error();
    std::fclose(file);
    const std::string bytes = testing_support::ReadAll(path);
    // The commands begin right after a 0x80-byte header. Each chip write is 0x5A, the register and
    // the value.
    std::vector<std::uint8_t> data(bytes.begin() + 0x80, bytes.end());
    std::vector<std::uint8_t> expected = {0x5A, 0x20, 0x01};
    expected.insert(expected.end(), c.waits.begin(), c.waits.end());
    expected.insert(expected.end(), {0x5A, 0xB0, 0x31, 0x72, 0x66});
    EXPECT_EQ(data, expected);
    const testing_support::VgmLog log = testing_support::ReadVgm(bytes);
    EXPECT_EQ(log.Why, "");
    EXPECT_EQ(log.EofOffset, bytes.size() - 4);
    EXPECT_EQ(log.TotalSamples, c.gap + 3);
    // This header field, too, counts from its own position, 0x34.
    EXPECT_EQ(log.DataOffset, 0x80u - 0x34u);
    EXPECT_EQ(log.Writes, (std::vector<ChipWrite>{{0, 0x20, 0x01}, {c.gap, 0xB0, 0x31}}));
  }
}

TEST(VgmWriter, FailuresSayWhy) {
  host::VgmWriter w;
  EXPECT_FALSE(w.open(-1, "x.vgm"));
  EXPECT_EQ(w.error(), "x.vgm: cannot write: Bad file descriptor");
  // After a failed open the writer keeps refusing calls, so a caller that goes on regardless still
  // gets false.
  EXPECT_FALSE(w.write(0, 1, 2));
  EXPECT_FALSE(w.finish(10));
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  host::VgmWriter full;
  std::FILE* file = std::fopen("/dev/full", "wb");
  ASSERT_NE(file, nullptr);
  // The device refuses all data, so the failure shows that open itself already writes to the file.
  EXPECT_FALSE(full.open(fileno(file), "/dev/full"));
  EXPECT_NE(full.error().find("No space left on device"), std::string::npos) << full.error();
  std::fclose(file);
}

// --- WAV files ---------------------------------------------------------------------------------

TEST(WavWriter, HeaderSizesArePatched) {
  const auto path = std::filesystem::temp_directory_path() / "vorlax_wav_writer_test.wav";
  host::WavWriter w;
  std::FILE* file = std::fopen(path.c_str(), "w+b");
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(w.open(fileno(file), path.string())) << w.error();
  // Five samples in two pieces, ten bytes in all, including both extremes of the range.
  const std::vector<std::int16_t> a = {1, -2, 300}, b = {-32768, 32767};
  EXPECT_TRUE(w.append(a));
  EXPECT_TRUE(w.append(b));
  ASSERT_TRUE(w.finish()) << w.error();
  std::fclose(file);
  const auto bytes = ReadFile(path);
  ASSERT_EQ(bytes.size(), 44u + 10);
  // Reads a little-endian value. Each byte is widened to unsigned before the shift, so a high top
  // byte cannot overflow a signed int.
  auto u32 = [&](std::size_t at) {
    return std::uint32_t(bytes[at]) | std::uint32_t(bytes[at + 1]) << 8 |
           std::uint32_t(bytes[at + 2]) << 16 | std::uint32_t(bytes[at + 3]) << 24;
  };
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
  // The RIFF size leaves out its own first 8 bytes: the other 36 bytes of the header plus 10 of
  // data.
  EXPECT_EQ(u32(4), 36u + 10);
  EXPECT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(u32(24), 44100u);
  EXPECT_EQ(bytes[22], 1) << "mono";
  EXPECT_EQ(bytes[34], 16) << "bits";
  EXPECT_EQ(u32(40), 10u);
  // The fourth sample, the first of the second piece, is -32768, stored low byte first as 00 80.
  EXPECT_EQ(bytes[44 + 6], 0x00);
  EXPECT_EQ(bytes[44 + 7], 0x80);
}

TEST(WavWriter, OpenFailureSaysWhy) {
  host::WavWriter w;
  EXPECT_FALSE(w.open(-1, "x.wav"));
  EXPECT_EQ(w.error(), "x.wav: cannot write: Bad file descriptor");
  // Appending after a failed open must be refused as well.
  EXPECT_FALSE(w.append(std::vector<std::int16_t>{1}));
}

}  // namespace
