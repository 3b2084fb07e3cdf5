/*
 * Compares each picture with a kept copy, updates that copy in place and gathers the differing
 * rows into runs.
 */
#include "host/core/changed_rows.h"

#include <cstring>

namespace host {

const std::vector<RowRun>& ChangedRows::Take(const Frame& picture) {
  runs_.clear();
  // A palette change alters how indexed pixels look without changing their bytes, so it rules out
  // comparing rows; Rgb pictures skip that test.
  const bool comparable = !forgotten_ && picture.Format == last_.Format && picture.Width == last_.Width &&
                          picture.Height == last_.Height && picture.Pixels.size() == last_.Pixels.size() &&
                          (picture.Format == Frame::Kind::Rgb || picture.Palette == last_.Palette);
  forgotten_ = false;
  if (!comparable) {
    if (picture.Height > 0) runs_.push_back({0, picture.Height - 1});
    last_ = picture;
    return runs_;
  }
  // Also keeps the division below from dividing by zero.
  if (picture.Height == 0) return runs_;
  // Only the rows that differ are copied: the rest are the same already.
  const std::size_t stride = picture.Pixels.size() / std::size_t(picture.Height);
  for (int y = 0; y < picture.Height; ++y) {
    const std::size_t at = std::size_t(y) * stride;
    if (std::memcmp(picture.Pixels.data() + at, last_.Pixels.data() + at, stride) == 0) continue;
    std::memcpy(last_.Pixels.data() + at, picture.Pixels.data() + at, stride);
    // Adjacent rows extend the last run: changes in rows 10, 11, 12 and 20 give {10, 12} and {20,
    // 20}.
    if (!runs_.empty() && runs_.back().Last == y - 1) runs_.back().Last = y;
    else runs_.push_back({y, y});
  }
  last_.Mode = picture.Mode;
  return runs_;
}

}  // namespace host
