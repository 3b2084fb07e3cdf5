/*
 * Turns an argument list into the option struct of one of two programs, or into nullopt with a
 * one-line reason in `error`. The argc/argv forms drop the program name and call the span forms,
 * which share one reader over getopt_long. It calls back for options and operands in turn; the
 * callbacks fill the struct, and the first refusal ends the parse. Rules that join several options
 * are tested after the reading, so they hold in whatever order the options came. getopt_long keeps
 * its place in process-wide variables, so two parses must not run at once.
 */
#include "host/cli/options.h"

#include <getopt.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <functional>
#include <utility>

#include "platform/sound.h"

namespace host {
namespace {

using pc::Key;

// --- the command line, read by getopt_long -----------------------------------

struct OptionName {
  std::string_view Name;  // "--name" or "-n", a literal (getopt_long keeps its C string)
  bool TakesValue;
};

// Calls `option` for each option with its value (`--name=value`, or
// `--name value` for one that takes a value) and `operand` for everything
// else, in the order given; `--` ends the options. getopt_long reads them,
// its own messages left out for ours. It would also take an abbreviation
// (`--head` for `--headless`); a long option must be written in full here,
// so that a script's command line never comes to mean another option.
// Stops at the first refusal.
bool ReadCommandLine(std::span<const std::string_view> args, std::span<const OptionName> known,
                     const std::function<bool(std::string_view, std::string_view)>& option,
                     const std::function<bool(std::string_view)>& operand, std::string& error) {
  constexpr int FirstCode = 256;  // above every short option's letter
  std::vector<::option> longs;
  std::string shorts = "-:";  // operands in order, as option 1; ':' for a missing value
  // A long option's code is 256 plus its index in `known`, so in the show's table --press, at
  // index 7, comes back as 263 and leads straight to its name. A short option's code is its own
  // letter. getopt_long wants long names without the dashes, hence the step of two characters into
  // the literal.
  for (std::size_t i = 0; i < known.size(); ++i) {
    const OptionName& k = known[i];
    if (k.Name.starts_with("--"))
      longs.push_back({k.Name.data() + 2, k.TakesValue ? required_argument : no_argument, nullptr,
                       FirstCode + int(i)});
    else
      shorts += std::string(k.Name.substr(1)) + (k.TakesValue ? ":" : "");
  }
  longs.push_back({});
  auto named = [&](int code) -> std::string_view {
    if (code >= FirstCode) return known[std::size_t(code - FirstCode)].Name;
    for (const OptionName& k : known)
      if (k.Name.size() == 2 && k.Name[1] == code) return k.Name;
    return {};
  };

  // getopt_long wants writable, nul-terminated strings, which a string_view doesn't promise, so
  // the arguments are copied. The first entry takes the program name's place, where no option is
  // read. The pointers are taken after the last insertion, since a growing vector would move short
  // strings and leave the pointers dangling.
  std::vector<std::string> strings = {"vorlax"};
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  const int argc = int(strings.size());
  ::optind = 0;  // a fresh start, as for a new command line
  ::opterr = 0;
  for (;;) {
    // Noted before the call, which moves optind past the option and a separate value: for `--wav
    // a.wav` as the first two arguments it goes from 1 to 3. The max covers the first round, when
    // optind is still 0.
    const std::size_t at = std::size_t(std::max(::optind, 1));  // the argument read now
    int index = -1;
    const int code = ::getopt_long(argc, argv.data(), shorts.c_str(), longs.data(), &index);
    if (code == -1) break;
    const std::string_view element = strings[at];
    if (code == 1) {
      if (!operand(::optarg)) return false;
      continue;
    }
    const std::string_view typed = element.substr(0, element.find('='));
    if (code == ':') {
      error = std::string(named(::optopt)) + " needs a value";
      return false;
    }
    // optopt holds a long option's code when a value was attached to one that takes none, as in
    // `--help=x`. An unknown long name leaves 0 in it and an unknown short one its letter, both
    // below 256.
    if (code == '?') {
      error = ::optopt >= FirstCode ? std::string(named(::optopt)) + " takes no value"
                                    : "unknown option '" + std::string(typed) + "' (try --help)";
      return false;
    }
    const std::string_view name = named(code);
    // index is set for long options alone, so -h passes by this test. For `--head` getopt_long
    // answers with --headless, but the typed text differs and is refused; the cut at '=' above
    // keeps `--wav=x` equal to `--wav`.
    if (index >= 0 && typed != name) {
      error = "unknown option '" + std::string(typed) + "' (did you mean " + std::string(name) +
              "? options are written in full)";
      return false;
    }
    if (!option(name, ::optarg != nullptr ? ::optarg : "")) return false;
  }
  // After `--` getopt_long returns -1 with arguments left over; in `-- --wav` the second one is
  // handed on as an operand, not an option.
  for (int i = ::optind; i < argc; ++i)
    if (!operand(strings[std::size_t(i)])) return false;
  return true;
}

// An option that may be given once: false, with the reason, the second time.
bool FirstTime(bool& given, std::string_view name, std::string& error) {
  if (given) {
    error = std::string(name) + " given twice";
    return false;
  }
  given = true;
  return true;
}

// A file or directory name given once, not empty.
bool TakeOnce(std::string& slot, std::string_view name, std::string_view value, std::string& error) {
  if (!slot.empty()) {
    error = std::string(name) + " given twice";
    return false;
  }
  // `--wav=` arrives here as an empty value. Stored, it would leave the slot looking unused, and a
  // second --wav would pass the test above.
  if (value.empty()) {
    error = std::string(name) + " needs a non-empty value";
    return false;
  }
  slot = std::string(value);
  return true;
}

bool ParseFmDriver(std::string_view value, pc::FmDriverVersion& version, std::string& error) {
  if (value == "1.22") {
    version = pc::FmDriverVersion::V1_22;
  } else if (value == "1.30B" || value == "1.30b") {
    version = pc::FmDriverVersion::V1_30B;
  } else {
    error = "--fm-driver: unknown version '" + std::string(value) + "' (1.22 or 1.30B)";
    return false;
  }
  return true;
}

// Seconds as digits with an optional decimal fraction, as many as given, up
// to `most` (`tooMuch` says so).
bool ParseDecimalSeconds(std::string_view name, std::string_view value, double most, std::string_view tooMuch,
                         double& seconds, std::string& error) {
  const std::string notSeconds = std::string(name) + " wants a number of seconds, not '" + std::string(value) + "'";
  const std::size_t dot = value.find('.');
  std::uint64_t ignored = 0;
  // Only the form is judged here: a part that is TooBig as a whole number passes and its value is
  // thrown away, so a long fraction isn't turned away. The test comes first because from_chars
  // would also take a minus sign, inf or nan.
  const bool plain = ParseDigits(value.substr(0, dot), ignored) != Digits::NotANumber &&
                     (dot == std::string_view::npos || ParseDigits(value.substr(dot + 1), ignored) != Digits::NotANumber);
  if (!plain) {
    error = notSeconds;
    return false;
  }
  // The nearest double: every digit counts, the way strtod reads them.
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds, std::chars_format::fixed);
  // ec is looked at before `seconds`, which from_chars leaves untouched on a range error. The
  // limit itself is allowed: with `most` at 600, 600 passes and 600.5 doesn't.
  if (ec == std::errc::result_out_of_range || (ec == std::errc{} && seconds > most)) {
    error = std::string(name) + ": '" + std::string(value) + "' " + std::string(tooMuch);
    return false;
  }
  if (ec != std::errc{} || end != value.data() + value.size()) {
    error = notSeconds;
    return false;
  }
  return true;
}

bool ParseSeconds(std::string_view value, double& seconds, std::string& error) {
  if (!ParseDecimalSeconds("--seconds", value, CmfOptions::MaxSeconds, "is too big (at most 86400, a day)", seconds,
                           error))
    return false;
  // Being above zero isn't enough: 0.00001 s is 0.441 samples and rounds to 0, while 0.00002 s is
  // 0.882 and rounds to 1. The upper limit was tested first, so the product stays within 86400 *
  // 44100 = 3810240000.
  if (CmfOptions::SamplesOf(seconds) == 0) {
    error = "--seconds: '" + std::string(value) + "' is not even one sample (1/44100 s) of song";
    return false;
  }
  return true;
}

// A count of plain digits in `digits` up to `most`, for an option whose
// value is `value`: why not in `error` as "OPTION wants WHAT, not 'VALUE'",
// or "OPTION: 'VALUE' TOOMUCH".
struct CountRule {
  std::string_view Option, Wants, TooMuch;
  std::uint64_t Most;
};
// `digits` is parsed and `value` is quoted, so a caller may cut off a sign and the message still
// shows the argument as typed. `Most` itself is accepted. `n` may have been written even when the
// answer is false.
bool ParseCount(const CountRule& rule, std::string_view value, std::string_view digits, std::uint64_t& n,
                std::string& error) {
  const Digits d = ParseDigits(digits, n);
  if (d == Digits::NotANumber)
    error = std::string(rule.Option) + " wants " + std::string(rule.Wants) + ", not '" + std::string(value) + "'";
  else if (d == Digits::TooBig || n > rule.Most)
    error = std::string(rule.Option) + ": '" + std::string(value) + "' " + std::string(rule.TooMuch);
  else
    return true;
  return false;
}

// An option that only sets a flag: true when `name` is one of `flags`.
bool SetFlag(std::string_view name, std::initializer_list<std::pair<std::string_view, bool*>> flags) {
  // False means the name isn't a flag, and the caller goes on to its own tests. Repeating a flag
  // is harmless, since it sets true again.
  for (const auto& [flag, on] : flags)
    if (flag == name) {
      *on = true;
      return true;
    }
  return false;
}

// --transpose: semitones up, or down with a minus sign.

bool ParseTranspose(std::string_view value, std::int16_t& semitones, std::string& error) {
  static constexpr CountRule Rule{"--transpose", "a number of semitones",
                                  "is too far (at most 127 semitones either way)", 127};
  const bool down = value.starts_with('-');
  std::uint64_t n = 0;
  if (!ParseCount(Rule, value, down || value.starts_with('+') ? value.substr(1) : value, n, error)) return false;
  // n is unsigned, so it becomes an int before the minus is applied: -12 was parsed as 12 and is
  // negated here. With n at most 127, both signs fit 16 bits.
  semitones = static_cast<std::int16_t>(down ? -static_cast<int>(n) : static_cast<int>(n));
  return true;
}

// --loop: how many times more than once; function 15 takes FFFFh as for ever.
bool ParseLoops(std::string_view value, std::uint16_t& loops, std::string& error) {
  static constexpr CountRule Rule{"--loop", "how many more times to play the song", "is too many (at most 65534)",
                                  65534};
  std::uint64_t n = 0;
  if (!ParseCount(Rule, value, value, n, error)) return false;
  loops = static_cast<std::uint16_t>(n);
  return true;
}


}  // namespace

// Rounds to the nearest sample, halves away from zero: 1.5 s gives 66150. A negative length would
// turn into a huge unsigned count, so it has to be ruled out before the call.
std::uint64_t CmfOptions::SamplesOf(double seconds) {
  return static_cast<std::uint64_t>(std::llround(seconds * pc::SampleRate));
}

std::optional<Options> ParseOptions(std::span<const std::string_view> args, std::string& error) {
  // Each name here needs a branch in the callback below. A name without one would be read as known
  // and then ignored, because the callback ends in `return true`.
  static constexpr std::array<OptionName, 15> Known = {{
      {"--headless", false}, {"--no-sound", false}, {"--host-leds", false}, {"--fullscreen", false},
      {"--help", false},     {"-h", false},         {"--version", false},   {"--press", true},
      {"--record", true},    {"--wav", true},       {"--vgm", true},        {"--video", true},
      {"--hold", true},      {"--fm-driver", true}, {"--scale", true},
  }};
  Options o;
  // Whether an option was typed can't be told from the struct: `--scale sharp` and `--hold 5`
  // leave the same values as the defaults.
  bool scaleGiven = false, driverGiven = false, holdGiven = false;
  const bool ok = ReadCommandLine(
      args, Known,
      [&](std::string_view name, std::string_view value) {
        if (SetFlag(name, {{"--headless", &o.Headless},
                           {"--no-sound", &o.NoSound},
                           {"--host-leds", &o.HostLeds},
                           {"--fullscreen", &o.FullScreen},
                           {"--help", &o.Help},
                           {"-h", &o.Help},
                           {"--version", &o.Version}}))
          return true;
        if (name == "--press") {
          const std::optional<ScriptedPress> press = ParsePress(value, name, error);
          if (!press) return false;
          o.Presses.push_back(*press);
        } else if (name == "--record") {
          return TakeOnce(o.RecordDir, name, value, error);
        } else if (name == "--wav") {
          return TakeOnce(o.WavPath, name, value, error);
        } else if (name == "--vgm") {
          return TakeOnce(o.VgmPath, name, value, error);
        } else if (name == "--video") {
          return TakeOnce(o.VideoPath, name, value, error);
        } else if (name == "--hold") {
          double seconds = 0;
          if (!FirstTime(holdGiven, name, error) ||
              !ParseDecimalSeconds(name, value, Options::MaxHoldSeconds, "is too long (at most 600 seconds)",
                                   seconds, error))
            return false;
          // At most 600 s, so at most 600000000000 ns, which needs the 64-bit type; 0.5 s becomes
          // 500000000.
          o.HoldNs = std::llround(seconds * 1e9);
        } else if (name == "--fm-driver") {
          return FirstTime(driverGiven, name, error) && ParseFmDriver(value, o.FmDriver, error);
        } else if (name == "--scale") {
          if (!FirstTime(scaleGiven, name, error)) return false;
          if (value == "sharp") {
            o.Scale = ScaleMode::Sharp;
          } else if (value == "pixel") {
            o.Scale = ScaleMode::Pixel;
          } else if (value == "integer") {
            o.Scale = ScaleMode::Integer;
          } else {
            error = "--scale: unknown mode '" + std::string(value) + "' (sharp, pixel or integer)";
            return false;
          }
        }
        return true;
      },
      [&](std::string_view operand) {
        error = "unexpected argument '" + std::string(operand) + "': the show takes no arguments (try --help)";
        return false;
      },
      error);
  if (!ok) return std::nullopt;
  // Help and version skip the tests below, so `--help --hold 3` still gets its help. A refusal
  // while reading comes earlier, so `--help --nonsense` is an error.
  if (o.Help || o.Version) return o;
  // An option that would change nothing is a mistake in the command line,
  // told before the show runs rather than found missing afterwards.
  const std::pair<bool, std::string_view> windowOnly[] = {
      {scaleGiven, "--scale"}, {o.HostLeds, "--host-leds"}, {o.FullScreen, "--fullscreen"}};
  for (const auto& [given, name] : windowOnly)
    if (o.Headless && given) {
      error = std::string(name) + " is the window's, and --headless has none";
      return std::nullopt;
    }
  if (holdGiven && o.VideoPath.empty()) {
    error = "--hold is how long a video holds its last screen, and there is no --video";
    return std::nullopt;
  }
  return o;
}

std::optional<CmfOptions> ParseCmfOptions(std::span<const std::string_view> args, std::string& error) {
  static constexpr std::array<OptionName, 10> Known = {{
      {"--help", false},
      {"-h", false},
      {"--version", false},
      {"--info", false},
      {"--wav", true},
      {"--vgm", true},
      {"--seconds", true},
      {"--fm-driver", true},
      {"--transpose", true},
      {"--loop", true},
  }};
  CmfOptions o;
  // --loop 0 and --transpose 0 are accepted and equal the defaults, so the struct can't show a
  // repeat; these flags do.
  bool secondsGiven = false, driverGiven = false, transposeGiven = false, loopGiven = false;
  const bool ok = ReadCommandLine(
      args, Known,
      [&](std::string_view name, std::string_view value) {
        if (SetFlag(name, {{"--help", &o.Help}, {"-h", &o.Help}, {"--version", &o.Version}, {"--info", &o.Info}}))
          return true;
        if (name == "--wav") {
          return TakeOnce(o.WavPath, name, value, error);
        } else if (name == "--vgm") {
          return TakeOnce(o.VgmPath, name, value, error);
        } else if (name == "--seconds") {
          return FirstTime(secondsGiven, name, error) && ParseSeconds(value, o.Seconds, error);
        } else if (name == "--fm-driver") {
          return FirstTime(driverGiven, name, error) && ParseFmDriver(value, o.FmDriver, error);
        } else if (name == "--transpose") {
          return FirstTime(transposeGiven, name, error) && ParseTranspose(value, o.Transpose, error);
        } else if (name == "--loop") {
          return FirstTime(loopGiven, name, error) && ParseLoops(value, o.Loops, error);
        }
        return true;
      },
      [&](std::string_view operand) {
        if (operand.empty()) {
          error = "the song's file name is empty";
          return false;
        }
        // Makes a string of its own, because the view points into the reader's copy of the
        // arguments, which is gone when ReadCommandLine returns.
        o.Songs.emplace_back(operand);
        return true;
      },
      error);
  if (!ok) return std::nullopt;
  if (o.Songs.empty() && !o.Help && !o.Version) {
    error = "which song? (usage: vorlax-cmf SONG.CMF... [options]; try --help)";
    return std::nullopt;
  }
  // Three or more songs are refused as well, with the first two named.
  if (o.ToFiles() && o.Songs.size() > 1) {
    error = "--wav and --vgm take one song at a time ('" + o.Songs[0] + "' and '" + o.Songs[1] + "')";
    return std::nullopt;
  }
  if (o.Info && o.ToFiles()) {
    error = "--info plays nothing: it makes no --wav or --vgm file";
    return std::nullopt;
  }
  return o;
}

namespace {
std::vector<std::string_view> ArgsOf(int argc, const char* const* argv) {
  std::vector<std::string_view> args;
  // Starts at 1 to leave out the program name; argc 0 or 1 gives an empty list. The views point
  // into argv and own nothing.
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}
}  // namespace

std::optional<Options> ParseOptions(int argc, const char* const* argv, std::string& error) {
  const std::vector<std::string_view> args = ArgsOf(argc, argv);
  return ParseOptions(std::span<const std::string_view>(args), error);
}

std::optional<CmfOptions> ParseCmfOptions(int argc, const char* const* argv, std::string& error) {
  const std::vector<std::string_view> args = ArgsOf(argc, argv);
  return ParseCmfOptions(std::span<const std::string_view>(args), error);
}

// Gives back a spelling that ParseFmDriver accepts. Any version other than V1_30B comes out as
// 1.22, so a further one needs a branch here.
std::string_view FmDriverName(pc::FmDriverVersion version) {
  return version == pc::FmDriverVersion::V1_30B ? "1.30B" : "1.22";
}

}  // namespace host
