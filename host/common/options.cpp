/*
 * Turns the arguments of the two programs into option structs and checks that the files they name
 * don't collide. Both parsers give a table of known names and two callbacks to one shared reader,
 * which separates names from values and stops at the first callback that returns false, with the
 * error text set by then. Values pass through small parsers that check form, range and repetition.
 * The clash check is a separate step on finished options, and it asks the file system where the
 * paths lead.
 */
#include "host/common/options.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <utility>

#include "host/common/output_file.h"
#include "host/common/recorder.h"
#include "platform/sound.h"

namespace host {
namespace {

using pc::Key;

// --- the GNU way of reading a command line ---------------------------------

struct OptionName {
  // Written with its leading dashes and compared whole, so a shortened option name is unknown.
  std::string_view Name;
  // When false, `--name=value` is refused, even if nothing follows the equals sign.
  bool TakesValue;
};

// Calls `option` for each option with its value (`--name=value`, or
// `--name value` for one that takes a value) and `operand` for everything
// else; `--` ends the options. Stops at the first refusal.
bool ReadCommandLine(std::span<const std::string_view> args, std::span<const OptionName> known,
                     const std::function<bool(std::string_view, std::string_view)>& option,
                     const std::function<bool(std::string_view)>& operand, std::string& error) {
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    // An empty argument and a lone "-" are shorter than two characters and count as operands.
    // Something like "-5" is looked up as an option, unless it is the value of the option before
    // it.
    if (optionsEnded || a.size() < 2 || a[0] != '-') {
      if (!operand(a)) return false;
      continue;
    }
    if (a == "--") {
      optionsEnded = true;
      continue;
    }
    // Only long options are split at the equals sign, so `-h=1` stays one unknown name. Without a
    // sign, npos as the length makes substr take the whole argument.
    const std::size_t eq = a.starts_with("--") ? a.find('=') : std::string_view::npos;
    const std::string_view name = a.substr(0, eq);
    const OptionName* def = nullptr;
    for (const OptionName& k : known)
      if (k.Name == name) def = &k;
    if (def == nullptr) {
      error = "unknown option '" + std::string(name) + "' (try --help)";
      return false;
    }
    std::string_view value;
    if (eq != std::string_view::npos) {
      if (!def->TakesValue) {
        error = std::string(name) + " takes no value";
        return false;
      }
      value = a.substr(eq + 1);
    } else if (def->TakesValue) {
      if (i + 1 >= args.size()) {
        error = std::string(name) + " needs a value";
        return false;
      }
      // The next argument is the value whatever it looks like: `--transpose -5` works, and `--wav
      // --vgm` names a file "--vgm". Advancing i keeps it from being read again as an option or
      // operand.
      value = args[++i];
    }
    if (!option(name, value)) return false;
  }
  return true;
}

// An option that may be given once: false, with the reason, the second time.
bool FirstTime(bool& given, std::string_view name, std::string& error) {
  // A flag is needed because a value can equal the default: `--loop 0` leaves Loops at 0, yet a
  // second --loop must still be refused.
  if (given) {
    error = std::string(name) + " given twice";
    return false;
  }
  given = true;
  return true;
}

// A file or directory name given once, not empty.
bool TakeOnce(std::string& slot, std::string_view name, std::string_view value, std::string& error) {
  // The slot itself records that the option was given. That works only because an empty value is
  // refused below; if one were let in, a second use would pass for the first.
  if (!slot.empty()) {
    error = std::string(name) + " given twice";
    return false;
  }
  if (value.empty()) {
    error = std::string(name) + " needs a non-empty value";
    return false;
  }
  slot = std::string(value);
  return true;
}

// Matches whole spellings, with the letter in either case, and leaves `version` alone on refusal.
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

// Seconds as digits with an optional decimal fraction, as many as given.
bool ParseSeconds(std::string_view value, double& seconds, std::string& error) {
  // Checks the form before converting, since from_chars alone would also take a minus sign, "inf"
  // or "nan". TooBig is accepted here: a fraction with more digits than 64 bits can hold is still
  // well formed, and the size is judged after the conversion. Without a point, the first part is
  // the whole text and the second test is skipped.
  const std::size_t dot = value.find('.');
  std::uint64_t ignored = 0;
  const bool plain = ParseDigits(value.substr(0, dot), ignored) != Digits::NotANumber &&
                     (dot == std::string_view::npos || ParseDigits(value.substr(dot + 1), ignored) != Digits::NotANumber);
  if (!plain) {
    error = "--seconds wants a number of seconds, not '" + std::string(value) + "'";
    return false;
  }
  // The nearest double: every digit counts, the way strtod reads them.
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds, std::chars_format::fixed);
  // The limit is compared only after a successful conversion, because on an error from_chars
  // stores no result in `seconds`.
  if (ec == std::errc::result_out_of_range || (ec == std::errc{} && seconds > CmfOptions::MaxSeconds)) {
    error = "--seconds: '" + std::string(value) + "' is too big (at most 86400, a day)";
    return false;
  }
  if (ec != std::errc{} || end != value.data() + value.size()) {
    error = "--seconds wants a number of seconds, not '" + std::string(value) + "'";
    return false;
  }
  // Rounding to the nearest sample decides this: 0.00001 s is 0.441 samples, which becomes 0 and
  // is refused, while 0.00002 s is 0.882, which becomes 1 and passes.
  if (CmfOptions::SamplesOf(seconds) == 0) {
    error = "--seconds: '" + std::string(value) + "' is not even one sample (1/44100 s) of song";
    return false;
  }
  return true;
}

// --transpose: semitones up, or down with a minus sign.
constexpr int MostTranspose = 127;
// The sign is taken off first because ParseDigits accepts digits only. Just one is removed, so
// "--5" leaves "-5" and is refused as not a number.
bool ParseTranspose(std::string_view value, std::int16_t& semitones, std::string& error) {
  const bool down = value.starts_with('-');
  const std::string_view digits = down || value.starts_with('+') ? value.substr(1) : value;
  std::uint64_t n = 0;
  const Digits d = ParseDigits(digits, n);
  if (d == Digits::NotANumber) {
    error = "--transpose wants a number of semitones, not '" + std::string(value) + "'";
    return false;
  }
  if (d == Digits::TooBig || n > MostTranspose) {
    error = "--transpose: '" + std::string(value) + "' is too far (at most 127 semitones either way)";
    return false;
  }
  // The limit of 127 was applied to the 64-bit number, so neither cast can lose anything: "-12"
  // gives n = 12 and semitones = -12.
  semitones = static_cast<std::int16_t>(down ? -static_cast<int>(n) : static_cast<int>(n));
  return true;
}

// --loop: how many times more than once.
constexpr std::uint64_t MostLoops = 65534;  // function 15 takes FFFFh as for ever
bool ParseLoops(std::string_view value, std::uint16_t& loops, std::string& error) {
  std::uint64_t n = 0;
  const Digits d = ParseDigits(value, n);
  if (d == Digits::NotANumber) {
    error = "--loop wants how many more times to play the song, not '" + std::string(value) + "'";
    return false;
  }
  // 65534 passes and 65535 is the first number refused. Testing before the cast matters: 65536
  // narrowed to 16 bits would become 0.
  if (d == Digits::TooBig || n > MostLoops) {
    error = "--loop: '" + std::string(value) + "' is too many (at most 65534)";
    return false;
  }
  loops = static_cast<std::uint16_t>(n);
  return true;
}

// --- output names ---------------------------------------------------------------

struct Output {
  // What a clash message calls the file: an option's name, or "the song" for the player's input.
  std::string_view Option;
  // Empty when the option wasn't given; Clash then leaves the entry out.
  std::string Path;
};

// Files the program itself has open: what an output must not be, or its
// bytes would be mixed with the console's or the messages.
struct Stream {
  int Fd;
  std::string_view Says;
};
constexpr Stream Streams[] = {{1, "standard output"}, {2, "standard error"}};

// Compares where the names lead, not how they are spelled. Targets are gathered first; then each
// output is held against the later outputs, the scratch files, the recording directory and the
// standard streams. The first match is returned as a message, and an empty string means there was
// none.
std::string Clash(const std::vector<Output>& files, const std::string& recordDir,
                  std::span<const std::string_view> reserved) {
  struct Named {
    std::string_view Option;
    OutputTarget Target;
  };
  // Where each leads, through every link; one that leads nowhere is told
  // when its file is made.
  std::vector<Named> outputs;
  for (const Output& f : files) {
    OutputTarget target;
    if (!f.Path.empty() && ResolveOutput(f.Path, target).empty()) outputs.push_back({f.Option, target});
  }
  // The show's scratch files are its own names in the current directory,
  // never followed through a link.
  std::vector<std::pair<std::string_view, OutputTarget>> scratch;
  // Resolves the current directory to an absolute path without links, so that the scratch paths
  // have the same form as resolved outputs. If this fails, the list stays empty and the reserved
  // names aren't compared.
  if (char cwd[PATH_MAX]; ::realpath(".", cwd) != nullptr) {
    for (const std::string_view name : reserved) {
      OutputTarget t;
      // The root is dropped to avoid a double slash: "/" and "x" give "/x", "/tmp" and "x" give
      // "/tmp/x".
      t.Path = (std::string_view(cwd) == "/" ? "" : std::string(cwd)) + "/" + std::string(name);
      struct stat st {};
      // lstat describes a link itself, so a link under a scratch name doesn't take on the identity
      // of the file it points to. A name that doesn't exist yet is still entered, by path alone.
      if (::lstat(t.Path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        t.Exists = true;
        t.Device = st.st_dev;
        t.Inode = st.st_ino;
      }
      scratch.emplace_back(name, t);
    }
  }
  // Stays empty without --record, which turns off the directory checks below.
  const std::string record = recordDir.empty() ? "" : DirectoryPath(recordDir);
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    const OutputTarget& t = outputs[i].Target;
    const std::string option(outputs[i].Option);
    // Starting at i + 1 looks at each pair once and never compares an output with itself.
    for (std::size_t j = i + 1; j < outputs.size(); ++j)
      if (t.Same(outputs[j].Target)) return option + " and " + std::string(outputs[j].Option) + " name the same file";
    for (const auto& [name, file] : scratch)
      if (t.Same(file))
        return option + " names " + std::string(name) + ", a file the show writes and deletes in the current directory";
    if (!record.empty()) {
      const std::filesystem::path path(t.Path);
      if (t.Path == record) return option + " names the --record directory";
      // Other files in the directory are allowed; only a direct child with a name the recorder
      // claims is refused.
      if (path.parent_path() == record && Recorder::IsRecordingName(path.filename().string()))
        return option + " names a file of the --record directory";
    }
    for (const Stream& stream : Streams) {
      struct stat st {};
      // An open stream has no path to compare, so device and inode decide. Being limited to
      // regular files, this check doesn't object to `--wav /dev/null` while standard output goes
      // there too.
      if (t.Exists && ::fstat(stream.Fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == t.Device &&
          st.st_ino == t.Inode)
        return option + " names the file the " + std::string(stream.Says) + " goes to; the two would mix";
    }
  }
  return {};
}

}  // namespace

// A full day, the most ParseSeconds lets through, is 86400 * 44100 = 3,810,240,000 samples, past
// the range of a signed 32-bit integer; llround has room for it.
std::uint64_t CmfOptions::SamplesOf(double seconds) {
  return static_cast<std::uint64_t>(std::llround(seconds * pc::SampleRate));
}

// The switch lists the keys that don't count and default takes the others, so a newly supported
// key counts as a waiting key unless it is added here. The Ctrl flag plays no part.
bool ScriptsAKey(const Options& options) {
  for (const ScriptedPress& p : options.Presses) {
    switch (p.Key) {
      case Key::CapsLock: case Key::NumLock: case Key::ScrollLock: case Key::LeftShift:
        break;
      default:
        return true;
    }
  }
  return false;
}

// Options are returned only after the whole line has been read, so a caller never gets a
// half-filled set. --help and --version merely set flags and reading goes on, which means a bad
// option after them is still an error.
std::optional<Options> ParseOptions(std::span<const std::string_view> args, std::string& error) {
  static constexpr std::array<OptionName, 13> Known = {{
      {"--headless", false}, {"--no-sound", false}, {"--host-leds", false}, {"--help", false},
      {"-h", false},         {"--version", false},  {"--press", true},      {"--record", true},
      {"--wav", true},       {"--vgm", true},       {"--video", true},      {"--fm-driver", true},
      {"--scale", true},
  }};
  Options o;
  bool scaleGiven = false, driverGiven = false;
  const bool ok = ReadCommandLine(
      args, Known,
      [&](std::string_view name, std::string_view value) {
        // The reader has already refused names outside Known. A new option needs both a table
        // entry and a branch here; with the entry alone it would be accepted and ignored, because
        // the chain falls through to true.
        if (name == "--headless") {
          o.Headless = true;
        } else if (name == "--no-sound") {
          o.NoSound = true;
        } else if (name == "--host-leds") {
          o.HostLeds = true;
        } else if (name == "--help" || name == "-h") {
          o.Help = true;
        } else if (name == "--version") {
          o.Version = true;
        } else if (name == "--press") {
          // Repeats are welcome, so there is no once-only check. Nothing is sorted either:
          // `--press 10 --press 5` leaves frame 10 ahead of frame 5.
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
        } else if (name == "--fm-driver") {
          // The order around && matters: a second --fm-driver stops at FirstTime, so its value is
          // neither parsed nor stored over the first.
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
        // Arguments after `--` arrive here too, so `-- --help` is refused as an argument instead
        // of asking for help.
        error = "unexpected argument '" + std::string(operand) + "': the show takes no arguments (try --help)";
        return false;
      },
      error);
  if (!ok) return std::nullopt;
  return o;
}

// Works as ParseOptions does, but expects one operand. The song may stand before, between or after
// the options, as the reader passes operands on wherever they occur.
std::optional<CmfOptions> ParseCmfOptions(std::span<const std::string_view> args, std::string& error) {
  static constexpr std::array<OptionName, 9> Known = {{
      {"--help", false},
      {"-h", false},
      {"--version", false},
      {"--wav", true},
      {"--vgm", true},
      {"--seconds", true},
      {"--fm-driver", true},
      {"--transpose", true},
      {"--loop", true},
  }};
  CmfOptions o;
  bool secondsGiven = false, driverGiven = false, transposeGiven = false, loopGiven = false;
  const bool ok = ReadCommandLine(
      args, Known,
      [&](std::string_view name, std::string_view value) {
        if (name == "--help" || name == "-h") {
          o.Help = true;
        } else if (name == "--version") {
          o.Version = true;
        } else if (name == "--wav") {
          return TakeOnce(o.WavPath, name, value, error);
        } else if (name == "--vgm") {
          return TakeOnce(o.VgmPath, name, value, error);
        } else if (name == "--seconds") {
          // ParseSeconds writes to o.Seconds before its range checks, so a refused number can be
          // left there; returning nullopt below keeps it from reaching the caller.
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
        // A stored name marks that a song was given, which is why the empty name is refused below:
        // it would leave no mark, and a second song would be taken.
        if (!o.Song.empty()) {
          error = "one song at a time ('" + o.Song + "' and '" + std::string(operand) + "')";
          return false;
        }
        if (operand.empty()) {
          error = "the song's file name is empty";
          return false;
        }
        // Copied into the options, so they don't depend on the argument text afterwards.
        o.Song = std::string(operand);
        return true;
      },
      error);
  if (!ok) return std::nullopt;
  // This has to wait until all arguments are read, since --help may come last. A result with Help
  // or Version set can therefore have an empty Song, and callers must look at those flags before
  // using it.
  if (o.Song.empty() && !o.Help && !o.Version) {
    error = "which song? (usage: vorlax-cmf SONG.CMF [options]; try --help)";
    return std::nullopt;
  }
  return o;
}

namespace {
// Skips argv[0], the program's name. The views refer to the argument strings without copying them,
// so those must outlive the vector. An argc of 0 or 1 gives an empty list.
std::vector<std::string_view> ArgsOf(int argc, const char* const* argv) {
  std::vector<std::string_view> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}
}  // namespace

// The vector needs a name of its own: the span only refers to its elements, which must last until
// the inner call returns. The resulting options hold their own strings.
std::optional<Options> ParseOptions(int argc, const char* const* argv, std::string& error) {
  const std::vector<std::string_view> args = ArgsOf(argc, argv);
  return ParseOptions(std::span<const std::string_view>(args), error);
}

std::optional<CmfOptions> ParseCmfOptions(int argc, const char* const* argv, std::string& error) {
  const std::vector<std::string_view> args = ArgsOf(argc, argv);
  return ParseCmfOptions(std::span<const std::string_view>(args), error);
}

// The recording directory is passed apart from the files because it is checked differently, also
// against names inside it. `reserved` must hold bare file names, as they are joined to the current
// directory.
std::string OutputClash(const Options& options, std::span<const std::string_view> reserved) {
  return Clash({{"--wav", options.WavPath}, {"--vgm", options.VgmPath}, {"--video", options.VideoPath}},
               options.RecordDir, reserved);
}

// The player takes no --record option and reserves no names, so both are passed empty and their
// checks find nothing.
std::string OutputClash(const CmfOptions& options) {
  // The song is read while the files are written: neither may be it.
  return Clash({{"the song", options.Song}, {"--wav", options.WavPath}, {"--vgm", options.VgmPath}}, {}, {});
}

// Any value but V1_30B is called 1.22, so a further version needs a case here as well as in
// ParseFmDriver. Both names are spellings that parser accepts.
std::string_view FmDriverName(pc::FmDriverVersion version) {
  return version == pc::FmDriverVersion::V1_30B ? "1.30B" : "1.22";
}

// The adjacent literals form one string with static lifetime, so the view stays valid. The text is
// written by hand: option names, scale modes and defaults must be kept in step with Known, the
// parsing callback and the Options struct.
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
         "  --vgm FILE             write every write to the FM chip as a VGM 1.51 log\n"
         "  --video FILE           the show as a video with its sound (.mp4 or .webm)\n"
         "  --fm-driver VERSION    the resident FM driver: 1.22 (default) or 1.30B\n"
         "  --scale MODE           the window's scaling: sharp (default), pixel, integer\n"
         "  --no-sound             no FM driver is resident\n"
         "  --host-leds            in the window, the lock lights on the X keyboard's own\n"
         "                         LEDs too, put back as they were at the end (lights\n"
         "                         only; X servers commonly let only Scroll Lock's be set)\n"
         "  --help, --version\n"
         "Options take their value as --opt VALUE or --opt=VALUE. With --wav, --vgm or\n"
         "--video the FM driver is resident whether or not a sound device opens.\n"
         "Frames count from 1 at about 70.086 a second.\n"
         "Exit status: the program's exit code, or one of the host's own:\n"
         "  0        the show ended normally\n"
         "  2..203   a run-time error: 2 file not found, 3 path not found, 4 too many\n"
         "           open files, 5 access denied, 100 disk read, 101 disk write,\n"
         "           150..162 critical disk error (150 write-protected, 152 not\n"
         "           ready), 203 out of memory\n"
         "  200, 210, 220, 110, 44, 144, 244, 254\n"
         "           a music error, its code's low 8 bits: 200 song not found, 210 no\n"
         "           memory for it, 220 not a CMF file, 110 the driver refused a\n"
         "           reset, 44 (300) memory release refused, 144 (400) too many\n"
         "           instruments, 244 (500) play refused, 254 (510) stop refused\n"
         "  255      a keyboard break: Ctrl-C, Ctrl-Break, the window closed, SIGINT,\n"
         "           SIGTERM or SIGHUP (a second one ends at once)\n"
         "  1        the host failed: no window, a recording or output file failed,\n"
         "           another show is running in this directory\n"
         "  64       the command line could not be used\n";
}

// The 600 repeats CmfOptions::DefaultSeconds and -127..127 repeats MostTranspose; neither is
// inserted from its constant, so they must be changed together. The upper limits of --seconds and
// --loop are told only in their error messages.
std::string_view CmfUsageText() {
  return "usage: vorlax-cmf SONG.CMF [options]\n"
         "Plays a CMF song through the FM driver of the stand-in PC, on the sound\n"
         "device, or as fast as it can into the files asked for.\n"
         "  --wav FILE             write the sound as 44100 Hz mono 16-bit WAV\n"
         "  --vgm FILE             write every write to the FM chip as a VGM 1.51 log\n"
         "  --seconds N            stop after N seconds of song (default 600)\n"
         "  --fm-driver VERSION    the resident FM driver: 1.22 (default) or 1.30B\n"
         "  --transpose N          every note N semitones up (or down, -N), -127..127\n"
         "  --loop N               play the song N more times after the first (1.30B\n"
         "                         counts them itself; 1.22 is asked to play again)\n"
         "  --help, --version\n"
         "Options take their value as --opt VALUE or --opt=VALUE.\n"
         "On the sound device, space pauses and continues the song, and a terminal\n"
         "shows the song's time on one line.\n"
         "Exit status: 0 played, 1 the song or an output file failed, 64 a bad command\n"
         "line, 255 stopped by a signal (the files written so far are complete).\n";
}

}  // namespace host
