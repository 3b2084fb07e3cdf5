#pragma once
// The disk DOS keeps its files on. A host gives the machine one (its own
// directory); a test may give it one that fails on purpose. Every answer is
// a value or a DOS error code.
#include <cstdint>
#include <span>
#include <string>

namespace pc {

namespace doserr {
constexpr std::uint16_t InvalidFunction = 1;
constexpr std::uint16_t FileNotFound = 2;
constexpr std::uint16_t PathNotFound = 3;
constexpr std::uint16_t TooManyOpenFiles = 4;
constexpr std::uint16_t AccessDenied = 5;
constexpr std::uint16_t InvalidHandle = 6;
constexpr std::uint16_t InsufficientMemory = 8;
constexpr std::uint16_t InvalidBlock = 9;
// The critical errors (INT 24h's kind) run from 13h on; DOS fails them at once.
constexpr std::uint16_t WriteProtected = 0x13;
constexpr std::uint16_t DriveNotReady = 0x15;
}  // namespace doserr

struct DosResult {
  std::uint32_t Value = 0;
  std::uint16_t Error = 0;
  bool Ok() const { return Error == 0; }
};

class Disk {
 public:
  virtual ~Disk() = default;

  // Files are named as DOS names them and numbered by the disk while open.
  virtual DosResult Create(const std::string& name) = 0;  // creates or empties; Value: the file
  virtual DosResult Open(const std::string& name, std::uint8_t access) = 0;  // 0 read, 1 write, 2 both
  virtual DosResult Read(std::uint32_t file, std::span<std::uint8_t> into) = 0;  // Value: bytes read
  // Value: bytes stored; a full disk stores what fits and answers the shorter count.
  virtual DosResult Write(std::uint32_t file, std::span<const std::uint8_t> from) = 0;
  virtual DosResult Seek(std::uint32_t file, std::uint32_t position) = 0;  // from the start
  virtual DosResult Size(std::uint32_t file) = 0;
  virtual DosResult Close(std::uint32_t file) = 0;
  virtual DosResult Delete(const std::string& name) = 0;
};

}  // namespace pc
