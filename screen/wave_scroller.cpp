/*
 * Scrolls ScrollMessage across the screen as a waving band, working the lights and the music
 * meanwhile, until a key is waiting. Each turn of the main loop brings in one character, one glyph
 * column per retrace: the band moves left, the new column enters at the right, and the pixels are
 * redrawn where SineTable puts them. BuildSineTable and FetchFontPointer must run first, since the
 * loop reads what they supply.
 */
#include <cmath>
#include <cstring>
#include <numbers>
#include <string_view>

#include "lights/lights.h"
#include "music/music.h"
#include "screen/screen.h"
#include "sequence/sequence.h"

namespace {

constexpr std::string_view MessageText =
    " Call Vorlax BBS!! Or you might get burned! 2 CDs ONLINE! Member of FidoNet!! "
    "1:2437/112"
    ". 1.2 Gigs of Files! 220+ Users!! 10000 Files!! Home Of Velgrin Programming! Call TODAY!!!!! "
    "(312)555-0147"
    "         ";
static_assert(MessageText.size() >= 1 && MessageText.size() <= 255);

constexpr std::array<std::uint8_t, 256> MakeMessage() {
  std::array<std::uint8_t, 256> s{};
  s[0] = static_cast<std::uint8_t>(MessageText.size());
  for (std::size_t i = 0; i < MessageText.size(); ++i) s[i + 1] = static_cast<std::uint8_t>(MessageText[i]);
  return s;
}

constexpr int BandColumns = 140;
constexpr int BandRows = 8;
constexpr int BandSize = BandColumns * BandRows;

}  // namespace

const std::array<std::uint8_t, 256> ScrollMessage = MakeMessage();
std::array<std::uint16_t, 256> SineTable;

void BuildSineTable() {
  for (int i = 0; i <= 255; ++i) {
    // Two full waves over the table, 140 plus or minus 6, so entries run from 134 to 146.
    const double angle = 4.0 * i * std::numbers::pi / 255.0;
    SineTable[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(std::lround(6.0 * std::sin(angle)) + 140);
  }
}

void RunWaveScroller() {
  std::array<std::uint8_t, BandSize> bandPixels{};
  std::array<std::uint16_t, BandSize> bandOffsets{};
  std::uint16_t wavePhase = 0;
  std::uint8_t messageIndex = 1;
  std::uint8_t* const fb = pc::Mem().At(pc::Linear({VideoSegment, 0}));

  for (;;) {
    ++LedCounter;
    SetLightPhase(static_cast<std::uint8_t>(LedCounter % 4));

    if (MusicOn && MusicStatus == 0) {
      if (!FreeSong(SongPointer)) ReportMusicError();
      if (!LoadSong(SongPointer, SongFileName)) ReportMusicError();
      TransposeSong(0);
      if (!PlaySong(SongPointer)) ReportMusicError();
    }

    const std::uint8_t character = ScrollMessage[messageIndex];
    messageIndex = messageIndex == ScrollMessage[0] ? 1 : static_cast<std::uint8_t>(messageIndex + 1);
    const pc::FarPtr glyph = FontPointer + static_cast<std::uint16_t>(8 * character);

    for (int j = 0; j < 8; ++j) {
      // Pixels are stored column by column, eight to a column, so dropping the first eight bytes
      // moves the band one column left.
      std::memmove(bandPixels.data(), bandPixels.data() + BandRows, BandSize - BandRows);
      for (int r = 0; r < BandRows; ++r) {
        const bool set = (pc::Mem().Read8(glyph + static_cast<std::uint16_t>(r)) & (0x80 >> j)) != 0;
        bandPixels[(BandColumns - 1) * BandRows + r] = set ? 15 : 0;
      }

      WaitForRetrace();

      for (int n = 0; n < BandColumns; ++n) {
        for (int r = 0; r < BandRows; ++r) {
          const int i = n * BandRows + r;
          // Blacks the place this pixel took in the last frame; on the first frame every offset is
          // 0, the top left pixel.
          fb[bandOffsets[i]] = 0;
          // With 134 to 146 from the table, y stays within 134 to 160. Only this wave moves, as x
          // takes no phase.
          const int y = 2 * r + SineTable[(wavePhase + n + 8 * r) % 255];
          const int x = 2 * n + SineTable[(n + r) % 255] - 140;
          const auto offset = static_cast<std::uint16_t>(320 * y + x);
          bandOffsets[i] = offset;
          fb[offset] = bandPixels[i];
        }
      }
      wavePhase = static_cast<std::uint16_t>((wavePhase + 5) % 255);
    }

    if (pc::KeyWaiting()) return;
  }
}

void ZeroScreenState() {
  FontPointer = {};
  FadePalette.fill(0);
  SineTable.fill(0);
}
