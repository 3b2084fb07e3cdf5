#pragma once
// What --help prints, for the show and for the song player.
#include <string_view>

namespace host {

std::string_view UsageText();
std::string_view CmfUsageText();

// Writes --help's or --version's `text` to the standard output: 0, or, as
// GNU programs do, 1 with one line on the standard error when it could not
// be written (a full device, a closed file).
int PrintForUser(std::string_view program, std::string_view text);

}  // namespace host
