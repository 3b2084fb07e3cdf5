#pragma once
// The window's pixels on X, in memory shared with the server, handed over
// without a round trip: SDL's own framebuffer waits for the server (XSync)
// after every update, a wake-up of both processes each frame. Here an update
// only asks the server to say when it has read the pixels, and the next
// frame looks for that word before drawing, long after it came.
#include <SDL_rect.h>
#include <SDL_video.h>

#include <cstdint>
#include <memory>

namespace host {

class X11Frame {
 public:
  // For a window of SDL's X11 driver on a server with shared memory (a
  // local one) and XRGB pixels; null elsewhere, and the caller uses SDL's.
  static std::unique_ptr<X11Frame> Open(SDL_Window* window);
  ~X11Frame();
  X11Frame(const X11Frame&) = delete;
  X11Frame& operator=(const X11Frame&) = delete;

  // The pixels of a window of width x height (XRGB8888, `pitch` of them a
  // row), as last drawn unless the size changed; null when shared memory for
  // them can't be had. The server has read them when they are given.
  std::uint32_t* Pixels(int width, int height, int& pitch);
  // Hands the window the pixels of `rects`.
  void Put(const SDL_Rect* rects, int count);

  struct State;

 private:
  explicit X11Frame(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace host
