// pointer_shown: says whether the X pointer can be seen where it is now,
// "shown" or "hidden" (an image with no pixel that is not wholly
// transparent, as a program that hides the pointer puts over its window).
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <cstdio>

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fputs("pointer_shown: no display\n", stderr);
    return 1;
  }
  int events = 0, errors = 0;
  XFixesCursorImage* image = XFixesQueryExtension(display, &events, &errors) ? XFixesGetCursorImage(display) : nullptr;
  if (image == nullptr) {
    std::fputs("pointer_shown: the display does not give its pointer's image\n", stderr);
    return 1;
  }
  bool seen = false;
  for (int i = 0; i < int(image->width) * int(image->height); ++i) seen |= (image->pixels[i] >> 24 & 0xFF) != 0;
  std::puts(seen ? "shown" : "hidden");
  XFree(image);
  XCloseDisplay(display);
  return 0;
}
