/*
 * Turns key presses and releases into shift and lock bits and into words in the BIOS ring buffer.
 * This state sits in the machine's memory, in the BIOS data area, so a program touching those
 * bytes directly shares it with these methods. KeyDown works on copies of both flag bytes, queues
 * a word through PutKey where the key has one, then stores the flags back; KeyUp only clears bits.
 * ReadBuffer takes the words out in the order they came.
 */
#include "platform/keyboard.h"

#include <array>

#include "platform/machine.h"

namespace pc {
namespace {

constexpr FarPtr FlagsAt{BiosDataSegment, bda::KeyboardFlags};
constexpr FarPtr Flags2At{BiosDataSegment, bda::KeyboardFlags2};
// Head and tail hold offsets within the BIOS data segment, not indexes; equal values mean an empty
// buffer.
constexpr FarPtr HeadAt{BiosDataSegment, bda::KeyBufferHead};
constexpr FarPtr TailAt{BiosDataSegment, bda::KeyBufferTail};

// Characters of the US layout by make code: unshifted, shifted.
struct Chars {
  char Plain, Shifted;
};
// Indexed by make code, with NUL holding the places of Ctrl, Shift and Alt so that later keys stay
// aligned: 1Eh lands on 'a'. The literal is split after \x1b because the hex escape would
// otherwise swallow the digits that follow.
constexpr std::array<Chars, 0x3A> Layout = [] {
  std::array<Chars, 0x3A> t{};
  const char* plain = "\0\x1b" "1234567890-=\b\t" "qwertyuiop[]\r\0" "asdfghjkl;'`\0\\" "zxcvbnm,./\0*\0 ";
  const char* shifted = "\0\x1b" "!@#$%^&*()_+\b\t" "QWERTYUIOP{}\r\0" "ASDFGHJKL:\"~\0|" "ZXCVBNM<>?\0*\0 ";
  for (std::size_t i = 0; i < t.size(); ++i) t[i] = {plain[i], shifted[i]};
  return t;
}();

bool IsLetter(char c) { return c >= 'a' && c <= 'z'; }

}  // namespace

std::uint8_t Keyboard::Flags() const { return machine_.memory.Read8(FlagsAt); }
void Keyboard::SetFlags(std::uint8_t flags) { machine_.memory.Write8(FlagsAt, flags); }

std::uint8_t Keyboard::LockLights() const {
  return Flags() & (kbflag::NumLock | kbflag::CapsLock | kbflag::ScrollLock);
}

bool Keyboard::BufferEmpty() const {
  return machine_.memory.Read16(HeadAt) == machine_.memory.Read16(TailAt);
}

// On an empty buffer this is whatever word the head slot still holds, so BufferEmpty has to be
// asked first.
std::uint16_t Keyboard::PeekBuffer() const {
  return machine_.memory.Read16({BiosDataSegment, machine_.memory.Read16(HeadAt)});
}

// Returns 0 for an empty buffer, but also for the zero key that Break stores; only BufferEmpty
// tells them apart.
std::uint16_t Keyboard::ReadBuffer() {
  if (BufferEmpty()) return 0;
  const std::uint16_t head = machine_.memory.Read16(HeadAt);
  const std::uint16_t key = machine_.memory.Read16({BiosDataSegment, head});
  const std::uint16_t next = head + 2 == bda::KeyBufferEnd ? bda::KeyBufferStart : static_cast<std::uint16_t>(head + 2);
  machine_.memory.Write16(HeadAt, next);
  return key;
}

void Keyboard::FlushBuffer() { machine_.memory.Write16(HeadAt, machine_.memory.Read16(TailAt)); }

void Keyboard::PutKey(std::uint8_t scan, std::uint8_t ch) {
  const std::uint16_t tail = machine_.memory.Read16(TailAt);
  // One slot always stays free, since a tail that caught up with the head would read as empty: the
  // 16 words at 1Eh..3Dh hold 15 keys. From 3Ch the tail wraps to 1Eh.
  const std::uint16_t next = tail + 2 == bda::KeyBufferEnd ? bda::KeyBufferStart : static_cast<std::uint16_t>(tail + 2);
  if (next == machine_.memory.Read16(HeadAt)) return;  // full: the BIOS beeps and drops it
  machine_.memory.Write16({BiosDataSegment, tail}, static_cast<std::uint16_t>((scan << 8) | ch));
  machine_.memory.Write16(TailAt, next);
}

void Keyboard::KeyDown(Key key) {
  std::uint8_t flags = Flags();
  std::uint8_t flags2 = machine_.memory.Read8(Flags2At);
  const auto scan = static_cast<std::uint8_t>(key);
  // The held bit lets only the first of several KeyDown calls flip the lock; KeyUp clears it to
  // allow the next flip.
  auto toggle = [&](std::uint8_t held, std::uint8_t lock) {
    if ((flags2 & held) == 0) flags = static_cast<std::uint8_t>(flags ^ lock);  // no repeat while held
    flags2 = static_cast<std::uint8_t>(flags2 | held);
  };
  switch (key) {
    case Key::LeftShift: flags |= kbflag::LeftShift; break;
    case Key::RightShift: flags |= kbflag::RightShift; break;
    case Key::LeftCtrl: flags |= kbflag::Ctrl; break;
    case Key::LeftAlt: flags |= kbflag::Alt; break;
    case Key::CapsLock: toggle(kbflag2::CapsLockHeld, kbflag::CapsLock); break;
    case Key::NumLock: toggle(kbflag2::NumLockHeld, kbflag::NumLock); break;
    case Key::ScrollLock: toggle(kbflag2::ScrollLockHeld, kbflag::ScrollLock); break;
    case Key::Break:
      // INT 9 empties the buffer, stores a zero key and raises INT 1Bh.
      machine_.memory.Write8({BiosDataSegment, bda::BreakFlag}, BreakSeen);
      // Flushing first guarantees room for the zero key and leaves it alone in the buffer.
      FlushBuffer();
      PutKey(0, 0);
      machine_.RaiseInterrupt(0x1B);
      break;
    default: {
      const bool shift = (flags & (kbflag::LeftShift | kbflag::RightShift)) != 0;
      if (scan < Layout.size() && Layout[scan].Plain != '\0') {
        char c = Layout[scan].Plain;
        if (IsLetter(c)) {
          // Shift and Caps Lock cancel out for letters. Alt wins over Ctrl, and Ctrl over case:
          // Ctrl+C gives 'c' - 'a' + 1 = 3.
          const bool upper = shift != ((flags & kbflag::CapsLock) != 0);
          if ((flags & kbflag::Alt) != 0) c = '\0';
          else if ((flags & kbflag::Ctrl) != 0) c = static_cast<char>(c - 'a' + 1);
          else if (upper) c = Layout[scan].Shifted;
        } else if ((flags & kbflag::Alt) != 0) {
          c = '\0';
        } else if (shift) {
          c = Layout[scan].Shifted;
        }
        PutKey(scan, static_cast<std::uint8_t>(c));
      } else if (scan >= static_cast<std::uint8_t>(Key::Keypad7) &&
                 scan <= static_cast<std::uint8_t>(Key::KeypadPeriod)) {
        static constexpr char Digits[] = "789-456+1230.";
        const char c = Digits[scan - static_cast<std::uint8_t>(Key::Keypad7)];
        // Shift reverses Num Lock here. Without digits the character is 0 and the scan code alone
        // names the key: Keypad8 queues 4800h, or 4838h as a digit.
        const bool digits = ((flags & kbflag::NumLock) != 0) != shift;
        PutKey(scan, static_cast<std::uint8_t>(digits || c == '-' || c == '+' ? c : 0));
      } else if (scan >= static_cast<std::uint8_t>(Key::F1) && scan <= static_cast<std::uint8_t>(Key::F10)) {
        PutKey(scan, 0);
      } else if (key == Key::F11 || key == Key::F12) {
        // These two queue a code other than their make code: F11 is 57h but arrives as 8500h.
        PutKey(static_cast<std::uint8_t>(key == Key::F11 ? 0x85 : 0x86), 0);
      }
    }
  }
  SetFlags(flags);
  machine_.memory.Write8(Flags2At, flags2);
}

void Keyboard::KeyUp(Key key) {
  std::uint8_t flags = Flags();
  std::uint8_t flags2 = machine_.memory.Read8(Flags2At);
  switch (key) {
    case Key::LeftShift: flags &= static_cast<std::uint8_t>(~kbflag::LeftShift); break;
    case Key::RightShift: flags &= static_cast<std::uint8_t>(~kbflag::RightShift); break;
    case Key::LeftCtrl: flags &= static_cast<std::uint8_t>(~kbflag::Ctrl); break;
    case Key::LeftAlt: flags &= static_cast<std::uint8_t>(~kbflag::Alt); break;
    case Key::CapsLock: flags2 &= static_cast<std::uint8_t>(~kbflag2::CapsLockHeld); break;
    case Key::NumLock: flags2 &= static_cast<std::uint8_t>(~kbflag2::NumLockHeld); break;
    case Key::ScrollLock: flags2 &= static_cast<std::uint8_t>(~kbflag2::ScrollLockHeld); break;
    default: break;
  }
  SetFlags(flags);
  machine_.memory.Write8(Flags2At, flags2);
}

// Ctrl goes down first because KeyDown takes it from the stored flag byte: C with Ctrl queues
// 2E03h.
void Keyboard::Press(Key key, bool withCtrl) {
  if (withCtrl) KeyDown(Key::LeftCtrl);
  KeyDown(key);
  KeyUp(key);
  if (withCtrl) KeyUp(Key::LeftCtrl);
}

}  // namespace pc
