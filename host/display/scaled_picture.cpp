/*
 * Keeps a copy of the latest frame and scales onto the target only what changed since the last
 * draw. Take copies the changed rows and queues them in due_, while a new target or a break in the
 * versions sets whole_, which outranks the queue. Draw maps the queued source rows to target rows,
 * renders them and clears both, so several takes can share one draw.
 */
#include "host/display/scaled_picture.h"

#include <algorithm>
#include <cstring>

namespace host {

void ScaledPicture::Take(const Frame& picture) {
  const bool same = picture.Format == picture_.Format && picture.Width == picture_.Width &&
                    picture.Height == picture_.Height && picture.Pixels.size() == picture_.Pixels.size();
  if (same && picture.Version != 0 && picture.Version == picture_.Version) return;  // shown already
  // Changed is relative to Version - 1 only: going from version 5 to 7 would lose the rows that 6
  // changed, so the whole frame is copied.
  if (!same || picture.Version == 0 || picture.Version != picture_.Version + 1 || picture_.Version == 0) {
    picture_ = picture;
    whole_ = true;
    return;
  }
  // The next take: only its changed rows are new.
  const std::size_t stride = picture.Height > 0 ? picture.Pixels.size() / std::size_t(picture.Height) : 0;
  for (const RowRun& run : picture.Changed) {
    const int first = std::max(run.First, 0), last = std::min(run.Last, picture.Height - 1);
    if (first > last) continue;
    const std::size_t at = std::size_t(first) * stride, bytes = std::size_t(last - first + 1) * stride;
    std::memcpy(picture_.Pixels.data() + at, picture.Pixels.data() + at, bytes);
    MarkDue(first, last);
  }
  picture_.Mode = picture.Mode;
  picture_.Palette = picture.Palette;
  picture_.Version = picture.Version;
  picture_.Changed = picture.Changed;
}

// With {2,4} and {10,12} waiting, adding 5 to 9 touches both and leaves {2,12}.
void ScaledPicture::MarkDue(int first, int last) {
  // Kept apart and in order: runs that touch or overlap become one.
  auto at = std::lower_bound(due_.begin(), due_.end(), first, [](const RowRun& r, int f) { return r.Last + 1 < f; });
  while (at != due_.end() && at->First <= last + 1) {
    first = std::min(first, at->First);
    last = std::max(last, at->Last);
    at = due_.erase(at);
  }
  due_.insert(at, {first, last});
}

void ScaledPicture::Fit(ScaleMode mode, int width, int height) {
  if (mode == mode_ && width == width_ && height == height_) return;
  mode_ = mode;
  width_ = width;
  height_ = height;
  whole_ = true;
}

const std::vector<TargetRows>& ScaledPicture::Draw(std::uint32_t* pixels, int pitch) {
  drawn_.clear();
  // A target of no size owes nothing: the next one is drawn whole.
  if (!Due() || width_ <= 0 || height_ <= 0) {
    due_.clear();
    whole_ = false;
    return drawn_;
  }
  // Must come before TargetRows and Render, which both read the row tables built here.
  scaler_.Configure(mode_, picture_.Width, picture_.Height, width_, height_);
  if (whole_) due_.assign(1, {0, picture_.Height - 1});
  // Sharp blends neighbouring rows: runs whose target rows meet are drawn as one.
  for (const RowRun& run : due_) {
    const auto [top, end] = scaler_.TargetRows(run.First, run.Last);
    // When shrinking, a source row may reach no target row: in Pixel mode from 400 rows to 200,
    // only the odd ones are picked.
    if (end <= top) continue;
    if (!drawn_.empty() && drawn_.back().End >= top) drawn_.back().End = std::max(drawn_.back().End, end);
    else drawn_.push_back({top, end});
  }
  for (const TargetRows& rows : drawn_)
    scaler_.Render(picture_, rows.Top, rows.End, pixels + std::ptrdiff_t{rows.Top} * pitch, pitch);
  due_.clear();
  whole_ = false;
  return drawn_;
}

}  // namespace host
