#pragma once
// The video's picture: what the window shows, the PC's picture with the
// lights strip beneath, in the middle of a 1440x1080 frame: the 4:3 size of
// a 1080-line screen, which every player and site takes as it is, and which
// at the show's 70 frames a second stays within H.264's level 4.2, the
// highest that 1080p hardware decoders are commonly built for (1920x1080
// would need level 5). The picture is 1280x960: 4:3, every one of the PC's
// 320 columns four pixels wide, as sharp as the window scales it (the text
// screen and the rows too); the strip beneath, 48 rows, is the window's at
// twice its first size, labels and all. Thin black bars around both.
//
// Of each frame only the rows it changed are scaled and converted to the
// encoder's 4:2:0 YUV: most frames differ from the last in the scroller's
// band alone.
#include <cstdint>
#include <vector>

#include "host/display/frame.h"
#include "host/display/scaled_picture.h"
#include "host/display/screen_layout.h"

struct AVFrame;
struct SwsContext;

namespace host {

class VideoPicture {
 public:
  static constexpr int Width = 1440, Height = 1080;
  static constexpr int PictureWidth = 1280, PictureHeight = 960;

  VideoPicture();
  ~VideoPicture();
  VideoPicture(const VideoPicture&) = delete;
  VideoPicture& operator=(const VideoPicture&) = delete;

  // Starts the converter, and paints `frame` (4:2:0, Width x Height, BT.709
  // limited range) black; false when the converter can't start.
  bool Open(AVFrame* frame);
  // The picture `picture` with the lights of the BIOS keyboard flags
  // `lights` into `frame`, where they differ from what it holds.
  void Convert(const Frame& picture, std::uint8_t lights, AVFrame* frame);

 private:
  // Picture and strip are converted in bands of this many rows, and only the
  // bands a change reaches; even, as 4:2:0 takes rows in pairs, and a
  // divisor of both the picture's and the strip's height.
  static constexpr int BandRows = 24;
  void Stale(int firstRow, int endRow);

  const ScreenLayout layout_;
  ScaledPicture picture_;            // the picture the bands hold
  std::vector<std::uint32_t> xrgb_;  // the picture and strip, as XRGB
  std::vector<bool> stale_;          // by band

  int lights_ = -1;                  // the lights the strip holds; none yet
  SwsContext* toYuv_ = nullptr;
};

}  // namespace host
