#pragma once
// What the fuzz bodies share: a fresh machine per input, a snapshot of its
// memory, where two snapshots differ, and the input as a file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/bios.h"
#include "platform/machine.h"

namespace fuzz {

constexpr std::uint32_t BdaLinear = std::uint32_t{pc::BiosDataSegment} * 16;
constexpr std::uint32_t HeapLinear = std::uint32_t{pc::HeapFirstSegment} * 16;
constexpr std::uint32_t HeapEndLinear = std::uint32_t{pc::HeapEndSegment} * 16;
constexpr std::uint32_t VideoLinear = std::uint32_t{pc::VideoSegment13h} * 16;

// A half-open range of linear addresses that a body allows to change.
struct Range {
  std::uint32_t From, To;
};

// The first linear address outside `allowed` where the two images differ, or -1.
std::int64_t FirstChangeOutside(const std::uint8_t* before, const std::uint8_t* after, std::vector<Range> allowed);

// An address as five hex digits.
std::string Hex(std::int64_t v);

bool WriteWholeFile(const char* name, const std::uint8_t* data, std::size_t size);

// One machine's storage for the whole process: a fresh machine per input
// without a fresh megabyte from the allocator each time. Its disk is the
// current directory.
pc::Machine& FreshMachine(pc::MachineConfig config);

// A memory image's worth of bytes, kept for the whole process.
std::vector<std::uint8_t>& Snapshot();

}  // namespace fuzz
