#include "music/music.h"

bool DriverPresent;
std::uint16_t MusicError;
std::uint16_t DriverVector;
rt::ExitProc SavedExitChain;
pc::FarPtr CurrentSong;
pc::RegisterBlock MusicRegisters;

namespace {
constexpr std::uint8_t FirstDriverVector = 0x80;
constexpr std::uint8_t LastDriverVector = 0xBF;
constexpr std::uint16_t SignatureLength = sizeof pc::FmDriverSignature - 1;

// The driver's image carries its signature at 103h of its segment; where in
// the segment its vector enters plays no part.
bool SignatureAt(std::uint16_t segment) {
  for (std::uint16_t i = 0; i < SignatureLength; ++i) {
    const pc::FarPtr at{segment, static_cast<std::uint16_t>(pc::FmSignatureOffset + i)};
    if (pc::Mem().Read8(at) != static_cast<std::uint8_t>(pc::FmDriverSignature[i])) return false;
  }
  return true;
}
}  // namespace

void CallDriver(pc::FmFunction function) {
  MusicRegisters.BX = static_cast<std::uint16_t>(function);
  pc::CallInterrupt(static_cast<std::uint8_t>(DriverVector), MusicRegisters);
}

bool DetectDriver() {
  for (unsigned v = FirstDriverVector; v <= LastDriverVector; ++v) {
    const std::uint16_t segment = pc::GetInterruptVector(static_cast<std::uint8_t>(v)).Segment;
    if (SignatureAt(segment)) {
      // The first driver found decides: one that refuses the reset is not
      // passed over for another further up.
      DriverVector = static_cast<std::uint16_t>(v);
      CallDriver(pc::FmFunction::ResetDriver);
      if (MusicRegisters.AX == 0) return true;
      MusicError = 110;
      return false;
    }
    MusicError = 100;
  }
  return false;
}

void SetStatusAddress() {
  MusicRegisters.DX = MusicStatus.Address().Segment;
  MusicRegisters.AX = MusicStatus.Address().Offset;
  CallDriver(pc::FmFunction::SetStatusAddress);
}

void MusicExitHook() {
  // The driver outlives the program; it must not go on writing into memory
  // that DOS is about to hand to someone else.
  if (DriverPresent) {
    MusicRegisters.DX = 0;
    MusicRegisters.AX = 0;
    CallDriver(pc::FmFunction::SetStatusAddress);
  }
  rt::ExitChain() = SavedExitChain;
}

void MusicInit() {
  SavedExitChain = rt::ExitChain();
  rt::ExitChain() = MusicExitHook;
  MusicError = 0;
  DriverPresent = DetectDriver();
  if (DriverPresent) {
    MusicStatus = 0;
    SetStatusAddress();
  }
}

void ZeroMusicState() {
  DriverPresent = false;
  MusicError = 0;
  DriverVector = 0;
  SavedExitChain = nullptr;
  CurrentSong = {};
  MusicRegisters = {};
}
