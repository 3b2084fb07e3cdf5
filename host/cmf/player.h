#pragma once
// The song player's two ways to play: live on the sound device, song after
// song, with the keys and status line of a terminal; or one song as fast as
// it goes into a WAV file and a VGM log.
#include <vector>

#include "host/cli/options.h"
#include "host/cmf/song_file.h"

namespace host {

// Each returns the process's exit status: 0 played (or stopped by a key),
// 1 the device, the driver or an output file failed, 255 a stop signal.
int PlayLive(const std::vector<SongFile>& songs, const CmfOptions& options);
int WriteFiles(const SongFile& song, const CmfOptions& options);

}  // namespace host
