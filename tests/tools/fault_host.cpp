// vorlax-faults: the advert through the headless host on a machine with
// planted faults, for the tests only (it is built with them and never
// installed). Takes every option of `vorlax` plus:
//
//   --fault disk-full=N             the disk fills after N bytes written
//   --fault write-protect           every create and write fails: medium write-protected
//   --fault not-ready               every create fails: drive not ready
//   --fault vanish-before-open=NAME someone removes NAME right before its first open
//   --fault vanish-at=FRAME:NAME    someone removes NAME at retrace FRAME
//   --fault refuse-play|refuse-stop|refuse-reset   the FM driver refuses that function
//   --fault song-ends-before-stop   the song ends by itself in the moment before
//                                   the FM driver's stop function arrives
//   --fault release-error=CODE      DOS refuses to release memory with CODE
//   --close-at FRAME                the window is closed at retrace FRAME
//
// The disk faults come from a disk that fails on purpose in front of the
// host's; the release error is the DOS memory manager's own.
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/cli/options.h"
#include "host/headless/headless_host.h"
#include "host/disk/host_disk.h"
#include "host/signals/signals.h"
#include "platform/machine.h"
#include "sequence/advert.h"
#include "tests/tools/failing_disk.h"

namespace {

struct Vanish {
  std::uint64_t Frame = 0;
  std::string Name;
};

struct FaultPlan {
  faults::DiskFaults Disk;
  pc::DosFaults Dos;  // the memory manager's
  pc::FmDriver::Faults Fm;
  bool NeedsDriver = false;
  std::vector<Vanish> Vanishes;
  std::optional<std::uint64_t> CloseAt;
};

template <typename T>
std::optional<T> Number(std::string_view text) {
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool ParseFault(std::string_view text, FaultPlan& plan, std::string& error) {
  const std::size_t eq = text.find('=');
  const std::string_view name = text.substr(0, eq);
  const std::string_view value = eq == std::string_view::npos ? std::string_view{} : text.substr(eq + 1);
  const bool hasValue = eq != std::string_view::npos;
  auto bad = [&](std::string_view why) {
    error = "--fault " + std::string(text) + ": " + std::string(why);
    return false;
  };
  if (name == "disk-full") {
    const auto n = Number<std::uint64_t>(value);
    if (!n) return bad("needs =BYTES");
    plan.Disk.FreeBytes = *n;
  } else if (name == "write-protect" && !hasValue) {
    // The new directory entry is a write too: nothing gets created.
    plan.Disk.CreateError = pc::doserr::WriteProtected;
    plan.Disk.WriteError = pc::doserr::WriteProtected;
  } else if (name == "not-ready" && !hasValue) {
    plan.Disk.CreateError = pc::doserr::DriveNotReady;
  } else if (name == "vanish-before-open") {
    if (value.empty()) return bad("needs =NAME");
    plan.Disk.VanishBeforeOpen = std::string(value);
  } else if (name == "vanish-at") {
    const std::size_t colon = value.find(':');
    const auto frame = Number<std::uint64_t>(value.substr(0, colon));
    if (!frame || *frame == 0 || colon == std::string_view::npos || colon + 1 == value.size())
      return bad("needs =FRAME:NAME");
    plan.Vanishes.push_back({*frame, std::string(value.substr(colon + 1))});
  } else if (name == "refuse-play" && !hasValue) {
    plan.Fm.RefusePlay = plan.NeedsDriver = true;
  } else if (name == "refuse-stop" && !hasValue) {
    plan.Fm.RefuseStop = plan.NeedsDriver = true;
  } else if (name == "refuse-reset" && !hasValue) {
    plan.Fm.RefuseReset = plan.NeedsDriver = true;
  } else if (name == "song-ends-before-stop" && !hasValue) {
    plan.Fm.SongEndsBeforeStop = plan.NeedsDriver = true;
  } else if (name == "release-error") {
    const auto code = Number<std::uint16_t>(value);
    if (!code || *code == 0) return bad("needs =CODE (1 or more)");
    plan.Dos.ReleaseError = *code;
  } else {
    return bad("unknown fault");
  }
  return true;
}

// Sits in front of the headless host: the frame is taken and the scripted
// keys struck first, then whatever someone else does at this retrace.
class FaultHost final : public pc::Host {
 public:
  FaultHost(pc::Machine& machine, pc::Host& inner, const FaultPlan& plan)
      : machine_(machine), inner_(inner), plan_(plan) {}

  void OnRetrace(std::uint64_t frame) override {
    inner_.OnRetrace(frame);
    // Said on stderr, so that a test sees the file was there to remove.
    for (const Vanish& v : plan_.Vanishes)
      if (v.Frame == frame)
        std::fprintf(stderr, "vorlax-faults: %s %s at frame %llu\n",
                     ::unlink(v.Name.c_str()) == 0 ? "removed" : "found no", v.Name.c_str(),
                     static_cast<unsigned long long>(frame));
    if (plan_.CloseAt && *plan_.CloseAt == frame) machine_.RequestBreak();
  }
  void OnConsoleOutput(std::string_view text) override { inner_.OnConsoleOutput(text); }

 private:
  pc::Machine& machine_;
  pc::Host& inner_;
  const FaultPlan& plan_;
};

}  // namespace

int main(int argc, char** argv) {
  FaultPlan plan;
  std::vector<std::string_view> rest;
  std::string error;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--fault" || a == "--close-at") {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "vorlax-faults: %s needs a value\n", argv[i]);
        return host::UsageExitCode;
      }
      const std::string_view v = argv[++i];
      if (a == "--fault") {
        if (!ParseFault(v, plan, error)) {
          std::fprintf(stderr, "vorlax-faults: %s\n", error.c_str());
          return host::UsageExitCode;
        }
      } else {
        plan.CloseAt = Number<std::uint64_t>(v);
        if (!plan.CloseAt || *plan.CloseAt == 0) {
          std::fprintf(stderr, "vorlax-faults: --close-at needs a frame number (1 or more)\n");
          return host::UsageExitCode;
        }
      }
    } else {
      rest.push_back(a);
    }
  }
  std::optional<host::Options> options = host::ParseOptions(rest, error);
  if (!options) {
    std::fprintf(stderr, "vorlax-faults: %s\n", error.c_str());
    return host::UsageExitCode;
  }
  if (options->Help || options->Version) {
    std::fprintf(stderr, "vorlax-faults: a test tool; see the top of tests/tools/fault_host.cpp\n");
    return host::UsageExitCode;
  }
  if (plan.NeedsDriver && options->NoSound) {
    std::fprintf(stderr, "vorlax-faults: a driver fault needs the driver (drop --no-sound)\n");
    return host::UsageExitCode;
  }
  options->Headless = true;
  host::CatchStopSignals();

  std::optional<FaultHost> faultHost;
  host::HostDisk hostDisk;
  faults::FailingDisk disk(hostDisk, plan.Disk);
  return host::RunHeadless(*options, AdvertMain, nullptr, [&](pc::Machine& machine, pc::Host& headless) -> pc::Host& {
    machine.dos.UseDisk(&disk);
    machine.dos.faults = plan.Dos;
    if (pc::FmDriver* fm = machine.Fm()) fm->faults = plan.Fm;
    return faultHost.emplace(machine, headless, plan);
  });

}
