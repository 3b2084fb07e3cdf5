#pragma once
// What each fuzz target does with one input. The libFuzzer entry points and
// the regression replay in the normal test build call the same bodies.
//
// Each body returns an empty string when the input was met as it should be
// (a run-time error stop counts as that), otherwise what went wrong; the
// fuzz entries trap on a non-empty answer. Memory errors are left to the
// sanitizers of the build.
//
// The picture and song bodies write their file into the current directory:
// the caller runs them inside a scratch directory.
#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

// The bytes as the picture file, loaded in mode 13h.
std::string PictureBody(const std::uint8_t* data, std::size_t size);

// The bytes as the song file: driver detection, loading, and when that
// succeeds playing it for a few seconds of virtual time; and the song
// player's --info on them.
std::string SongBody(const std::uint8_t* data, std::size_t size);
std::string CmfInfoFault(const std::uint8_t* data, std::size_t size);

// The FM driver alone, driven by a small command language read from the
// input (see fuzz_sequencer_body.cpp): memory placements, driver functions,
// ticks.
std::string SequencerBody(const std::uint8_t* data, std::size_t size);

}  // namespace fuzz
