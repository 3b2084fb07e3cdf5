#pragma once
// The resident FM driver's calling interface, as a program finds it: the
// signature its image carries, its functions by the number a program puts
// in BX, and what it answers in AX to a call out of turn. The advert's
// music player, the driver and the song players take them from here.
#include <cstdint>

namespace pc {

// At 103h of the segment the driver's vector points into.
inline constexpr char FmDriverSignature[] = "FMDRV";
inline constexpr std::uint16_t FmSignatureOffset = 0x0103;

enum class FmFunction : std::uint16_t {
  Version = 0,
  SetStatusAddress = 1,
  SetInstruments = 2,
  SetSystemClockRate = 3,
  SetClockRate = 4,
  SetTranspose = 5,
  PlayMusic = 6,
  StopMusic = 7,
  ResetDriver = 8,
  PauseMusic = 9,
  ContinueMusic = 10,
  SetSysExHandler = 11,
  ChannelEnableAddress = 12,
  EventAddress = 13,
  FadeMusic = 14,
  SetLoopCount = 15,  // 1.30B only
};

// AX after a function called out of turn, and after one the driver lacks.
namespace fmanswer {
inline constexpr std::uint16_t AlreadyPlaying = 0xFFFE;  // function 6
inline constexpr std::uint16_t NotPlaying = 0xFFFD;      // functions 7 and 9
inline constexpr std::uint16_t NotPaused = 0xFFFC;       // function 10
inline constexpr std::uint16_t NoSuchFunction = 0xFFFF;
}  // namespace fmanswer

}  // namespace pc
