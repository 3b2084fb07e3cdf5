#pragma once
// What a file to be loaded as a module must be before it is handed to the
// loader: a regular file this process may read that starts as an ELF file
// does. The loader itself would wait forever on a FIFO, and takes a
// directory or a text file for a broken library.
#include <string>

namespace host {

// Empty when `path` may be loaded, else what is wrong with it, to follow
// its name: "is empty", "is a FIFO (named pipe), not a regular file",
// "cannot be read (Permission denied)".
std::string ModuleFileProblem(const std::string& path);

}  // namespace host
