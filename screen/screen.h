#pragma once
// The 320x200x256 screen: its primitives, the picture loader, the palette
// fade-out, the wave scroller and the switch-off effect.
#include <array>
#include <cstdint>
#include <string>

#include "platform/pc.h"
#include "runtime/runtime.h"

// Mode 13h primitives.
inline constexpr std::uint16_t VideoSegment = 0xA000;
extern pc::FarPtr FontPointer;

void SetVideoMode(std::uint8_t mode);
void FetchFontPointer();
void ClearFrameBuffer();
void DrawSpan(std::int16_t x1, std::int16_t x2, std::uint16_t y, std::uint8_t colour);
void WaitForRetrace();
void SetDacColour(std::uint8_t index, std::uint8_t red, std::uint8_t green, std::uint8_t blue);

// The picture loader. What it reads lands in the program's data segment:
// the signature, each run, and the palette, which waits there until the
// BIOS hands it to the DAC.
inline constexpr pc::FarPtr PaletteBuffer{pc::ProgramDataSegment, 0x0100};
inline constexpr pc::FarPtr SignatureBuffer{pc::ProgramDataSegment, 0x0400};
inline constexpr pc::FarPtr RunBuffer{pc::ProgramDataSegment, 0x0403};
inline constexpr std::uint16_t PictureSize = 64000;
void LoadPicture(const std::string& name);

// The palette fade-out.
extern std::array<std::uint8_t, 768> FadePalette;
void ReadPalette();
void FadePaletteOut(std::uint16_t delayMs);

// The wave scroller.
extern const std::array<std::uint8_t, 256> ScrollMessage;  // length byte, then the text
extern std::array<std::uint16_t, 256> SineTable;
void BuildSineTable();
void RunWaveScroller();

// The switch-off effect.
void SwitchOffEffect();

void ZeroScreenState();
