#pragma once
// PNG files read back, for the tests that check what the recordings hold.
#include <string>

#include "host/display/frame.h"

namespace testing_support {

// Reads an 8-bit indexed or RGB PNG into a Frame; Mode is left as found in
// `out`. False with `error` holding the reason when it can't.
bool ReadPng(const std::string& path, host::Frame& out, std::string& error);

}  // namespace testing_support
