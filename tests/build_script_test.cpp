// ./build.sh's command line: its help on standard output, and every wrong
// argument refused in one line before anything is installed or built (the
// tools it would call are stand-ins here that leave a mark when called).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support.h"

namespace {
namespace fs = std::filesystem;
using testing_support::Outcome;

// Runs the real build.sh in a shell whose tools are stubs, then checks its exit status, both
// outputs and the absence of the file "called", which a stub creates when it runs. The constructor
// must lay down the stubs before Run puts their directory first on PATH.
class BuildScript : public testing_support::ProgramRun {
 protected:
  BuildScript() {
    fs::create_directory(dir / "bin");
    for (const char* tool : {"apt-get", "sudo", "dpkg-query", "cmake", "ctest", "python3"}) {
      const fs::path stub = dir / "bin" / tool;
      std::ofstream(stub) << "#!/bin/sh\ntouch '" << (dir / "called").string() << "'\n";
      // Without the execute bit the shell's PATH search would pass the stub by and could reach the
      // real tool in /usr/bin.
      fs::permissions(stub, fs::perms::owner_all);
    }
  }
  Outcome Run(const std::string& args) {
    // The system directories stay on PATH because bash and the stubs' own touch come from there.
    // The shell splits args unquoted, so "test now" arrives as two arguments and "" as none.
    return Shell("PATH='" + (dir / "bin").string() + ":/usr/bin:/bin' bash '" VORLAX_SOURCE_DIR "/build.sh' " + args);
  }
};

TEST_F(BuildScript, HelpGoesToStandardOutput) {
  for (const char* help : {"--help", "-h"}) {
    const Outcome o = Run(help);
    EXPECT_EQ(o.Status, 0) << help;
    EXPECT_TRUE(o.Out.starts_with("usage: ./build.sh COMMAND\n")) << o.Out;
    EXPECT_NE(o.Out.find("web [serve [PORT] | test]"), std::string::npos) << o.Out;
    EXPECT_EQ(o.Err, "") << help;
  }
  EXPECT_FALSE(fs::exists(dir / "called"));
}

TEST_F(BuildScript, AWrongArgumentIsRefusedBeforeAnythingIsInstalledOrBuilt) {
  struct Case {
    std::string Args, Says;
  };
  const Case cases[] = {
      {"", "which command?"},
      {"bulid", "unknown command 'bulid'"},
      {"test now", "'test' takes nothing after it, not 'now'"},
      {"ci-tools x", "'ci-tools' takes nothing after it, not 'x'"},
      {"deb x", "'deb' takes nothing after it, not 'x'"},
      {"web foo", "'web' is followed by serve or test, not 'foo'"},
      {"web serve abc", "the port is a number from 0 to 65535, not 'abc'"},
      {"web serve 65536", "the port is a number from 0 to 65535, not '65536'"},
      {"web serve 8000 9000", "'web serve' takes a port at most, not '9000'"},
      {"web test again", "'web test' takes nothing after it, not 'again'"},
      {"--help me", "'--help' takes nothing after it, not 'me'"},
  };
  for (const Case& c : cases) {
    const Outcome o = Run(c.Args);
    EXPECT_EQ(o.Status, 64) << c.Args;
    EXPECT_EQ(o.Err, "build.sh: " + c.Says + " (try ./build.sh --help)\n") << c.Args;
    EXPECT_EQ(o.Out, "") << c.Args;
    // The cases share one directory, so a mark left by one case fails the later ones too; the
    // first failure names the culprit.
    EXPECT_FALSE(fs::exists(dir / "called")) << c.Args << ": something was installed or built first";
  }
}

}  // namespace
