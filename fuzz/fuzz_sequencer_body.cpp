// The FM driver alone, driven by a small command language.
//
// The input is a count byte, that many commands, and then a blob of bytes
// that starts out placed at 2800:0000, where a loaded song would be.
// Commands (opcode byte modulo 8, then its arguments):
//   0 place  seg16 off16     copy the blob to seg:off too (linear, onwards)
//   1 status ptr             function 1
//   2 table  ptr count16     function 2, any count
//   3 clock  ax16            function 4
//   4 shift  ax16            function 5
//   5 play   ptr             function 6 (the first four only)
//   6 other  b [ax cx dx di] b 0..2: function 7, 8 or 9; b 3 and up: function
//                            (b - 3) % 16 with the four words that follow
//   7 ticks  n16             up to n timer ticks, one sample after each
// After the commands the timer runs on while a song plays, all within one
// budget of ticks. A pointer is a mode byte and two words a, b:
//   mode % 3 == 0  a:b
//   mode % 3 == 1  the last placement + a (in-segment, as a program adds)
//   mode % 3 == 2  the last placement + the word at blob[a] (a CMF header field)
// Every input runs on both driver releases.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "fuzz/fuzz_bodies.h"
#include "fuzz/fuzz_support.h"
#include "platform/cmf.h"
#include "platform/fm_driver.h"
#include "platform/sound.h"

namespace fuzz {
namespace {

constexpr int MaxCommands = 64;
constexpr int MaxPlays = 4;
constexpr int TickBudget = 10000;  // for each release: 20000 an input
constexpr std::size_t MaxBlob = 0x10000;
constexpr pc::FarPtr BlobHome{0x2800, 0};
constexpr std::uint8_t FirstFullCall = 3;

// What the driver's install writes into its own image, and the channel-enable
// bytes that function 8 writes again.
constexpr std::uint32_t ImageLinear = std::uint32_t{pc::FmDriver::ImageSegment} * 16;
constexpr std::uint32_t ImageBytes =
    pc::FmDriver::BuiltInInstrumentsOffset + pc::FmDriver::BuiltInInstrumentCount * pc::cmf::InstrumentBytes;
constexpr std::uint32_t EnableLinear = ImageLinear + pc::FmDriver::ChannelEnableOffset;

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t U8() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::uint16_t U16() {
    const std::uint8_t lo = U8();
    return static_cast<std::uint16_t>(lo | (U8() << 8));
  }
  const std::uint8_t* Rest() const { return data_ + std::min(pos_, size_); }
  std::size_t RestSize() const { return size_ - std::min(pos_, size_); }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

struct SequencerRig {
  // The driver's memory as its own heap object, so that a read past its end
  // is the sanitizer's to see; `expected` is what it must hold.
  std::unique_ptr<pc::Memory> memory = std::make_unique<pc::Memory>();
  std::vector<std::uint8_t> expected = std::vector<std::uint8_t>(pc::Memory::Size, 0);
  std::optional<pc::FmDriver> driver;
};

SequencerRig& Rig() {
  static SequencerRig rig;
  return rig;
}

// The commands set aside: the blob starts where they end.
std::vector<std::uint8_t> ReadScript(Reader& in, int commands) {
  std::vector<std::uint8_t> script;
  for (int c = 0; c < commands; ++c) {
    static constexpr std::array<int, 8> ArgBytes = {4, 5, 7, 2, 2, 5, 1, 2};
    const std::uint8_t op = in.U8();
    script.push_back(op);
    for (int i = 0; i < ArgBytes[op % 8]; ++i) script.push_back(in.U8());
    if (op % 8 == 6 && script.back() >= FirstFullCall)
      for (int i = 0; i < 8; ++i) script.push_back(in.U8());
  }
  return script;
}

// One input on one release of the driver.
class SequencerRun {
 public:
  SequencerRun(const std::uint8_t* data, std::size_t size, pc::FmDriverVersion version)
      : rig_(Rig()), memory_(*rig_.memory), in_(data, size) {
    rig_.driver.reset();
    fm_ = &rig_.driver.emplace(memory_, version);
    std::memcpy(rig_.expected.data() + ImageLinear, memory_.At(ImageLinear), ImageBytes);
    commands_ = in_.U8() % (MaxCommands + 1);
    script_ = ReadScript(in_, commands_);
    ops_ = Reader(script_.data(), script_.size());
    blob_ = in_.Rest();

    blobSize_ = std::min(in_.RestSize(), MaxBlob);
  }

  std::string Run() {
    Place(BlobHome);
    for (int c = 0; c < commands_; ++c) Command();
    while (ticks_ < TickBudget && fm_->NextTimerTickNs() != pc::FmDriver::Never) Tick();
    CheckMemory();
    Clean();
    return fault_;
  }

 private:
  void Place(pc::FarPtr at) {
    lastPlacement_ = at;
    const std::uint32_t start = pc::Linear(at);
    for (std::size_t i = 0; i < blobSize_; ++i) {
      const std::uint32_t a = static_cast<std::uint32_t>((start + i) % pc::Memory::Size);
      *memory_.At(a) = blob_[i];
      rig_.expected[a] = blob_[i];
    }
    const std::uint32_t end = static_cast<std::uint32_t>(start + blobSize_);
    placed_.push_back({start, std::min(end, pc::Memory::Size)});
    if (end > pc::Memory::Size) placed_.push_back({0, end - pc::Memory::Size});
  }

  // The driver's contract with the machine's clock: its next tick is always
  // after the moment it was last advanced to.
  void CheckSchedule(const char* after) {
    const std::int64_t next = fm_->NextTimerTickNs();
    if (next != pc::FmDriver::Never && next <= fm_->Now() && fault_.empty())
      fault_ += std::string("the next timer tick is not after the current time, after ") + after + "; ";
  }

  void Tick() {
    const std::int64_t next = fm_->NextTimerTickNs();
    fm_->AdvanceTo(next == pc::FmDriver::Never ? fm_->Now() + 1'000'000 : next, nullptr);
    CheckSchedule("a tick");
    // One sample heard, unless more ticks come before it (a fast clock):
    // the budget counts the driver's ticks.
    const std::int64_t sample = pc::SampleTimeNs(fm_->SamplesMade() + 1);
    if (fm_->NextTimerTickNs() > sample) {
      sound_.clear();
      fm_->AdvanceTo(sample, &sound_);
      if (sound_.size() != 1 && fault_.empty())
        fault_ += "advancing by one sample's time rendered " + std::to_string(sound_.size()) + "; ";
    }
    ++ticks_;
  }

  pc::RegisterBlock Call(std::uint16_t function, pc::RegisterBlock regs, const char* name) {
    regs.BX = function;
    fm_->Call(regs);
    CheckSchedule(name);
    return regs;
  }

  pc::FarPtr Pointer() {
    const std::uint8_t mode = ops_.U8();
    const std::uint16_t a = ops_.U16();
    const std::uint16_t b = ops_.U16();
    switch (mode % 3) {
      case 0: return {a, b};
      case 1: return lastPlacement_ + a;
      default: {
        const std::uint16_t field =
            a + 1u < blobSize_ ? static_cast<std::uint16_t>(blob_[a] | (blob_[a + 1u] << 8)) : std::uint16_t{0};
        return lastPlacement_ + field;
      }
    }
  }

  // Function 1 or 2 (with its count) on a pointer; function 1's address is one the driver may write.
  void CallAt(std::uint16_t function, const char* name) {
    const pc::FarPtr p = Pointer();
    pc::RegisterBlock regs;
    regs.DX = p.Segment;
    regs.AX = p.Offset;
    if (function == 2) regs.CX = ops_.U16();
    Call(function, regs, name);
    if (function == 1 && !p.IsNil()) statusAt_.push_back(pc::Linear(p));
  }

  void Play() {
    const pc::FarPtr p = Pointer();
    if (plays_++ >= MaxPlays) return;
    pc::RegisterBlock regs;
    regs.DX = p.Segment;
    regs.AX = p.Offset;
    const std::uint16_t answer = Call(6, regs, "function 6").AX;
    if (answer != 0 && answer != pc::fmanswer::AlreadyPlaying) fault_ += "function 6 refused a song; ";
  }

  void Other() {
    const std::uint8_t b = ops_.U8();
    pc::RegisterBlock regs;
    if (b < FirstFullCall) {
      Call(static_cast<std::uint16_t>(7 + b), regs, "function 7, 8 or 9");
      return;
    }
    const auto function = static_cast<std::uint16_t>((b - FirstFullCall) % 16);
    regs.AX = ops_.U16();
    regs.CX = ops_.U16();
    regs.DX = ops_.U16();
    regs.DI = ops_.U16();
    if (function == 6 && plays_++ >= MaxPlays) return;
    Call(function, regs, "a function");
    if (function == 1 && !pc::FarPtr{regs.DX, regs.AX}.IsNil()) statusAt_.push_back(pc::Linear({regs.DX, regs.AX}));
  }

  void Command() {
    pc::RegisterBlock regs;
    switch (ops_.U8() % 8) {
      case 0: {
        const std::uint16_t segment = ops_.U16();
        Place({segment, ops_.U16()});
        break;
      }
      case 1: CallAt(1, "function 1"); break;
      case 2: CallAt(2, "function 2"); break;
      case 3:
        regs.AX = ops_.U16();
        Call(4, regs, "function 4");
        break;
      case 4:
        regs.AX = ops_.U16();
        Call(5, regs, "function 5");
        break;
      case 5: Play(); break;
      case 6: Other(); break;
      default:
        for (int n = ops_.U16(); n > 0 && ticks_ < TickBudget; --n) Tick();
        break;
    }
  }

  // Nothing but the status bytes and the driver's own channel-enable bytes
  // may have changed.
  void CheckMemory() {
    for (const std::uint32_t a : statusAt_) rig_.expected[a] = *memory_.At(a);
    std::memcpy(rig_.expected.data() + EnableLinear, memory_.At(EnableLinear), 16);
    if (std::memcmp(memory_.At(0), rig_.expected.data(), pc::Memory::Size) != 0) {
      const std::int64_t bad = FirstChangeOutside(rig_.expected.data(), memory_.At(0), {});
      fault_ += "the driver wrote to memory at " + Hex(bad) + "; ";
    }
  }

  // Back to zero for the next input, whatever this one did.
  void Clean() {
    placed_.push_back({ImageLinear, ImageLinear + ImageBytes});
    for (const Range& r : placed_) {
      std::memset(memory_.At(r.From), 0, r.To - r.From);
      std::memset(rig_.expected.data() + r.From, 0, r.To - r.From);
    }
    for (const std::uint32_t a : statusAt_) *memory_.At(a) = rig_.expected[a] = 0;
    if (!fault_.empty()) {
      memory_.Clear();
      std::fill(rig_.expected.begin(), rig_.expected.end(), std::uint8_t{0});
    }
  }

  SequencerRig& rig_;
  pc::Memory& memory_;
  pc::FmDriver* fm_ = nullptr;
  Reader in_;
  int commands_ = 0;
  std::vector<std::uint8_t> script_;
  Reader ops_{script_.data(), 0};
  const std::uint8_t* blob_ = nullptr;
  std::size_t blobSize_ = 0;
  std::vector<Range> placed_;
  std::vector<std::uint32_t> statusAt_;
  pc::FarPtr lastPlacement_ = BlobHome;
  std::string fault_;
  int ticks_ = 0;
  int plays_ = 0;
  std::vector<std::int16_t> sound_;
};

}  // namespace

std::string SequencerBody(const std::uint8_t* data, std::size_t size) {
  for (const pc::FmDriverVersion version : {pc::FmDriverVersion::V1_22, pc::FmDriverVersion::V1_30B}) {
    if (std::string fault = SequencerRun(data, size, version).Run(); !fault.empty())
      return (version == pc::FmDriverVersion::V1_22 ? "1.22: " : "1.30B: ") + fault;
  }
  return {};
}

}  // namespace fuzz
