// Each program's options and exit statuses as its --help, its manual page
// and the README give them: the same in all three, so that an option or a
// status added to one is added to the others; and the shell's completion of
// them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/support.h"

namespace {

using testing_support::Lines;
using testing_support::ReadAll;

// What a text says of a program: each option with its value's placeholder
// ("--press FRAME[:KEY]"), and every exit status it names.
struct Said {
  std::set<std::string> Options;
  std::set<int> Statuses;
};

std::string Trim(const std::string& s) {
  const auto begin = s.find_first_not_of(' ');
  return begin == std::string::npos ? "" : s.substr(begin, s.find_last_not_of(' ') - begin + 1);
}

// The head of an entry, up to the gap before its description: "--help, --version".
std::string Head(const std::string& line) { return Trim(line.substr(0, line.find("  ", line.find_first_not_of(' ')))); }

void AddOptions(const std::string& head, Said& said) {
  for (std::size_t at = 0; at <= head.size();) {
    const std::size_t comma = std::min(head.find(", ", at), head.size());
    said.Options.insert(head.substr(at, comma - at));
    at = comma + 2;
  }
}

// "2, 3, 150..162" as its statuses; false when the head is no such list.
bool AddStatuses(const std::string& head, Said& said) {
  static const std::regex list("[0-9]+(\\.\\.[0-9]+)?(, [0-9]+(\\.\\.[0-9]+)?)*");
  if (!std::regex_match(head, list)) return false;
  static const std::regex item("([0-9]+)(\\.\\.([0-9]+))?");
  for (std::sregex_iterator m(head.begin(), head.end(), item), end; m != end; ++m) {
    const int first = std::stoi((*m)[1]);
    const int last = (*m)[3].matched ? std::stoi((*m)[3]) : first;
    for (int s = first; s <= last; ++s) said.Statuses.insert(s);
  }
  return true;
}

// --help: entries indented by two; the statuses' after "Exit status".
Said FromHelp(const std::string& text) {
  Said said;
  bool statuses = false;
  for (const std::string& line : Lines(text)) {
    statuses = statuses || line.starts_with("Exit status");
    if (line.starts_with("  -") && !statuses) AddOptions(Head(line), said);
    if (line.starts_with("  ") && statuses) AddStatuses(Head(line), said);
  }
  return said;
}

// The README's sections `titles`: options indented by four, statuses in a table.
Said FromReadme(const std::string& text, const std::vector<std::string>& titles) {
  Said said;
  bool inside = false;
  for (const std::string& line : Lines(text)) {
    if (line.starts_with("## ")) inside = std::find(titles.begin(), titles.end(), line.substr(3)) != titles.end();
    if (!inside) continue;
    if (line.starts_with("    -")) AddOptions(Head(line), said);
    if (line.starts_with("| ")) AddStatuses(Trim(line.substr(2, line.find(" |", 1) - 2)), said);
  }
  return said;
}

// The manual's tags (the line after .TP) in OPTIONS and EXIT STATUS, with
// their fonts and escapes taken out.
Said FromManual(const std::string& roff) {
  Said said;
  std::string section;
  bool tag = false;
  for (const std::string& line : Lines(roff)) {
    if (line.starts_with(".SH ")) section = std::regex_replace(line.substr(4), std::regex("\""), "");
    if (tag) {
      const std::string plain =
          std::regex_replace(std::regex_replace(line, std::regex("\\\\f[BIRP]"), ""), std::regex("\\\\-"), "-");
      if (section == "OPTIONS") AddOptions(plain, said);
      if (section == "EXIT STATUS") {
        EXPECT_TRUE(AddStatuses(plain, said)) << "a status tag: " << line;
      }
    }
    tag = line == ".TP";
  }
  return said;
}

// What a shell command writes to its standard output; its exit status in `status`.
std::string OutputOf(const std::string& command, int& status) {
  std::string out;
  status = -1;
  if (std::FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    const int raw = ::pclose(p);
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }
  return out;
}

std::string HelpOf(const std::string& program) {
  int status = 0;
  const std::string help = OutputOf("'" + program + "' --help", status);
  EXPECT_EQ(status, 0) << program << " --help";
  return help;
}

// What `a` names that `b` does not, one a line.
template <typename T>
std::string Missing(const std::set<T>& a, const std::set<T>& b) {
  std::string out;
  for (const T& x : a)
    if (!b.contains(x)) out += "  " + ::testing::PrintToString(x) + "\n";
  return out;
}

TEST(Docs, EachProgramsHelpManualAndReadmeNameTheSameOptionsAndExitStatuses) {
  const std::string readme = ReadAll(VORLAX_SOURCE_DIR "/README.md");
  struct Program {
    std::string Name, Binary, Manual;
    std::vector<std::string> ReadmeSections;
    std::size_t AtLeastOptions;
  };
  const Program programs[] = {
      {"vorlax", VORLAX_BINARY, "dist/vorlax.1.in", {"The host's options", "Exit status"}, 12},
      {"vorlax-cmf", VORLAX_CMF_BINARY, "dist/vorlax-cmf.1.in", {"The song player"}, 8},
  };
  for (const Program& p : programs) {
    const Said help = FromHelp(HelpOf(p.Binary));
    const Said manual = FromManual(ReadAll(std::string(VORLAX_SOURCE_DIR "/") + p.Manual));
    const Said inReadme = FromReadme(readme, p.ReadmeSections);
    // The readers found the lists at all: --help's is the program's own word.
    ASSERT_GE(help.Options.size(), p.AtLeastOptions) << p.Name << " --help: no options read";
    ASSERT_TRUE(help.Statuses.contains(0) && help.Statuses.contains(64)) << p.Name << " --help: no statuses read";
    const std::string where[] = {p.Manual, "README.md (## " + p.ReadmeSections.front() + ")"};
    const Said* other[] = {&manual, &inReadme};
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(other[i]->Options, help.Options)
          << p.Name << ": options in --help (host/cli/usage.cpp) but not in " << where[i] << ":\n"
          << Missing(help.Options, other[i]->Options) << "in " << where[i] << " but not in --help:\n"
          << Missing(other[i]->Options, help.Options);
      EXPECT_EQ(other[i]->Statuses, help.Statuses)
          << p.Name << ": exit statuses in --help (host/cli/usage.cpp) but not in " << where[i] << ":\n"
          << Missing(help.Statuses, other[i]->Statuses) << "in " << where[i] << " but not in --help:\n"
          << Missing(other[i]->Statuses, help.Statuses);
    }
  }
}

// The names alone: "--press" of "--press FRAME[:KEY]".
std::set<std::string> Names(const std::set<std::string>& options) {
  std::set<std::string> names;
  for (const std::string& o : options) names.insert(o.substr(0, o.find(' ')));
  return names;
}

// bash completing `line` with the programs' completion, in `dir`, as bash
// does it at a Tab: the words split at blanks, '=' and ':' words of their
// own, the function bash-completion would call.
std::set<std::string> Complete(const std::filesystem::path& dir, const std::string& line) {
  static const char* const script = R"(
source /usr/share/bash-completion/bash_completion || exit 90
source "$COMPLETION" || exit 91
cd "$DIR" || exit 92
COMP_LINE=$LINE
COMP_POINT=${#LINE}
read -ra COMP_WORDS <<<"${LINE//[=:]/ & }"
[[ $LINE == *' ' ]] && COMP_WORDS+=('')
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
function=$(complete -p "${COMP_WORDS[0]}" 2>/dev/null | sed -n 's/.* -F \([^ ]*\) .*/\1/p')
[ -n "$function" ] || exit 93
"$function" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
printf '%s\n' "${COMPREPLY[@]}"
)";
  std::ofstream(dir / "complete.sh") << script;
  int status = 0;
  const std::string out = OutputOf("COMPLETION='" VORLAX_SOURCE_DIR "/dist/vorlax.bash-completion' DIR='" +
                                       dir.string() + "' LINE='" + line + "' bash '" + (dir / "complete.sh").string() +
                                       "'",
                                   status);
  EXPECT_EQ(status, 0) << line << ": 90 is no bash-completion (apt-get install bash-completion)";
  std::set<std::string> replies;
  for (const std::string& reply : Lines(out))
    if (!reply.empty()) replies.insert(reply);
  return replies;
}

TEST(Completion, OffersEachProgramsOptionsTheirValuesAndFilesByExtension) {
  testing_support::TempDir dir("completion");
  for (const char* file : {"show.mp4", "clip.WEBM", "song.cmf", "OTHER.CMF", "notes.txt", "out.wav", "log.vgm"})
    std::ofstream(dir / file) << "";
  std::filesystem::create_directory(dir / "sub");
  const std::set<std::string> show = Names(FromHelp(HelpOf(VORLAX_BINARY)).Options);
  const std::set<std::string> player = Names(FromHelp(HelpOf(VORLAX_CMF_BINARY)).Options);
  struct Case {
    std::string Line;
    std::set<std::string> Replies;
    std::string Takes = {};  // a program's command line each reply must complete: "vorlax --scale="
  };
  const std::string vorlax = "'" VORLAX_BINARY "' ", cmf = "'" VORLAX_CMF_BINARY "' ";
  const Case cases[] = {
      {"vorlax --", show},
      {"vorlax --sc", {"--scale"}},
      {"vorlax --scale ", {"sharp", "pixel", "integer"}, vorlax + "--scale="},
      {"vorlax --scale=p", {"pixel"}, vorlax + "--scale="},
      {"vorlax --fm-driver ", {"1.22", "1.30B"}, vorlax + "--fm-driver="},
      {"vorlax --press ", {}},
      {"vorlax --press 700:ctrl", {"ctrl-c", "ctrl-break"}, vorlax + "--press 700:"},
      {"vorlax --press 9:s", {"s", "space", "scrolllock", "shift"}, vorlax + "--press 9:"},
      {"vorlax --video ", {"show.mp4", "clip.WEBM", "sub"}},
      {"vorlax --wav ", {"out.wav", "sub"}},
      {"vorlax --vgm ", {"log.vgm", "sub"}},
      {"vorlax --record ", {"sub"}},
      {"vorlax-cmf ", {"song.cmf", "OTHER.CMF", "sub"}},
      {"vorlax-cmf song.cmf --", player},
      {"vorlax-cmf song.cmf --wav ", {"out.wav", "sub"}},
      {"vorlax-cmf song.cmf --fm-driver=", {"1.22", "1.30B"}, cmf + "--fm-driver="},
      {"vorlax-cmf song.cmf --loop ", {}},
  };
  ASSERT_GE(show.size(), 12u);
  for (const Case& c : cases) {
    const std::set<std::string> replies = Complete(dir.path(), c.Line);
    EXPECT_EQ(replies, c.Replies) << "completing '" << c.Line << "'";
    // Each value offered is one the program takes.
    for (const std::string& value : c.Takes.empty() ? std::set<std::string>{} : replies) {
      int status = 0;
      OutputOf(c.Takes + value + " --version", status);
      EXPECT_EQ(status, 0) << "'" << c.Line << "' offers '" << value << "', which the program refuses";
    }
  }
}

}  // namespace
