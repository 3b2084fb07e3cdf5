#pragma once
// The program's run-time library: the exit chain, the halt path and its
// run-time error stop, untyped files, the heap, Delay, and the console. It
// is part of the program and reaches the PC as the advert does, through its
// interrupts, ports and memory (platform/pc.h).
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/memory.h"

namespace rt {

// The run-time's single exit slot: at termination it is emptied and the
// procedure in it called, for as long as it is refilled.
using ExitProc = void (*)();
ExitProc& ExitChain();

// What runs before a program's first statement: an empty exit chain, the
// program's data zeroed, no pending I/O result with checking on, an empty
// heap, and the run-time's Ctrl-C handler (INT 23h: the end with 255).
void StartUp();

// The program is on its way out: the exit chain runs or has run.
bool Halting();

// Ends the program with code (its low 8 bits reach DOS) after the exit chain.
[[noreturn]] void Halt(std::uint16_t code);
// The run-time error stop: exit chain, then "Runtime error N at PLACE." on
// the console, then the end with N.
[[noreturn]] void RunError(std::uint16_t code, std::string_view place);

// An untyped file variable.
struct File {
  std::string Name;
  std::uint16_t Handle = 0;
  std::uint16_t RecordSize = 128;
  bool IsOpen = false;
};

// With checking on, a failed file operation stops the program with a
// run-time error at `place`: the DOS error code, 150 on for DOS's critical
// errors, 100 for a short read, 101 for a short write. With it off, the
// code waits in IOResult and later operations do nothing until it is taken.
void SetIoChecking(bool on);
std::uint16_t IOResult();

// The buffers are the program's memory, handed to DOS by their address.
void Assign(File& f, std::string_view name);
void Rewrite(File& f, std::uint16_t recordSize, std::string_view place);  // create or empty
void Reset(File& f, std::uint16_t recordSize, std::string_view place);    // open an existing file
// Writes records; fewer stored than asked is run-time error 101.
void BlockWrite(File& f, pc::FarPtr from, std::uint16_t records, std::string_view place);
// Reads up to `records`; returns how many arrived (short is no error).
std::uint16_t BlockRead(File& f, pc::FarPtr into, std::uint16_t records, std::string_view place);
// Reads exactly `records`; fewer is run-time error 100.
void BlockReadAll(File& f, pc::FarPtr into, std::uint16_t records, std::string_view place);
void Seek(File& f, std::uint32_t record, std::string_view place);
std::uint32_t FileSize(File& f, std::string_view place);  // in records
void Close(File& f, std::string_view place);

// The heap, inside the program's own memory block.
pc::FarPtr GetMem(std::uint16_t bytes, std::string_view place);  // run-time error 203 when full
void FreeMem(pc::FarPtr block, std::uint16_t bytes);

// Console and delay start-up: the text colour under the cursor, a switch to
// text mode 3 from any graphics mode, the Ctrl-Break handler (INT 1Bh), the
// calibration of Delay.
void ConsoleStartUp();
// Text through the BIOS teletype at its cursor; a Ctrl-Break noticed by then
// ends the program after this output with "^C" and exit code 255.
void ConsoleWrite(std::string_view text);
void ConsoleWriteLine(std::string_view text = {});
// A busy wait of ms milliseconds.
void Delay(std::uint16_t ms);

}  // namespace rt
