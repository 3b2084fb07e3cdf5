// The OPL2's share of Nuked OPL3 against the whole core: every sample of a
// song or of a register stream must be the left sample the unchanged
// OPL3_GenerateResampled makes from the same writes. And the recordings the
// programs made before the chip was cut down, byte for byte.
#include "platform/opl2_core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ChipWrite;

constexpr std::uint32_t Rate = 44100;

struct Replay {
  std::vector<std::int16_t> Full, Ours;
  std::uint64_t SilentSlotSamples = 0;  // slot-samples the cut-down chip took its short ways for
};

// Both chips from reset, each write applied before the sample it is timed
// at, `samples` samples long: the whole core a sample at a time, the OPL2's
// share in one run from each write to the next, as the programs render.
Replay Render(const std::vector<ChipWrite>& writes, std::uint64_t samples) {
  auto full = std::make_unique<opl3_chip>();
  auto ours = std::make_unique<opl3_chip>();
  OPL3_Reset(full.get(), Rate);
  OPL3_Reset(ours.get(), Rate);
  Replay r;
  r.Full.reserve(samples);
  r.Ours.resize(samples);
  std::size_t next = 0;
  for (std::uint64_t s = 0; s < samples;) {
    for (; next < writes.size() && writes[next].Sample <= s; ++next) {
      OPL3_WriteReg(full.get(), writes[next].Reg, writes[next].Value);
      OPL3_WriteReg(ours.get(), writes[next].Reg, writes[next].Value);
    }
    const std::uint64_t end = next < writes.size() ? std::min(writes[next].Sample, samples) : samples;
    OPL2_GenerateStream(ours.get(), &r.Ours[s], static_cast<Bit32u>(end - s));
    for (; s < end; ++s) {
      Bit16s stereo[2];
      OPL3_GenerateResampled(full.get(), stereo);
      r.Full.push_back(stereo[0]);
      // The whole core's slots 0..17 have the levels the OPL2's share has.
      for (int i = 0; i < OPL2_SLOTS; ++i) r.SilentSlotSamples += full->slot[i].eg_out >= 0x180;
    }
  }
  return r;
}

// Where two renderings first differ, for the failure message; empty when they agree.
std::string FirstDifference(const std::vector<std::int16_t>& a, const std::vector<std::int16_t>& b) {
  if (a.size() != b.size()) return std::to_string(a.size()) + " samples against " + std::to_string(b.size());
  const auto at = std::mismatch(a.begin(), a.end(), b.begin());
  if (at.first == a.end()) return {};
  return "sample " + std::to_string(at.first - a.begin()) + " of " + std::to_string(a.size()) + ": " +
         std::to_string(*at.first) + " against " + std::to_string(*at.second);
}
std::string FirstDifference(const Replay& r) { return FirstDifference(r.Full, r.Ours); }

std::size_t Audible(const std::vector<std::int16_t>& s) {
  return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](std::int16_t v) { return v < -1 || v > 0; }));
}

// --- the shared songs --------------------------------------------------------------------------

fs::path Shared() { return fs::path(VORLAX_SOURCE_DIR) / ".." / "shared"; }

// Every song beside the checkout, by its path under shared/; a name that
// says so when there are none, so the test skips rather than vanishes.
std::vector<std::string> SharedSongs() {
  std::vector<std::string> songs;
  for (const char* folder : {"cmf", "fm-reference"}) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(Shared() / folder, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
      std::string ext = it->path().extension().string();
      std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
      const std::string rel = it->path().lexically_relative(Shared()).string();
      if (ext == ".cmf" && it->is_regular_file(ec) && rel.find("broken") == std::string::npos) songs.push_back(rel);
    }
  }
  std::sort(songs.begin(), songs.end());
  if (songs.empty()) songs.push_back("none");
  return songs;
}

using SongAndVersion = std::tuple<std::string, std::string>;
class SharedSong : public testing_support::ProgramRun, public ::testing::WithParamInterface<SongAndVersion> {};

TEST_P(SharedSong, EverySampleIsTheFullCores) {
  const auto& [name, version] = GetParam();
  const fs::path song = Shared() / name;
  if (!fs::exists(song)) GTEST_SKIP() << "no sample songs in " << Shared();
  const testing_support::Outcome o =
      Shell(std::string(VORLAX_CMF_BINARY) + " '" + song.string() + "' --fm-driver " + version + " --vgm song.vgm");
  if (o.Status != 0 && o.Err.find("not a CMF file") != std::string::npos) GTEST_SKIP() << o.Err;
  ASSERT_EQ(o.Status, 0) << o.Err;
  const testing_support::VgmLog log = testing_support::ReadVgm(testing_support::ReadAll(dir / "song.vgm"));
  ASSERT_EQ(log.Why, "");
  const Replay r = Render(log.Writes, log.EndSample);
  EXPECT_EQ(FirstDifference(r), "");
  EXPECT_GT(Audible(r.Full), r.Full.size() / 10) << "the song sounds";
}

// A test's name from a song and its options: letters and digits, one _ between words.
std::string TestName(const std::string& text) {
  std::string name;
  for (char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      name += c;
    } else if (!name.empty() && name.back() != '_') {
      name += '_';
    }
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Opl2Core, SharedSong,
                         ::testing::Combine(::testing::ValuesIn(SharedSongs()), ::testing::Values("1.22", "1.30B")),
                         [](const ::testing::TestParamInfo<SongAndVersion>& p) {
                           return TestName(std::get<0>(p.param) + "_" + std::get<1>(p.param));
                         });

// --- register streams --------------------------------------------------------------------------

// A few voices set up to be heard: an instrument on each channel, at a
// moderate level, waveform select enabled.
std::vector<ChipWrite> Voices(std::uint64_t at) {
  std::vector<ChipWrite> w = {{at, 0x01, 0x20}};
  const std::array<std::uint8_t, 9> slot = {0, 1, 2, 8, 9, 10, 16, 17, 18};
  for (std::uint8_t ch = 0; ch < 9; ++ch) {
    const auto m = static_cast<std::uint8_t>(slot[ch]);
    const auto c = static_cast<std::uint8_t>(slot[ch] + 3);
    for (const auto& [reg, value] : std::vector<std::pair<int, int>>{
             {0x20 + m, 0x21 + ch % 3 * 0x40}, {0x20 + c, 0x01 + ch % 2 * 0x80}, {0x40 + m, 0x18 + ch}, {0x40 + c, 0x04},
             {0x60 + m, 0xF2 - ch}, {0x60 + c, 0xC4 + ch}, {0x80 + m, 0x55}, {0x80 + c, 0x37 + ch % 2 * 0x40},
             {0xE0 + m, ch % 4}, {0xE0 + c, (ch + 1) % 4}, {0xC0 + ch, 0x02 * (ch % 8) + ch % 2}})
      w.push_back({at, static_cast<std::uint8_t>(reg), static_cast<std::uint8_t>(value)});
  }
  return w;
}

// Writes drawn at random from a weighted pool of registers, at random gaps
// (often none: several writes before one sample), `seconds` long.
struct Pool {
  std::vector<std::uint8_t> Regs;
  std::uint32_t MaxGap;  // samples
};

std::vector<ChipWrite> RandomStream(std::uint32_t seed, const Pool& pool, double seconds,
                                    std::vector<ChipWrite> start) {
  std::mt19937 rng(seed);
  std::vector<ChipWrite> w = std::move(start);
  const auto end = static_cast<std::uint64_t>(seconds * Rate);
  for (std::uint64_t t = 0; t < end;) {
    if (rng() % 4 != 0) t += rng() % (pool.MaxGap + 1);
    const std::uint8_t reg = pool.Regs[rng() % pool.Regs.size()];
    w.push_back({t, reg, static_cast<std::uint8_t>(rng())});
  }
  return w;
}

std::vector<std::uint8_t> Range(int from, int to) {
  std::vector<std::uint8_t> r;
  for (int i = from; i <= to; ++i) r.push_back(static_cast<std::uint8_t>(i));
  return r;
}
std::vector<std::uint8_t> operator+(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(Opl2Core, RegisterStreamsGiveTheFullCoresEverySample) {
  const auto keys = Range(0xB0, 0xB8);
  const std::vector<std::uint8_t> drums = {0xBD, 0xBD, 0xBD, 0xBD, 0xB6, 0xB7, 0xB8, 0xA6, 0xA7, 0xA8};
  const std::vector<std::uint8_t> global = {0x01, 0x08, 0xBD};
  const auto slots = Range(0x20, 0x35) + Range(0x40, 0x55) + Range(0x60, 0x75) + Range(0x80, 0x95) + Range(0xE0, 0xF5);
  struct Case {
    const char* what;
    Pool pool;
    double seconds;
  };
  const std::vector<Case> cases = {
      // Key-on and key-off, many times a sample and over a few samples,
      // amid frequencies and block changes.
      {"rapid keys", {keys + keys + Range(0xA0, 0xA8), 3}, 4},
      // Rhythm mode on and off with its drum keys, the drums' tuning, and
      // the tremolo and vibrato depths that share BDh.
      {"rhythm mode", {drums + keys, 400}, 8},
      // Note-select and the speech bit (08h), waveform select enable (01h),
      // tremolo and vibrato on each slot, waveforms, feedback and
      // connection, envelopes that run out and are keyed again.
      {"every voice register", {slots + keys + Range(0xC0, 0xC8) + global, 200}, 8},
      // Every address of the first bank: the timers, the unused gaps, and the
      // OPL3's own bits that an OPL2's addresses carry (C0h's stereo bits,
      // E0h's bit 2, 04h and 05h, which are an OPL3's only in the second bank).
      {"every address", {Range(0x00, 0xFF) + keys, 150}, 8},
  };
  for (const Case& c : cases) {
    for (std::uint32_t seed : {1u, 2u, 3u}) {
      SCOPED_TRACE(testing::Message() << c.what << ", seed " << seed);
      const std::vector<ChipWrite> w = RandomStream(seed, c.pool, c.seconds, Voices(0));
      const Replay r = Render(w, static_cast<std::uint64_t>(c.seconds * Rate) + Rate / 2);
      EXPECT_EQ(FirstDifference(r), "");
      EXPECT_GT(Audible(r.Full), r.Full.size() / 10) << "the stream sounds";
      EXPECT_GT(r.SilentSlotSamples, r.Full.size() / 10) << "silent slots took their short ways";
    }
  }
}

// What the full core makes of the bits and addresses only an OPL3 has, when
// they come through an OPL2's 00h..FFh: nothing. The OPL2 chip relies on
// that, keeping no second bank, no 4-op pairs, no stereo and four waveforms.
TEST(Opl2Core, OplThreeBitsInTheFirstBankChangeNothing) {
  std::vector<ChipWrite> plain = RandomStream(7, {Range(0x20, 0xF5), 100}, 6, Voices(0));
  std::vector<ChipWrite> marked;
  for (ChipWrite w : plain) {
    marked.push_back(w);
    if (w.Reg >= 0xC0 && w.Reg <= 0xC8) marked.back().Value |= 0xF0;  // the OPL3's output channels
    if (w.Reg >= 0xE0 && w.Reg <= 0xF5) marked.back().Value |= 0xFC;  // its waveforms 4..7
    // Where the second bank has 4-op and NEW, and the gaps beside them.
    for (int reg : {0x04, 0x05, 0x06, 0x07, 0xA9, 0xB9, 0xC9})
      marked.push_back({w.Sample, static_cast<std::uint8_t>(reg), 0xFF});
  }
  for (ChipWrite& w : plain) {
    if (w.Reg >= 0xC0 && w.Reg <= 0xC8) w.Value &= 0x0F;
    if (w.Reg >= 0xE0 && w.Reg <= 0xF5) w.Value &= 0x03;
  }
  const std::uint64_t samples = 7 * Rate;
  const Replay p = Render(plain, samples);
  const Replay m = Render(marked, samples);
  EXPECT_EQ(FirstDifference(m), "");
  EXPECT_EQ(FirstDifference(p.Full, m.Full), "");
  EXPECT_GT(Audible(p.Full), p.Full.size() / 10);
}

// --- the recordings --------------------------------------------------------------------------

// SHA-256 of the programs' WAV files made with the whole core (Nuked's own
// OPL3_GenerateResampled in place of the OPL2's share, the driver as it is).
struct Recording {
  const char* args;      // for vorlax, or for vorlax-cmf after the song
  const char* song;      // under shared/, or null for the show
  const char* songHash;  // the song file's own, so that another file of the name is not judged
  const char* wavHash;
};

const Recording Recordings[] = {
    {"--headless --press 700", nullptr, nullptr, "c110ac4ddbf1f9343ea72b985c4780cad1502542033fd1e697b530c96672e2d6"},
    {"--headless --press 7000", nullptr, nullptr, "b30bab72883ad62b46be73a7a948fd6abe33770d5ebb3fce7846b9f25f70cad7"},
    {"--headless --press 7000 --fm-driver 1.30B", nullptr, nullptr,
     "ea3197c2996e8cd56b598e86af931b9df4338cb3e6720d70bcff840dd344a337"},
#define SONG(path, song, v122, v130)                                   \
  {"--fm-driver 1.22", path, song, v122}, {"--fm-driver 1.30B", path, song, v130}
    SONG("cmf/2.CMF", "31a099d800ee527e8af51a93fe366425e8549c35b1e774a2a51b3ec71ca8d674",
         "8045ad503027b8f29d20f45e7ff7b7ba59eda179bc07ed9234e8f91a905baaa8",
         "1e0d0f5639520bf8df3fae1ae62b40baa247a9db31df06ca64785cecbcd111e8"),
    SONG("cmf/SNDTRACK.CMF", "75d392ab12c688b050be8686aacebe884a598e3c80b698a4085e31d78ad85668",
         "d5326729af3d008b2d970afe859e68e73c199664ec66315771ea9a90b13d3bb0",
         "2ea7e090272dd02ff8ac5ca72c3e4b34f502c3d24c358b24c941b984be025c71"),
    SONG("cmf/michaeld.cmf", "02554ebe4de7e93579a3a022c21019ccca0b382524e8101119f2bb2f3a70ad6c",
         "83eacdaca5c355e6405766b645ca3561ae871c36aa25deebd400852e0bee1d96",
         "12ef57aa0d6fb78b7b3d4d2077d3b7102cc3964828461705a147a7451ce6a26d"),
    SONG("fm-reference/01.CMF", "dd9f0c10ee7a6b55568c71762217c084d6f5a93dacf1974f023468834a5d4540",
         "f4f992968633d7f7b9e9962d17bf7cbd8c56b5ff5d31afe1e359ab6efb6a8671",
         "628ee1e1921761bd580ea440dfd2c9c62d83f4ceb477718aa05c9e92829eb7a1"),
    SONG("fm-reference/08.CMF", "c05e5184f254f165d19389ac5e19c97502d7798885d47ac579f94ecbc0e512ec",
         "312cf583624d47fc2209b9707e4ec297836577486cceee2c30c976b2cc28c06b",
         "60d20796ffa1fcbb5c80d39d4ba47d30136b2fa24e8e937d6e63ab442d73cc6b"),
    SONG("fm-reference/FUNKY.CMF", "d71213335cff4287d5ddac0fb0d61d5cf7b4b684d2924cb3c9a070edf1cc9065",
         "ed3e552259726afb8e7ecee29d6c61e8faa20de65fd795c77c6b9abee127a6b2",
         "1519426b87712ddcafe181b520dae87b8b8ac5ee4cebafb7d81e33b2c55cbb56"),
    SONG("fm-reference/VOLTEST.CMF", "1be54f087d413a4d1b49ed3eb83273d37673caa128d8494e282fd8c7c93625df",
         "0a308796e107fe9a2b8a75cfd1d5994e3935558ee7b057e3c5c4995239543588",
         "6d990c01a8aacbda43983fce11b2f2ef093430cb8250049de7426621b4b1468e"),
    SONG("fm-reference/reconstructed/drum-without-instrument.CMF",
         "9f52766085e17b6e1b26fc7a3a3281335d4d524c0ad5e2504967b89b491c4c1c",
         "40292729e740a95732428cd6169b4ee42b7aedd66510bda81084c0298fc52352",
         "2e8f3c5bf0bea2d273702cc010f99c567d18576bafd96929c1e7e9bf116fb4bd"),
    SONG("fm-reference/reconstructed/end-with-note-held.CMF",
         "5060385634aa88cc0f37cd5321ab098232180dafd010eac3c06c05a10be33723",
         "f9bf4738e2092b896e22993b4b33d943868700e32546122fed9b0bf3e99ea0b3",
         "c83982f20c332f11554ed5f513c9da8741a3db312215464fe37876076fe4df0c"),
    SONG("fm-reference/reconstructed/instrument-again.CMF",
         "1b413410f1c971c8637a4597e94f3b8a7799156b8b7b0c0a0069a47789fcb11d",
         "d8082691f9782e40e37698072dd4d37349956d847e9481b8cf90c6d229967b5a",
         "347fce03947229fd8b1e92a6e18b52536cf76601c208ca0f63bf526674840153"),
    SONG("fm-reference/reconstructed/instrument-while-sounding.CMF",
         "bc31614615257b320bb3ee11e494bded0c126f61c443144e4340bf173e27830f",
         "d07cba91d5dc364f790f8d6164e810ea665dfba57de10296efcccb3fb4585eec",
         "df5c490ba95e1e70fdd81dd3d9434f54f8517ad947a8383b0423346ced5c44d7"),
    SONG("fm-reference/reconstructed/no-instruments.CMF",
         "1b698df5668760a600fbe23566556b71a5a05e378f08532f0dc25ced53cb498f",
         "231a15352774a59013fe4988eeba26fff5546fc71e2a4ba0b38be30257c61693",
         "b04045d624edd0ae57f078febed5fc5deebff8b1081d769d749c040c5a0a0caa"),
    SONG("fm-reference/reconstructed/pitch-steps.CMF",
         "c0e6b0b8975d7c79a3e4e1113510e5d251123a12e4730fee7d206c3e706b2a2b",
         "b5277ec23ccdf611a143ddb78371a5f981ea39c72e1f6335bf36473d47a0f768",
         "14a6f49ad4245665929170c622421e4f540e58ebe9b71c1cc33ccfa4761c0e0d"),
    SONG("fm-reference/reconstructed/steal-same-tick.CMF",
         "c3df42c57132f1d8386be218687f993532ca9d21ba92d55167f5bcec4514180b",
         "4c63eb6256e9227787025c4eead571ca8eaf5857631b6660c3f27aa25bb75786",
         "9d530e85a14e177c982deec58e7efa369c821a7a38b604f3a9bf13e52ba998c6"),
    SONG("fm-reference/reconstructed/system-exclusive.CMF",
         "4569eefa66a6ee1fa48428b0d0e7ac9f700bfde0f4a69f3b15bffd01e0fdd8d1",
         "ede512c07cef9a410322238659601c3e08a55a51ce0fb9a42791cb6e10fc39df",
         "115b3f0e284582c6392feb5217004a33d6795af24fe7442fa0a5f1a1824d6c87"),
    SONG("fm-reference/reconstructed/velocity-127.CMF",
         "36bdd0dd0290c50712b28c852825bedb51d6ffa3fdb652594b15cacb3b01aeef",
         "27a46db90d0478933f8f3da079116d8b3836e68533efcf84e7000e22eafa6e4a",
         "9520485ad36e9596188154b556168f8e386eff604f2737c095a41d580d4cf7c9"),
#undef SONG
};

void PrintTo(const Recording& r, std::ostream* os) { *os << (r.song ? r.song : "the show") << " " << r.args; }

class ChipRecording : public testing_support::ProgramRun, public ::testing::WithParamInterface<Recording> {
 protected:
  std::string Sha256(const fs::path& file) const {
    const testing_support::Outcome o = Shell("sha256sum '" + file.string() + "'");
    return o.Status == 0 ? o.Out.substr(0, 64) : "sha256sum failed: " + o.Err;
  }
};

// The show's own always; the songs' when they are beside the checkout.
TEST_P(ChipRecording, WavFileIsByteForByteAsBefore) {
  const Recording& rec = GetParam();
  std::string command;
  if (rec.song) {
    const fs::path song = Shared() / rec.song;
    if (!fs::exists(song)) GTEST_SKIP() << "no sample songs in " << Shared();
    if (Sha256(song) != rec.songHash) GTEST_SKIP() << song << " is not the song the recording was made of";
    command = std::string(VORLAX_CMF_BINARY) + " '" + song.string() + "' " + rec.args;
  } else {
    command = std::string(VORLAX_BINARY) + " " + rec.args;
  }
  const testing_support::Outcome o = Shell(command + " --wav out.wav");
  ASSERT_EQ(o.Status, 0) << o.Err;
  EXPECT_EQ(Sha256(dir / "out.wav"), rec.wavHash);
}

INSTANTIATE_TEST_SUITE_P(Opl2Core, ChipRecording, ::testing::ValuesIn(Recordings),
                         [](const ::testing::TestParamInfo<Recording>& p) {
                           return TestName(std::string(p.param.song ? p.param.song : "show") + " " + p.param.args);
                         });

}  // namespace
