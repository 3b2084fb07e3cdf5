#pragma once
// Reading a whole input file that the user names, safely: only a regular
// file, never more than a limit whatever its size claims, and an open that
// can't hang on a named pipe.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace host {

// Reads `path` into `bytes`; empty on success, else why not ("is a
// directory", "too large: over 524288 bytes", the system's reason).
std::string ReadInputFile(const std::string& path, std::size_t limit, std::vector<std::uint8_t>& bytes);

// What a file of this st_mode is, for a message: "a directory", "a FIFO", ...
std::string KindOfFile(unsigned mode);

}  // namespace host
