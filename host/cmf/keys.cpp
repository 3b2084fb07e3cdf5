#include "host/cmf/keys.h"

namespace host {
namespace {

constexpr char Esc = '\x1b';

// The key of a cursor-key sequence's final byte (CSI and SS3 alike).
bool CursorKey(char final, PlayerKey& key) {
  switch (final) {
    case 'C': key = PlayerKey::Forward; return true;
    case 'D': key = PlayerKey::Back; return true;
    case 'H': key = PlayerKey::Start; return true;
    default: return false;
  }
}

}  // namespace

std::vector<PlayerKey> TakeKeys(std::string& typed, bool whole) {
  std::vector<PlayerKey> keys;
  std::size_t i = 0;
  while (i < typed.size()) {
    const char c = typed[i];
    if (c != Esc) {
      switch (c) {
        case 'q': case 'Q': keys.push_back(PlayerKey::Quit); break;
        case ' ': keys.push_back(PlayerKey::Pause); break;
        case 'n': case 'N': keys.push_back(PlayerKey::Next); break;
        case 'p': case 'P': keys.push_back(PlayerKey::Previous); break;
        default: break;
      }
      ++i;
      continue;
    }
    if (i + 1 == typed.size()) {
      if (!whole) break;  // the start of a sequence, or the Esc key: wait and see
      keys.push_back(PlayerKey::Quit);
      ++i;
      continue;
    }
    const char kind = typed[i + 1];
    if (kind == Esc) {
      keys.push_back(PlayerKey::Quit);
      ++i;
    } else if (kind == 'O') {
      // SS3: ESC O and one byte (the cursor keys in application mode).
      if (i + 2 == typed.size() && !whole) break;
      PlayerKey key;
      if (i + 2 < typed.size() && CursorKey(typed[i + 2], key)) keys.push_back(key);
      i += 3;
    } else if (kind == '[') {
      // CSI: parameters and intermediates, then a final byte 40h..7Eh.
      std::size_t end = i + 2;
      while (end < typed.size() && (typed[end] < 0x40 || typed[end] > 0x7E)) ++end;
      if (end == typed.size()) {
        if (!whole) break;
        i = end;
        continue;
      }
      const std::string params = typed.substr(i + 2, end - i - 2);
      PlayerKey key;
      if (typed[end] == '~') {
        // Home as ESC [ 1 ~ and ESC [ 7 ~, with or without modifiers.
        const std::string first = params.substr(0, params.find(';'));
        if (first == "1" || first == "7") keys.push_back(PlayerKey::Start);
      } else if (CursorKey(typed[end], key)) {
        keys.push_back(key);
      }
      i = end + 1;
    } else {
      // Alt and a key: neither is the player's.
      i += 2;
    }
  }
  typed.erase(0, i);
  return keys;
}

}  // namespace host
