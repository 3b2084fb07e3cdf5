#pragma once
// Where a host puts the PC's picture and the lights strip beneath it, in a
// place of any size from 1x1 up: the picture keeps its shape in what the
// strip leaves, the strip keeps its lights' labels only where they can be
// read, the lights alone where they cannot, and goes where even the lights
// would be specks; then the picture has the whole place.
#include <utility>

#include "host/display/scaler.h"

namespace host {

struct Box {
  int X = 0, Y = 0, Width = 0, Height = 0;
  friend bool operator==(const Box&, const Box&) = default;
};

struct ScreenLayout {
  Box Picture;          // as FitPicture makes it
  Box Strip;            // beneath the picture, as wide, a twentieth of its height; or none
  bool Labels = false;  // the strip's lights with their names
  Box Content;          // both together, in the middle; black bars around it
};

// The strip beneath a picture `pictureHeight` rows tall.
constexpr int StripHeightFor(int pictureHeight) { return pictureHeight / 20; }

// The largest picture of a source of sourceWidth x sourceHeight with its
// strip that fits width x height, in the middle of it.
ScreenLayout LayOutScreen(ScaleMode mode, int sourceWidth, int sourceHeight, int width, int height);

// A picture of pictureWidth x pictureHeight with its strip, in the middle
// of width x height (which must hold them).
ScreenLayout CentreScreen(int pictureWidth, int pictureHeight, int width, int height);

// The picture at once its width and 4:3 with its strip: 320x252.
constexpr int WindowUnitWidth = 320;
constexpr int WindowUnitHeight = WindowUnitWidth * 3 / 4 + StripHeightFor(WindowUnitWidth * 3 / 4);

// A window's first size on a screen of screenWidth x screenHeight: the
// largest whole multiple of 320x252 within two thirds of it on each axis,
// and once that at least.
std::pair<int, int> FirstWindowSize(int screenWidth, int screenHeight);

}  // namespace host
