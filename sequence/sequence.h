#pragma once
// The main sequence's state and the scratch files that carry the
// compiled-in picture and song to their loaders.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/pc.h"
#include "runtime/runtime.h"
#include "sequence/advert.h"

extern bool MusicOn;
extern std::string SongFileName;
extern pc::FarPtr SongPointer;
extern std::uint32_t LedCounter;
extern rt::File ScratchFile;

inline constexpr std::string_view SongScratchName = AdvertScratchNames[0];
inline constexpr std::string_view PictureScratchName = AdvertScratchNames[1];

// The compiled-in song and picture in the program's memory, where its image
// carries them, up to 8 and 16 KiB; LoadEmbeddedAssets puts them there.
inline constexpr pc::FarPtr EmbeddedSongAt{pc::ProgramConstantsSegment, 0};
inline constexpr pc::FarPtr EmbeddedPictureAt{pc::ProgramConstantsSegment + 0x200, 0};
void LoadEmbeddedAssets();

void WriteScratchFile(std::string_view name, pc::FarPtr data, std::uint16_t length);
void DeleteScratchFile(std::string_view name);

void MainSequence();
void PrintCreditLines();
void ZeroSequenceState();
