/*
 * Keeps an RGB copy of the scaled screen and the lights strip, and converts only the bands of rows
 * that changed into the YUV frame. Open must succeed before Convert. The frame's pixels must
 * persist between calls, since the bars are filled once and unchanged bands are not written again.
 */
#include "host/video/video_picture.h"

#include <cstring>

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include "host/display/lights_panel.h"

namespace host {

VideoPicture::VideoPicture()
    : layout_(CentreScreen(PictureWidth, PictureHeight, Width, Height)),
      xrgb_(std::size_t(layout_.Content.Width) * std::size_t(layout_.Content.Height)),
      stale_(std::size_t(layout_.Content.Height / BandRows)) {
  // The band count is a rounded-down division, so leftover rows would have no flag and never be
  // converted.
  static_assert(PictureHeight % BandRows == 0 && StripHeightFor(PictureHeight) % BandRows == 0);
}

// sws_freeContext accepts null, so a picture that was never opened can be destroyed too.
VideoPicture::~VideoPicture() { sws_freeContext(toYuv_); }

bool VideoPicture::Open(AVFrame* frame) {
  const Box& c = layout_.Content;
  // The context covers one band, so each band is converted as a small image of its own, without
  // scaling.
  toYuv_ = sws_getContext(c.Width, BandRows, AV_PIX_FMT_0RGB32, c.Width, BandRows, AV_PIX_FMT_YUV420P,
                          SWS_BILINEAR | SWS_FULL_CHR_H_INP | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
  if (toYuv_ == nullptr) return false;
  // Full-range RGB in, BT.709 limited range out, as the stream says.
  sws_setColorspaceDetails(toYuv_, sws_getCoefficients(SWS_CS_DEFAULT), 1, sws_getCoefficients(SWS_CS_ITU709), 0, 0,
                           1 << 16, 1 << 16);
  // Black in limited range: the bars, which nothing draws over.
  for (int plane = 0; plane < 3; ++plane) {
    const int rows = plane == 0 ? Height : Height / 2;
    std::memset(frame->data[plane], plane == 0 ? 16 : 128, std::size_t(frame->linesize[plane]) * std::size_t(rows));
  }
  return true;
}

void VideoPicture::Stale(int firstRow, int endRow) {
  // endRow is exclusive: with bands of 8 rows, rows 10 to 17 mark bands 1 and 2.
  for (int band = firstRow / BandRows; band * BandRows < endRow; ++band) stale_[std::size_t(band)] = true;
}

void VideoPicture::Convert(const Frame& picture, std::uint8_t lights, AVFrame* frame) {
  const Box& c = layout_.Content;
  const Box& strip = layout_.Strip;
  // Both of the PC's screens are 4:3, so either fills the whole picture.
  picture_.Fit(ScaleMode::Sharp, PictureWidth, PictureHeight);
  picture_.Take(picture);
  for (const TargetRows& drawn : picture_.Draw(xrgb_.data(), c.Width)) Stale(drawn.Top, drawn.End);

  if (lights != lights_) {
    lights_ = lights;
    // xrgb_ starts at the content box, so the strip's row is counted from there.
    const int top = strip.Y - c.Y;
    DrawLightsPanel(xrgb_.data() + std::size_t(top) * std::size_t(c.Width), c.Width, strip.Width, strip.Height, lights,
                    layout_.Labels);
    Stale(top, top + strip.Height);
  }
  for (std::size_t band = 0; band < stale_.size(); ++band) {
    if (!stale_[band]) continue;
    stale_[band] = false;
    const int top = int(band) * BandRows;
    const std::uint8_t* in[1] = {reinterpret_cast<const std::uint8_t*>(xrgb_.data() + std::size_t(top) * std::size_t(c.Width))};
    const int inPitch[1] = {c.Width * 4};
    std::uint8_t* out[3];
    for (int plane = 0; plane < 3; ++plane) {
      // Chroma planes are halved both ways: luma row 6, column 10 is chroma row 3, column 5.
      const int shift = plane == 0 ? 0 : 1;
      out[plane] = frame->data[plane] + std::ptrdiff_t{(c.Y + top) >> shift} * frame->linesize[plane] + (c.X >> shift);
    }
    sws_scale(toYuv_, in, inPitch, 0, BandRows, out, frame->linesize);
  }
}

}  // namespace host
