#pragma once
// The program's run-time library: the exit chain, the halt path and its
// run-time error stop, untyped files over the DOS file services, the heap,
// Delay, and the console (text written straight into the screen at the
// BIOS cursor, in the colour found there at start-up).
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/memory.h"

namespace pc {

// The run-time's single exit slot: at termination it is emptied and the
// procedure in it called, for as long as it is refilled.
using ExitProc = void (*)();
ExitProc& ExitChain();

// Start-up of the run-time: an empty exit chain, the program's data zeroed,
// no pending I/O result, I/O checking on.
void RunTimeStartUp();

// The program is on its way out: the exit chain runs or has run.
bool Halting();

// Ends the program with code (its low 8 bits reach DOS) after the exit chain.
[[noreturn]] void Halt(std::uint16_t code);
// The run-time error stop: exit chain, then "Runtime error N at PLACE." on
// the console, then the end with N.
[[noreturn]] void RunError(std::uint16_t code, std::string_view place);

// Run-time error numbers beyond the DOS codes.
namespace rterr {
constexpr std::uint16_t DiskRead = 100;
constexpr std::uint16_t DiskWrite = 101;
constexpr std::uint16_t FileNotOpen = 103;
constexpr std::uint16_t CriticalBase = 150;
constexpr std::uint16_t HeapOverflow = 203;
}  // namespace rterr

// An untyped file variable.
struct File {
  std::string Name;
  std::uint16_t Handle = 0;
  std::uint16_t RecordSize = 128;
  bool IsOpen = false;
};

// With checking on, a failed file operation stops the program with a
// run-time error at `place`; with it off, the code waits in IOResult and
// later operations do nothing until it is taken.
void SetIoChecking(bool on);
std::uint16_t IOResult();

void Assign(File& f, std::string_view name);
void Rewrite(File& f, std::uint16_t recordSize, std::string_view place);  // create or empty
void Reset(File& f, std::uint16_t recordSize, std::string_view place);    // open an existing file
// Writes records; fewer stored than asked is run-time error 101.
void BlockWrite(File& f, std::span<const std::uint8_t> data, std::uint16_t records,
                std::string_view place);
// Reads up to `records`; returns how many arrived (short is no error).
std::uint16_t BlockRead(File& f, std::span<std::uint8_t> into, std::uint16_t records,
                        std::string_view place);
// Reads exactly `records`; fewer is run-time error 100.
void BlockReadAll(File& f, std::span<std::uint8_t> into, std::uint16_t records,
                  std::string_view place);
void Seek(File& f, std::uint32_t record, std::string_view place);
std::uint32_t FileSize(File& f, std::string_view place);  // in records
void Close(File& f, std::string_view place);

// The heap, inside the program's own memory block.
FarPtr GetMem(std::uint16_t bytes, std::string_view place);  // run-time error 203 when full
void FreeMem(FarPtr block, std::uint16_t bytes);

// A span of emulated memory from a far pointer, cut at the end of memory.
std::span<std::uint8_t> MemorySpan(FarPtr at, std::uint32_t bytes);

// Console and delay start-up: the text colour under the cursor, a switch to
// text mode 3 from any graphics mode, the calibration of Delay.
void ConsoleStartUp();
void ConsoleWrite(std::string_view text);
void ConsoleWriteLine(std::string_view text = {});
// A busy wait of ms milliseconds.
void Delay(std::uint16_t ms);

}  // namespace pc
