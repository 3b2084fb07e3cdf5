#pragma once
// Random but valid CMF songs for the driver's property tests: any number of
// instruments up to 128 (none too), all sixteen channels, more notes than
// voices, instrument changes on sounding and silent channels, rhythm mode
// on and off, fine pitch, markers and controllers no one heeds, pressure
// and pitch bend, system and meta events, running status, and many events
// in one moment. A seed gives the same song every time.
#include <cstdint>
#include <random>
#include <vector>

#include "tests/cmf_builder.h"

namespace testing_support {

struct RandomSong {
  Bytes file;
  int noteOns = 0;         // with a velocity: each one the driver plays sets a level
  std::uint64_t ticks = 0;  // the sum of the delays: the song tick of its end
};

inline RandomSong MakeRandomSong(std::uint32_t seed) {
  std::mt19937 rng(seed);
  auto below = [&](int n) { return static_cast<int>(rng() % static_cast<std::uint32_t>(n)); };
  auto byte = [&](int n) { return static_cast<std::uint8_t>(below(n)); };
  RandomSong song;

  std::vector<Instrument> instruments(below(8) == 0 ? 0 : 1 + below(128));
  for (Instrument& i : instruments)
    for (std::size_t k = 0; k < 11; ++k) i[k] = byte(256);

  // One song in ten runs past 65536 ticks with events, so that ages wrap.
  const bool long_ = below(10) == 0;
  const int events = long_ ? 70'000 + below(3000) : 200 + below(4000);
  Bytes music;
  std::uint8_t running = 0;  // the status the driver holds
  auto status = [&](std::uint8_t s) {
    // Running status, for channel messages: the status byte left out.
    if (s != running || s >= 0xF0 || below(2) == 0) music.push_back(s);
    running = s;
  };
  auto put = [&](std::initializer_list<std::uint8_t> bytes) { music.insert(music.end(), bytes); };
  auto delay = [&] {
    const int kind = below(100);
    const std::uint32_t d = long_ ? (kind < 95 ? 1 : below(4))
                            : kind < 55 ? 0
                            : kind < 90 ? 1 + below(6)
                            : kind < 99 ? below(200)
                                        : below(3000);
    song.ticks += d;
    const Bytes n = Number(d);
    music.insert(music.end(), n.begin(), n.end());
  };

  delay();
  for (int e = 0; e < events; ++e) {
    const auto ch = static_cast<std::uint8_t>(below(5) == 0 ? 11 + below(5) : below(16));
    const int kind = below(1000);
    if (kind < 380) {
      status(0x90 | ch);
      put({byte(128), static_cast<std::uint8_t>(1 + below(127))});
      ++song.noteOns;
    } else if (kind < 640) {
      const bool asNoteOn = below(2) == 0;
      status(static_cast<std::uint8_t>((asNoteOn ? 0x90 : 0x80) | ch));
      put({byte(128), asNoteOn ? std::uint8_t{0} : byte(128)});
    } else if (kind < 730) {
      status(0xC0 | ch);
      put({byte(128)});
    } else if (kind < 760) {
      status(0xB0 | ch);
      put({0x67, byte(2)});
    } else if (kind < 830) {
      status(0xB0 | ch);
      put({static_cast<std::uint8_t>(0x68 + below(2)), byte(128)});
    } else if (kind < 850) {
      status(0xB0 | ch);
      put({0x66, byte(128)});
    } else if (kind < 880) {
      status(0xB0 | ch);
      put({static_cast<std::uint8_t>(below(2) == 0 ? below(0x66) : 0x6A + below(0x16)), byte(128)});
    } else if (kind < 940) {
      const std::uint8_t kinds[] = {0xA0, 0xD0, 0xE0};
      const std::uint8_t s = kinds[below(3)];
      status(s | ch);
      put({byte(128)});
      if (s != 0xD0) put({byte(128)});
    } else if (kind < 960) {
      status(below(2) == 0 ? 0xF0 : 0xF7);
      const int length = below(4) == 0 ? 128 + below(200) : below(8);
      const Bytes n = Number(static_cast<std::uint32_t>(length));
      music.insert(music.end(), n.begin(), n.end());
      for (int i = 0; i < length; ++i) music.push_back(i + 1 == length ? 0xF7 : byte(128));
    } else if (kind < 985) {
      // F1h..FEh but F7h, FCh and FFh, with the data the original reads.
      const std::uint8_t others[] = {0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF8, 0xF9, 0xFA, 0xFB, 0xFD, 0xFE};
      const std::uint8_t s = others[below(12)];
      status(s);
      if (s == 0xF2) put({byte(128), byte(128)});
      if (s == 0xF3) put({byte(128)});
    } else {
      status(0xFF);
      const std::uint8_t types[] = {0x01, 0x03, 0x06, 0x20, 0x51, 0x58, 0x7F};
      const int length = below(6);
      put({types[below(7)], static_cast<std::uint8_t>(length)});
      for (int i = 0; i < length; ++i) music.push_back(byte(256));
    }
    delay();
  }
  music.insert(music.end(), End.begin(), End.end());
  song.file = CmfFile(music, instruments, static_cast<std::uint16_t>(96 + below(905)));
  return song;
}

}  // namespace testing_support
