#include "host/signals/signals.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <initializer_list>

namespace host {
namespace {

volatile std::sig_atomic_t g_stops = 0;
pid_t g_mainThread = 0;

extern "C" void OnStopSignal(int sig) {
  // The kernel gives a process's signal to any of its threads (the encoders'
  // and the sound library's among them); only the main thread's wait must
  // be cut short.
  if (::gettid() != g_mainThread) {
    const int saved = errno;
    ::tgkill(::getpid(), g_mainThread, sig);
    errno = saved;
    return;
  }
  if (g_stops < 2) g_stops = g_stops + 1;  // the handler never nests: the stop signals are masked in it
}

}  // namespace

void CatchStopSignals() {
  g_mainThread = ::gettid();
  struct sigaction stop {};
  stop.sa_handler = OnStopSignal;
  sigemptyset(&stop.sa_mask);
  for (const int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stop.sa_mask, s);
  stop.sa_flags = 0;  // no SA_RESTART: a blocked call returns EINTR
  for (const int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &stop, nullptr);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (const int s : {SIGXFSZ, SIGPIPE}) sigaction(s, &ignore, nullptr);
}

bool StopRequested() { return g_stops != 0; }

bool StopAtOnce() { return g_stops > 1; }

bool WriteText(int fd, std::string_view text) {
  // A terminal promises room for this much when it polls writable, a pipe for more.
  constexpr std::size_t PollRoom = 256;
  while (!text.empty()) {
    std::size_t n = text.size();
    if (StopRequested()) {
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, 0) != 1 || (p.revents & POLLOUT) == 0) {
        errno = EINTR;
        return false;
      }
      n = std::min(n, PollRoom);
    }
    const ssize_t done = ::write(fd, text.data(), n);
    if (done < 0) {
      if (errno == EINTR && !StopRequested()) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(done));
  }
  return true;
}

}  // namespace host
