/*
 * Builds the message for a run that ended with error 5 in a directory the process can't write, and
 * an empty string otherwise.
 */
#include "host/disk/scratch_directory.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace host {

std::string UnwritableDirectoryLine(int status) {
  constexpr int AccessDenied = 5;
  // AT_EACCESS asks for the effective user's rights, the ones that opening a file goes by.
  if (status != AccessDenied || ::faccessat(AT_FDCWD, ".", W_OK, AT_EACCESS) == 0) return {};
  std::error_code error;
  const std::filesystem::path here = std::filesystem::current_path(error);
  std::string path = error ? std::string(".") : here.string();
  // One line, whatever the name holds.
  for (char& c : path)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  std::string line = "vorlax: the current directory (";
  line += path;
  line += ") cannot be written, and the show writes two scratch files there; start it from a directory you can write\n";
  return line;
}

}  // namespace host
