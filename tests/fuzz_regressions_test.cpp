// Every input a fuzz target once failed on, and every seed it starts from,
// replayed through the same body in the normal build. The bodies are
// compiled into this test program from their sources, so that the main
// build needs no library of the fuzz build's.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz/fuzz_bodies.h"
#include "tests/support.h"


namespace {

using Body = std::string (*)(const std::uint8_t*, std::size_t);

std::vector<std::filesystem::path> FilesIn(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> files;
  if (std::filesystem::is_directory(dir))
    for (const auto& entry : std::filesystem::directory_iterator(dir))
      if (entry.is_regular_file() && entry.path().filename().string()[0] != '.') files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::uint8_t> ReadAll(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(FuzzRegressions, KeptInputsAndSeedsMeetEveryCheck) {
  const struct {
    const char* target;
    Body body;
  } targets[] = {{"picture", fuzz::PictureBody}, {"song", fuzz::SongBody}, {"sequencer", fuzz::SequencerBody}};
  const std::filesystem::path root = std::filesystem::path(VORLAX_SOURCE_DIR) / "fuzz";
  for (const auto& t : targets) {
    const std::vector<std::filesystem::path> seeds = FilesIn(root / "seeds" / t.target);
    EXPECT_FALSE(seeds.empty()) << t.target;
    std::vector<std::filesystem::path> inputs = FilesIn(root / "regressions" / t.target);
    inputs.insert(inputs.end(), seeds.begin(), seeds.end());
    for (const std::filesystem::path& file : inputs) {
      const std::vector<std::uint8_t> bytes = ReadAll(file);
      testing_support::ScratchDir dir;
      EXPECT_EQ(t.body(bytes.data(), bytes.size()), "") << file;
    }
  }
}

}  // namespace
