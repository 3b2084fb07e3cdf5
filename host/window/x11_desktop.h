#pragma once
// The few things of an X desktop that SDL does not offer. libX11 is loaded
// at run time, as SDL loads it: the host links SDL only, and runs where
// there is no X at all.
#include <SDL_video.h>

#include <cstdint>
#include <string>
#include <sys/types.h>

struct SDL_SysWMmsg;

namespace host {

// True when `window` is on an X display that no window manager looks after:
// then nobody acts on a full-screen request, and the host does it itself.
bool OnX11WithoutWindowManager(SDL_Window* window);

// Watches `window` (on X; elsewhere nothing happens) for going away under
// the host: destroyed by another client, or its connection to the display
// broken (the client killed with xkill or xdotool windowkill, the server
// gone). Xlib would print and end the process with status 1; instead
// WindowLost() turns true, and the host ends the program as a close does.
// SDL then passes the window system's events (SDL_SYSWMEVENT) to NoteWindowEvent.
void WatchForLostWindow(SDL_Window* window);
void NoteWindowEvent(const SDL_SysWMmsg& message);
bool WindowLost();

// The PC's three lock lights on the X keyboard's real LEDs (lights only,
// never the host's lock state). A small process of its own holds the LEDs
// and puts them back as they were when this process ends, whichever way it
// ends, a kill or a crash included.
class HostLeds {
 public:
  HostLeds() = default;
  HostLeds(const HostLeds&) = delete;
  HostLeds& operator=(const HostLeds&) = delete;
  ~HostLeds() { Stop(); }

  // Starts that process. Call while this one has no other thread (before
  // SDL starts): the process is a fork that goes on using libX11.
  bool Start(std::string& error);
  // Waits for the process's word that it reaches the X keyboard; when it
  // does not, it is stopped and Show does nothing. Lights shown before are
  // kept for it.
  bool Ready(std::string& error);
  // The lights of the BIOS keyboard flag byte `flags`.
  void Show(std::uint8_t flags);
  // The host's LEDs as they were; returns once they are.
  void Stop();

 private:
  int socket_ = -1;
  pid_t keeper_ = -1;
};

}  // namespace host
