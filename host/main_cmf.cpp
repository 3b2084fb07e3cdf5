// vorlax-cmf: plays CMF songs through the stand-in PC's FM driver, on the
// sound device one after another, or one as fast as it goes into a WAV file
// and a VGM log of the chip's writes; --info tells what a song is.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <version.h>

#include "host/cli/options.h"
#include "host/cli/usage.h"
#include "host/cmf/player.h"
#include "host/cmf/song_file.h"
#include "host/cmf/song_text.h"
#include "host/files/output_clash.h"
#include "host/signals/signals.h"

int main(int argc, char** argv) {
  std::string error;
  const std::optional<host::CmfOptions> parsed = host::ParseCmfOptions(argc, argv, error);
  if (const auto answer = host::AnswerFirst("vorlax-cmf", parsed, error, host::CmfUsageText(),
                                            "vorlax-cmf " VORLAX_VERSION "\n"))
    return *answer;
  const host::CmfOptions& opt = *parsed;

  if (opt.ToFiles()) {
    // The song is read while the files are written: neither may be it.
    const host::NamedOutput files[] = {{"the song", opt.Songs[0]}, {"--wav", opt.WavPath}, {"--vgm", opt.VgmPath}};
    if (const std::string clash = host::OutputClash(files, {}, {}); !clash.empty()) {
      std::fprintf(stderr, "vorlax-cmf: %s\n", clash.c_str());
      return host::UsageExitCode;
    }
  }
  host::CatchStopSignals();

  // A song that can't be played is told and left out; the others play.
  std::vector<host::SongFile> songs;
  bool refused = false;
  for (const std::string& name : opt.Songs) {
    host::SongFile song;
    if (const std::string why = host::ReadSongFile(name, song); !why.empty()) {
      host::WriteText(STDERR_FILENO, "vorlax-cmf: " + why + "\n");
      refused = true;
      continue;
    }
    songs.push_back(std::move(song));
  }
  if (opt.Info) {
    std::string text;
    for (const host::SongFile& song : songs)
      text += (text.empty() ? "" : "\n") +
              host::InfoText(song, {opt.FmDriver, opt.Transpose, opt.Loops}, host::InfoHorizon(song));
    if (!host::WriteText(STDOUT_FILENO, text)) return 1;
    return refused ? 1 : 0;
  }
  if (songs.empty()) return 1;
  const int status = opt.ToFiles() ? host::WriteFiles(songs[0], opt) : host::PlayLive(songs, opt);
  return status == 0 && refused ? 1 : status;
}
