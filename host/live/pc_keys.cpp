#include "host/live/pc_keys.h"

#include <algorithm>

namespace host {

bool PcKeys::HeldAnywhere(pc::Key key) const {
  return std::find(held_.begin(), held_.end(), static_cast<std::uint8_t>(key)) != held_.end();
}

void PcKeys::Down(pc::Keyboard& keyboard, std::size_t place, std::optional<pc::Key> key, bool breakKey,
                  bool repeat) {
  if (place >= Places) return;
  if (breakKey && HeldAnywhere(pc::Key::LeftCtrl)) {
    if (!repeat) keyboard.KeyDown(pc::Key::Break);
    held_[place] = static_cast<std::uint8_t>(pc::Key::Break);
    return;
  }
  if (!key) return;
  // The two Ctrls (and Alts) share one bit: the first down sets it.
  const bool shared = *key == pc::Key::LeftCtrl || *key == pc::Key::LeftAlt;
  const bool setAlready = shared && !repeat && HeldAnywhere(*key);
  held_[place] = static_cast<std::uint8_t>(*key);
  if (!setAlready) keyboard.KeyDown(*key);
}

void PcKeys::Up(pc::Keyboard& keyboard, std::size_t place) {
  if (!Held(place)) return;
  const auto key = static_cast<pc::Key>(held_[place]);
  held_[place] = Free;
  // The bit goes when the last of the two comes up.
  if ((key == pc::Key::LeftCtrl || key == pc::Key::LeftAlt) && HeldAnywhere(key)) return;
  keyboard.KeyUp(key);
}

void PcKeys::ReleaseAll(pc::Keyboard& keyboard) {
  for (std::size_t place = 0; place < Places; ++place) Up(keyboard, place);
}

}  // namespace host
