// The layers as the sources show them: the PC includes nothing of the
// system it runs on (no POSIX, no SDL, no host), and the program - its
// run-time library and the advert - sees the PC only through platform/pc.h.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Rule {
  std::vector<std::string> folders;
  std::vector<std::string> quoted;  // what "..." includes may start with
  bool chipLibrary;                 // <adplug/...> allowed
};

// Angle includes without ".h" are the C++ standard library's.
bool Allowed(const std::string& include, const Rule& rule) {
  if (include.front() == '<')
    return include.find(".h") == std::string::npos || (rule.chipLibrary && include.starts_with("<adplug/"));
  for (const std::string& prefix : rule.quoted)
    if (include.starts_with("\"" + prefix)) return true;
  return false;
}

TEST(Layout, EachLayerIncludesOnlyWhatItMayReach) {
  const std::vector<std::string> programView = {"platform/pc.h", "platform/memory.h", "platform/registers.h"};
  auto with = [&](std::vector<std::string> own) {
    own.insert(own.end(), programView.begin(), programView.end());
    return own;
  };
  const Rule rules[] = {
      {{"platform"}, {"platform/"}, true},
      {{"runtime"}, with({"runtime/"}), false},
      {{"sequence", "music", "screen", "lights"},
       with({"runtime/runtime.h", "sequence/", "music/", "screen/", "lights/"}),
       false},
  };
  int files = 0;
  for (const Rule& rule : rules) {
    for (const std::string& folder : rule.folders) {
      for (const fs::directory_entry& e : fs::recursive_directory_iterator(fs::path(VORLAX_SOURCE_DIR) / folder)) {
        const std::string ext = e.path().extension().string();
        if (ext != ".h" && ext != ".cpp") continue;
        ++files;
        std::ifstream in(e.path());
        for (std::string line; std::getline(in, line);) {
          if (!line.starts_with("#include ")) continue;
          const std::string include = line.substr(9, line.find_first_of(">\"", 10) - 8);
          EXPECT_TRUE(Allowed(include, rule)) << e.path().lexically_relative(VORLAX_SOURCE_DIR) << ": " << line;
        }
      }
    }
  }
  EXPECT_GT(files, 20) << "the sources were not found";
}

}  // namespace
