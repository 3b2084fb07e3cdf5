// The layers as the sources show them: the PC includes nothing of the
// system it runs on (no POSIX, no SDL, no host), the program - its run-time
// library and the advert - sees the PC only through platform/pc.h, and each
// room of host/ reaches only the rooms it serves from. The rooms every host
// shares, the page's too (display, cli, core, live), include nothing but
// the C++ library, so that they build for the browser as for Linux.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Rule {
  std::vector<std::string> folders;
  std::vector<std::string> quoted;  // what "..." includes may start with
  std::vector<std::string> angled;  // what <....h> includes may start with
};

// Angle includes without ".h" are the C++ standard library's.
bool Allowed(const std::string& include, const Rule& rule) {
  const bool angled = include.front() == '<';
  if (angled && include.find(".h") == std::string::npos) return true;
  for (const std::string& prefix : angled ? rule.angled : rule.quoted)
    if (include.starts_with(angled ? prefix : "\"" + prefix)) return true;
  return false;
}

// Every include of the sources under each rule's folders that the rule does
// not allow; how many files were read.
int CheckIncludes(const std::vector<Rule>& rules) {
  int files = 0;
  for (const Rule& rule : rules) {
    for (const std::string& folder : rule.folders) {
      const fs::path at = fs::path(VORLAX_SOURCE_DIR) / folder;
      std::vector<fs::path> sources;
      if (fs::is_regular_file(at)) sources.push_back(at);
      else
        for (const fs::directory_entry& e : fs::recursive_directory_iterator(at)) sources.push_back(e.path());
      for (const fs::path& path : sources) {
        const std::string ext = path.extension().string();
        if (ext != ".h" && ext != ".cpp") continue;
        ++files;
        std::ifstream in(path);
        for (std::string line; std::getline(in, line);) {
          if (!line.starts_with("#include ")) continue;
          const std::string include = line.substr(9, line.find_first_of(">\"", 10) - 8);
          EXPECT_TRUE(Allowed(include, rule)) << path.lexically_relative(VORLAX_SOURCE_DIR) << ": " << line;
        }
      }
    }
  }
  return files;
}

TEST(Layout, EachLayerIncludesOnlyWhatItMayReach) {
  const std::vector<std::string> programView = {"platform/pc.h", "platform/bios.h", "platform/memory.h",
                                                "platform/registers.h", "platform/cmf.h", "platform/fm_interface.h"};
  auto with = [&](std::vector<std::string> own) {
    own.insert(own.end(), programView.begin(), programView.end());
    return own;
  };
  const std::vector<Rule> rules = {
      {{"platform"}, {"platform/"}, {"<adplug/"}},
      {{"runtime"}, with({"runtime/"}), {}},
      {{"sequence", "music", "screen", "lights"},
       with({"runtime/runtime.h", "sequence/", "music/", "screen/", "lights/"}),
       {}},
  };
  EXPECT_GT(CheckIncludes(rules), 20) << "the sources were not found";
}

TEST(Layout, EachRoomOfTheHostReachesOnlyTheRoomsItServesFrom) {
  const std::vector<std::string> posix = {"<sys/", "<unistd.h>", "<fcntl.h>", "<poll.h>", "<signal.h>",
                                          "<dlfcn.h>", "<termios.h>", "<dirent.h>"};
  auto plus = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::vector<Rule> rules = {
      // Shared by every host, the page's too: the C++ library only. The
      // frames, and what handles them, see the PC only through its scan-out.
      {{"host/display"}, {"platform/scan_out.h", "platform/fonts.h", "platform/bios.h", "host/display/"}, {}},
      {{"host/core"}, {"platform/", "host/display/", "host/core/"}, {}},
      {{"host/live"}, {"platform/clock.h", "platform/sound.h", "platform/keyboard.h", "host/live/"}, {}},
      // The native rooms.
      {{"host/cli"}, {"platform/fm_driver.h", "platform/sound.h", "host/display/scaler.h", "host/core/scripted_presses.h",
                      "host/cli/"}, {"<getopt.h>"}},
      {{"host/signals"}, {"host/signals/"}, posix},
      {{"host/disk"}, {"platform/disk.h", "host/disk/"}, posix},
      {{"host/files"}, {"platform/bios.h", "platform/sound.h", "host/display/frame.h", "host/files/"},
       plus(posix, {"<png.h>", "<zlib.h>"})},
      {{"host/video"},
       {"platform/clock.h", "platform/sound.h", "host/display/", "host/files/video_output.h", "host/video/"},
       plus(posix, {"<libav", "<libsw"})},
      {{"host/session"},
       {"platform/", "host/cli/", "host/core/", "host/files/", "host/signals/", "host/session/"}, posix},
      {{"host/setup"}, {"host/cli/", "host/core/", "host/disk/", "host/session/", "host/signals/", "host/setup/"}, posix},
      {{"host/headless"},
       {"host/cli/", "host/core/", "host/disk/scratch_directory.h", "host/files/video_output.h", "host/session/",
        "host/setup/", "host/signals/", "host/headless/"},
       posix},
      {{"host/sound"}, {"platform/sound.h", "host/live/sound_queue.h", "host/sound/"}, plus(posix, {"<SDL"})},
      {{"host/window"},
       {"platform/bios.h", "platform/keyboard.h", "host/display/", "host/cli/", "host/core/", "host/disk/scratch_directory.h",
        "host/files/video_output.h", "host/live/", "host/session/", "host/setup/", "host/signals/", "host/sound/",
        "host/window/"},
       plus(posix, {"<SDL", "<X11/"})},
      {{"host/cmf"},
       {"platform/", "host/cli/", "host/files/", "host/signals/signals.h", "host/sound/", "host/cmf/"},
       plus(posix, {"<version.h>"})},
      {{"host/web"},
       {"platform/keyboard.h", "platform/disk.h", "host/display/", "host/core/", "host/live/", "host/web/",
        "sequence/advert.h"},
       {"<emscripten"}},
      // The show's program ties the rooms together; the encoders it loads as a module.
      {{"host/main_vorlax.cpp"},
       {"host/cli/", "host/disk/directory_lock.h", "host/files/", "host/headless/", "host/session/session.h",
        "host/signals/", "host/window/", "sequence/advert.h"},
       {"<version.h>"}},
      // The song player's program: the command line, the songs, the players.
      {{"host/main_cmf.cpp"},
       {"host/cli/", "host/cmf/", "host/files/output_clash.h", "host/signals/signals.h"},
       {"<unistd.h>", "<version.h>"}},
  };
  EXPECT_GT(CheckIncludes(rules), 40) << "the sources were not found";
}

// The project's headers a source reaches through its own includes and
// theirs, as paths from the source tree's top.
std::set<std::string> Reached(const fs::path& source) {
  std::set<std::string> reached;
  std::vector<fs::path> open = {source};
  while (!open.empty()) {
    std::ifstream in(open.back());
    open.pop_back();
    for (std::string line; std::getline(in, line);) {
      if (!line.starts_with("#include \"")) continue;
      const std::string header = line.substr(10, line.find('"', 10) - 10);
      const fs::path at = fs::path(VORLAX_SOURCE_DIR) / header;
      if (fs::is_regular_file(at) && reached.insert(header).second) open.push_back(at);
    }
  }
  return reached;
}

// The frames, the page and the video module take the picture and the
// lights through the scan-out and the core: no file of theirs reaches the
// machine's header, however deep.
TEST(Layout, ThePageTheVideoModuleAndTheFramesReachNoMachine) {
  int files = 0;
  for (const char* folder : {"host/display", "host/video", "host/web"}) {
    for (const fs::directory_entry& e : fs::directory_iterator(fs::path(VORLAX_SOURCE_DIR) / folder)) {
      const std::string ext = e.path().extension().string();
      if (ext != ".h" && ext != ".cpp") continue;
      ++files;
      EXPECT_EQ(Reached(e.path()).count("platform/machine.h"), 0u) << e.path().lexically_relative(VORLAX_SOURCE_DIR);
    }
  }
  EXPECT_GT(files, 10) << "the sources were not found";
}

// What a program's ELF file says it needs, and the names it defines.

std::string OutputOf(const std::string& command) {
  std::string out;
  if (std::FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    ::pclose(p);
  }
  return out;
}

constexpr const char* FfmpegLibraries[] = {"libavformat", "libavcodec", "libswscale", "libswresample", "libavutil"};

// The show loads FFmpeg only for a video, through the module: neither the
// show nor the song player needs an FFmpeg library, nor holds the encoders.
TEST(Layout, OnlyTheVideoModuleLinksFfmpeg) {
  const std::string module = OutputOf("readelf -d -W -C --dyn-syms '" VORLAX_VIDEO_MODULE_FILE "' 2>/dev/null");
  ASSERT_NE(module.find("(NEEDED)"), std::string::npos) << "readelf read nothing";
  for (const char* library : FfmpegLibraries) EXPECT_NE(module.find(library), std::string::npos) << library;
  // It shows one name of its own: the writer's maker.
  EXPECT_NE(module.find(" vorlax_video_maker"), std::string::npos);
  EXPECT_EQ(module.find("host::"), std::string::npos) << module;

  const std::string show = OutputOf("readelf -d '" VORLAX_BINARY "' 2>/dev/null");
  ASSERT_NE(show.find("(NEEDED)"), std::string::npos) << "readelf read nothing";
  for (const char* library : FfmpegLibraries) EXPECT_EQ(show.find(library), std::string::npos) << library;
  const std::string names = OutputOf("nm -C --defined-only '" VORLAX_BINARY "' 2>/dev/null");
  ASSERT_NE(names.find("host::RunWindow"), std::string::npos) << "nm read nothing";
  EXPECT_EQ(names.find("host::MakeVideoWriter"), std::string::npos);
}

TEST(Layout, TheSongPlayerLinksNoWindowAndNoEncoders) {
  const std::string needed = OutputOf("readelf -d '" VORLAX_CMF_BINARY "' 2>/dev/null");
  ASSERT_NE(needed.find("(NEEDED)"), std::string::npos) << "readelf read nothing";
  EXPECT_NE(needed.find("libSDL2"), std::string::npos) << needed;
  for (const char* library : FfmpegLibraries) EXPECT_EQ(needed.find(library), std::string::npos) << library;
  const std::string names = OutputOf("nm -C --defined-only '" VORLAX_CMF_BINARY "' 2>/dev/null");
  ASSERT_NE(names.find("host::SdlAudio"), std::string::npos) << "nm read nothing";
  for (const char* name : {"host::SdlVideo", "host::RunWindow", "host::MakeVideoWriter", "host::Session"})
    EXPECT_EQ(names.find(name), std::string::npos) << name;
}

}  // namespace
