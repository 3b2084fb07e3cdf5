#pragma once
// What a host (a window, a page, files) is told as the machine runs.
#include <cstdint>
#include <string_view>

namespace pc {

class Host {
 public:
  virtual ~Host() = default;
  // The start of vertical retrace `frame` (1, 2, ...): video memory and the
  // DAC show frame `frame` as it was scanned out. Keys pressed here reach the
  // program after this moment.
  virtual void OnRetrace(std::uint64_t frame) = 0;
  // What the BIOS teletype writes (the console's text), line ends plain.
  virtual void OnConsoleOutput(std::string_view text) { (void)text; }
};

}  // namespace pc
