#pragma once
// What every use of libpng here needs around it: a file that closes itself,
// and libpng's errors, which it reports through longjmp, kept as a message.
#include <png.h>

#include <cstdio>
#include <memory>
#include <string>

namespace host {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

struct PngErrors {
  std::string Message;

  // For png_create_*_struct(..., &errors, PngErrors::OnError, PngErrors::OnWarning).
  static void OnError(png_structp png, png_const_charp message) {
    auto* errors = static_cast<PngErrors*>(png_get_error_ptr(png));
    if (errors != nullptr) errors->Message = message;
    png_longjmp(png, 1);
  }
  static void OnWarning(png_structp, png_const_charp) {}
};

}  // namespace host
