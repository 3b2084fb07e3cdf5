/*
 * Measures how long the program took to its first frame, from the kernel's start of the process,
 * and prints the total and its parts to stderr. The constructor notes the age already reached, and
 * FirstFrame must come after the other marks are set.
 */
#include "host/window/start_up.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace host {
namespace {

// Milliseconds since the kernel started this process.
long long ProcessAgeMs() {
  std::FILE* f = std::fopen("/proc/self/stat", "r");
  if (f == nullptr) return -1;
  char buffer[1024];
  const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
  std::fclose(f);
  buffer[n] = '\0';
  // Field 22 counts from the end of the command name, which may hold spaces.
  const char* p = std::strrchr(buffer, ')');
  if (p == nullptr) return -1;
  // From the bracket closing field 2, twenty spaces on is the one before field 22, the start time
  // in clock ticks since boot.
  for (int field = 2; field < 22 && p != nullptr; ++field) p = std::strchr(p + 1, ' ');
  if (p == nullptr) return -1;
  const double startSeconds = std::strtod(p + 1, nullptr) / double(sysconf(_SC_CLK_TCK));
  timespec now{};
  // This clock also counts from boot, suspend included, so the two subtract: 12350 ticks at 100 a
  // second is 123.5 s, and at 123.75 s the age is 250 ms.
  clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<long long>((double(now.tv_sec) + double(now.tv_nsec) / 1e9 - startSeconds) * 1000.0);
}

}  // namespace

StartUpTiming::StartUpTiming() : loadedMs_(ProcessAgeMs()) {}

void StartUpTiming::FirstFrame() const {
  const auto ms = [](Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
  };
  std::fprintf(stderr, "first-frame-ms %lld\nfirst-frame-parts-ms loaded %lld video %.1f machine %.1f frame %.1f\n",
               ProcessAgeMs(), loadedMs_, ms(start_, videoUp_), ms(videoUp_, machineUp_), ms(machineUp_, Clock::now()));
}

}  // namespace host
