#include "host/common/options.h"

#include <array>
#include <charconv>
#include <utility>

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

// FRAME[:KEY]; frames count from 1.
std::optional<ScriptedPress> ParsePress(std::string_view text, std::string& error) {
  const std::size_t colon = text.find(':');
  const std::string_view number = text.substr(0, colon);
  std::uint64_t frame = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), frame);
  if (number.empty() || ec != std::errc{} || end != number.data() + number.size() || frame == 0) {
    error = "--press: '" + std::string(text) + "' does not start with a frame number (1 or more)";
    return std::nullopt;
  }
  ScriptedPress press;
  if (colon != std::string_view::npos) {
    const std::string_view name = text.substr(colon + 1);
    const std::optional<ScriptedPress> key = ParseKeyName(name);
    if (!key) {
      error = "--press: unknown key '" + std::string(name) +
              "' (space, enter, esc, a..z, ctrl-c, ctrl-break, capslock, numlock, scrolllock, shift)";
      return std::nullopt;
    }
    press = *key;
  }
  press.Frame = frame;
  return press;
}

}  // namespace

std::optional<ScriptedPress> ParseKeyName(std::string_view name) {
  if (name.size() == 1 && name[0] >= 'a' && name[0] <= 'z')
    return ScriptedPress{0, Letters[static_cast<std::size_t>(name[0] - 'a')], false};
  for (const NamedKey& k : NamedKeys)
    if (k.Name == name) return ScriptedPress{0, k.Code, k.WithCtrl};
  return std::nullopt;
}

std::optional<Options> ParseOptions(std::span<const std::string_view> args, std::string& error) {
  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    // The value of an option that takes one, or nullptr when it is missing.
    auto value = [&]() -> const std::string_view* {
      if (i + 1 >= args.size()) {
        error = std::string(a) + " needs a value";
        return nullptr;
      }
      return &args[++i];
    };
    auto once = [&](std::string& slot) {
      const std::string_view* v = value();
      if (v == nullptr) return false;
      if (!slot.empty()) {
        error = std::string(a) + " given twice";
        return false;
      }
      if (v->empty()) {
        error = std::string(a) + " needs a non-empty value";
        return false;
      }
      slot = std::string(*v);
      return true;
    };
    if (a == "--headless") {
      o.Headless = true;
    } else if (a == "--no-sound") {
      o.NoSound = true;
    } else if (a == "--host-leds") {
      o.HostLeds = true;
    } else if (a == "--help" || a == "-h") {
      o.Help = true;
    } else if (a == "--version") {
      o.Version = true;
    } else if (a == "--press") {
      const std::string_view* v = value();
      if (v == nullptr) return std::nullopt;
      const std::optional<ScriptedPress> press = ParsePress(*v, error);
      if (!press) return std::nullopt;
      o.Presses.push_back(*press);
    } else if (a == "--record") {
      if (!once(o.RecordDir)) return std::nullopt;
    } else if (a == "--wav") {
      if (!once(o.WavPath)) return std::nullopt;
    } else if (a.starts_with("-")) {
      error = "unknown option '" + std::string(a) + "' (try --help)";
      return std::nullopt;
    } else {
      error = "unexpected argument '" + std::string(a) + "': the show takes no arguments (try --help)";
      return std::nullopt;
    }
  }
  return o;
}

std::optional<Options> ParseOptions(int argc, const char* const* argv, std::string& error) {
  std::vector<std::string_view> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return ParseOptions(std::span<const std::string_view>(args), error);
}

std::string_view UsageText() {
  return "usage: vorlax [options]\n"
         "Shows the Vorlax BBS advert on a small stand-in PC, in a window by default.\n"
         "  --headless             no window; virtual time runs as fast as it can\n"
         "  --press FRAME[:KEY]    press KEY at the start of retrace FRAME (repeatable;\n"
         "                         KEY: space (default), enter, esc, a..z, ctrl-c,\n"
         "                         ctrl-break, capslock, numlock, scrolllock, shift)\n"
         "  --record DIR           write every frame as DIR/frame-NNNNNN.png and a line\n"
         "                         of DIR/frames.tsv (mode, lock lights, FM status)\n"
         "  --wav FILE             write the sound as a WAV file\n"
         "  --no-sound             no FM driver is resident\n"
         "  --host-leds            in the window, the lock lights on the X keyboard's own\n"
         "                         LEDs too, put back as they were at the end (lights\n"
         "                         only; X servers commonly let only Scroll Lock's be set)\n"
         "  --help, --version\n"
         "Frames count from 1 at about 70.086 a second. The exit status is the\n"
         "program's exit code; 1 when a window, a recording or the WAV file fails,\n"
         "2 for a bad command line.\n";
}

}  // namespace host
