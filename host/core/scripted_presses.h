#pragma once
// The keys a run scripts by frame (--press FRAME[:KEY], the page's
// ?press=FRAME[:KEY],...), read under one set of rules wherever they come
// from: the command line, or a page's address.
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

// The key a --press names (space, enter, esc, a..z, ctrl-c, ...).
std::optional<ScriptedPress> ParseKeyName(std::string_view name);

// Frames beyond this are years of show; the clock's nanoseconds would overflow.
constexpr std::uint64_t MaxPressFrame = 1'000'000'000'000ULL;

// One press as FRAME[:KEY], frames from 1 to MaxPressFrame; or nullopt with
// `error` a reason that starts with `what` (the option that gave it).
std::optional<ScriptedPress> ParsePress(std::string_view text, std::string_view what, std::string& error);

// Presses as a list, FRAME[:KEY],...: an entry the rules refuse is left out,
// and `refused` is told why (its reason starts with `what`).
std::vector<ScriptedPress> ParsePressList(std::string_view list, std::string_view what,
                                          std::vector<std::string>& refused);

// Plain decimal digits only: no sign, no 0x, no spaces.
enum class Digits { Ok, NotANumber, TooBig };
Digits ParseDigits(std::string_view text, std::uint64_t& value);

// Whether any scripted press gives the program a waiting key (a lone Shift
// or lock key gives none), which is what ends the show.
bool ScriptsAKey(std::span<const ScriptedPress> presses);

}  // namespace host
