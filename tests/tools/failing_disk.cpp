/*
 * Puts planted faults in front of a real disk. A planted error is answered at once, without
 * calling the real disk; other calls go through to it. The bytes it reports as stored add up over
 * all files and use up the planted free space.
 */
#include "tests/tools/failing_disk.h"

#include <algorithm>
#include <filesystem>

namespace faults {

pc::DosResult FailingDisk::Create(const std::string& name) {
  if (faults_.CreateError) return {0, *faults_.CreateError};
  return disk_.Create(name);
}

pc::DosResult FailingDisk::Open(const std::string& name, std::uint8_t access) {
  if (faults_.VanishBeforeOpen == name) {
    // Cleared first, so a later open finds the file if it was made again.
    faults_.VanishBeforeOpen.reset();
    std::error_code ignored;
    std::filesystem::remove(name, ignored);
  }
  return disk_.Open(name, access);
}

pc::DosResult FailingDisk::Write(std::uint32_t file, std::span<const std::uint8_t> from) {
  if (faults_.WriteError) return {0, *faults_.WriteError};
  if (faults_.FreeBytes) {
    // A full disk stores what fits and reports the shorter count, as DOS does.
    const std::uint64_t room = *faults_.FreeBytes > written_ ? *faults_.FreeBytes - written_ : 0;
    // With 100 bytes free and 90 written, a write of 30 passes on 10.
    from = from.first(static_cast<std::size_t>(std::min<std::uint64_t>(from.size(), room)));
  }
  const pc::DosResult r = disk_.Write(file, from);
  if (r.Ok()) written_ += r.Value;
  return r;
}

}  // namespace faults
