#pragma once
// What the generators of the compiled-in files share: their command line
// (the readable source, the C++ source to write, and the raw file beside it
// when asked for), the C++ source that defines the bytes, and one line on
// failure.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// A generator's failure, told as its one line.
[[noreturn]] void Fail(const std::string& why);

struct Generator {
  const char* Tool;        // make_picture
  const char* From;        // its readable source in the tree, for the generated file's first line
  const char* Symbol;      // EmbeddedPicture: the array, and Symbol + "Length"
  const char* FileOption;  // --pic: the raw file too
  const char* What;        // picture
};

// `tool <source> <out.cpp> [FileOption <file>]`: `make` turns the source's
// path into the bytes. The process's exit status.
int RunGenerator(const Generator& generator, int argc, char** argv,
                 const std::function<std::vector<std::uint8_t>(const std::string& source)>& make);
