// The live hosts' pacer: where it starts, the frame it starts at is due at
// once (the window shows its first frame as soon as it is drawn), and every
// frame after it comes at the VGA's pace from there, the numbering kept.
#include <gtest/gtest.h>

#include <chrono>

#include "host/live/pacer.h"
#include "platform/machine.h"

namespace {

TEST(Pacer, TheFrameItStartsAtIsDueAtOnceAndTheNextOnesAtTheVgaPace) {
  for (const std::uint64_t first : {1u, 2u, 5000u}) {
    host::Pacer pacer;
    const auto before = host::Pacer::Clock::now();
    pacer.StartAt(first);
    const auto after = host::Pacer::Clock::now();
    EXPECT_GE(pacer.Due(first), before) << first;
    EXPECT_LE(pacer.Due(first), after) << first;
    EXPECT_TRUE(pacer.IsDue(first)) << first;
    for (const std::uint64_t later : {first + 1, first + 70, first + 7000})
      EXPECT_EQ(pacer.Due(later) - pacer.Due(first),
                std::chrono::nanoseconds(pc::FrameStart(later) - pc::FrameStart(first)))
          << first << " " << later;
  }
}

}  // namespace
