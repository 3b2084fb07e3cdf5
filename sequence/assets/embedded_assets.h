#pragma once
#include <cstdint>
// The picture (a PictureFile) and the song (a CMF file), byte for byte as they are written to disk.
extern const std::uint8_t EmbeddedPicture[];
extern const std::uint16_t EmbeddedPictureLength;
extern const std::uint8_t EmbeddedSong[];
extern const std::uint16_t EmbeddedSongLength;
