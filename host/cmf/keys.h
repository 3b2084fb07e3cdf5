#pragma once
// The song player's keys, from the bytes a terminal sends for them.
#include <string>
#include <vector>

namespace host {

enum class PlayerKey { Quit, Pause, Back, Forward, Start, Next, Previous };

// The keys in `typed`, which keeps what is left: an escape sequence cut
// short at its end, unless `whole` says nothing more is coming (then a lone
// Esc is the Esc key). Bytes and sequences of other keys are dropped.
std::vector<PlayerKey> TakeKeys(std::string& typed, bool whole);

}  // namespace host
