#pragma once
// The music player: finds the resident FM driver, loads CMF songs into DOS
// memory and starts, stops and releases them, and reports its failures.
#include <cstdint>
#include <string>

#include "platform/fm_interface.h"
#include "platform/pc.h"
#include "runtime/runtime.h"

// The driver writes this byte: non-zero while a song plays, 0 once it ended.
inline constexpr pc::FarByte MusicStatus{0x0000};

extern bool DriverPresent;
extern std::uint16_t MusicError;     // 0 = none
extern std::uint16_t DriverVector;   // 80h..BFh where the driver was found, 0 for none
extern rt::ExitProc SavedExitChain;
extern pc::FarPtr CurrentSong;
// The one block that every driver and DOS call of the player goes through;
// each call sets only its own inputs, the rest stays as the last call left it.
extern pc::RegisterBlock MusicRegisters;

// Start-up of the module; installs MusicExitHook in the exit chain.
void MusicInit();
bool DetectDriver();
void SetStatusAddress();
void MusicExitHook();
// Raises the driver's interrupt with `function` in BX; the caller has put
// the function's inputs into MusicRegisters.
void CallDriver(pc::FmFunction function);

bool FileExists(const std::string& fileName);
bool LoadSong(pc::FarPtr& song, const std::string& fileName);
bool FreeSong(const pc::FarPtr& song);
void SetClockRate(std::uint16_t ticksPerSecond);
bool SetInstruments(const pc::FarPtr& song);
void TransposeSong(std::uint16_t semitones);
bool PlaySong(const pc::FarPtr& song);
bool StopSong();
bool ResetDriver();

void MusicErrorText();
[[noreturn]] void ReportMusicError();

// Every module-level variable of the player back to zero, as at program start.
void ZeroMusicState();
