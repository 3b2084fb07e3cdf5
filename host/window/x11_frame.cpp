#include "host/window/x11_frame.h"

#include <SDL_syswm.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include <chrono>
#include <cstddef>
#include <type_traits>

#include <dlfcn.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include "host/window/x11_desktop.h"

namespace host {
namespace {

// The calls we make, from the libX11 and libXext that SDL loads too.
struct Calls {
  decltype(&::XFlush) Flush;
  decltype(&::XSync) Sync;
  decltype(&::XCreateGC) CreateGC;
  decltype(&::XFreeGC) FreeGC;
  decltype(&::XGetWindowAttributes) GetWindowAttributes;
  decltype(&::XNextRequest) NextSerial;
  decltype(&::XLastKnownRequestProcessed) LastSerialRead;
  decltype(&::XCheckTypedEvent) CheckTypedEvent;
  decltype(&::XConnectionNumber) Connection;
  decltype(&::XSetErrorHandler) SetErrorHandler;
  decltype(&::XShmQueryExtension) ShmQueryExtension;
  decltype(&::XShmGetEventBase) ShmGetEventBase;
  decltype(&::XShmCreateImage) ShmCreateImage;
  decltype(&::XShmAttach) ShmAttach;
  decltype(&::XShmDetach) ShmDetach;
  decltype(&::XShmPutImage) ShmPutImage;
};

// Each call by name, from the library that has it; null when one is missing.
const Calls* LoadCalls() {
  static Calls calls{};
  static const bool loaded = [] {
    void* const x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    void* const xext = dlopen("libXext.so.6", RTLD_NOW | RTLD_LOCAL);
    if (x11 == nullptr || xext == nullptr) return false;
    bool all = true;
    const auto from = [&](void* library, auto& call, const char* name) {
      call = reinterpret_cast<std::remove_reference_t<decltype(call)>>(dlsym(library, name));
      all = all && call != nullptr;
    };
    from(x11, calls.Flush, "XFlush");
    from(x11, calls.Sync, "XSync");
    from(x11, calls.CreateGC, "XCreateGC");
    from(x11, calls.FreeGC, "XFreeGC");
    from(x11, calls.GetWindowAttributes, "XGetWindowAttributes");
    from(x11, calls.NextSerial, "XNextRequest");
    from(x11, calls.LastSerialRead, "XLastKnownRequestProcessed");
    from(x11, calls.CheckTypedEvent, "XCheckTypedEvent");
    from(x11, calls.Connection, "XConnectionNumber");
    from(x11, calls.SetErrorHandler, "XSetErrorHandler");
    from(xext, calls.ShmQueryExtension, "XShmQueryExtension");
    from(xext, calls.ShmGetEventBase, "XShmGetEventBase");
    from(xext, calls.ShmCreateImage, "XShmCreateImage");
    from(xext, calls.ShmAttach, "XShmAttach");
    from(xext, calls.ShmDetach, "XShmDetach");
    from(xext, calls.ShmPutImage, "XShmPutImage");
    return all;
  }();
  return loaded ? &calls : nullptr;
}

// Set while the server is asked to attach a segment: whether it refused.
bool g_attachRefused = false;

// The longest a frame waits for the server's word on the last one; a server
// that has not read the pixels by then is stuck, or the window gone.
constexpr auto LongestWait = std::chrono::milliseconds(100);

}  // namespace

// An image in a shared memory segment that the server has attached.
struct X11Frame::State {
  const Calls* x = nullptr;
  Display* display = nullptr;
  Window window = None;
  GC gc = nullptr;
  Visual* visual = nullptr;
  int depth = 0;
  int completion = 0;  // the ShmCompletion event's type
  XImage* image = nullptr;
  XShmSegmentInfo segment{};
  bool pending = false;  // a put the server has not said it read
  unsigned long pendingSerial = 0;

  // Waits for the server's word that it has read the last put's pixels.
  void WaitForServer() {
    const auto until = std::chrono::steady_clock::now() + LongestWait;
    while (pending && !WindowLost()) {
      // Any word from the server after the put (its ShmCompletion, seen by
      // SDL's event loop or here) says it was done.
      if (static_cast<long>(x->LastSerialRead(display) - pendingSerial) >= 0) break;
      XEvent event;
      if (x->CheckTypedEvent(display, completion, &event) != False) continue;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      pollfd connection{x->Connection(display), POLLIN, 0};
      if (left.count() <= 0 || poll(&connection, 1, static_cast<int>(left.count()) + 1) <= 0 ||
          (connection.revents & (POLLERR | POLLHUP)) != 0)
        break;
    }
    pending = false;
  }

  void Release() {
    if (image == nullptr) return;
    WaitForServer();
    if (!WindowLost()) x->ShmDetach(display, &segment);
    image->data = nullptr;  // the segment's, not the image's to free
    XDestroyImage(image);
    image = nullptr;
    shmdt(segment.shmaddr);
    segment = {};
  }

  bool Make(int width, int height) {
    image = x->ShmCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &segment,
                              static_cast<unsigned>(width), static_cast<unsigned>(height));
    if (image == nullptr) return false;
    const std::uint32_t one = 1;
    const bool littleEndian = *reinterpret_cast<const std::uint8_t*>(&one) == 1;
    const auto size = static_cast<std::size_t>(image->bytes_per_line) * static_cast<std::size_t>(height);
    segment.shmid = image->bits_per_pixel == 32 && (image->byte_order == LSBFirst) == littleEndian
                        ? shmget(IPC_PRIVATE, size, IPC_CREAT | 0600)
                        : -1;
    void* const memory = segment.shmid >= 0 ? shmat(segment.shmid, nullptr, 0) : reinterpret_cast<void*>(-1);
    if (memory == reinterpret_cast<void*>(-1)) {
      if (segment.shmid >= 0) shmctl(segment.shmid, IPC_RMID, nullptr);
      XDestroyImage(image);
      image = nullptr;
      return false;
    }
    segment.shmaddr = image->data = static_cast<char*>(memory);
    segment.readOnly = True;
    // A server elsewhere on the network refuses: then SDL's way.
    g_attachRefused = false;
    const XErrorHandler previous = x->SetErrorHandler([](Display*, XErrorEvent*) {
      g_attachRefused = true;
      return 0;
    });
    const bool attached = x->ShmAttach(display, &segment) != False && (x->Sync(display, False), !g_attachRefused);
    x->SetErrorHandler(previous);
    shmctl(segment.shmid, IPC_RMID, nullptr);  // gone once both sides let go
    if (!attached) {
      image->data = nullptr;
      XDestroyImage(image);
      image = nullptr;
      shmdt(memory);
      segment = {};
    }
    return attached;
  }
};

std::unique_ptr<X11Frame> X11Frame::Open(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return nullptr;
  auto state = std::make_unique<State>();
  state->x = LoadCalls();
  if (state->x == nullptr) return nullptr;
  const Calls& x = *state->x;
  state->display = info.info.x11.display;
  state->window = info.info.x11.window;
  if (x.ShmQueryExtension(state->display) == False) return nullptr;
  XWindowAttributes attributes{};
  if (x.GetWindowAttributes(state->display, state->window, &attributes) == 0) return nullptr;
  const Visual* v = attributes.visual;
  // The pixels as the scaler makes them: XRGB.
  if (v == nullptr || v->red_mask != 0xFF0000 || v->green_mask != 0xFF00 || v->blue_mask != 0xFF) return nullptr;
  state->visual = attributes.visual;
  state->depth = attributes.depth;
  state->completion = x.ShmGetEventBase(state->display) + ShmCompletion;
  // One row, to learn that the server attaches a segment; the window's size comes with the first frame.
  if (!state->Make(1, 1)) return nullptr;
  state->gc = x.CreateGC(state->display, state->window, 0, nullptr);
  if (state->gc == nullptr) {
    state->Release();
    return nullptr;
  }
  return std::unique_ptr<X11Frame>(new X11Frame(std::move(state)));
}

X11Frame::X11Frame(std::unique_ptr<State> state) : state_(std::move(state)) {}

X11Frame::~X11Frame() {
  State& s = *state_;
  s.Release();
  // Freeing the GC waits for no answer: Xlib drops the request on a
  // connection that is gone, and frees its own memory all the same.
  s.x->FreeGC(s.display, s.gc);
  if (!WindowLost()) s.x->Flush(s.display);
}

std::uint32_t* X11Frame::Pixels(int width, int height, int& pitch) {
  State& s = *state_;
  s.WaitForServer();
  if (s.image == nullptr || s.image->width != width || s.image->height != height) {
    s.Release();
    if (width <= 0 || height <= 0 || !s.Make(width, height)) return nullptr;
  }
  pitch = s.image->bytes_per_line / 4;
  return reinterpret_cast<std::uint32_t*>(s.image->data);
}

void X11Frame::Put(const SDL_Rect* rects, int count) {
  State& s = *state_;
  if (s.image == nullptr || count <= 0 || WindowLost()) return;
  for (int i = 0; i < count; ++i) {
    const SDL_Rect& r = rects[i];
    const bool last = i == count - 1;
    // The server's word comes for the last: it reads them in order.
    if (last) s.pendingSerial = s.x->NextSerial(s.display);
    s.x->ShmPutImage(s.display, s.window, s.gc, s.image, r.x, r.y, r.x, r.y, static_cast<unsigned>(r.w),
                     static_cast<unsigned>(r.h), last ? True : False);
  }
  s.pending = true;
  s.x->Flush(s.display);
}

}  // namespace host
