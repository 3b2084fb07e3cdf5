/*
 * The handler only sets a flag, which Session::AtRetrace polls through StopRequested.
 */
#include "host/common/signals.h"

#include <csignal>
#include <initializer_list>

namespace host {
namespace {

volatile std::sig_atomic_t g_stop = 0;

extern "C" void OnStopSignal(int) { g_stop = 1; }

}  // namespace

void CatchStopSignals() {
  struct sigaction stop {};
  stop.sa_handler = OnStopSignal;
  sigemptyset(&stop.sa_mask);
  // Slow system calls that a stop signal interrupts are restarted where the system allows it,
  // instead of failing with EINTR.
  stop.sa_flags = SA_RESTART;
  for (const int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &stop, nullptr);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (const int s : {SIGXFSZ, SIGPIPE}) sigaction(s, &ignore, nullptr);
}

bool StopRequested() { return g_stop != 0; }

}  // namespace host
