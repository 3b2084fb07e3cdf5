/*
 * Translates the browser's key codes into PC keys and passes presses and releases on to PcKeys.
 * Each physical key is known by its row in one constant table, found by a linear search. Down and
 * Up look up the same row for the same code, so a release meets its own press. Codes without a row
 * are ignored.
 */
#include "host/web/web_keys.h"

#include <utility>

namespace host {
namespace {

using pc::Key;

// Several browser keys may share one PC key, as Enter and NumpadEnter do, yet each has its own row
// and so counts as a separate place. A code should appear once, since the searches stop at the
// first match.
constexpr std::pair<std::string_view, Key> Table[] = {
    {"Escape", Key::Esc},
    {"Digit1", Key::D1}, {"Digit2", Key::D2}, {"Digit3", Key::D3}, {"Digit4", Key::D4},
    {"Digit5", Key::D5}, {"Digit6", Key::D6}, {"Digit7", Key::D7}, {"Digit8", Key::D8},
    {"Digit9", Key::D9}, {"Digit0", Key::D0},
    {"Minus", Key::Minus}, {"Equal", Key::Equals}, {"Backspace", Key::Backspace}, {"Tab", Key::Tab},
    {"KeyQ", Key::Q}, {"KeyW", Key::W}, {"KeyE", Key::E}, {"KeyR", Key::R}, {"KeyT", Key::T},
    {"KeyY", Key::Y}, {"KeyU", Key::U}, {"KeyI", Key::I}, {"KeyO", Key::O}, {"KeyP", Key::P},
    {"BracketLeft", Key::LeftBracket}, {"BracketRight", Key::RightBracket},
    {"Enter", Key::Enter}, {"NumpadEnter", Key::Enter},
    {"ControlLeft", Key::LeftCtrl}, {"ControlRight", Key::LeftCtrl},
    {"KeyA", Key::A}, {"KeyS", Key::S}, {"KeyD", Key::D}, {"KeyF", Key::F}, {"KeyG", Key::G},
    {"KeyH", Key::H}, {"KeyJ", Key::J}, {"KeyK", Key::K}, {"KeyL", Key::L},
    {"Semicolon", Key::Semicolon}, {"Quote", Key::Apostrophe}, {"Backquote", Key::Backquote},
    {"ShiftLeft", Key::LeftShift}, {"Backslash", Key::Backslash}, {"IntlBackslash", Key::Backslash},
    {"KeyZ", Key::Z}, {"KeyX", Key::X}, {"KeyC", Key::C}, {"KeyV", Key::V}, {"KeyB", Key::B},
    {"KeyN", Key::N}, {"KeyM", Key::M},
    {"Comma", Key::Comma}, {"Period", Key::Period}, {"Slash", Key::Slash}, {"NumpadDivide", Key::Slash},
    {"ShiftRight", Key::RightShift}, {"NumpadMultiply", Key::KeypadStar},
    {"AltLeft", Key::LeftAlt}, {"AltRight", Key::LeftAlt},
    {"Space", Key::Space}, {"CapsLock", Key::CapsLock},
    {"F1", Key::F1}, {"F2", Key::F2}, {"F3", Key::F3}, {"F4", Key::F4}, {"F5", Key::F5},
    {"F6", Key::F6}, {"F7", Key::F7}, {"F8", Key::F8}, {"F9", Key::F9}, {"F10", Key::F10},
    {"F11", Key::F11}, {"F12", Key::F12},
    {"NumLock", Key::NumLock}, {"ScrollLock", Key::ScrollLock},
    {"Numpad7", Key::Keypad7}, {"Numpad8", Key::Keypad8}, {"Numpad9", Key::Keypad9},
    {"NumpadSubtract", Key::KeypadMinus},
    {"Numpad4", Key::Keypad4}, {"Numpad5", Key::Keypad5}, {"Numpad6", Key::Keypad6},
    {"NumpadAdd", Key::KeypadPlus},
    {"Numpad1", Key::Keypad1}, {"Numpad2", Key::Keypad2}, {"Numpad3", Key::Keypad3},
    {"Numpad0", Key::Keypad0}, {"NumpadDecimal", Key::KeypadPeriod},
    // Not a key of its own to the PC: only with Ctrl, as Ctrl-Break.
    {"Pause", Key::Break},
};
// A row number is used directly as a place in PcKeys, so the table may not outgrow its places.
static_assert(std::size(Table) <= PcKeys::Places);

}  // namespace

// Pause has a row but gives no key here, just like an unknown code; Down still handles it through
// its row.
std::optional<pc::Key> PcKeyOfDomCode(std::string_view code) {
  for (const auto& [name, key] : Table)
    if (name == code && key != Key::Break) return key;
  return std::nullopt;
}

std::optional<std::size_t> WebKeys::Place(std::string_view code) {
  for (std::size_t i = 0; i < std::size(Table); ++i)
    if (Table[i].first == code) return i;
  return std::nullopt;
}

// The key and the break flag are passed separately. Pause arrives with no key but the flag set,
// Scroll Lock with both its key and the flag, and KeyA with its key alone.
void WebKeys::Down(pc::Keyboard& keyboard, std::string_view code, bool repeat) {
  const std::optional<std::size_t> place = Place(code);
  if (!place) return;
  const Key key = Table[*place].second;
  const bool breakKey = key == Key::Break || key == Key::ScrollLock;
  keys_.Down(keyboard, *place, PcKeyOfDomCode(code), breakKey, repeat);
}

// Only the place is needed, not the PC key: letting go of NumpadEnter reports its own row, not
// that of Enter.
void WebKeys::Up(pc::Keyboard& keyboard, std::string_view code) {
  if (const std::optional<std::size_t> place = Place(code)) keys_.Up(keyboard, *place);
}

void WebKeys::ReleaseAll(pc::Keyboard& keyboard) { keys_.ReleaseAll(keyboard); }

}  // namespace host
