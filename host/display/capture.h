#pragma once
// The frames a host shows, taken from the VGA's scan-out: at each take the
// rows of the picture that changed since the last one are found, once, and
// only those are drawn again into the picture kept. Mode 13h is kept as its
// colour indices; every other mode as the 80x25 text screen in the VGA's
// 9x16 font, with the hardware cursor and the blinking characters.
#include <array>
#include <cstdint>
#include <vector>

#include "host/display/frame.h"
#include "platform/scan_out.h"

namespace host {

// The hardware cursor's blink: on for 16 frames, off for 16.
constexpr std::uint64_t BlinkFrames = 16;
constexpr bool CursorVisible(std::uint64_t frame) { return (frame / BlinkFrames) % 2 == 0; }
// Characters with attribute bit 7 blink at half that rate.
constexpr bool BlinkOn(std::uint64_t frame) { return (frame / (2 * BlinkFrames)) % 2 == 0; }

Rgb WidenDac(const pc::DacEntry& e);

struct TextCursor {
  int Column = -1, Row = -1;  // outside the screen: none
  bool Visible = false;
  friend bool operator==(const TextCursor&, const TextCursor&) = default;
};

// Renders text rows [firstRow, endRow) of the 80x25 char/attribute pairs of
// `cells` into their place in `rgb` (the whole screen, 720x400x3). `frame`
// decides the blink phase of blinking characters.
void RenderTextRows(const std::uint8_t* cells, const pc::Palette& dac, TextCursor cursor, std::uint64_t frame,
                    int firstRow, int endRow, std::uint8_t* rgb);

class FrameCapture {
 public:
  // Takes the picture of retrace `frame` from `screen`; true when it differs
  // from the one taken last (Picture().Version is then one up).
  bool Take(const pc::ScanOut& screen, std::uint64_t frame);
  const Frame& Picture() const { return picture_; }

 private:
  // The rows of `screen` that differ from the last take, by the screen's own
  // rows (pixel rows of mode 13h, character rows of text); all when `fresh`.
  void TakeGraphics(const pc::ScanOut& screen, bool fresh);
  void TakeText(const pc::ScanOut& screen, std::uint64_t frame, bool fresh);
  void Changed(int first, int last);

  Frame picture_;
  pc::Palette dac_{};                // as last taken
  std::vector<std::uint8_t> cells_;  // the text screen as last taken
  TextCursor cursor_;
  bool blinkOn_ = false;
};

}  // namespace host
