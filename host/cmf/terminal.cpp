#include "host/cmf/terminal.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>

#include "host/signals/signals.h"

namespace host {
namespace {

// An escape sequence's bytes come together; a lone Esc has none behind it.
constexpr int EscapeWaitMs = 30;

volatile std::sig_atomic_t g_suspend = 0;
volatile std::sig_atomic_t g_continued = 0;
volatile std::sig_atomic_t g_resized = 0;
// What SIGQUIT's handler puts back before the process ends.
termios g_original{};
volatile std::sig_atomic_t g_raw = 0;
volatile std::sig_atomic_t g_statusFd = -1;  // a status line to end

extern "C" void OnSuspend(int) { g_suspend = 1; }
extern "C" void OnContinue(int) { g_continued = 1; }
extern "C" void OnResize(int) { g_resized = 1; }
extern "C" void OnQuit(int sig) {
  // Only async-signal-safe calls: the mode back, the line ended, then the
  // signal's own end (a core dump where that is on).
  if (g_raw != 0) ::tcsetattr(STDIN_FILENO, TCSANOW, &g_original);
  if (g_statusFd >= 0) {
    const ssize_t ended = ::write(g_statusFd, "\n", 1);
    (void)ended;  // nothing to be done about a line that can't be ended
  }
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void Catch(int sig, void (*handler)(int)) {
  struct sigaction a {};
  a.sa_handler = handler;
  sigemptyset(&a.sa_mask);
  a.sa_flags = SA_RESTART;
  ::sigaction(sig, &a, nullptr);
}

// tcsetattr from the background stops the process with SIGTTOU unless that
// is blocked; the player changes the mode only in the foreground, but puts
// it back wherever it is.
bool SetMode(const termios& mode) {
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGTTOU);
  ::pthread_sigmask(SIG_BLOCK, &block, &old);
  const bool done = ::tcsetattr(STDIN_FILENO, TCSANOW, &mode) == 0;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return done;
}

bool ForegroundOn(int fd) {
  const pid_t group = ::tcgetpgrp(fd);
  return group != -1 && group == ::getpgrp();
}

}  // namespace

Terminal::Terminal() {
  keysTty_ = ::isatty(STDIN_FILENO) == 1;
  if (::isatty(STDERR_FILENO) == 1) {
    statusFd_ = STDERR_FILENO;
  } else if (::isatty(STDOUT_FILENO) == 1) {
    statusFd_ = STDOUT_FILENO;
  }
  if (!keysTty_ && statusFd_ < 0) return;
  Catch(SIGTSTP, OnSuspend);
  Catch(SIGCONT, OnContinue);
  Catch(SIGWINCH, OnResize);
  Catch(SIGQUIT, OnQuit);
  g_resized = 1;
  Tend();
}

Terminal::~Terminal() {
  EndStatus();
  PutBack();
  if (!keysTty_ && statusFd_ < 0) return;
  for (const int sig : {SIGTSTP, SIGCONT, SIGWINCH, SIGQUIT}) ::signal(sig, SIG_DFL);
}

bool Terminal::Foreground() const { return ForegroundOn(keysTty_ ? STDIN_FILENO : statusFd_); }

void Terminal::TakeRaw() {
  if (!keysTty_) return;
  if (!saved_) {
    if (::tcgetattr(STDIN_FILENO, &original_) != 0) return;
    saved_ = true;
    g_original = original_;
  }
  termios raw = original_;
  // Keys as they are struck, not echoed; Ctrl+C, Ctrl+Z and Ctrl+\ still signal.
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  raw_ = SetMode(raw);
  g_raw = raw_ ? 1 : 0;
}

void Terminal::PutBack() {
  if (!raw_) return;
  g_raw = 0;
  SetMode(original_);
  raw_ = false;
  typed_.clear();
}

void Terminal::Tend() {
  if (!keysTty_ && statusFd_ < 0) return;
  if (g_resized != 0) {
    g_resized = 0;
    winsize size{};
    if (statusFd_ >= 0 && ::ioctl(statusFd_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) width_ = size.ws_col;
  }
  const bool continued = g_continued != 0;
  g_continued = 0;
  if (Foreground()) {
    // After a continue the shell may have set its own mode: ours again.
    if (!raw_ || continued) TakeRaw();
  } else {
    EndStatus();
    PutBack();
  }
}

bool Terminal::SuspendAsked() const { return g_suspend != 0; }

void Terminal::Suspend() {
  EndStatus();
  PutBack();
  // The stop itself, as the signal's default would have made it.
  ::signal(SIGTSTP, SIG_DFL);
  g_suspend = 0;
  ::raise(SIGTSTP);
  Catch(SIGTSTP, OnSuspend);
  g_continued = 1;
  Tend();
}

std::vector<PlayerKey> Terminal::ReadKeys() {
  if (!raw_) return {};
  char buf[64];
  for (ssize_t n; (n = ::read(STDIN_FILENO, buf, sizeof buf)) > 0;) typed_.append(buf, static_cast<std::size_t>(n));
  std::vector<PlayerKey> keys = TakeKeys(typed_, false);
  if (!typed_.empty()) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (::poll(&p, 1, EscapeWaitMs) == 1)
      for (ssize_t n; (n = ::read(STDIN_FILENO, buf, sizeof buf)) > 0;) typed_.append(buf, static_cast<std::size_t>(n));
    for (const PlayerKey k : TakeKeys(typed_, true)) keys.push_back(k);
  }
  return keys;
}

void Terminal::ShowStatus(std::string_view line) {
  if (statusFd_ < 0 || !Foreground()) return;
  // One column short of the width: a line that fills it would wrap on some
  // terminals before the next carriage return.
  const std::size_t fits = width_ > 1 ? width_ - 1 : 1;
  std::string text = "\r";
  text.append(line.substr(0, fits));
  text += "\x1b[K";  // what is left of a longer line before
  WriteText(statusFd_, text);
  lineShown_ = true;
  g_statusFd = statusFd_;
}

void Terminal::EndStatus() {
  if (!lineShown_) return;
  g_statusFd = -1;
  lineShown_ = false;
  // In the background the line is left as it is: a write there may stop the job.
  if (Foreground()) WriteText(statusFd_, "\n");
}

}  // namespace host
