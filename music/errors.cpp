/*
 * Turns the code in MusicError into console text, either the bare message or a whole error line,
 * after which the program halts with that same code.
 */
#include <string>
#include <string_view>

#include "music/music.h"

namespace {
// The views point at string literals, so they stay valid after the return. A code outside the list
// gives an empty view, which MusicErrorText prints as nothing.
std::string_view MusicErrorMessage(std::uint16_t code) {
  switch (code) {
    case 100: return " SBFMDRV sound driver not found ";
    case 110: return " SBFMDRV sound driver could not be reset ";
    case 200: return " CMF file not found ";
    case 210: return " No memory free for CMF file ";
    case 220: return " File not in CMF format ";
    case 300: return " Memory allocation error occurred ";
    case 400: return " Too many instruments defined ";
    case 500: return " CMF data could not be played ";
    case 510: return " CMF data could not be stopped ";
    case 520: return " CMF data could not be paused ";
    case 530: return " CMF data could not be continued ";
    default: return {};
  }
}
}  // namespace

void MusicErrorText() {
  const std::string_view text = MusicErrorMessage(MusicError);
  if (!text.empty()) rt::ConsoleWrite(text);
}

void ReportMusicError() {
  rt::ConsoleWrite(" Error #");
  std::string number = std::to_string(MusicError);
  // Right-aligns the number in three columns, so 7 becomes two spaces and a 7. The size test also
  // keeps the unsigned subtraction from wrapping for longer numbers.
  if (number.size() < 3) number.insert(0, 3 - number.size(), ' ');
  rt::ConsoleWrite(number);
  rt::ConsoleWrite(": ");
  MusicErrorText();
  rt::ConsoleWriteLine();
  // DOS keeps the low 8 bits; the exit chain, MusicExitHook in it, runs first.
  rt::Halt(MusicError);
}
