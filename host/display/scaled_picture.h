#pragma once
// The PC's picture as a host keeps it scaled on a target of its own: the
// window's pixels, the page's canvas, the video's frame. It takes each
// frame as the capture made it, with the rows that frame changed, and draws
// again only the target rows those reach (the scroller's band, most of the
// time); the host hands on only the rows it is told were drawn.
#include <cstdint>
#include <vector>

#include "host/display/frame.h"
#include "host/display/scaler.h"

namespace host {

// Target rows [Top, End).
struct TargetRows {
  int Top = 0, End = 0;
  friend bool operator==(const TargetRows&, const TargetRows&) = default;
};

class ScaledPicture {
 public:
  // A frame to show: every one the capture takes, in order. One that does
  // not follow the last (a take missed, a picture of no take) is drawn whole.
  void Take(const Frame& picture);
  // The target: `mode`, width x height pixels. Another one is drawn whole.
  void Fit(ScaleMode mode, int width, int height);
  // The target's pixels were lost: all is drawn again.
  void Forget() { whole_ = true; }
  // Rows wait to be drawn.
  bool Due() const { return !picture_.Pixels.empty() && (whole_ || !due_.empty()); }

  // Draws what waits into `pixels` (the target's row 0, `pitch` pixels a
  // row). Returns the runs of target rows drawn, top down, apart from each
  // other; valid until the next call.
  const std::vector<TargetRows>& Draw(std::uint32_t* pixels, int pitch);

  // The picture as taken last.
  const Frame& Picture() const { return picture_; }
  int Width() const { return width_; }
  int Height() const { return height_; }

 private:
  void MarkDue(int first, int last);

  Frame picture_;
  std::vector<RowRun> due_;  // source rows taken but not drawn, apart from each other, top down
  bool whole_ = true;
  ScaleMode mode_ = ScaleMode::Sharp;
  int width_ = 0, height_ = 0;
  Scaler scaler_;
  std::vector<TargetRows> drawn_;
};

}  // namespace host
