/*
 * Encodes a frame as PNG through libpng, palette-indexed at one byte a pixel or RGB at three. Both
 * public overloads only open a stdio stream and hand it to one writer, which owns it from then on.
 * libpng's failures come back by longjmp to a single recovery point there.
 */
#include "host/files/png_io.h"

#include <png.h>
#include <zlib.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host/files/png_errors.h"

namespace host {
namespace {

bool WritePngTo(FilePtr file, const std::string& path, const Frame& frame, std::string& error) {
  if (!file) {
    error = path + ": cannot write: " + std::strerror(errno);
    return false;
  }
  PngErrors errors;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &errors, PngErrors::OnError, PngErrors::OnWarning);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  // A null png leaves info null too, so one test covers both allocations.
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    error = "cannot write " + path + ": out of memory";
    return false;
  }
  const bool indexed = frame.Format == Frame::Kind::Indexed;
  std::vector<png_bytep> rows(static_cast<std::size_t>(frame.Height));
  // Rows are packed without padding: 320 pixels take 320 bytes indexed, 960 as RGB.
  const std::size_t stride = std::size_t(frame.Width) * (indexed ? 1 : 3);
  for (std::size_t y = 0; y < rows.size(); ++y)
    rows[y] = const_cast<png_bytep>(frame.Pixels.data() + y * stride);

  // Set only after rows is built, so that a longjmp back here skips no constructor and the vector
  // is still freed on return.
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    error = path + ": cannot write: " + errors.Message;
    return false;
  }
  png_init_io(png, file.get());
  png_set_compression_level(png, Z_BEST_SPEED);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, indexed ? PNG_FILTER_NONE : PNG_FILTER_SUB);
  png_set_IHDR(png, info, static_cast<png_uint_32>(frame.Width), static_cast<png_uint_32>(frame.Height), 8,
               indexed ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  if (indexed) {
    std::array<png_color, 256> plte;
    for (std::size_t i = 0; i < plte.size(); ++i)
      plte[i] = {frame.Palette[i].Red, frame.Palette[i].Green, frame.Palette[i].Blue};
    png_set_PLTE(png, info, plte.data(), static_cast<int>(plte.size()));
  }
  png_set_rows(png, info, rows.data());
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&png, &info);
  // Taken from its owner because the deleter ignores the result of fclose, which flushes the last
  // buffered bytes and can fail doing so.
  std::FILE* f = file.release();
  if (std::ferror(f) != 0 || std::fclose(f) != 0) {
    error = path + ": cannot write: " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace

bool WritePng(const std::string& path, const Frame& frame, std::string& error) {
  return WritePngTo(FilePtr(std::fopen(path.c_str(), "wb")), path, frame, error);
}

bool WritePng(int fd, const std::string& name, const Frame& frame, std::string& error) {

  FilePtr file(::fdopen(fd, "wb"));
  // A failed fdopen leaves the descriptor open, with no stream to close it later.
  if (!file) ::close(fd);
  return WritePngTo(std::move(file), name, frame, error);
}

}  // namespace host
