// make_song: turns the song's score (instruments, tracks and bars of notes)
// into a CMF 1.1 file and writes it as the C++ source that defines
// EmbeddedSong.
//
//   make_song <song.score> <out.cpp> [--cmf <out.cmf>]
//
// --cmf also writes the raw file, for playing it with other tools.

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

[[noreturn]] void Fail(const std::string& why) { throw std::runtime_error(why); }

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

class Parser {
 public:
  explicit Parser(std::string path) : path_(std::move(path)) {}

  Score Parse() {
    std::ifstream in(path_);
    if (!in) Fail("cannot read " + path_);
    std::string text;
    while (std::getline(in, text)) {
      ++line_;
      if (const auto semi = text.find(';'); semi != std::string::npos) text.erase(semi);
      std::istringstream words(text);
      std::vector<std::string> w;
      for (std::string s; words >> s;) w.push_back(s);
      if (!w.empty()) Line(w);
    }
    FinishBar();
    return std::move(score_);
  }

 private:
  [[noreturn]] void Error(const std::string& why) const {
    Fail(path_ + ":" + std::to_string(line_) + ": " + why);
  }

  int Number(const std::string& s, int lo, int hi) const {
    std::size_t used = 0;
    int v = 0;
    try {
      v = std::stoi(s, &used, 0);
    } catch (const std::exception&) {
      Error("expected a number, found '" + s + "'");
    }
    if (used != s.size()) Error("expected a number, found '" + s + "'");
    if (v < lo || v > hi)
      Error(s + " is outside " + std::to_string(lo) + ".." + std::to_string(hi));
    return v;
  }

  static bool IsNumber(const std::string& s) {
    return !s.empty() && (std::isdigit(static_cast<unsigned char>(s[0])) || s[0] == '-');
  }

  // C4 is MIDI note 60.
  int Key(const std::string& s) const {
    static const std::map<char, int> steps = {{'C', 0}, {'D', 2}, {'E', 4}, {'F', 5},
                                              {'G', 7}, {'A', 9}, {'B', 11}};
    if (s.size() < 2 || !steps.count(s[0])) Error("not a note: '" + s + "'");
    int key = steps.at(s[0]);
    std::size_t i = 1;
    if (s[i] == '#') ++key, ++i;
    else if (s[i] == 'b') --key, ++i;
    const int octave = Number(s.substr(i), 0, 9);
    key += 12 * (octave + 1);
    if (key < 0 || key > 127) Error("note out of range: '" + s + "'");
    return key;
  }

  std::vector<int> Channels(const std::vector<std::string>& w, std::size_t& i) const {
    std::vector<int> ch;
    while (i < w.size() && IsNumber(w[i])) ch.push_back(Number(w[i++], 0, 15));
    if (ch.empty()) Error("no channels given");
    return ch;
  }

  void OperatorLine(const std::vector<std::string>& w, Operator& op) const {
    if (w.size() % 2 == 0) Error("operator fields come in name value pairs");
    for (std::size_t i = 1; i + 1 < w.size(); i += 2) {
      const std::string& k = w[i];
      const std::string& v = w[i + 1];
      auto flag = [&] {
        if (v != "yes" && v != "no") Error(k + " takes yes or no");
        return v == "yes";
      };
      if (k == "mult") op.mult = Number(v, 0, 15);
      else if (k == "ksl") op.ksl = Number(v, 0, 3);
      else if (k == "level") op.level = Number(v, 0, 63);
      else if (k == "attack") op.attack = Number(v, 0, 15);
      else if (k == "decay") op.decay = Number(v, 0, 15);
      else if (k == "sustain") op.sustain = Number(v, 0, 15);
      else if (k == "release") op.release = Number(v, 0, 15);
      else if (k == "wave") op.wave = Number(v, 0, 3);
      else if (k == "hold") op.hold = flag();
      else if (k == "vibrato") op.vibrato = flag();
      else if (k == "tremolo") op.tremolo = flag();
      else if (k == "ksr") op.ksr = flag();
      else Error("unknown operator field '" + k + "'");
    }
  }

  Instrument& CurrentInstrument() {
    if (instrument_ < 0) Error("operator line outside an instrument");
    return score_.instruments[static_cast<std::size_t>(instrument_)];
  }

  void Line(const std::vector<std::string>& w) {
    const std::string& k = w[0];
    if (k == "quarter" && w.size() == 2) score_.quarter = Number(w[1], 2, 65535);
    else if (k == "clock" && w.size() == 2) score_.clock = Number(w[1], 1, 65535);
    else if (k == "tempo" && w.size() == 2) score_.tempo = Number(w[1], 1, 65535);
    else if (k == "instrument" && w.size() == 2) {
      instrument_ = Number(w[1], 0, 127);
      if (instrument_ != static_cast<int>(score_.instruments.size()))
        Error("instruments must be numbered 0, 1, 2, ... in order");
      score_.instruments.emplace_back().defined = true;
    } else if (k == "modulator") OperatorLine(w, CurrentInstrument().modulator);
    else if (k == "carrier") OperatorLine(w, CurrentInstrument().carrier);
    else if (k == "feedback" && w.size() == 4 && w[2] == "connection") {
      Instrument& ins = CurrentInstrument();
      ins.feedback = Number(w[1], 0, 7);
      if (w[3] != "fm" && w[3] != "additive") Error("connection is fm or additive");
      ins.additive = w[3] == "additive";
    } else if (k == "track" && w.size() >= 2) TrackLine(w);
    else if (k == "copy" && w.size() >= 2) CopyLine(w);
    else if (k == "control" && w.size() == 4)
      score_.controls.push_back({Number(w[1], 0, 15), Number(w[2], 0, 127), Number(w[3], 0, 127)});
    else if (k == "chord" && w.size() >= 3) {
      std::vector<int> keys;
      for (std::size_t i = 2; i < w.size(); ++i) keys.push_back(Key(w[i]));
      score_.chords[w[1]] = keys;
    } else if (k == "bar") BarLine(w);
    else if (score_.tracks.count(k)) PartLine(w);
    else Error("cannot read this line");
  }

  void TrackLine(const std::vector<std::string>& w) {
    if (score_.tracks.count(w[1])) Error("track '" + w[1] + "' given twice");
    Track t;
    for (std::size_t i = 2; i < w.size();) {
      const std::string& key = w[i++];
      if (key == "channels") t.channels = Channels(w, i);
      else if (key == "program" && i < w.size()) t.program = Number(w[i++], 0, 127);
      else if (key == "velocity" && i < w.size()) t.velocity = Number(w[i++], 1, 127);
      else Error("unknown track field '" + key + "'");
    }
    if (t.channels.empty()) Error("track '" + w[1] + "' has no channels");
    score_.tracks[w[1]] = t;
    score_.trackOrder.push_back(w[1]);
  }

  void CopyLine(const std::vector<std::string>& w) {
    Copy c{w[1], {}, 0};
    if (!score_.tracks.count(c.source)) Error("copy of unknown track '" + c.source + "'");
    for (std::size_t i = 2; i < w.size();) {
      const std::string& key = w[i++];
      if (key == "channels") c.channels = Channels(w, i);
      else if (key == "transpose" && i < w.size()) c.transpose = Number(w[i++], -127, 127);
      else Error("unknown copy field '" + key + "'");
    }
    if (c.channels.size() != score_.tracks[c.source].channels.size())
      Error("a copy needs as many channels as its track");
    score_.copies.push_back(c);
  }

  int EighthTicks() const { return score_.quarter / 2; }

  // A track left out of a bar rests through it.
  void FinishBar() {
    if (bar_ > 0) score_.length = barStart_ + barLength_;
  }

  void BarLine(const std::vector<std::string>& w) {
    if (w.size() < 2 || w.size() > 3) Error("bar <number> [beats/4]");
    FinishBar();
    const int number = Number(w[1], 1, 9999);
    if (number != bar_ + 1) Error("bar " + std::to_string(bar_ + 1) + " expected");
    bar_ = number;
    barStart_ = score_.length;
    barLength_ = 4 * score_.quarter;
    if (w.size() == 3) {
      const auto slash = w[2].find('/');
      if (slash == std::string::npos || w[2].substr(slash + 1) != "4") Error("metre is beats/4");
      barLength_ = Number(w[2].substr(0, slash), 1, 16) * score_.quarter;
    }
    filled_.clear();
  }

  // One track's notes for the current bar: tokens NAME or NAME/EIGHTHS.
  void PartLine(const std::vector<std::string>& w) {
    if (bar_ == 0) Error("notes before the first bar");
    const std::string& name = w[0];
    if (!filled_.insert(name).second) Error("track '" + name + "' twice in one bar");
    Track& track = score_.tracks[name];
    int at = barStart_;
    int eighths = 0;
    for (std::size_t i = 1; i < w.size(); ++i) {
      std::string token = w[i];
      if (const auto slash = token.find('/'); slash != std::string::npos) {
        eighths = Number(token.substr(slash + 1), 1, 64);
        token.erase(slash);
      }
      if (eighths == 0) Error("the first note of a line needs a duration");
      const int end = at + eighths * EighthTicks();
      if (token != "r") {
        std::vector<int> keys;
        if (score_.chords.count(token)) keys = score_.chords[token];
        else keys.push_back(Key(token));
        if (keys.size() != track.channels.size())
          Error("'" + token + "' has " + std::to_string(keys.size()) + " notes for " +
                std::to_string(track.channels.size()) + " channels");
        for (std::size_t c = 0; c < keys.size(); ++c)
          track.notes.push_back({track.channels[c], at, end, keys[c], track.velocity});
      }
      at = end;
    }
    if (at != barStart_ + barLength_) Error("track '" + name + "' does not fill bar " + std::to_string(bar_));
  }

  std::string path_;
  int line_ = 0;
  Score score_;
  int instrument_ = -1;
  int bar_ = 0, barStart_ = 0, barLength_ = 0;
  std::set<std::string> filled_;
};

struct Event {
  int tick;
  int order;  // at one tick: note-offs, then the start-up settings, then note-ons
  int channel;
  std::vector<std::uint8_t> bytes;
};

void PutWord(std::vector<std::uint8_t>& out, int v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}

void PutDelay(std::vector<std::uint8_t>& out, int ticks) {
  std::array<std::uint8_t, 5> groups{};
  int n = 0;
  do {
    groups[static_cast<std::size_t>(n++)] = static_cast<std::uint8_t>(ticks & 0x7F);
    ticks >>= 7;
  } while (ticks > 0);
  while (n-- > 0) {
    const auto g = groups[static_cast<std::size_t>(n)];
    out.push_back(static_cast<std::uint8_t>(n > 0 ? g | 0x80 : g));
  }
}

std::uint8_t Byte(int v) { return static_cast<std::uint8_t>(v); }

std::vector<std::uint8_t> InstrumentRecord(const Instrument& ins) {
  auto r20 = [](const Operator& o) {
    return Byte((o.tremolo ? 0x80 : 0) | (o.vibrato ? 0x40 : 0) | (o.hold ? 0x20 : 0) |
                (o.ksr ? 0x10 : 0) | o.mult);
  };
  const Operator& m = ins.modulator;
  const Operator& c = ins.carrier;
  std::vector<std::uint8_t> r = {r20(m),
                                 r20(c),
                                 Byte(m.ksl << 6 | m.level),
                                 Byte(c.ksl << 6 | c.level),
                                 Byte(m.attack << 4 | m.decay),
                                 Byte(c.attack << 4 | c.decay),
                                 Byte(m.sustain << 4 | m.release),
                                 Byte(c.sustain << 4 | c.release),
                                 Byte(m.wave),
                                 Byte(c.wave),
                                 Byte(ins.feedback << 1 | (ins.additive ? 1 : 0))};
  r.resize(16, 0);
  return r;
}

std::vector<std::uint8_t> Encode(Score& s) {
  if (s.instruments.empty()) Fail("the score defines no instruments");
  if (s.length == 0) Fail("the score has no bars");

  // Copies play their track's notes on their own channels.
  for (const Copy& c : s.copies) {
    const Track& src = s.tracks[c.source];
    Track t;
    t.program = src.program;
    t.channels = c.channels;
    for (const Note& n : src.notes) {
      const auto idx = std::find(src.channels.begin(), src.channels.end(), n.channel) - src.channels.begin();
      const int key = n.key + c.transpose;
      if (key < 0 || key > 127) Fail("copy of '" + c.source + "' moves a note out of range");
      t.notes.push_back({c.channels[static_cast<std::size_t>(idx)], n.start, n.end, key, n.velocity});
    }
    const std::string name = c.source + " copy " + std::to_string(s.trackOrder.size());
    s.tracks[name] = t;
    s.trackOrder.push_back(name);
  }

  std::array<bool, 16> inUse{};
  std::array<int, 16> program{};
  program.fill(-1);
  std::vector<Event> events;
  for (const auto& name : s.trackOrder) {
    const Track& t = s.tracks[name];
    if (t.program >= static_cast<int>(s.instruments.size()))
      Fail("track '" + name + "' plays instrument " + std::to_string(t.program) + ", not defined");
    for (int ch : t.channels) {
      if (program[static_cast<std::size_t>(ch)] >= 0) Fail("channel " + std::to_string(ch) + " belongs to two tracks");
      program[static_cast<std::size_t>(ch)] = t.program;
      inUse[static_cast<std::size_t>(ch)] = true;
    }
    for (const Note& n : t.notes) {
      events.push_back({n.start, 2, n.channel, {Byte(0x90 | n.channel), Byte(n.key), Byte(n.velocity)}});
      // Note-off as a note-on of velocity 0: some players track the last note
      // struck on a channel and only a 9n release clears it, so a repeated
      // note after an 8n release would be taken for a doubled note-on.
      events.push_back({n.end, 0, n.channel, {Byte(0x90 | n.channel), Byte(n.key), 0}});
    }
  }

  // One voice per channel: the score's lines never overlap themselves.
  for (int ch = 0; ch < 16; ++ch) {
    std::vector<std::pair<int, int>> spans;
    for (const auto& name : s.trackOrder)
      for (const Note& n : s.tracks[name].notes)
        if (n.channel == ch) spans.emplace_back(n.start, n.end);
    std::sort(spans.begin(), spans.end());
    for (std::size_t i = 1; i < spans.size(); ++i)
      if (spans[i].first < spans[i - 1].second) Fail("notes overlap on channel " + std::to_string(ch));
  }

  // Start-up: the rhythm-mode control first, since the driver puts every
  // channel back on instrument 0 when it comes; then each channel's
  // instrument, then the score's other controls, in order.
  constexpr int RhythmControl = 0x67;
  std::vector<Event> setup;
  auto control = [&](const Control& c) {
    setup.push_back({0, 1, 0, {Byte(0xB0 | c.channel), Byte(c.number), Byte(c.value)}});
  };
  for (const Control& c : s.controls)
    if (c.number == RhythmControl) control(c);
  for (int ch = 0; ch < 16; ++ch)
    if (program[static_cast<std::size_t>(ch)] >= 0)
      setup.push_back({0, 1, 0, {Byte(0xC0 | ch), Byte(program[static_cast<std::size_t>(ch)])}});
  for (const Control& c : s.controls)
    if (c.number != RhythmControl) control(c);
  events.insert(events.begin(), setup.begin(), setup.end());
  std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
    if (a.tick != b.tick) return a.tick < b.tick;
    if (a.order != b.order) return a.order < b.order;
    return a.order != 1 && a.channel < b.channel;
  });

  const int count = static_cast<int>(s.instruments.size());
  const int instrumentsAt = 0x28;
  const int musicAt = instrumentsAt + 16 * count;
  std::vector<std::uint8_t> out = {'C', 'T', 'M', 'F'};
  PutWord(out, 0x0101);
  PutWord(out, instrumentsAt);
  PutWord(out, musicAt);
  PutWord(out, s.quarter);
  PutWord(out, s.clock);
  PutWord(out, 0);  // no title
  PutWord(out, 0);  // no composer
  PutWord(out, 0);  // no remarks
  for (bool used : inUse) out.push_back(used ? 1 : 0);
  PutWord(out, count);
  PutWord(out, s.tempo);
  for (const Instrument& ins : s.instruments) {
    const auto r = InstrumentRecord(ins);
    out.insert(out.end(), r.begin(), r.end());
  }

  int now = 0;
  int status = -1;
  for (const Event& e : events) {
    PutDelay(out, e.tick - now);
    now = e.tick;
    // Running status: a repeated status byte is left out.
    auto first = e.bytes.begin();
    if (*first == status) ++first;
    status = e.bytes.front();
    out.insert(out.end(), first, e.bytes.end());
  }
  PutDelay(out, s.length - now);
  out.insert(out.end(), {0xFF, 0x2F, 0x00});
  // The file closes with one more FFh after the end of the track.
  out.push_back(0xFF);
  return out;
}

void WriteSource(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  if (bytes.size() > 65535) Fail("song does not fit a 16-bit length");
  std::ofstream out(path);
  if (!out) Fail("cannot write " + path);
  out << "// Generated by tools/make_song from sequence/assets/song.score. Do not edit.\n"
         "#include \"sequence/assets/embedded_assets.h\"\n\n"
         "const std::uint8_t EmbeddedSong[] = {";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 16 == 0) out << "\n   ";
    char buf[8];
    std::snprintf(buf, sizeof buf, " 0x%02X,", bytes[i]);
    out << buf;
  }
  out << "\n};\n\nconst std::uint16_t EmbeddedSongLength = " << bytes.size() << ";\n"
      << "static_assert(sizeof EmbeddedSong == " << bytes.size() << ");\n";
  if (!out) Fail("cannot write " + path);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    std::string score, source, cmf;
    std::vector<std::string> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (args[i] == "--cmf" && i + 1 < args.size()) cmf = args[++i];
      else if (score.empty()) score = args[i];
      else if (source.empty()) source = args[i];
      else Fail("usage: make_song <song.score> <out.cpp> [--cmf <out.cmf>]");
    }
    if (source.empty()) Fail("usage: make_song <song.score> <out.cpp> [--cmf <out.cmf>]");

    Score s = Parser(score).Parse();
    const auto bytes = Encode(s);
    WriteSource(source, bytes);
    if (!cmf.empty()) {
      std::ofstream out(cmf, std::ios::binary);
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      if (!out) Fail("cannot write " + cmf);
    }
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "make_song: " << e.what() << '\n';
    return 1;
  }
}
