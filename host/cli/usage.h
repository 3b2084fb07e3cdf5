#pragma once
// What --help prints, for the show and for the song player.
#include <string_view>

namespace host {

std::string_view UsageText();
std::string_view CmfUsageText();

}  // namespace host
