/*
 * Loads a PNG into a frame through libpng, taking 8-bit palette or RGB pictures and turning down
 * the rest with a message that names the path; a false return comes before anything is written to
 * the frame, and the frame's Mode is left as the caller had it.
 */
#include "tests/tools/png_read.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/files/png_errors.h"

namespace testing_support {

using host::FilePtr;
using host::PngErrors;

bool ReadPng(const std::string& path, host::Frame& out, std::string& error) {
  FilePtr file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    error = path + ": cannot read: " + std::strerror(errno);
    return false;
  }
  PngErrors errors;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &errors, PngErrors::OnError, PngErrors::OnWarning);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    error = "cannot read " + path + ": out of memory";
    return false;
  }
  // A libpng error in the calls below jumps back here. png and info get their values before this
  // point, so both are still good to free after the jump.
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_read_struct(&png, &info, nullptr);
    error = path + ": cannot read: " + errors.Message;
    return false;
  }
  png_init_io(png, file.get());
  // Identity asks for no conversion, so the rows keep the file's own depth and layout, which the
  // check below relies on.
  png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  const int type = png_get_color_type(png, info);
  const int depth = png_get_bit_depth(png, info);
  if (depth != 8 || (type != PNG_COLOR_TYPE_PALETTE && type != PNG_COLOR_TYPE_RGB)) {
    png_destroy_read_struct(&png, &info, nullptr);
    error = "cannot read " + path + ": not an 8-bit indexed or RGB picture";
    return false;
  }
  const bool indexed = type == PNG_COLOR_TYPE_PALETTE;
  out.Format = indexed ? host::Frame::Kind::Indexed : host::Frame::Kind::Rgb;
  out.Width = static_cast<int>(width);
  out.Height = static_cast<int>(height);
  // Bytes in a row without padding: 320 pixels take 320 indexed, 960 as RGB.
  const std::size_t stride = std::size_t{width} * (indexed ? 1 : 3);
  out.Pixels.resize(stride * height);
  // The rows belong to info, so they are copied out before it is destroyed.
  png_bytepp rows = png_get_rows(png, info);
  for (std::size_t y = 0; y < height; ++y) std::memcpy(out.Pixels.data() + y * stride, rows[y], stride);
  // Clears what a reused frame held, since a file may define fewer than 256 colours.
  out.Palette = {};
  if (indexed) {
    png_colorp plte = nullptr;
    int count = 0;
    png_get_PLTE(png, info, &plte, &count);
    for (int i = 0; i < count && i < 256; ++i)
      out.Palette[static_cast<std::size_t>(i)] = {plte[i].red, plte[i].green, plte[i].blue};
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

}  // namespace testing_support
