/*
 * Wraps fsync, renameat2, linkat and unlinkat so that a failure comes back as a returned errno.
 * Each wrapper consults the one process-wide gate before its system call, so a step the gate
 * refuses has changed nothing on the disk.
 */
#include "host/files/place_steps.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace host {
namespace {

PlaceGate g_gate = nullptr;

int Gate(PlaceStep step, std::string_view name) { return g_gate != nullptr ? g_gate(step, name) : 0; }

// Reads errno at once, so rc must come straight from the system call.
int Done(int rc) { return rc == 0 ? 0 : errno; }

}  // namespace

void SetPlaceGate(PlaceGate gate) { g_gate = gate; }

int SyncStep(int fd, std::string_view name, PlaceStep step) {
  if (const int e = Gate(step, name); e != 0) return e;
  int rc;
  // Only an interruption by a signal is retried; another error ends the loop.
  while ((rc = ::fsync(fd)) != 0 && errno == EINTR) {
  }
  return Done(rc);
}

int RenameStep(int dir, const std::string& from, const std::string& to, unsigned flags) {
  if (const int e = Gate((flags & RENAME_EXCHANGE) != 0 ? PlaceStep::Exchange : PlaceStep::Rename, from); e != 0)
    return e;
  return Done(::renameat2(dir, from.c_str(), dir, to.c_str(), flags));
}

int LinkStep(int fromDir, const std::string& name, int toDir) {
  if (const int e = Gate(PlaceStep::Link, name); e != 0) return e;
  return Done(::linkat(fromDir, name.c_str(), toDir, name.c_str(), 0));
}

int RemoveStep(int dir, const std::string& name, bool directory) {
  if (const int e = Gate(PlaceStep::Remove, name); e != 0) return e;
  return Done(::unlinkat(dir, name.c_str(), directory ? AT_REMOVEDIR : 0));
}

}  // namespace host
