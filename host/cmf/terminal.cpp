/*
 * Puts standard input into a mode without line buffering or echo for the object's lifetime, and
 * rewrites one status line in place by remembering how long the last one was. Keys and status are
 * set up independently, so either can work while the other does nothing.
 */
#include "host/cmf/terminal.h"

#include <unistd.h>

namespace host {

Terminal::Terminal() {
  if (::isatty(STDIN_FILENO) == 1 && ::tcgetattr(STDIN_FILENO, &saved_) == 0) {
    termios raw = saved_;
    // Keys as they are struck, not echoed; Ctrl+C still interrupts.
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    // With both at zero, read returns 0 at once when no key is waiting, which ends the loop in
    // ReadKeys.
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    raw_ = ::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
  }
  if (::isatty(STDERR_FILENO) == 1) {
    status_ = stderr;
  } else if (::isatty(STDOUT_FILENO) == 1) {
    status_ = stdout;
  }
}

Terminal::~Terminal() {
  if (raw_) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
  if (status_ != nullptr && shown_ > 0) {
    std::fputc('\n', status_);
    std::fflush(status_);
  }
}

std::string Terminal::ReadKeys() {
  std::string keys;
  if (!raw_) return keys;
  char buf[64];
  for (ssize_t n; (n = ::read(STDIN_FILENO, buf, sizeof buf)) > 0;) keys.append(buf, static_cast<std::size_t>(n));
  return keys;
}

void Terminal::ShowStatus(std::string_view line) {
  if (status_ == nullptr) return;
  // Spaces over what is left of a longer line before.
  const std::size_t pad = shown_ > line.size() ? shown_ - line.size() : 0;
  std::fprintf(status_, "\r%.*s%*s", static_cast<int>(line.size()), line.data(), static_cast<int>(pad), "");
  std::fflush(status_);
  shown_ = line.size();
}

}  // namespace host
