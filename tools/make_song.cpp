// make_song: turns the song's score (instruments, tracks and bars of notes)
// into a CMF 1.1 file and writes it as the C++ source that defines
// EmbeddedSong.
//
//   make_song <song.score> <out.cpp> [--cmf <out.cmf>]
//
// --cmf also writes the raw file, for playing it with other tools.

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/generator.h"
#include "tools/song_score.h"

namespace {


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

}  // namespace

int main(int argc, char** argv) {
  const Generator song{"make_song", "sequence/assets/song.score", "EmbeddedSong", "--cmf", "song"};
  return RunGenerator(song, argc, argv, [](const std::string& score) {
    Score s = ReadScore(score);
    return Encode(s);
  });
}
