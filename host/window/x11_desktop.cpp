#include "host/window/x11_desktop.h"

#include <SDL_events.h>
#include <SDL_syswm.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>
#include <type_traits>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/bios.h"

namespace host {
namespace {

// The calls we use, from the libX11 that SDL loads too.
struct XLib {
  decltype(&::XOpenDisplay) OpenDisplay = nullptr;
  decltype(&::XCloseDisplay) CloseDisplay = nullptr;
  decltype(&::XInternAtom) InternAtom = nullptr;
  decltype(&::XGetWindowProperty) GetWindowProperty = nullptr;
  decltype(&::XDefaultRootWindow) RootWindowOf = nullptr;
  decltype(&::XFree) Free = nullptr;
  decltype(&::XGetKeyboardControl) GetKeyboardControl = nullptr;
  decltype(&::XChangeKeyboardControl) ChangeKeyboardControl = nullptr;
  decltype(&::XSync) Sync = nullptr;
  decltype(&::XSetErrorHandler) SetErrorHandler = nullptr;
  decltype(&::XSetIOErrorHandler) SetIOErrorHandler = nullptr;
  decltype(&::XSetIOErrorExitHandler) SetIOErrorExitHandler = nullptr;  // libX11 1.7 on; may be missing

  bool Load() {
    void* library = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return false;
    bool ok = true;
    auto take = [&](auto& slot, const char* name) {
      slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(dlsym(library, name));
      ok = ok && slot != nullptr;
    };
    take(OpenDisplay, "XOpenDisplay");
    take(CloseDisplay, "XCloseDisplay");
    take(InternAtom, "XInternAtom");
    take(GetWindowProperty, "XGetWindowProperty");
    take(RootWindowOf, "XDefaultRootWindow");
    take(Free, "XFree");
    take(GetKeyboardControl, "XGetKeyboardControl");
    take(ChangeKeyboardControl, "XChangeKeyboardControl");
    take(Sync, "XSync");
    take(SetErrorHandler, "XSetErrorHandler");
    take(SetIOErrorHandler, "XSetIOErrorHandler");
    SetIOErrorExitHandler =
        reinterpret_cast<decltype(SetIOErrorExitHandler)>(dlsym(library, "XSetIOErrorExitHandler"));
    return ok;
  }
};

// The X keyboard's LED numbers of the PC's lights, as X servers number the
// lock indicators.
struct LedOf {
  std::uint8_t Bit;
  int Led;
};
constexpr std::array<LedOf, 3> Leds = {{
    {pc::kbflag::CapsLock, 1},
    {pc::kbflag::NumLock, 2},
    {pc::kbflag::ScrollLock, 3},
}};

void SetLed(const XLib& x, Display* display, int led, bool on) {
  XKeyboardControl control{};
  control.led = led;
  control.led_mode = on ? LedModeOn : LedModeOff;
  x.ChangeKeyboardControl(display, KBLed | KBLedMode, &control);
}

// The keeper: sets the LEDs it is told, and when the socket closes (the
// host ended, however) puts back the ones it found. Never returns.
[[noreturn]] void Keeper(int socket) {
  for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGTSTP}) std::signal(s, SIG_IGN);
  const int null = open("/dev/null", O_RDWR);
  if (null >= 0)
    for (int fd = 0; fd <= 2; ++fd) dup2(null, fd);
  XLib x;
  Display* display = nullptr;
  if (x.Load()) display = x.OpenDisplay(nullptr);
  const char ready = display != nullptr ? 'Y' : 'N';
  if (write(socket, &ready, 1) != 1 || display == nullptr) _exit(1);
  // An LED the server lacks is no reason to stop; a lost server is.
  x.SetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  x.SetIOErrorHandler([](Display*) -> int { _exit(0); });
  XKeyboardState before{};
  x.GetKeyboardControl(display, &before);

  std::array<char, 64> buffer{};
  for (;;) {
    const ssize_t n = read(socket, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Only the latest lights matter.
    const auto flags = static_cast<std::uint8_t>(buffer[static_cast<std::size_t>(n - 1)]);
    for (const LedOf& l : Leds) SetLed(x, display, l.Led, (flags & l.Bit) != 0);
    x.Sync(display, False);
  }
  for (const LedOf& l : Leds) SetLed(x, display, l.Led, (before.led_mask & (1UL << (l.Led - 1))) != 0);
  x.Sync(display, False);
  x.CloseDisplay(display);
  _exit(0);
}

// The library SDL is using, or null when it can't be reached.
const XLib* LoadedXLib() {
  static XLib x;
  static const bool loaded = x.Load();
  return loaded ? &x : nullptr;
}

// The window being watched, and whether it is gone. Set from Xlib's
// handlers, read on the same (the only) thread.
Window g_watched = None;
bool g_windowLost = false;
XErrorHandler g_previousErrorHandler = nullptr;

int OnXError(Display* display, XErrorEvent* error) {
  // Drawing into a window another client destroyed.
  const bool ours = error->resourceid == g_watched &&
                    (error->error_code == BadWindow || error->error_code == BadDrawable);
  if (ours) g_windowLost = true;
  if (ours || g_windowLost) return 0;
  return g_previousErrorHandler != nullptr ? g_previousErrorHandler(display, error) : 0;
}

}  // namespace

bool OnX11WithoutWindowManager(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return false;
  const XLib* x = LoadedXLib();
  if (x == nullptr) return false;
  Display* display = info.info.x11.display;
  // A window manager of today names its window in this root property.
  const Atom check = x->InternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
  if (check == None) return true;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const int status = x->GetWindowProperty(display, x->RootWindowOf(display), check, 0, 1, False, XA_WINDOW,
                                         &type, &format, &count, &after, &data);
  if (data != nullptr) x->Free(data);
  return status == Success && count == 0;
}

void WatchForLostWindow(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return;
  const XLib* x = LoadedXLib();
  if (x == nullptr) return;
  g_watched = info.info.x11.window;
  g_previousErrorHandler = x->SetErrorHandler(OnXError);
  // Xlib ends the process when its connection breaks, unless an exit
  // handler returns instead; then every later call on the display does
  // nothing, and the host ends the program as a close would.
  if (x->SetIOErrorExitHandler != nullptr) {
    x->SetIOErrorHandler([](Display*) { return 0; });  // not Xlib's own line on stderr
    x->SetIOErrorExitHandler(info.info.x11.display, [](Display*, void*) { g_windowLost = true; }, nullptr);
  }
  SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
}

void NoteWindowEvent(const SDL_SysWMmsg& message) {
  if (message.subsystem != SDL_SYSWM_X11) return;
  const XEvent& event = message.msg.x11.event;
  if (event.type == DestroyNotify && event.xdestroywindow.window == g_watched && g_watched != None)
    g_windowLost = true;
}

bool WindowLost() { return g_windowLost; }

bool HostLeds::Start(std::string& error) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    error = "--host-leds: no socket for the LED keeper";
    return false;
  }
  const pid_t child = fork();
  if (child < 0) {
    close(pair[0]);
    close(pair[1]);
    error = "--host-leds: cannot start the LED keeper";
    return false;
  }
  if (child == 0) {
    close(pair[0]);
    Keeper(pair[1]);
  }
  close(pair[1]);
  socket_ = pair[0];
  keeper_ = child;
  return true;
}

bool HostLeds::Ready(std::string& error) {
  if (socket_ < 0) return false;
  pollfd wait{socket_, POLLIN, 0};
  char ready = 'N';
  if (poll(&wait, 1, 5000) != 1 || read(socket_, &ready, 1) != 1 || ready != 'Y') {
    Stop();
    error = "--host-leds: cannot reach the X display's keyboard";
    return false;
  }
  return true;
}

void HostLeds::Show(std::uint8_t flags) {
  if (socket_ < 0) return;
  const char byte = static_cast<char>(flags);
  // Never wait for the keeper: a light it misses, the next change brings.
  (void)send(socket_, &byte, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
}

void HostLeds::Stop() {
  if (socket_ >= 0) {
    close(socket_);
    socket_ = -1;
  }
  if (keeper_ > 0) {
    // It puts the LEDs back at once; a hung X server is not waited for long.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (waitpid(keeper_, nullptr, WNOHANG) == 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    keeper_ = -1;
  }
}

}  // namespace host
