#pragma once
// The process's stop signals (SIGINT, SIGTERM, SIGHUP) become a request that
// the hosts turn into the PC's keyboard break, so the program ends through
// its exit chain and every output file is finished. Signals that would kill
// the process in the middle of a write (SIGXFSZ past `ulimit -f`, SIGPIPE on
// a closed standard output) are ignored: the write then fails, and that
// failure is reported like any other.
namespace host {

void CatchStopSignals();
// A stop signal has arrived since CatchStopSignals.
bool StopRequested();

}  // namespace host
