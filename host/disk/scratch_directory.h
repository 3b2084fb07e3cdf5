#pragma once
// The program's own line for a scratch file it may not write ("Runtime error
// 5 at WriteScratchFile.") names no directory and no way out, as on the PC;
// the host adds both.
#include <string>

namespace host {

// For a program that ended with `status`: when that is run-time error 5
// (access denied) and the current directory can't be written, the line that
// says which directory, why it matters and what to do; else empty.
std::string UnwritableDirectoryLine(int status);

}  // namespace host
