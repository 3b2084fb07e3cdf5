// Without a sound device the song player says so in one line of its own:
// the sound library's complaints about the missing card stay unprinted.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "support.h"

namespace {

TEST(HostAudio, NoSoundDeviceIsOneLineOfTheProgramsOwn) {
  const testing_support::TempDir dir("audio");
  // A song of one silent instrument and the end of its music.
  std::array<unsigned char, 0x28 + 16 + 4> song{};
  const unsigned char header[] = {'C', 'T', 'M', 'F', 0x01, 0x01, 0x28, 0, 0x38, 0, 48, 0, 96, 0};
  std::copy(std::begin(header), std::end(header), song.begin());
  song[0x24] = 1;
  const unsigned char end[] = {0, 0xFF, 0x2F, 0};
  std::copy(std::begin(end), std::end(end), song.begin() + 0x38);
  std::ofstream(dir / "quiet.cmf", std::ios::binary).write(reinterpret_cast<const char*>(song.data()), song.size());

  // ALSA, asked for a device it does not know, would print its own lines.
  const std::string command = "SDL_AUDIODRIVER=alsa AUDIODEV=vorlax-no-such-device '" VORLAX_CMF_BINARY "' '" +
                              (dir / "quiet.cmf").string() + "' 2>&1";
  std::FILE* p = popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string output;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, p) != nullptr) output += buffer;
  const int status = pclose(p);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const auto lines = testing_support::Lines(output);
  ASSERT_EQ(lines.size(), 1u) << output;
  EXPECT_EQ(lines[0].rfind("vorlax-cmf: no sound device (", 0), 0u) << output;
}

}  // namespace
