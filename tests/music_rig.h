#pragma once
// The music module's tests' rig: a machine with the resident driver (or
// none), its calls watched, other handlers planted at vectors, and songs
// made to size.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "music/music.h"
#include "platform/machine.h"
#include "tests/cmf_builder.h"
#include "tests/support.h"

namespace music_testing {

using pc::FarPtr;
using pc::RegisterBlock;

inline constexpr std::uint16_t ArenaParagraphs = pc::ArenaEndSegment - pc::ArenaFirstSegment;
inline constexpr FarPtr FirstBlock{pc::ArenaFirstSegment, 0};
inline constexpr std::uint16_t ForeignSegment = 0x3000;

// A CMF file of `size` bytes: header, `instruments` records, a music block
// that waits one second and ends, and a position-dependent filler in the
// records and behind the block so that a misplaced byte anywhere shows.
inline std::vector<std::uint8_t> SongBytes(std::size_t size, std::uint16_t instruments = 2,
                                           const char* signature = "CTMF") {
  auto filler = [](std::size_t i) { return static_cast<std::uint8_t>(i * 131 + (i >> 9)); };
  std::vector<testing_support::Instrument> records(instruments);
  for (std::size_t n = 0; n < records.size(); ++n)
    for (std::size_t i = 0; i < 16; ++i) records[n][i] = filler(testing_support::CmfHeaderBytes + 16 * n + i);
  std::vector<std::uint8_t> b = testing_support::CmfFile({0x60, 0xFF, 0x2F, 0x00}, records);
  std::memcpy(b.data(), signature, 4);
  for (std::size_t i = b.size(); i < size; ++i) b.push_back(filler(i));
  b.resize(size);
  return b;
}

inline void WriteFile(const std::string& name, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline bool Untouched(const RegisterBlock& r) {
  return r.AX == 0 && r.BX == 0 && r.CX == 0 && r.DX == 0 && r.BP == 0 && r.SI == 0 && r.DI == 0 &&
         r.DS == 0 && r.ES == 0 && r.Flags == 0;
}

// The largest block DOS could still hand out, asked with a request it must refuse.
inline std::uint16_t LargestFree() {
  RegisterBlock r;
  r.AX = 0x4800;
  r.BX = 0xFFFF;
  pc::CallDos(r);
  return r.BX;
}

// Another handler at a vector: its segment gets the given bytes at 103h,
// and it answers AX = answerAx to anything.
struct Planted {
  std::uint8_t vector;
  std::uint16_t segment;
  std::string bytesAt103h;
  std::uint16_t offset;
  std::uint16_t answerAx;
};

class MusicTest : public ::testing::Test {
 protected:
  void Boot(pc::MachineConfig config = {}) {
    host.reset();
    machine = std::make_unique<pc::Machine>(config);
    machine->dos.UseDisk(&dir.disk);
    host = std::make_unique<testing_support::TestHost>(*machine);
    driverCalls.clear();
    // The resident driver's entry, watched: every call with the registers it
    // came with, then the driver's own answer.
    if (config.FmDriverResident) {
      machine->PlaceHandler({pc::Machine::FmDriverSegment, pc::Machine::FmDriverEntry}, [this](RegisterBlock& r) {
        driverCalls.push_back(r);
        machine->Fm()->Call(r);
      });
    }
  }
  void SetUp() override { Boot(); }

  // A program start as the advert's: module state zeroed first.
  int Run(const std::function<void()>& body) {
    return machine->Run(testing_support::Program([&] {
      ZeroMusicState();
      body();
    }));
  }
  int RunWithDriver(const std::function<void()>& body) {
    return Run([&] {
      MusicInit();
      if (!DriverPresent) {
        ADD_FAILURE() << "driver not ready";
        return;
      }
      body();
    });
  }

  // Another handler at a vector, its calls watched as the driver's are.
  void Plant(const Planted& p) {
    for (std::size_t i = 0; i < p.bytesAt103h.size(); ++i)
      machine->memory.Write8({p.segment, static_cast<std::uint16_t>(0x103 + i)},
                             static_cast<std::uint8_t>(p.bytesAt103h[i]));
    machine->InstallHandler(p.vector, {p.segment, p.offset}, [this, answer = p.answerAx](RegisterBlock& r) {
      driverCalls.push_back(r);
      r.AX = answer;
    });
  }

  // The driver calls `op` makes, with the registers each came with.
  std::vector<RegisterBlock> CallsOf(const std::function<void()>& op) {
    driverCalls.clear();
    op();
    return driverCalls;
  }

  testing_support::ScratchDir dir;
  std::unique_ptr<pc::Machine> machine;
  std::unique_ptr<testing_support::TestHost> host;
  std::vector<RegisterBlock> driverCalls;
};

}  // namespace music_testing
