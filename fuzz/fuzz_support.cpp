/*
 * Finds stray changes between two memory images, and hands out a machine rebuilt on each call and
 * one shared image buffer. The machine, its disk and the buffer are function-local statics, so a
 * reference kept from an earlier call sees the later contents.
 */
#include "fuzz/fuzz_support.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

#include "host/disk/host_disk.h"

namespace fuzz {

std::int64_t FirstChangeOutside(const std::uint8_t* before, const std::uint8_t* after, std::vector<Range> allowed) {
  std::sort(allowed.begin(), allowed.end(), [](Range a, Range b) { return a.From < b.From; });
  std::uint32_t at = 0;
  auto check = [&](std::uint32_t to) -> std::int64_t {
    if (to > at && std::memcmp(before + at, after + at, to - at) != 0) {
      for (std::uint32_t i = at; i < to; ++i)
        if (before[i] != after[i]) return i;
    }
    return -1;
  };
  for (const Range& r : allowed) {
    if (const std::int64_t bad = check(std::min(r.From, pc::Memory::Size)); bad >= 0) return bad;
    // The max keeps the cursor from going back when ranges overlap: [10,20) and [15,18) leave it
    // at 20.
    at = std::max(at, std::min(r.To, pc::Memory::Size));
  }
  return check(pc::Memory::Size);
}

std::string Hex(std::int64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "%05llX", static_cast<unsigned long long>(v));
  return text;
}

bool WriteWholeFile(const char* name, const std::uint8_t* data, std::size_t size) {
  std::FILE* f = std::fopen(name, "wb");
  if (f == nullptr) return false;
  const bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

pc::Machine& FreshMachine(pc::MachineConfig config) {
  // Built before the machine that points to it, so it is destroyed after it.
  static host::HostDisk disk;
  static std::optional<pc::Machine> machine;
  machine.reset();
  machine.emplace(config);
  machine->dos.UseDisk(&disk);
  return *machine;
}

std::vector<std::uint8_t>& Snapshot() {
  static std::vector<std::uint8_t> image(pc::Memory::Size);
  return image;
}

}  // namespace fuzz
