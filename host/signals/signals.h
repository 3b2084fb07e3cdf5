#pragma once
// The process's stop signals (SIGINT, SIGTERM, SIGHUP) become a request that
// the hosts turn into the PC's keyboard break, so the program ends through
// its exit chain and every output file is finished. A second one asks for
// the end at once: the program is ended where it stands and the files are
// closed as they are, each still whole. The signals interrupt whatever the
// program waits in (they are caught without SA_RESTART, and always on the
// main thread), so no wait outlasts them. Signals that would kill the
// process in the middle of a write (SIGXFSZ past `ulimit -f`, SIGPIPE on a
// closed standard output) are ignored: the write then fails, and that
// failure is reported like any other.
#include <string_view>

namespace host {

void CatchStopSignals();
// A stop signal has arrived since CatchStopSignals.
bool StopRequested();
// A second one has: end at once.
bool StopAtOnce();

// Writes `text` whole to `fd` (standard output or error), as a blocking
// write would, until a stop signal comes: from then on it never waits, and
// what the descriptor can't take at once (a stopped terminal, a full pipe) is
// dropped. False when anything was not written (errno says why, EINTR for a
// stop).
bool WriteText(int fd, std::string_view text);

}  // namespace host
