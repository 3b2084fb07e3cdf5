#pragma once
// The main sequence's state and the scratch files that carry the
// compiled-in picture and song to their loaders.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/pc.h"
#include "sequence/advert.h"

extern bool MusicOn;
extern std::string SongFileName;
extern pc::FarPtr SongPointer;
extern std::uint32_t LedCounter;
extern pc::File ScratchFile;

inline constexpr std::string_view SongScratchName = AdvertScratchNames[0];
inline constexpr std::string_view PictureScratchName = AdvertScratchNames[1];

void WriteScratchFile(std::string_view name, const std::uint8_t* data, std::uint16_t length);
void DeleteScratchFile(std::string_view name);

void MainSequence();
void PrintCreditLines();
void ZeroSequenceState();
