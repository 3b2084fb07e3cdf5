// The DOS handle calls at register level, as a program meets them: carry
// clear and the answer in AX (DX:AX for a seek), or carry set and the DOS
// error code in AX.
#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "platform/machine.h"
#include "platform/pc.h"
#include "tests/support.h"

namespace {

constexpr pc::FarPtr Name{0x3000, 0x0000};
constexpr pc::FarPtr Buffer{0x3000, 0x0100};

struct Call {
  const char* what;
  std::uint16_t ax, bx, cx, dx;  // DS is Name's segment; DX a name's or the buffer's offset
  bool carry;
  std::uint32_t answer;  // AX, or DX:AX after 42h
};

// The calls run in order on one machine, so a handle, a file pointer and the buffer's contents
// carry over from one row to the next. Moving or removing a row changes what the later rows must
// answer.
void RunCalls(pc::Machine& m, const char* name, const std::vector<Call>& calls) {
  for (std::size_t i = 0; name[i] != '\0'; ++i)
    m.memory.Write8(Name + static_cast<std::uint16_t>(i), static_cast<std::uint8_t>(name[i]));
  m.Run([&] {
    for (const Call& c : calls) {
      SCOPED_TRACE(c.what);
      // Each call starts from a fresh register block, so an answer can't leak into the next call.
      pc::RegisterBlock r;
      r.AX = c.ax;
      r.BX = c.bx;
      r.CX = c.cx;
      r.DX = c.dx;
      r.DS = Name.Segment;
      pc::CallDos(r);
      EXPECT_EQ(r.Carry(), c.carry);
      // Only a seek that succeeds answers in DX:AX. A refused one, such as origin 3, is compared
      // by AX alone, which holds the error code.
      const std::uint32_t answer = (c.ax >> 8) == 0x42 && !c.carry ? (std::uint32_t{r.DX} << 16) | r.AX : r.AX;
      EXPECT_EQ(answer, c.answer);
    }
  });
}

TEST(Int21h, HandleCallsAnswerWithCarryAndAx) {
  testing_support::ScratchDir dir;
  std::vector<char> bytes(100);
  // Each byte equals its own offset in the file, so the buffer shows later which part a read
  // fetched.
  for (int i = 0; i < 100; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<char>(i);
  std::ofstream("DATA", std::ios::binary).write(bytes.data(), 100);
  pc::Machine m({.FmDriverResident = false});
  m.dos.UseDisk(&dir.disk);
  // The seek to 4 before the end passes -4 as FFFFh:FFFCh in CX:DX, and 100 - 4 gives 96. Only 4
  // bytes remain there, so the read that asks for 10 answers 4 without carry.
  RunCalls(m, "DATA",
           {
               {"open for reading: the first free handle", 0x3D00, 0, 0, Name.Offset, false, 5},
               {"read 10", 0x3F00, 5, 10, Buffer.Offset, false, 10},
               {"where the pointer is", 0x4201, 5, 0, 0, false, 10},
               {"4 before the end", 0x4202, 5, 0xFFFF, 0xFFFC, false, 96},
               {"read what is left", 0x3F00, 5, 10, Buffer.Offset + 10, false, 4},
               {"no such origin", 0x4203, 5, 0, 0, true, pc::doserr::InvalidFunction},
               {"back to 1", 0x4200, 5, 0, 1, false, 1},
               {"close", 0x3E00, 5, 0, 0, false, 0},
               {"close again", 0x3E00, 5, 0, 0, true, pc::doserr::InvalidHandle},
               {"read a closed handle", 0x3F00, 5, 1, Buffer.Offset, true, pc::doserr::InvalidHandle},
               {"create empties it", 0x3C00, 0, 0, Name.Offset, false, 5},
               {"write 3", 0x4000, 5, 3, Buffer.Offset + 12, false, 3},
               {"its size", 0x4202, 5, 0, 0, false, 3},
               {"close the written file", 0x3E00, 5, 0, 0, false, 0},
           });
  // The first read left 0 to 9. The second began at file offset 96, so buffer byte 10 holds 86 +
  // 10 = 96 and byte 13 holds 99.
  for (int i = 0; i < 14; ++i)
    EXPECT_EQ(m.memory.Read8(Buffer + static_cast<std::uint16_t>(i)), i < 10 ? i : 86 + i) << i;
  std::ifstream in("DATA", std::ios::binary);
  // The write took buffer bytes 12 to 14: 98 and 99 from the second read, then a byte no read
  // reached, still 0.
  EXPECT_EQ(std::vector<char>(std::istreambuf_iterator<char>(in), {}), (std::vector<char>{98, 99, 0}));
  EXPECT_EQ(m.dos.OpenHandles(), 0u);
}

TEST(Int21h, WithoutADiskTheDriveIsNotReady) {
  pc::Machine m({.FmDriverResident = false});
  RunCalls(m, "DATA",
           {
               {"open", 0x3D00, 0, 0, Name.Offset, true, pc::doserr::DriveNotReady},
               {"create", 0x3C00, 0, 0, Name.Offset, true, pc::doserr::DriveNotReady},
           });
}

}  // namespace
