// What the original driver wrote to the chip while it played, song by song
// and in both versions: the recorded logs beside the checkout, and the small
// songs of one rule each with theirs. Ours, through vorlax-cmf, must be the
// same writes in the same order, each within two samples of the log's once
// the first timer tick that writes is aligned: the recorder's clock starts
// on its own, so the calls before it may sit at 0. The log ends with the
// song; our run goes on with its tail and its last reset, after that.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/fm_rig.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ChipWrite;
using testing_support::ReadAll;
using testing_support::ReadVgm;
using testing_support::SharedDir;
using testing_support::VgmLog;

class FmReference : public testing_support::ProgramRun {};

std::string Show(const std::vector<ChipWrite>& w, std::size_t i, std::int64_t shift) {
  if (i >= w.size()) return "(none)";
  char buf[48];
  std::snprintf(buf, sizeof buf, "%8lld  %02X=%02X", static_cast<long long>(std::int64_t(w[i].Sample) - shift), w[i].Reg,
                w[i].Value);
  return buf;
}

// Empty when the two agree, else the first write that differs with its neighbours.
std::string Compare(const std::vector<ChipWrite>& ours, const std::vector<ChipWrite>& theirs) {
  // The first write of a timer tick: ours come after the calls at sample 0.
  const auto firstTick = std::find_if(ours.begin(), ours.end(), [](const ChipWrite& w) { return w.Sample > 0; });
  const std::size_t k = static_cast<std::size_t>(firstTick - ours.begin());
  if (k >= theirs.size() || k >= ours.size()) return "no timer tick wrote anything";
  const auto oursShift = std::int64_t(ours[k].Sample), theirsShift = std::int64_t(theirs[k].Sample);
  std::size_t bad = theirs.size();
  for (std::size_t i = 0; i < theirs.size(); ++i) {
    if (i >= ours.size() || ours[i].Reg != theirs[i].Reg || ours[i].Value != theirs[i].Value) {
      bad = i;
      break;
    }
    const std::int64_t late = (std::int64_t(ours[i].Sample) - oursShift) - (std::int64_t(theirs[i].Sample) - theirsShift);
    if (i >= k && std::abs(late) > 2) {
      bad = i;
      break;
    }
  }
  if (bad == theirs.size()) {
    // Anything more of ours comes after the log's end.
    const std::size_t n = theirs.size();
    if (ours.size() > n &&
        std::int64_t(ours[n].Sample) - oursShift <= std::int64_t(theirs.back().Sample) - theirsShift + 2)
      return "a write the original did not make: " + Show(ours, n, oursShift);
    return {};
  }
  std::string context = "write " + std::to_string(bad) + " of " + std::to_string(theirs.size()) +
                        " differs (times in samples after the first tick that writes):\n";
  for (std::size_t i = bad < 4 ? 0 : bad - 4; i < bad + 5; ++i)
    context += (i == bad ? "> " : "  ") + std::to_string(i) + "  ours " + Show(ours, i, oursShift) + "   original " +
               Show(theirs, i, theirsShift) + "\n";
  return context;
}

TEST_F(FmReference, ChipWritesAreTheOriginalDriversForEverySongAndVersion) {
  const fs::path ref = SharedDir() / "fm-reference";
  if (!fs::exists(ref / "01.CMF")) GTEST_SKIP() << "no reference logs in " << ref;
  struct Version {
    const char* option;
    const char* suffix;
  };
  int pairs = 0;
  for (const fs::path& folder : {ref, ref / "reconstructed"}) {
    std::vector<fs::path> songs;
    for (const auto& e : fs::directory_iterator(folder))
      if (e.path().extension() == ".CMF") songs.push_back(e.path());
    std::sort(songs.begin(), songs.end());
    for (const fs::path& song : songs) {
      for (const Version v : {Version{"1.22", "_122"}, Version{"1.30B", "_130B"}}) {
        const fs::path log = folder / (song.stem().string() + v.suffix + ".vgm");
        if (!fs::exists(log)) continue;
        SCOPED_TRACE(testing::Message() << song.filename().string() << " with " << v.option);
        ++pairs;
        const fs::path out = dir / (song.stem().string() + v.suffix + ".vgm");
        const testing_support::Outcome r = Shell("'" VORLAX_CMF_BINARY "' '" + song.string() + "' --fm-driver " +
                                                 v.option + " --vgm '" + out.string() + "'");
        ASSERT_EQ(r.Status, 0) << r.Err;
        const VgmLog ours = ReadVgm(ReadAll(out));
        const VgmLog theirs = ReadVgm(ReadAll(log));
        ASSERT_EQ(ours.Why, "");
        ASSERT_EQ(theirs.Why, "");
        ASSERT_FALSE(theirs.Writes.empty());
        const std::string why = Compare(ours.Writes, theirs.Writes);
        EXPECT_EQ(why, "");
      }
    }
  }
  EXPECT_GE(pairs, 2 * (4 + 16)) << "the four recorded songs and the sixteen small ones, in both versions";
}

}  // namespace
