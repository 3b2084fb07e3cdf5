#include "host/headless/progress_line.h"

#include <unistd.h>

#include <cstdio>

#include "host/signals/signals.h"

namespace host {
namespace {

// Short runs show nothing; long ones a line a quarter of a second old at most.
constexpr auto FirstAfter = std::chrono::milliseconds(500);
constexpr auto Every = std::chrono::milliseconds(250);

}  // namespace

ProgressLine::ProgressLine()
    : terminal_(isatty(STDERR_FILENO) != 0), start_(Clock::now()), next_(start_ + FirstAfter) {}

void ProgressLine::Update(std::uint64_t frame, std::int64_t showNs) {
  if (!terminal_) return;
  const Clock::time_point now = Clock::now();
  if (now < next_) return;
  next_ = now + Every;
  const double show = double(showNs) / 1e9;
  const double wall = std::chrono::duration<double>(now - start_).count();
  // The cursor is left at the line's start, so that a line written to the
  // terminal by anyone else covers this one.
  char line[128];
  std::snprintf(line, sizeof line, "\033[Kvorlax: %llu frames, %.1f s of show, %.1fx real time\r",
                static_cast<unsigned long long>(frame), show, show / wall);
  WriteText(STDERR_FILENO, line);
  shown_ = true;
}

void ProgressLine::Clear() {
  if (!shown_) return;
  WriteText(STDERR_FILENO, "\033[K");
  shown_ = false;
}

}  // namespace host
