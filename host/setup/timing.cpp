/*
 * Reads the environment on each call; only exactly "1" turns timing on.
 */
#include "host/setup/timing.h"

#include <cstdlib>
#include <string_view>

namespace host {

bool TimingAsked() {
  const char* value = std::getenv("VORLAX_TIMING");
  return value != nullptr && std::string_view(value) == "1";
}

}  // namespace host
