#pragma once
// Which rows of a picture differ from the one before it: each place that
// shows the pictures (the window, the page, the video) keeps one of these,
// so that only those rows are scaled and handed on again - the scroller's
// band, most of the time.
#include <vector>

#include "host/display/frame.h"

namespace host {

struct RowRun {
  int First = 0, Last = 0;  // source rows, both in the run
};

class ChangedRows {
 public:
  // Compares `picture` with the one taken last, and keeps it. Returns the
  // runs of rows that differ, top down, valid until the next call: every row
  // as one run when the two can't be compared row by row (the first picture,
  // another size, format or palette, or after Forget); none when they are
  // the same.
  const std::vector<RowRun>& Take(const Frame& picture);
  // The next picture is new in every row (its place was drawn over).
  void Forget() { forgotten_ = true; }
  // The picture taken last.
  const Frame& Last() const { return last_; }

 private:
  Frame last_;
  bool forgotten_ = true;
  std::vector<RowRun> runs_;
};

}  // namespace host
