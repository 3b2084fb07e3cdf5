#pragma once
// What --help prints, for the show and for the song player, and what either
// answers before it runs anything.
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "host/cli/options.h"

namespace host {

std::string_view UsageText();
std::string_view CmfUsageText();

// Writes --help's or --version's `text` to the standard output: 0, or, as
// GNU programs do, 1 with one line on the standard error when it could not
// be written (a full device, a closed file).
int PrintForUser(std::string_view program, std::string_view text);

// The exit status for a command line answered before anything runs: a
// line that can't be used (`error` told as one line), --help (`usage`),
// --version (`version`, a line); none when the program is to run.
template <typename Parsed>
std::optional<int> AnswerFirst(std::string_view program, const std::optional<Parsed>& options,
                               const std::string& error, std::string_view usage, std::string_view version) {
  if (!options) {
    std::fprintf(stderr, "%.*s: %s\n", int(program.size()), program.data(), error.c_str());
    return UsageExitCode;
  }
  if (options->Help) return PrintForUser(program, usage);
  if (options->Version) return PrintForUser(program, version);
  return std::nullopt;
}


}  // namespace host
