#pragma once
// The command lines of the two programs: a few options of the machine
// stand-in for the show (the advert itself reads no arguments), and the song
// player's. Both are read by getopt_long, as GNU tools read theirs, but
// for abbreviations: a long option is written in full.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/scripted_presses.h"
#include "host/display/scaler.h"
#include "platform/fm_driver.h"

namespace host {

struct Options {
  bool Headless = false;
  bool NoSound = false;
  bool HostLeds = false;  // the window's lights also on the X keyboard's LEDs
  bool FullScreen = false;  // the window covers the screen from the start
  bool Help = false;
  bool Version = false;
  std::vector<ScriptedPress> Presses;  // in command-line order
  std::string RecordDir;               // empty: no recording
  std::string WavPath;                 // empty: no WAV file
  std::string VgmPath;                 // empty: no chip log
  std::string VideoPath;               // empty: no video
  pc::FmDriverVersion FmDriver = pc::FmDriverVersion::V1_22;
  ScaleMode Scale = ScaleMode::Sharp;
  // How long the video holds the last screen after the program, in
  // nanoseconds of show.
  static constexpr double DefaultHoldSeconds = 5, MaxHoldSeconds = 600;
  std::int64_t HoldNs = static_cast<std::int64_t>(DefaultHoldSeconds * 1e9);

  // A file that wants the music whether or not a sound device opens
  // (--no-sound still leaves the driver out).
  bool RecordsSound() const { return !WavPath.empty() || !VgmPath.empty() || !VideoPath.empty(); }
};

// vorlax-cmf SONG... [options]
struct CmfOptions {
  static constexpr double DefaultSeconds = 600.0;
  static constexpr double MaxSeconds = 86400.0;
  bool Help = false;
  bool Version = false;
  bool Info = false;               // the songs' headers and lengths, nothing played
  std::vector<std::string> Songs;  // played one after another

  std::string WavPath;
  std::string VgmPath;
  double Seconds = DefaultSeconds;
  pc::FmDriverVersion FmDriver = pc::FmDriverVersion::V1_22;
  std::int16_t Transpose = 0;  // semitones, function 5
  std::uint16_t Loops = 0;     // plays after the first

  // The song's length in samples: the nearest whole number.
  static std::uint64_t SamplesOf(double seconds);
  std::uint64_t Samples() const { return SamplesOf(Seconds); }
  bool ToFiles() const { return !WavPath.empty() || !VgmPath.empty(); }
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

// "1.22" or "1.30B".
std::string_view FmDriverName(pc::FmDriverVersion version);

}  // namespace host
