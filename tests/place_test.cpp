// Putting outputs in place at the end, step by step: a recording that
// replaces an earlier one (with this run's WAV among its files) failed or
// ended by SIGKILL at each of its steps, through the steps' gate, leaves the
// earlier recording whole or the new one whole and nothing a next run would
// refuse; and of many writers starting at once on one output, one takes it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "host/files/output_file.h"
#include "host/files/output_lock.h"
#include "host/files/place_steps.h"
#include "host/files/recorder.h"
#include "tests/output_checks.h"
#include "tests/support.h"

namespace {

namespace fs = std::filesystem;
using host::PlaceStep;
using testing_support::Listing;
using testing_support::ReadAll;

// The steps as they come, and the one to act on: fail it with Errno, or end
// the process there (Errno 0). A file system without an exchange refuses
// every one with EINVAL.
struct Gate {
  static inline std::vector<std::pair<PlaceStep, std::string>> Log;
  static inline int At = -1;
  static inline int Errno = 0;
  static inline bool NoExchange = false;

  static int Call(PlaceStep step, std::string_view name) {
    const int index = int(Log.size());
    Log.emplace_back(step, std::string(name));
    if (index == At) {
      if (Errno == 0) ::raise(SIGKILL);
      return Errno;
    }
    return NoExchange && step == PlaceStep::Exchange ? EINVAL : 0;
  }
};

// The run's end as the session makes it: four frames in place of an earlier
// recording, and rec/show.wav beside them; the lines it would tell.
std::string Replace(const fs::path& base) {
  const std::string rec = (base / "rec").string(), wavPath = (base / "rec/show.wav").string();
  host::Recorder recorder;
  host::OutputFile wav;
  std::string error;
  const std::string also[] = {wavPath};
  if (!recorder.Check(rec, also, error) || !(error = wav.Check(wavPath, recorder.MadeAt())).empty())
    return "check: " + error;
  if (!recorder.Open(error) || !(error = wav.Create()).empty()) return "open: " + error;
  const std::string sound = "new wav";
  host::WriteAt(wav.Descriptor(), sound.data(), sound.size(), 0);
  for (std::uint64_t frame = 1; frame <= 4; ++frame) {
    host::Frame picture = testing_support::BlackIndexed(4, 4);
    picture.Pixels[0] = std::uint8_t(frame);
    recorder.Write(frame, picture, {});
  }
  std::string lines = host::SettleOutput(wav, "", true, "");
  recorder.Settle(error);
  return lines + (!lines.empty() && !error.empty() ? "\n" : "") + error;
}

void MakeEarlier(const fs::path& base) {
  fs::create_directories(base / "rec");
  for (const char* name : {"frame-000001.png", "frame-000002.png", "frame-000003.png"})
    std::ofstream(base / "rec" / name) << "earlier " << name;
  std::ofstream(base / "rec/frames.tsv") << "frame\tearlier\n";
  std::ofstream(base / "rec/show.wav") << "earlier wav";
}

// The recording's own files of a directory: not show.wav, nor a temporary a
// killed run left.
std::map<std::string, std::string> Recording(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& [name, bytes] : Listing(dir))
    if (host::Recorder::IsRecordingName(name)) files[name] = bytes;
  return files;
}

// Runs Replace in a child with the gate set; its lines.
std::string ReplaceInAChild(const fs::path& base, int at, int errnoValue, bool noExchange, int& status) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    Gate::Log.clear();
    Gate::At = at;
    Gate::Errno = errnoValue;
    Gate::NoExchange = noExchange;
    host::SetPlaceGate(Gate::Call);
    const std::string lines = Replace(base);
    std::ofstream(base / "lines.txt") << lines;
    ::_exit(0);
  }
  int raw = 0;
  ::waitpid(pid, &raw, 0);
  status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -WTERMSIG(raw);
  const std::string lines = ReadAll(base / "lines.txt");
  fs::remove(base / "lines.txt");
  return lines;
}

bool Matches(const std::string& name, const std::string& pattern) {
  const std::size_t star = pattern.find('*');
  if (star == std::string::npos) return name == pattern;
  return name.size() >= star && name.compare(0, star, pattern, 0, star) == 0;
}

// What a step's failure or a kill right before it leaves in DIR: the earlier
// recording ('E'), the new one ('N'), or neither with both whole beside it
// ('-': a file system without an exchange, between its two renames).
struct Step {
  PlaceStep Kind;
  std::string Name;  // '*' ends a pattern
  char IfFailed, IfKilled;
  std::string Says;  // in the lines when it fails
};

const std::string Stage = ".rec.vorlax-*";
const std::string EarlierKept = "the earlier recording in ";

// The steps in order: the WAV put in place in the earlier recording's
// directory, then the recording synced file by file, the WAV linked into
// it, and the directories exchanged; after that the earlier one removed.
const std::vector<Step> Common = {
    {PlaceStep::SyncFile, "show.wav", 'N', 'E', "show.wav is left as it was"},
    {PlaceStep::Rename, ".show.wav.vorlax-*", 'N', 'E', "show.wav: cannot put in place"},
    {PlaceStep::SyncDirectory, "show.wav", 'N', 'E', "the new file is in place"},
    {PlaceStep::SyncFile, "frames.tsv", 'E', 'E', EarlierKept},
    {PlaceStep::SyncFile, "frame-000001.png", 'E', 'E', EarlierKept},
    {PlaceStep::SyncFile, "frame-000002.png", 'E', 'E', EarlierKept},
    {PlaceStep::SyncFile, "frame-000003.png", 'E', 'E', EarlierKept},
    {PlaceStep::SyncFile, "frame-000004.png", 'E', 'E', EarlierKept},
    {PlaceStep::SyncDirectory, "rec", 'E', 'E', EarlierKept},
    {PlaceStep::Link, "show.wav", 'N', 'E', ""},
    {PlaceStep::SyncDirectory, Stage, 'E', 'E', EarlierKept},
};
const std::vector<Step> AfterAnExchange = {
    {PlaceStep::Exchange, Stage, 'E', 'E', EarlierKept},
    {PlaceStep::SyncDirectory, "rec", 'N', 'N', "the new recording is in place"},
};
const std::vector<Step> AfterTwoRenames = {
    {PlaceStep::Exchange, Stage, 'E', 'E', EarlierKept},  // refused by the file system: the renames follow
    {PlaceStep::Rename, "rec", 'E', 'E', EarlierKept},
    {PlaceStep::Rename, Stage, 'E', '-', EarlierKept},
    {PlaceStep::SyncDirectory, "rec", 'N', 'N', "the new recording is in place"},
};
// What was the earlier recording, removed: its four files and the WAV's
// second name, then its directory.
const std::vector<Step> Removal = {
    {PlaceStep::Remove, "*", 'N', 'N', "cannot be removed"}, {PlaceStep::Remove, "*", 'N', 'N', "cannot be removed"},
    {PlaceStep::Remove, "*", 'N', 'N', "cannot be removed"}, {PlaceStep::Remove, "*", 'N', 'N', "cannot be removed"},
    {PlaceStep::Remove, "*", 'N', 'N', "cannot be removed"}, {PlaceStep::Remove, Stage, 'N', 'N', "cannot be removed"},
};

class Placing : public testing_support::ProgramRun {};

TEST_F(Placing, AFailureOrAKillAtAnyStepLeavesOneRecordingWholeAndNothingInTheWay) {
  // The new recording as a run without faults leaves it.
  const fs::path clean = dir / "clean";
  MakeEarlier(clean);
  int status = 0;
  ASSERT_EQ(ReplaceInAChild(clean, -1, 0, false, status), "");
  ASSERT_EQ(status, 0);
  const auto earlier = [&] {
    MakeEarlier(dir / "earlier");
    return Recording(dir / "earlier/rec");
  }();
  const auto made = Recording(clean / "rec");
  ASSERT_EQ(made.size(), 5u);
  EXPECT_EQ(ReadAll(clean / "rec/show.wav"), "new wav");
  EXPECT_EQ(testing_support::Strays(clean), std::vector<std::string>{});

  for (const bool exchange : {true, false}) {
    std::vector<Step> steps = Common;
    for (const Step& s : exchange ? AfterAnExchange : AfterTwoRenames) steps.push_back(s);
    for (const Step& s : Removal) steps.push_back(s);
    // The steps a run takes are the table's, in its order.
    const fs::path logged = dir / (exchange ? "logged" : "logged-renames");
    MakeEarlier(logged);
    const pid_t pid = ::fork();
    if (pid == 0) {
      Gate::NoExchange = !exchange;
      host::SetPlaceGate(Gate::Call);
      const std::string lines = Replace(logged);
      {
        std::ofstream out(logged / "steps.txt");
        if (!lines.empty()) out << lines << '\n';
        for (const auto& [kind, name] : Gate::Log) out << int(kind) << ' ' << name << '\n';
      }
      ::_exit(0);
    }
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    ASSERT_TRUE(WIFEXITED(raw)) << "the logged run died: signal " << WTERMSIG(raw);
    const std::vector<std::string> log = testing_support::Lines(ReadAll(logged / "steps.txt"));
    ASSERT_EQ(log.size(), steps.size()) << ReadAll(logged / "steps.txt");
    for (std::size_t i = 0; i < steps.size(); ++i) {
      const std::string name = log[i].substr(log[i].find(' ') + 1);
      EXPECT_EQ(std::stoi(log[i]), int(steps[i].Kind)) << "step " << i << ": " << log[i];
      EXPECT_TRUE(Matches(name, steps[i].Name)) << "step " << i << ": " << log[i];
    }

    for (std::size_t i = 0; i < steps.size(); ++i) {
      for (const bool killed : {false, true}) {
        const Step& step = steps[i];
        SCOPED_TRACE(std::string(exchange ? "" : "without an exchange, ") + (killed ? "killed before" : "failing") +
                     " step " + std::to_string(i) + ": " + log[i]);
        const fs::path base = dir / "case";
        fs::remove_all(base);
        MakeEarlier(base);
        const std::string lines = ReplaceInAChild(base, int(i), killed ? 0 : ENOSPC, !exchange, status);
        EXPECT_EQ(status, killed ? -SIGKILL : 0);
        const char expected = killed ? step.IfKilled : step.IfFailed;
        std::map<std::string, std::string> hidden;  // what is beside DIR, by what it holds
        for (const auto& e : fs::directory_iterator(base))
          if (e.path().filename().string().starts_with(".rec.vorlax-"))
            hidden[e.path().filename().string()] = Recording(e.path()) == earlier ? "earlier"
                                                   : Recording(e.path()) == made  ? "new"
                                                                                  : "a part";
        if (expected == '-') {
          EXPECT_FALSE(fs::exists(base / "rec"));
          std::vector<std::string> kinds;
          for (const auto& [name, kind] : hidden) kinds.push_back(kind);
          std::sort(kinds.begin(), kinds.end());
          EXPECT_EQ(kinds, (std::vector<std::string>{"earlier", "new"}));
        } else {
          EXPECT_TRUE(Recording(base / "rec") == (expected == 'E' ? earlier : made))
              << "rec is not the " << (expected == 'E' ? "earlier" : "new") << " recording";
          const std::string wav = ReadAll(base / "rec/show.wav");
          EXPECT_TRUE(wav == "earlier wav" || wav == "new wav") << wav;
          if (!killed) {
            EXPECT_EQ(hidden.empty(), step.Says != "cannot be removed") << "a failure leaves nothing beside but what it says";
          }
        }
        if (!killed) {
          EXPECT_EQ(lines.empty(), step.Says.empty()) << lines;
          EXPECT_NE(lines.find(step.Says), std::string::npos) << lines;
          EXPECT_EQ(lines.find("\n"), std::string::npos) << "one line: " << lines;
        }
        // Nothing in the way of the next run, which leaves nothing of this one's in DIR.
        EXPECT_EQ(ReplaceInAChild(base, -1, 0, false, status), "");
        EXPECT_TRUE(Recording(base / "rec") == made);
        EXPECT_EQ(testing_support::Strays(base / "rec"), std::vector<std::string>{});
      }
    }
  }
}

// Many writers starting at once on one output: exactly one takes it.
TEST_F(Placing, OfWritersStartingTogetherOneTakesTheOutput) {
  for (int round = 0; round < 20; ++round) {
    constexpr int Writers = 8;
    std::vector<host::OutputLock> locks(Writers);
    std::vector<host::OutputLock::Result> results(Writers);
    std::atomic<int> ready = 0;
    std::vector<std::thread> threads;
    const host::Fd at(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (int i = 0; i < Writers; ++i) {
      threads.emplace_back([&, i] {
        ++ready;
        while (ready < Writers) {
        }
        results[std::size_t(i)] = locks[std::size_t(i)].Take(at.Get(), "show.wav");
      });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(std::count(results.begin(), results.end(), host::OutputLock::Result::Taken), 1) << "round " << round;
    EXPECT_EQ(std::count(results.begin(), results.end(), host::OutputLock::Result::Held), Writers - 1);
    // Let go, it is another's to take; another name was never held.
    for (host::OutputLock& lock : locks) lock.Release();
    host::OutputLock again, other;
    EXPECT_EQ(again.Take(at.Get(), "show.wav"), host::OutputLock::Result::Taken);
    EXPECT_EQ(other.Take(at.Get(), "show.vgm"), host::OutputLock::Result::Taken);
  }
}

}  // namespace
