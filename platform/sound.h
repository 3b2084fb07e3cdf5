#pragma once
// The stand-in PC's sound output, as every part of the project counts it:
// one rate for every sample the FM chip makes and the hosts play or write,
// and where each sample falls on the machine's clock.
#include <cstdint>

namespace pc {

inline constexpr std::uint32_t SampleRate = 44100;  // samples per second, mono, signed 16-bit

// The moment of sample n, in nanoseconds since power-on, rounded down.
constexpr std::int64_t SampleTimeNs(std::uint64_t n) {
  return static_cast<std::int64_t>(n * 1'000'000'000ULL / SampleRate);
}

// How many samples have their moment before `ns`: the number of the first
// sample that is not yet due. SampleTimeNs(n) < ns exactly when n < SamplesBefore(ns).
constexpr std::uint64_t SamplesBefore(std::int64_t ns) {
  if (ns <= 0) return 0;
  const auto t = static_cast<std::uint64_t>(ns);
  constexpr std::uint64_t Second = 1'000'000'000;
  return t / Second * SampleRate + (t % Second * SampleRate + Second - 1) / Second;
}

}  // namespace pc
