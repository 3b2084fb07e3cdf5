#include "host/common/options.h"

#include <array>

// The keys --press names, apart from the rest of the command line so that a
// host without files (the web page) can read them too.
namespace host {
namespace {

using pc::Key;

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

}  // namespace

std::optional<ScriptedPress> ParseKeyName(std::string_view name) {
  if (name.size() == 1 && name[0] >= 'a' && name[0] <= 'z')
    return ScriptedPress{0, Letters[static_cast<std::size_t>(name[0] - 'a')], false};
  for (const NamedKey& k : NamedKeys)
    if (k.Name == name) return ScriptedPress{0, k.Code, k.WithCtrl};
  return std::nullopt;
}

}  // namespace host
