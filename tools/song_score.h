#pragma once
// The song's score as make_song reads it: instruments, tracks of notes in
// bars, copies of tracks onto other channels, controller settings and named
// chords.
#include <map>
#include <string>
#include <vector>

struct Operator {
  int mult = 1, ksl = 0, level = 63, attack = 15, decay = 0, sustain = 0, release = 15, wave = 0;
  bool hold = false, vibrato = false, tremolo = false, ksr = false;
};

struct Instrument {
  Operator modulator, carrier;
  int feedback = 0;
  bool additive = false;
  bool defined = false;
};

struct Note {
  int channel, start, end, key, velocity;
};

struct Track {
  std::vector<int> channels;
  int program = 0, velocity = 100;
  std::vector<Note> notes;
};

struct Copy {
  std::string source;
  std::vector<int> channels;
  int transpose = 0;
};

struct Control {
  int channel, number, value;
};

struct Score {
  int quarter = 96, clock = 96, tempo = 120;
  std::vector<Instrument> instruments;
  std::map<std::string, Track> tracks;
  std::vector<std::string> trackOrder;
  std::vector<Copy> copies;
  std::vector<Control> controls;
  std::map<std::string, std::vector<int>> chords;
  int length = 0;  // in ticks, the end of the last bar
};

// Reads the score at `path`; a fault is told with its line (Fail).
Score ReadScore(const std::string& path);
