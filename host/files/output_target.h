#pragma once
// Where an output's name leads once every symbolic link on the way is
// followed, dangling or not: the directory it is in, open, and its name
// there. Outputs are made, renamed and locked relative to that directory,
// so that one moved during the run keeps its output, and no path length
// limit applies beyond the name itself.
#include <sys/types.h>

#include <string>

#include "host/files/fd.h"

namespace host {

struct OutputTarget {
  Fd Dir;            // for reading where it may be read, else a path only; none when DirectoryMissing
  std::string Name;  // the name in it
  // Absolute, through the directory's canonical path, where one can be had
  // (empty past the system's path length): the same name for the same place.
  std::string Path;
  bool DirectoryMissing = false;  // the directory is not there (yet): Path is where the name points
  dev_t DirDevice = 0;
  ino_t DirInode = 0;
  bool Exists = false;
  dev_t Device = 0;  // of the file there now, when one is
  ino_t Inode = 0;
  unsigned Mode = 0;
  uid_t Owner = 0;
  gid_t Group = 0;

  // The same file: one inode, one name in one directory, or one path.
  bool Same(const OutputTarget& other) const;
  // Whether `file` is a name in this directory (which exists) or in the
  // directory this one will be.
  bool Holds(const OutputTarget& file) const;
};

// The directory `path` names, absolute, through the links of the part of it
// that exists, without a trailing slash: the same name for the same place,
// whether it exists yet or not.
std::string DirectoryPath(const std::string& path);

// "dir" of "dir/name", "." for a bare name.
std::string DirectoryOf(const std::string& path);

// Resolves `given`; empty, or the system's reason why it leads nowhere a
// file could be ("Not a directory").
std::string ResolveOutput(const std::string& given, OutputTarget& target);

// Whether this process may replace or remove a file of `fileOwner` in a
// directory of `dirMode` and `dirOwner`: in a sticky one (/tmp) only the
// file's owner, the directory's, or a process that may act for any owner may.
bool MayRemoveFrom(unsigned dirMode, uid_t dirOwner, uid_t fileOwner);

}  // namespace host
