#pragma once
// The files a run names must be apart: no two outputs the same file, none
// the program's own scratch file, a file of the recording, or where the
// standard output or error goes.
#include <span>
#include <string>
#include <string_view>

namespace host {

struct NamedOutput {
  std::string_view Option;  // for the message: "--wav", "the song"
  std::string Path;         // empty: not asked for
};

// Empty when the outputs are apart from each other, from the --record
// directory `recordDir` (empty for none) and its files, and from `reserved`
// (names the program itself writes in the current directory); else why not.
std::string OutputClash(std::span<const NamedOutput> files, const std::string& recordDir,
                        std::span<const std::string_view> reserved);

}  // namespace host
