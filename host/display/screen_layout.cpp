/*
 * Divides a window between the picture and the lights strip under it, then centres the two as one
 * block. LayOutScreen picks the picture's size, CentreScreen decides whether strip and labels fit,
 * and Place computes the boxes. If the strip is dropped, the picture is fitted again to the full
 * height.
 */
#include "host/display/screen_layout.h"

#include <algorithm>

#include "host/display/lights_panel.h"

namespace host {
namespace {

// The labels no smaller than the font's own 8 dots.
constexpr int MinimumLabelHeight = 8;

ScreenLayout Place(int pictureWidth, int pictureHeight, int strip, bool labels, int width, int height) {
  const int x = (width - pictureWidth) / 2;
  const int y = (height - pictureHeight - strip) / 2;
  ScreenLayout layout;
  layout.Picture = {x, y, pictureWidth, pictureHeight};
  if (strip > 0) layout.Strip = {x, y + pictureHeight, pictureWidth, strip};
  layout.Labels = strip > 0 && labels;
  layout.Content = {x, y, pictureWidth, pictureHeight + strip};
  return layout;
}

}  // namespace

ScreenLayout CentreScreen(int pictureWidth, int pictureHeight, int width, int height) {
  const int strip = StripHeightFor(pictureHeight);
  const bool labels = LightsLabelsFit(pictureWidth, strip, MinimumLabelHeight);
  const bool lights = labels || LightsFit(pictureWidth, strip);
  return Place(pictureWidth, pictureHeight, lights ? strip : 0, labels, width, height);
}

// Room starts slightly high and steps down until picture and strip fit: for height 504 it goes
// from 482 to 480, whose strip of 24 fills the rest.
ScreenLayout LayOutScreen(ScaleMode mode, int sourceWidth, int sourceHeight, int width, int height) {
  if (width <= 0 || height <= 0 || sourceWidth <= 0 || sourceHeight <= 0) return {};
  // The picture's height and its strip's share the height.
  int room = height * 20 / 21 + 2;
  while (room > 1 && room + StripHeightFor(room) > height) --room;
  const auto [w, h] = FitPicture(mode, sourceWidth, sourceHeight, width, room);
  // The strip is measured again from h, which a narrow window can make smaller than room.
  const ScreenLayout layout = CentreScreen(w, h, width, height);
  if (layout.Strip.Height > 0) return layout;
  // Without its strip the picture has the whole height.
  const auto [whole, wholeHeight] = FitPicture(mode, sourceWidth, sourceHeight, width, height);
  return Place(whole, wholeHeight, 0, false, width, height);
}

// On 1920x1080 the width allows 4 units but the height only 2, giving 640x504.
std::pair<int, int> FirstWindowSize(int screenWidth, int screenHeight) {
  const int k = std::max(1, std::min(screenWidth * 2 / 3 / WindowUnitWidth, screenHeight * 2 / 3 / WindowUnitHeight));
  return {WindowUnitWidth * k, WindowUnitHeight * k};
}

}  // namespace host
