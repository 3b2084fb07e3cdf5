#pragma once
// The window: the PC's picture fitted to it, the lights strip beneath, full
// screen and back. The picture is scaled straight into the window's own
// pixels, and of a new picture only the rows it changed are drawn and
// handed to the display again (the scroller's band, most of the time).
#include <SDL_rect.h>
#include <SDL_surface.h>
#include <SDL_video.h>

#include <cstdint>
#include <memory>
#include <string>

#include "host/display/frame.h"
#include "host/display/scaled_picture.h"
#include "host/display/screen_layout.h"
#include "host/window/x11_frame.h"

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

  // The picture to show from now on: every one the capture takes.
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

  // Where to draw, width_ x height_ of XRGB pixels: the X11 frame's, or
  // SDL's window surface when it is XRGB, else a surface of that format and
  // size, blitted (converted) into the window's. Null when there is none.
  struct Canvas {
    std::uint32_t* Pixels = nullptr;
    int Pitch = 0;  // pixels a row
  };
  Canvas BeginDrawing();
  void EndDrawing(const SDL_Rect* changed, int count);
  SDL_Surface* SdlCanvas(SDL_Surface* window);

  ScaleMode mode_ = ScaleMode::Sharp;
  bool initialised_ = false;  // SDL's video
  Ptr<SDL_Window> window_;
  std::unique_ptr<X11Frame> x11_;  // the window's pixels on X; null: SDL's window surface
  Ptr<SDL_Surface> staging_;  // the canvas when the window's pixels are not XRGB
  ScaledPicture picture_;     // the picture on show, and its rows as they change

  std::uint8_t lights_ = 0;
  bool lightsChanged_ = true;
  bool exposed_ = true;
  int width_ = 0, height_ = 0;  // of the window's surface when last drawn
  bool ownFullScreen_ = false;  // full screen done here, not by a window manager
  bool coversDisplay_ = false;  // so done, now
  SDL_Rect windowed_{};         // the window before it covered the display
};

}  // namespace host
