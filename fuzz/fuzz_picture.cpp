// libFuzzer entry: see fuzz::PictureBody.
#include "fuzz/entry.h"
#include "fuzz/fuzz_bodies.h"

// libFuzzer calls this once before the first input, and lets it change the argument list through
// the two pointers.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz::DefaultArtifactsToStartDirectory(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz::RunInput("fuzz_picture", fuzz::PictureBody, data, size);
}
