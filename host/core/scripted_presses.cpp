/*
 * Turns the text of scripted key presses into ScriptedPress values. ParsePressList cuts a list at
 * its commas and hands each entry to ParsePress, which splits it at the first colon, reads the
 * frame through ParseDigits and the key through ParseKeyName. A refused entry comes back as
 * nullopt with a reason in `error`, and the list goes on with the next entry. Nothing is
 * remembered between calls.
 */
#include "host/core/scripted_presses.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string>

namespace host {
namespace {

using pc::Key;

// Indexed by letter - 'a', so the order must stay alphabetical: 'c' gives index 2, Key::C.
constexpr std::array<Key, 26> Letters = {Key::A, Key::B, Key::C, Key::D, Key::E, Key::F, Key::G,
                                         Key::H, Key::I, Key::J, Key::K, Key::L, Key::M, Key::N,
                                         Key::O, Key::P, Key::Q, Key::R, Key::S, Key::T, Key::U,
                                         Key::V, Key::W, Key::X, Key::Y, Key::Z};

struct NamedKey {
  std::string_view Name;
  Key Code;
  bool WithCtrl;
};

constexpr std::array<NamedKey, 9> NamedKeys = {{
    {"space", Key::Space, false},
    {"enter", Key::Enter, false},
    {"esc", Key::Esc, false},
    {"ctrl-c", Key::C, true},
    {"ctrl-break", Key::Break, true},
    {"capslock", Key::CapsLock, false},
    {"numlock", Key::NumLock, false},
    {"scrolllock", Key::ScrollLock, false},
    {"shift", Key::LeftShift, false},
}};

// `text` in quotes for a message, its control characters as \xNN: the
// page's address may carry any of them (?press=%00), and a NUL would end
// the message where the page takes it.
std::string Quoted(std::string_view text) {
  std::string quoted = "'";
  for (const char c : text) {
    // A plain char may be signed: without the cast, byte 0xE9 would be negative, count as below
    // 0x20 and index Hex out of its range.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      static constexpr char Hex[] = "0123456789ABCDEF";
      quoted += {'\\', 'x', Hex[byte >> 4], Hex[byte & 0xF]};
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

}  // namespace

std::optional<ScriptedPress> ParseKeyName(std::string_view name) {
  if (name.size() == 1 && name[0] >= 'a' && name[0] <= 'z')
    return ScriptedPress{0, Letters[static_cast<std::size_t>(name[0] - 'a')], false};
  for (const NamedKey& k : NamedKeys)
    if (k.Name == name) return ScriptedPress{0, k.Code, k.WithCtrl};
  return std::nullopt;
}

Digits ParseDigits(std::string_view text, std::uint64_t& value) {
  if (text.empty()) return Digits::NotANumber;
  for (const char c : text)
    if (c < '0' || c > '9') return Digits::NotANumber;
  // Only digits get this far, so what can still fail is the range: 18446744073709551616 is one
  // past 64 bits and gives TooBig, with `value` left as it was.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range) return Digits::TooBig;
  return ec == std::errc{} && end == text.data() + text.size() ? Digits::Ok : Digits::NotANumber;
}

std::optional<ScriptedPress> ParsePress(std::string_view text, std::string_view what, std::string& error) {
  const std::size_t colon = text.find(':');
  const std::string_view number = text.substr(0, colon);
  std::uint64_t frame = 0;
  const Digits digits = ParseDigits(number, frame);
  // TooBig is tested first: `frame` is still 0 then, and the next test would report a missing
  // number instead of a large one.
  if (digits == Digits::TooBig || (digits == Digits::Ok && frame > MaxPressFrame)) {
    error = std::string(what) + ": frame number " + Quoted(number) + " is too big (at most " +
            std::to_string(MaxPressFrame) + ")";
    return std::nullopt;
  }
  if (digits != Digits::Ok || frame == 0) {
    error = std::string(what) + ": " + Quoted(text) + " does not start with a frame number (1 or more)";
    return std::nullopt;
  }
  // With no colon the defaults stand, so "120" is Space at frame 120; "120:" has an empty key name
  // and is refused.
  ScriptedPress press;
  if (colon != std::string_view::npos) {
    const std::string_view name = text.substr(colon + 1);
    const std::optional<ScriptedPress> key = ParseKeyName(name);
    if (!key) {
      error = std::string(what) + ": unknown key " + Quoted(name) +
              " (space, enter, esc, a..z, ctrl-c, ctrl-break, capslock, numlock, scrolllock, shift)";
      return std::nullopt;
    }
    press = *key;
  }
  // Set after the key is copied in, because that copy replaces the whole struct, its frame of 0
  // included.
  press.Frame = frame;
  return press;
}

std::vector<ScriptedPress> ParsePressList(std::string_view list, std::string_view what,
                                          std::vector<std::string>& refused) {
  std::vector<ScriptedPress> presses;
  for (std::size_t at = 0; at < list.size();) {
    // The last entry has no comma after it, so min ends it at the list's end. In "5:a,,9" the
    // middle entry is empty and refused; a comma at the very end adds no entry.
    const std::size_t end = std::min(list.find(',', at), list.size());
    std::string error;
    if (const std::optional<ScriptedPress> press = ParsePress(list.substr(at, end - at), what, error))
      presses.push_back(*press);
    else
      refused.push_back(error);
    at = end + 1;
  }
  return presses;
}

bool ScriptsAKey(std::span<const ScriptedPress> presses) {
  for (const ScriptedPress& p : presses) {
    switch (p.Key) {
      case Key::CapsLock: case Key::NumLock: case Key::ScrollLock: case Key::LeftShift:
        break;
      default:
        return true;
    }
  }
  return false;
}

}  // namespace host
