#pragma once
// Fitting a captured frame (320x200 graphics, 720x400 text) to a picture of
// another size, as XRGB pixels (0x00RRGGBB).
//
// Sharp: every source pixel is first repeated by the largest whole number
// that fits on each axis, and that picture is then stretched to the exact
// size with linear filtering. Every dot gets the same size and at most one
// pixel of soft edge, whatever the size. Pixel: nearest pixel straight to the
// size, so dots come out one pixel taller or wider here and there. Integer:
// nearest pixel, meant for sizes that are whole multiples of the source.
#include <cstdint>
#include <utility>
#include <vector>

#include "host/display/frame.h"

namespace host {

// How a picture of the PC's screen is fitted to another size.
enum class ScaleMode {
  Sharp,    // whole multiples, nearest pixel, then linear to the exact 4:3 size
  Pixel,    // nearest pixel straight to the 4:3 size
  Integer,  // whole multiples only, square pixels, black borders
};

// The largest picture with the 4:3 shape of the PC's screen in width x height
// (Sharp, Pixel), or the largest whole multiple of the source (Integer).
// At least 1x1 while width and height are positive.
std::pair<int, int> FitPicture(ScaleMode mode, int sourceWidth, int sourceHeight, int width, int height);

class Scaler {
 public:
  // Prepares for frames of sourceWidth x sourceHeight into targetWidth x targetHeight.
  // Cheap when nothing changed.
  void Configure(ScaleMode mode, int sourceWidth, int sourceHeight, int targetWidth, int targetHeight);

  // Writes target rows [firstRow, endRow) of `frame` (of the configured
  // source size) to `out`, row firstRow at out[0], `pitch` pixels a row.
  void Render(const Frame& frame, int firstRow, int endRow, std::uint32_t* out, int pitch);

  // The target rows [first, end) that source rows [firstSource, lastSource] reach.
  std::pair<int, int> TargetRows(int firstSource, int lastSource) const;

  int TargetWidth() const { return targetWidth_; }
  int TargetHeight() const { return targetHeight_; }

 private:
  // For each target position: the two source positions it takes from and
  // the second's weight out of 256.
  struct Axis {
    std::vector<std::uint16_t> First, Second;
    std::vector<std::uint16_t> Weight;
    void Build(ScaleMode mode, int source, int target);
  };
  // One source row stretched across the target width.
  const std::uint32_t* Row(const Frame& frame, int sourceRow);

  ScaleMode mode_ = ScaleMode::Sharp;
  int sourceWidth_ = 0, sourceHeight_ = 0, targetWidth_ = 0, targetHeight_ = 0;
  Axis rows_;
  // Across: the target columns from source column s are, from Begin[s] on,
  // Copies[s] of it and then those blended with column s + 1 by Weight.
  std::vector<std::uint16_t> columnBegin_, columnCopies_, columnWeight_;
  int wholeAcross_ = 0;  // k where every column is k copies of its source's, else 0
  std::vector<std::uint32_t> colours_;   // the frame's palette as XRGB
  std::vector<std::uint32_t> sourceRow_;  // one source row as XRGB
  std::vector<std::uint32_t> rowCache_;   // two stretched source rows
  int cachedRow_[2] = {-1, -1};
  int nextSlot_ = 0;
};

}  // namespace host
