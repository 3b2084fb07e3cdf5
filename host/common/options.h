#pragma once
// The host's command line: a few options of the machine stand-in. The
// advert itself reads no arguments.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/keyboard.h"

namespace host {

// A key struck at the start of retrace Frame, right after that frame is captured.
struct ScriptedPress {
  std::uint64_t Frame = 0;
  pc::Key Key = pc::Key::Space;
  bool WithCtrl = false;
  friend bool operator==(const ScriptedPress&, const ScriptedPress&) = default;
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
};

// Exit status for a command line the host cannot use.
constexpr int UsageExitCode = 2;

// The options, or nullopt with `error` set to a one-line reason (without the
// program name).
std::optional<Options> ParseOptions(std::span<const std::string_view> args, std::string& error);
std::optional<Options> ParseOptions(int argc, const char* const* argv, std::string& error);

// The key a --press names (space, enter, esc, a..z, ctrl-c, ...).
std::optional<ScriptedPress> ParseKeyName(std::string_view name);

std::string_view UsageText();

}  // namespace host
