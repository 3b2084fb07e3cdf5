/*
 * Reads a line-based text score and turns it into a Score with absolute tick times. Lines are cut
 * at a semicolon, split into words and dispatched on the first word; notes land in their track as
 * they are read. Because of this, order in the text matters: tracks and chords must be declared
 * before the lines that use them, and bars must count up from 1. The current instrument and
 * current bar are kept between lines, so later lines depend on earlier ones. Any fault ends the
 * reading at once.
 */
#include "tools/song_score.h"

#include <cctype>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "tools/generator.h"

namespace {

// One Parser serves one reading: Parse moves the score out at the end, and the line, bar and
// instrument counters are not reset.
class Parser {
 public:
  explicit Parser(std::string path) : path_(std::move(path)) {}

  Score Parse() {
    std::ifstream in(path_);
    if (!in) Fail("cannot read " + path_);
    std::string text;
    while (std::getline(in, text)) {
      // Counted before blank and comment-only lines are skipped, so error messages match the line
      // in the text.
      ++line_;
      if (const auto semi = text.find(';'); semi != std::string::npos) text.erase(semi);
      std::istringstream words(text);
      std::vector<std::string> w;
      for (std::string s; words >> s;) w.push_back(s);
      if (!w.empty()) Line(w);
    }
    // A bar is closed by the next bar line; the last bar has none, so it is closed here or its
    // ticks would be missing from the length.
    FinishBar();
    return std::move(score_);
  }

 private:
  // The noreturn promise rests on Fail not returning; callers carry on after Error as if their
  // check had held.
  [[noreturn]] void Error(const std::string& why) const {
    Fail(path_ + ":" + std::to_string(line_) + ": " + why);
  }

  // Base 0 lets stoi take a 0x prefix as hexadecimal and a leading 0 as octal, so "0x10" gives 16
  // and "010" gives 8. Both bounds are inclusive.
  int Number(const std::string& s, int lo, int hi) const {
    std::size_t used = 0;
    int v = 0;
    try {
      v = std::stoi(s, &used, 0);
    } catch (const std::exception&) {
      Error("expected a number, found '" + s + "'");
    }
    // stoi stops quietly at the first odd character: "12x" gives 12 with used at 2, which differs
    // from the size 3 and is refused.
    if (used != s.size()) Error("expected a number, found '" + s + "'");
    if (v < lo || v > hi)
      Error(s + " is outside " + std::to_string(lo) + ".." + std::to_string(hi));
    return v;
  }

  // Looks at the first character only, to tell a number from a field name; Number does the full
  // check.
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
    // Bb3 gives 11 - 1 + 12 * 4 = 58. G9 reaches 127, the top of the range, so G#9 is refused
    // below.
    key += 12 * (octave + 1);
    if (key < 0 || key > 127) Error("note out of range: '" + s + "'");
    return key;
  }

  // Takes numbers until the first word that isn't one and leaves i there, so the caller's loop
  // goes on with the next field name.
  std::vector<int> Channels(const std::vector<std::string>& w, std::size_t& i) const {
    std::vector<int> ch;
    while (i < w.size() && IsNumber(w[i])) ch.push_back(Number(w[i++], 0, 15));
    if (ch.empty()) Error("no channels given");
    return ch;
  }

  // Changes only the fields named, so the others keep their defaults or what an earlier line for
  // the same operator set.
  void OperatorLine(const std::vector<std::string>& w, Operator& op) const {
    // The keyword plus whole pairs makes an odd word count.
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

  // The reference points into a vector that grows with each instrument line, so use it within the
  // current line and don't store it.
  Instrument& CurrentInstrument() {
    if (instrument_ < 0) Error("operator line outside an instrument");
    return score_.instruments[static_cast<std::size_t>(instrument_)];
  }

  // Keywords are tested before track names. A keyword with the wrong word count falls through to
  // the later branches and, unless a track bears that name, ends in the last error.
  void Line(const std::vector<std::string>& w) {
    const std::string& k = w[0];
    if (k == "quarter" && w.size() == 2) score_.quarter = Number(w[1], 2, 65535);
    else if (k == "clock" && w.size() == 2) score_.clock = Number(w[1], 1, 65535);
    else if (k == "tempo" && w.size() == 2) score_.tempo = Number(w[1], 1, 65535);
    else if (k == "instrument" && w.size() == 2) {
      instrument_ = Number(w[1], 0, 127);
      // The number must equal the count so far, so it is also the index of the element appended
      // next; repeats and gaps both fail.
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
      // A chord given again replaces the old one, but notes already read keep their keys, since
      // PartLine expands chords on the spot.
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
    // The map sorts tracks by name; this list keeps the order of declaration.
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
    // A copy with no channels field fails here too, since a track has at least one channel.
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
    // Must run before barStart_ is set, as it moves the length to the end of the previous bar.
    // With quarter 96, a 4/4 bar ends at 384 and a following 3/4 bar runs from 384 to 672.
    FinishBar();
    const int number = Number(w[1], 1, 9999);
    if (number != bar_ + 1) Error("bar " + std::to_string(bar_ + 1) + " expected");
    bar_ = number;
    barStart_ = score_.length;
    // A bar without a metre is 4/4, whatever the bar before it had.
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
    // A duration holds for the following tokens of the line until another is given; 0 means none
    // yet. With quarter 96, "C4/2 D4" makes two notes of 96 ticks.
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
        // Chord names are looked up before note names, and "r" is a rest before either.
        if (score_.chords.count(token)) keys = score_.chords[token];
        else keys.push_back(Key(token));
        if (keys.size() != track.channels.size())
          Error("'" + token + "' has " + std::to_string(keys.size()) + " notes for " +
                std::to_string(track.channels.size()) + " channels");
        // Keys pair with channels by position, one note per channel, all sharing the same start
        // and end.
        for (std::size_t c = 0; c < keys.size(); ++c)
          track.notes.push_back({track.channels[c], at, end, keys[c], track.velocity});
      }
      at = end;
    }
    // The line must fill the bar exactly, so no note crosses a bar line and a name with no notes
    // is refused.
    if (at != barStart_ + barLength_) Error("track '" + name + "' does not fill bar " + std::to_string(bar_));
  }

  std::string path_;
  int line_ = 0;
  Score score_;
  // -1 means no instrument line has been read; likewise bar_ at 0 means no bar is open.
  int instrument_ = -1;
  int bar_ = 0, barStart_ = 0, barLength_ = 0;
  // Tracks already written in the current bar, emptied at each bar line.
  std::set<std::string> filled_;
};

}  // namespace

Score ReadScore(const std::string& path) { return Parser(path).Parse(); }
