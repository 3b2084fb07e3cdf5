#include "host/cmf/terminal.h"

#include <signal.h>
#include <unistd.h>

namespace host {
namespace {

// The settings to put back when SIGQUIT (Ctrl+\) ends the player where it
// stands: no shell without job control would give the terminal its echo
// back. Set only while the keys are taken.
termios g_saved{};
volatile sig_atomic_t g_raw = 0;

extern "C" void OnQuit(int sig) {
  if (g_raw != 0) ::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
  // The handler was reset to the default: the signal ends the process as it would have.
  ::raise(sig);
}

}  // namespace

Terminal::Terminal() {
  if (::isatty(STDIN_FILENO) == 1 && ::tcgetattr(STDIN_FILENO, &saved_) == 0) {
    termios raw = saved_;
    // Keys as they are struck, not echoed; Ctrl+C still interrupts.
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    g_saved = saved_;
    struct sigaction quit {};
    quit.sa_handler = OnQuit;
    sigemptyset(&quit.sa_mask);
    quit.sa_flags = SA_RESETHAND | SA_NODEFER;
    g_raw = 1;
    sigaction(SIGQUIT, &quit, &previousQuit_);
    raw_ = ::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
    if (!raw_) {
      g_raw = 0;
      sigaction(SIGQUIT, &previousQuit_, nullptr);
    }
  }
  if (::isatty(STDERR_FILENO) == 1) {
    status_ = stderr;
  } else if (::isatty(STDOUT_FILENO) == 1) {
    status_ = stdout;
  }
}

Terminal::~Terminal() {
  if (raw_) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
    g_raw = 0;
    sigaction(SIGQUIT, &previousQuit_, nullptr);
  }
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
