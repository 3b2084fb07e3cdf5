#pragma once
// The command lines of the two programs: a few options of the machine
// stand-in for the show (the advert itself reads no arguments), and the song
// player's. Both are read the way GNU tools read theirs.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fm_driver.h"
#include "platform/keyboard.h"

namespace host {

// A key struck at the start of retrace Frame, right after that frame is captured.
struct ScriptedPress {
  std::uint64_t Frame = 0;
  pc::Key Key = pc::Key::Space;
  bool WithCtrl = false;
  friend bool operator==(const ScriptedPress&, const ScriptedPress&) = default;
};

// How the window fits the PC's screen to its own size.
enum class ScaleMode {
  Sharp,    // whole multiples, nearest pixel, then linear to the exact 4:3 size
  Pixel,    // nearest pixel straight to the 4:3 size
  Integer,  // whole multiples only, square pixels, black borders
};

struct Options {
  bool Headless = false;
  bool NoSound = false;
  bool HostLeds = false;  // the window's lights also on the X keyboard's LEDs
  bool Help = false;
  bool Version = false;
  std::vector<ScriptedPress> Presses;  // in command-line order
  std::string RecordDir;               // empty: no recording
  std::string WavPath;                 // empty: no WAV file
  std::string VgmPath;                 // empty: no chip log
  std::string VideoPath;               // empty: no video
  pc::FmDriverVersion FmDriver = pc::FmDriverVersion::V1_22;
  ScaleMode Scale = ScaleMode::Sharp;

  // A file that wants the music whether or not a sound device opens
  // (--no-sound still leaves the driver out).
  bool RecordsSound() const { return !WavPath.empty() || !VgmPath.empty() || !VideoPath.empty(); }
};

// vorlax-cmf SONG [options]
struct CmfOptions {
  static constexpr double DefaultSeconds = 600.0;
  static constexpr double MaxSeconds = 86400.0;
  bool Help = false;
  bool Version = false;
  std::string Song;
  std::string WavPath;
  std::string VgmPath;
  double Seconds = DefaultSeconds;
  pc::FmDriverVersion FmDriver = pc::FmDriverVersion::V1_22;
  std::int16_t Transpose = 0;  // semitones, function 5
  std::uint16_t Loops = 0;     // plays after the first

  // The song's length in samples: the nearest whole number.
  static std::uint64_t SamplesOf(double seconds);
  std::uint64_t Samples() const { return SamplesOf(Seconds); }
};

// The exit status for a command line that can't be used (sysexits' EX_USAGE),
// apart from every status the program itself can end with.
constexpr int UsageExitCode = 64;

// The options, or nullopt with `error` set to a one-line reason (without the
// program name).
std::optional<Options> ParseOptions(std::span<const std::string_view> args, std::string& error);
std::optional<Options> ParseOptions(int argc, const char* const* argv, std::string& error);
std::optional<CmfOptions> ParseCmfOptions(std::span<const std::string_view> args, std::string& error);
std::optional<CmfOptions> ParseCmfOptions(int argc, const char* const* argv, std::string& error);

// The key a --press names (space, enter, esc, a..z, ctrl-c, ...).
std::optional<ScriptedPress> ParseKeyName(std::string_view name);

// Frames beyond this are years of show; the clock's nanoseconds would overflow.
constexpr std::uint64_t MaxPressFrame = 1'000'000'000'000ULL;

// One press as FRAME[:KEY], frames from 1 to MaxPressFrame; or nullopt with
// `error` a reason that starts with `what` (the option that gave it).
std::optional<ScriptedPress> ParsePress(std::string_view text, std::string_view what, std::string& error);

// Plain decimal digits only: no sign, no 0x, no spaces.
enum class Digits { Ok, NotANumber, TooBig };
Digits ParseDigits(std::string_view text, std::uint64_t& value);

// Whether any scripted press gives the program a waiting key (a lone Shift
// or lock key gives none), which is what ends the show.
bool ScriptsAKey(const Options& options);

// The output files must be distinct from each other and from `reserved`
// (names the program itself writes in the current directory); empty when
// they are, else why not.
std::string OutputClash(const Options& options, std::span<const std::string_view> reserved);
std::string OutputClash(const CmfOptions& options);

// "1.22" or "1.30B".
std::string_view FmDriverName(pc::FmDriverVersion version);

std::string_view UsageText();
std::string_view CmfUsageText();

}  // namespace host
