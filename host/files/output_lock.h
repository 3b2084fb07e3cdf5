#pragma once
// One writer per output, whatever the current directory: a lock on the
// output's name in its directory, held on the directory itself, so that it
// adds no file, needs no right to write there (only to read it), and goes
// with the process however it ends. It is an open file description's lock
// on bytes of the directory that the name's hash picks; a directory takes
// read locks only, so a writer claims its byte, then looks for another
// writer's claim, and keeps it only when there is none.
#include <string_view>

#include "host/files/fd.h"

namespace host {

class OutputLock {
 public:
  enum class Result { Taken, Held, Unlocked };

  // Takes the lock on `name` in `dir` (any descriptor of the directory).
  // Held: another program has it. Unlocked: the directory takes no lock (it
  // may not be read, or its file system refuses), and the output is written
  // unlocked, as before there was a lock.
  Result Take(int dir, std::string_view name);
  void Release() { dir_.Reset(); }

 private:
  Fd dir_;  // a description of the directory of its own: the lock is its
};

}  // namespace host
