#pragma once
// The advert's entry: start-up of every module, then the main sequence.
// It ends the program itself (normally with exit code 0).
void AdvertMain();

#include <array>
#include <string_view>

// The message the scroller shows, as the advert has it compiled in: code page 437 characters.
std::string_view AdvertMessage();

// The scratch files the advert writes in the current directory.
inline constexpr std::array<std::string_view, 2> AdvertScratchNames = {"ZUVO~~~~.CMF", ")()()()(.(!)"};
