#pragma once
// The window: the PC's picture fitted to it, the lights strip beneath, full
// screen and back. The picture is scaled here straight into the window's
// own pixels, and of a new picture only the rows that changed are scaled and
// handed to the display again (the scroller's band, most of the time).
#include <SDL_rect.h>
#include <SDL_surface.h>
#include <SDL_video.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "host/core/changed_rows.h"
#include "host/display/frame.h"
#include "host/display/scaler.h"
#include "host/display/screen_layout.h"

namespace host {

class SdlVideo {
 public:
  SdlVideo() = default;
  ~SdlVideo();
  SdlVideo(const SdlVideo&) = delete;
  SdlVideo& operator=(const SdlVideo&) = delete;

  // Starts SDL's video and opens the window, at the largest whole multiple
  // of the picture with its strip in two thirds of the screen, or covering
  // it (`fullScreen`); false with the reason when there is no display to
  // open it on.
  bool Open(ScaleMode mode, bool fullScreen, std::string& error);
  SDL_Window* Window() const { return window_.get(); }

  // The picture to show from now on.
  void Show(const Frame& picture);
  // The lock lights of the BIOS keyboard flags `flags` in the strip.
  void ShowLights(std::uint8_t flags);
  // The window's pixels were lost or its size changed: all is drawn again.
  void Expose() { exposed_ = true; }
  // Draws and hands to the display what changed since the last time; false
  // when nothing had.
  bool Present();
  void ToggleFullScreen();
  bool FullScreen() const;
  void SetTitle(const std::string& title);

 private:
  struct Deleter {
    void operator()(SDL_Window* w) const { SDL_DestroyWindow(w); }
    void operator()(SDL_Surface* s) const { SDL_FreeSurface(s); }
  };
  template <typename T>
  using Ptr = std::unique_ptr<T, Deleter>;

  // Where to draw: the window's surface when it is XRGB, else a surface of
  // that format and size, blitted (converted) into the window's.
  SDL_Surface* Canvas(SDL_Surface* window);
  void Dirty(int first, int last);
  bool AnyDirty() const { return dirtyFirst_ <= dirtyLast_; }

  ScaleMode mode_ = ScaleMode::Sharp;
  bool initialised_ = false;  // SDL's video
  Ptr<SDL_Window> window_;
  Ptr<SDL_Surface> staging_;  // the canvas when the window's pixels are not XRGB
  ChangedRows rows_;          // the picture on show, and its rows as they change
  Scaler scaler_;
  int dirtyFirst_ = std::numeric_limits<int>::max(), dirtyLast_ = -1;  // source rows to draw again
  std::uint8_t lights_ = 0;
  bool lightsChanged_ = true;
  bool exposed_ = true;
  int width_ = 0, height_ = 0;  // of the window's surface when last drawn
  bool ownFullScreen_ = false;  // full screen done here, not by a window manager
  bool coversDisplay_ = false;  // so done, now
  SDL_Rect windowed_{};         // the window before it covered the display
};

}  // namespace host
