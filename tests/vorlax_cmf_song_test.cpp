// What vorlax-cmf tells of a song and writes of it: --info on real songs and
// on headers that point anywhere, the VGM log's GD3 tag and loop point as
// VGM players read them, and --seconds as the files' length.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/fm_rig.h"

#if VORLAX_HAVE_GME
#include <gme/gme.h>
#endif

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testing_support::ChipWrite;
using testing_support::Outcome;
using testing_support::VgmLog;

// A CMF file laid out as its makers lay it: the header, `text` (the
// strings), the instrument records, the music block.
struct Layout {
  std::vector<std::uint8_t> text;
  std::uint16_t title = 0, composer = 0, remarks = 0;
  std::vector<testing_support::Instrument> instruments = {testing_support::Sine};
  std::vector<std::uint8_t> music = {0, 0x90, 69, 100, 24, 0x80, 69, 0, 24, 0xFF, 0x2F, 0};
  std::uint16_t ticksPerQuarter = 48;

  std::vector<std::uint8_t> Bytes() const {
    // Sized whole and filled in place: GCC 12 at -O3 takes growing it for
    // an access out of bounds (-Warray-bounds), which it is not.
    std::vector<std::uint8_t> b(testing_support::CmfHeaderBytes + text.size() + 16 * instruments.size() + music.size());
    auto put16 = [&](std::size_t at, std::size_t v) {
      b[at] = static_cast<std::uint8_t>(v);
      b[at + 1] = static_cast<std::uint8_t>(v >> 8);
    };
    std::memcpy(b.data(), "CTMF", 4);
    const std::size_t records = testing_support::CmfHeaderBytes + text.size();
    put16(0x04, 0x0101);
    put16(0x06, records);
    put16(0x08, records + 16 * instruments.size());
    put16(0x0A, ticksPerQuarter);
    put16(0x0C, 96);
    put16(0x0E, title);
    put16(0x10, composer);
    put16(0x12, remarks);
    put16(0x24, instruments.size());
    auto at = std::copy(text.begin(), text.end(), b.begin() + testing_support::CmfHeaderBytes);
    for (const auto& r : instruments) at = std::copy(r.begin(), r.end(), at);
    std::copy(music.begin(), music.end(), at);
    return b;
  }
};

std::vector<std::uint8_t> Text(const std::string& s) { return {s.begin(), s.end()}; }

class CmfSong : public testing_support::ProgramRun {
 protected:
  Outcome Cmf(const std::string& args) const { return Shell("'" VORLAX_CMF_BINARY "' " + args); }
  std::string Write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
    std::ofstream(dir / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return name;
  }
  VgmLog Vgm(const std::string& name) const { return testing_support::ReadVgm(testing_support::ReadAll(dir / name)); }
};

// --info's "name:  value" lines.
std::map<std::string, std::string> Fields(const std::string& out) {
  std::map<std::string, std::string> fields;
  for (const std::string& line : testing_support::Lines(out)) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::size_t value = line.find_first_not_of(' ', colon + 1);
    fields[line.substr(0, colon)] = value == std::string::npos ? "" : line.substr(value);
  }
  return fields;
}

std::string Hundredths(std::uint64_t samples) {
  const std::uint64_t h = samples * 100 / 44100;
  char text[48];
  std::snprintf(text, sizeof text, "%llu:%02llu.%02llu (%llu.%02llu s)", (unsigned long long)(h / 6000),
                (unsigned long long)(h / 100 % 60), (unsigned long long)(h % 100), (unsigned long long)(h / 100),
                (unsigned long long)(h % 100));
  return text;
}

// The header as the file has it, and the length the player itself plays:
// where the song's VGM log ends, less the release after it.
TEST_F(CmfSong, InfoOnRealSongsIsWhatThePlayerPlays) {
  const fs::path shared = testing_support::SharedDir();
  std::vector<fs::path> songs;
  for (const fs::path& folder : {shared / "cmf", shared / "fm-reference"})
    if (fs::is_directory(folder))
      for (const auto& e : fs::directory_iterator(folder))
        if (e.path().extension() == ".CMF" || e.path().extension() == ".cmf") songs.push_back(e.path());
  if (songs.empty()) GTEST_SKIP() << "no sample songs in " << shared;
  for (const fs::path& song : songs) {
    SCOPED_TRACE(song.filename().string());
    const std::string bytes = testing_support::ReadAll(song);
    const Outcome info = Cmf("--info '" + song.string() + "'");
    if (bytes.compare(0, 4, "CTMF") != 0) {
      EXPECT_EQ(info.Status, 1);
      EXPECT_EQ(info.Out, "");
      EXPECT_NE(info.Err.find("not a CMF file"), std::string::npos) << info.Err;
      continue;
    }
    ASSERT_EQ(info.Status, 0) << info.Err;
    std::map<std::string, std::string> f = Fields(info.Out);
    auto word = [&](std::size_t at) { return std::to_string(std::uint8_t(bytes[at]) | std::uint8_t(bytes[at + 1]) << 8); };
    EXPECT_EQ(f["file"], song.string());
    EXPECT_EQ(f["format"], "CMF 1.1");
    EXPECT_EQ(f["title"], "");
    EXPECT_EQ(f["instruments"], word(0x24));
    EXPECT_EQ(f["ticks per quarter"], word(0x0A));
    EXPECT_EQ(f["ticks per second"], word(0x0C));
    EXPECT_EQ(f["end"], "ends");
    ASSERT_EQ(Cmf("'" + song.string() + "' --vgm s.vgm").Status, 0);
    EXPECT_EQ(f["length"], Hundredths(Vgm("s.vgm").TotalSamples - 22050));
    EXPECT_EQ(testing_support::Lines(info.Out).size(), 10u) << info.Out;
  }
}

TEST_F(CmfSong, HeaderStringsAreShownOnlyWhereTheyAreText) {
  const std::string letters1023(1023, 'A');
  struct Case {
    const char* name;
    Layout song;
    std::string title;
  };
  Layout good;
  good.text = Text("Blue Fields\0A. Composer\0Written for the tests\0"s);
  good.title = 0x28, good.composer = 0x28 + 12, good.remarks = 0x28 + 24;
  auto titled = [](std::vector<std::uint8_t> text, std::uint16_t at) {
    Layout l;
    l.text = std::move(text);
    l.title = at;
    return l;
  };
  Layout inHeader;  // ticks per quarter 41h: "A" and a zero, in the header
  inHeader.ticksPerQuarter = 0x41;
  inHeader.title = 0x0A;
  Layout inInstruments = titled({}, 0x28);
  inInstruments.instruments = {{'S', 'I', 'N', 'E', 0}};
  Layout inMusic = titled({}, 0x38 + 3);
  inMusic.music = {0, 0xF0, 3, 'H', 'i', 0, 0, 0xFF, 0x2F, 0};  // a system-exclusive message holds "Hi"
  Layout zeroInInstruments = titled(Text("Blue"), 0x28);
  zeroInInstruments.instruments = {{0, 0x21, 0x3F, 0x08, 0xF0, 0xF0, 0x0F, 0x0F}};
  auto text = [](const std::string& s) { return std::vector<std::uint8_t>(s.begin(), s.end() + 1); };
  const Case cases[] = {
      {"none", titled(text("Blue"), 0), ""},
      {"text", good, "Blue Fields"},
      {"into the header", inHeader, ""},
      {"into the instruments", inInstruments, ""},
      {"into the music", inMusic, ""},
      {"its zero in the instruments", zeroInInstruments, ""},
      {"past the file", titled(text("Blue"), 0xFFFF), ""},
      {"a control byte", titled(text("Blue\aFields"), 0x28), ""},
      {"empty", titled(text(""), 0x28), ""},
      {"1023 letters", titled(text(letters1023), 0x28), letters1023},
      {"1024 letters", titled(text(letters1023 + "A"), 0x28), ""},
      {"64 KiB", titled(text(std::string(65536, 'A')), 0x28), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = Write("song.cmf", c.song.Bytes());
    const Outcome info = Cmf("--info " + name);
    ASSERT_EQ(info.Status, 0) << info.Err;
    std::map<std::string, std::string> f = Fields(info.Out);
    EXPECT_EQ(f["title"], c.title);
    if (std::string(c.name) == "text") {
      EXPECT_EQ(f["composer"], "A. Composer");
      EXPECT_EQ(f["remarks"], "Written for the tests");
    }
  }

  // Headers the player can't use: one line each, nothing on the output.
  const struct {
    std::vector<std::uint8_t> bytes;
    const char* says;
  } broken[] = {
      {Text("CTMF"), "not a CMF file (header cut short)"},
      {Text("MThd and more than a header's worth of bytes, but no CMF"), "not a CMF file"},
      {[] { auto b = Layout{}.Bytes(); b[0x24] = 129; return b; }(), "more than 128 instruments"},
      {[] { auto b = Layout{}.Bytes(); b[0x07] = 0x7F; return b; }(), "instrument block past the end"},
      {[] { auto b = Layout{}.Bytes(); b[0x09] = 0x7F; return b; }(), "music block past the end"},
  };
  for (const auto& b : broken) {
    const Outcome info = Cmf("--info " + Write("bad.cmf", b.bytes));
    EXPECT_EQ(info.Status, 1) << b.says;
    EXPECT_EQ(info.Out, "");
    EXPECT_EQ(info.Err, std::string("vorlax-cmf: bad.cmf: ") + (std::string(b.says).starts_with("not") ? "" : "broken CMF file: ") + b.says + "\n");
  }
}

TEST_F(CmfSong, InfoTellsHowASongEnds) {
  auto with = [](std::vector<std::uint8_t> music) {
    Layout l;
    l.music = std::move(music);
    return l.Bytes();
  };
  const struct {
    std::vector<std::uint8_t> song;
    const char* args;
    const char* length;
    const char* end;
  } cases[] = {
      {Layout{}.Bytes(), "", "0:00.51 (0.51 s)", "ends"},
      {Layout{}.Bytes(), "--loop 2 ", "0:00.51 (0.51 s)", "loops (3 plays): 0:01.53 (1.53 s) in all"},
      {with({0, 0x90, 69, 100, 24, 0x80, 69, 0}), "", "0:00.26 (0.26 s)",
       "ends: the driver read on past the end of memory"},
      {with({0, 0x90, 69, 100, 0, 0x80, 69, 0, 0, 0xFF, 0x2F, 0}), "--loop 2 ", "0:00.01 (0.01 s)",
       "ends: a pass over it never waits, so it is never played again"},
      {with({0, 0x90, 69, 100, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0x2F, 0}), "", "over 1440:00.00 (86400.00 s)",
       "never (no end in the first 1440:00.00)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.end);
    const Outcome info = Cmf("--info " + std::string(c.args) + Write("song.cmf", c.song));
    ASSERT_EQ(info.Status, 0) << info.Err;
    std::map<std::string, std::string> f = Fields(info.Out);
    EXPECT_EQ(f["length"], c.length);
    EXPECT_EQ(f["end"].substr(0, std::string(c.end).size()), c.end);
  }
}

// The writes a VGM player makes of the log played with its loop `jumps` times.
std::vector<ChipWrite> Unrolled(const VgmLog& log, int jumps) {
  std::vector<ChipWrite> writes = log.Writes;
  for (int j = 1; j <= jumps; ++j)
    for (std::size_t i = log.LoopWrite; i < log.Writes.size(); ++i)
      writes.push_back({log.Writes[i].Sample + j * std::uint64_t{log.LoopSamples}, log.Writes[i].Reg, log.Writes[i].Value});
  return writes;
}

TEST_F(CmfSong, TheVgmLogIsTaggedAndLoopsWhereTheSongStartsAgain) {
  Layout song;
  song.text = Text("Blue Fields\0A. Composer\0Written for the tests\0"s);
  song.title = 0x28, song.composer = 0x28 + 12, song.remarks = 0x28 + 24;
  // Two notes, the first at once and the second ended in the end's tick:
  // a loop that starts or ends anywhere else among the writes is heard.
  song.music = {0, 0x90, 69, 100, 24, 0x80, 69, 0, 0, 0x90, 72, 100, 12, 0x80, 72, 0, 0, 0xFF, 0x2F, 0};
  const std::string name = Write("tagged.cmf", song.Bytes());
  for (const char* version : {"1.22", "1.30B"}) {
    SCOPED_TRACE(version);
    const std::string driver = " --fm-driver " + std::string(version);
    ASSERT_EQ(Cmf(name + driver + " --loop 2 --vgm l.vgm --wav l.wav").Status, 0);
    const VgmLog log = Vgm("l.vgm");
    ASSERT_EQ(log.Why, "");
    EXPECT_EQ(log.Gd3, (std::vector<std::string>{"Blue Fields", "", "", "", "", "", "A. Composer", "", "",
                                                 "vorlax-cmf " VORLAX_VERSION ", FM driver " + std::string(version),
                                                 "Written for the tests"}));
    // Played with its loop, the log makes the writes of the song played five
    // times, write for write (a tick falls between samples: a play lasts a
    // sample more or less); it holds three plays, the loop the last two.
    ASSERT_EQ(Cmf(name + driver + " --loop 4 --vgm five.vgm").Status, 0);
    const VgmLog five = Vgm("five.vgm");
    const std::vector<ChipWrite> looped = Unrolled(log, 1);
    ASSERT_EQ(looped.size(), five.Writes.size()) << "the five plays' log ends with the fifth";
    for (std::size_t i = 0; i < looped.size(); ++i) {
      ASSERT_EQ(looped[i].Reg, five.Writes[i].Reg) << i;
      ASSERT_EQ(looped[i].Value, five.Writes[i].Value) << i;
      ASSERT_NEAR(double(looped[i].Sample), double(five.Writes[i].Sample), 1.0) << i;
    }
    EXPECT_NEAR(double(five.TotalSamples), double(log.TotalSamples + log.LoopSamples), 1.0);
    ASSERT_EQ(Cmf(name + driver + " --vgm one.vgm").Status, 0);
    EXPECT_EQ(log.LoopSample, Vgm("one.vgm").TotalSamples - 22050) << "where a single play ends";
    EXPECT_EQ(log.TotalSamples, log.LoopSample + log.LoopSamples);
    const std::uint64_t wavSamples = (fs::file_size(dir / "l.wav") - 44) / 2;
    EXPECT_EQ(wavSamples, log.TotalSamples + 22050) << "the WAV keeps the release";
#if VORLAX_HAVE_GME
    // The same, as a VGM library reads it.
    Music_Emu* emu = nullptr;
    ASSERT_EQ(gme_open_file((dir / "l.vgm").c_str(), &emu, 44100), nullptr);
    gme_info_t* info = nullptr;
    ASSERT_EQ(gme_track_info(emu, &info, 0), nullptr);
    EXPECT_STREQ(info->song, "Blue Fields");
    EXPECT_STREQ(info->author, "A. Composer");
    EXPECT_EQ(std::string(info->dumper), "vorlax-cmf " VORLAX_VERSION ", FM driver " + std::string(version));
    EXPECT_NEAR(info->loop_length, double(log.LoopSamples) * 1000 / 44100, 1.0);
    EXPECT_NEAR(info->intro_length, double(log.LoopSample) * 1000 / 44100, 1.0);
    gme_free_info(info);
    gme_delete(emu);
#endif
  }
  // Without --loop, or cut short by --seconds, a log has no loop point.
  for (const char* args : {"", " --loop 2 --seconds 0.8"}) {
    ASSERT_EQ(Cmf(name + args + " --vgm once.vgm").Status, 0) << args;
    const VgmLog once = Vgm("once.vgm");
    EXPECT_EQ(once.Why, "");
    EXPECT_EQ(once.LoopOffset, 0u) << args;
    EXPECT_EQ(once.Gd3.size(), 11u);
  }
}

// --seconds N is the files' length when the song lasts longer; a song that
// ends sooner keeps half a second for its release, within N.
TEST_F(CmfSong, SecondsAreTheFilesLength) {
  // Its events at the first, 25th and 49th tick: the end at sample 22508.
  const std::string name = Write("short.cmf", Layout{}.Bytes());
  const struct {
    const char* args;
    std::uint64_t samples;
  } cases[] = {
      {"", 22508 + 22050},
      {"--seconds 0.2", 8820},
      {"--seconds 0.7", 30870},
      {"--seconds 0.5", 22050},
      {"--seconds 1.25", 22508 + 22050},
      {"--seconds 0.75", 33075},
      {"--loop 9 --seconds 1", 44100},
      {"--loop 9 --seconds 1 --fm-driver 1.30B", 44100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    ASSERT_EQ(Cmf(name + " " + c.args + " --wav s.wav --vgm s.vgm").Status, 0);
    EXPECT_EQ((fs::file_size(dir / "s.wav") - 44) / 2, c.samples);
    const VgmLog log = Vgm("s.vgm");
    EXPECT_EQ(log.TotalSamples, c.samples);
    EXPECT_EQ(log.EndSample, c.samples);
  }
}

// Songs one after another; one that can't be played is told and passed over.
TEST_F(CmfSong, SeveralSongsPlayInTurn) {
  const std::string a = Write("a.cmf", Layout{}.Bytes());
  const std::string bad = Write("bad.cmf", Text("not a song"));
  const auto start = std::chrono::steady_clock::now();
  const Outcome both = Shell("SDL_AUDIODRIVER=dummy '" VORLAX_CMF_BINARY "' " + a + " " + a);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(both.Status, 0) << both.Err;
  EXPECT_GE(seconds, 2 * 22048 / 44100.0 + 0.5) << "both played, one release between them at least";
  const Outcome one = Shell("SDL_AUDIODRIVER=dummy '" VORLAX_CMF_BINARY "' " + bad + " " + a);
  EXPECT_EQ(one.Status, 1);
  EXPECT_EQ(one.Err, "vorlax-cmf: bad.cmf: not a CMF file\n");
}

}  // namespace
