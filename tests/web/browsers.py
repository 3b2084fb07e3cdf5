"""The browser engines the page's tests drive, each behind one small Page:
Chromium through Selenium and chromedriver, headless; Firefox ESR over
WebDriver BiDi, which it speaks itself, headless (bidi.py); WebKitGTK
through Selenium and WebKitWebDriver, whose MiniBrowser has no headless
mode and so runs under a virtual X server. Input goes as WebDriver actions,
the same in all three, so that each engine makes its own events of them.

Every engine gets the page from the test's server at 127.0.0.1, and through
NameMap, a proxy of the test's own, at http://vorlax.test: a host name that
is not localhost, so a site that is not a secure context."""
import http.client
import http.server
import io
import os
import shutil
import subprocess
import tempfile
import threading
import time
import urllib.parse

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "..", ".."))
NAMED_HOST = "vorlax.test"  # .test is kept for tests: it never resolves anywhere else
ENGINES = ("chromium", "firefox", "webkit")


def wait_until(what, seconds, step=0.05):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        value = what()
        if value:
            return value
        time.sleep(step)
    return what()


class NameMap:
    """An HTTP proxy that takes every host name for 127.0.0.1, at the ports it is given only,
    the name kept in the request; `rate` (bytes a second) slows what it sends, for a slow link."""

    def __init__(self, ports):
        owner = self
        self.rate = None

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.forward(body=True)

            def do_HEAD(self):
                self.forward(body=False)

            def forward(self, body):
                target = urllib.parse.urlsplit(self.path)
                if target.scheme != "http" or target.port not in ports:
                    self.send_error(403, "not a port of the test's")
                    return
                upstream = http.client.HTTPConnection("127.0.0.1", target.port, timeout=30)
                try:
                    headers = {k: v for k, v in self.headers.items() if k.lower() not in ("proxy-connection", "connection")}
                    upstream.request(self.command, urllib.parse.urlunsplit(("", "", target.path or "/", target.query, "")),
                                     headers=headers)
                    answer = upstream.getresponse()
                    data = answer.read()
                finally:
                    upstream.close()
                self.send_response(answer.status, answer.reason)
                for key, value in answer.getheaders():
                    if key.lower() not in ("connection", "keep-alive", "transfer-encoding"):
                        self.send_header(key, value)
                self.end_headers()
                if body:
                    owner.send(self.wfile, data)

            def log_message(self, format, *args):
                pass

        class Server(http.server.ThreadingHTTPServer):
            daemon_threads = True

            def handle_error(self, request, client_address):
                pass  # a browser that hangs up mid-answer: nothing for the test

        self.server = Server(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def send(self, out, data):
        rate = self.rate
        if not rate:
            out.write(data)
            return
        chunk = max(1, rate // 20)
        for start in range(0, len(data), chunk):
            out.write(data[start:start + chunk])
            out.flush()
            time.sleep(chunk / rate)

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class VirtualScreen:
    """Xvfb on a free display, for a browser that must have one."""

    def __init__(self):
        read, write = os.pipe()
        self.process = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1400x1100x24",
                                         "-nolisten", "tcp"], pass_fds=[write],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            self.display = ":" + f.readline().strip()

    def close(self):
        self.process.terminate()
        self.process.wait()


class SoundServer:
    """A PulseAudio of the test's own with a sink that plays to nothing at the sound card's pace:
    Firefox plays sound only through a sound server."""

    def __init__(self):
        self.directory = tempfile.mkdtemp(prefix="vorlax-pulse-")
        socket = os.path.join(self.directory, "native")
        environment = dict(os.environ, HOME=self.directory, XDG_RUNTIME_DIR=self.directory)
        self.process = subprocess.Popen(
            ["pulseaudio", "--daemonize=no", "-n", "--exit-idle-time=-1", "--disable-shm=yes", "--log-target=stderr",
             "-L", "module-null-sink sink_name=vorlax_test", "-L", f"module-native-protocol-unix auth-anonymous=1 socket={socket}"],
            env=environment, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.address = "unix:" + socket
        if not wait_until(lambda: os.path.exists(socket) or self.process.poll() is not None, 10) or \
                self.process.poll() is not None:
            raise RuntimeError("PulseAudio did not start")

    def close(self):
        self.process.terminate()
        self.process.wait()
        shutil.rmtree(self.directory, ignore_errors=True)


class Page:
    """One browser on the page's server. Engines differ only in the few methods below `js`."""

    engine = None
    can_touch = True      # the driver can send touch, so the browser makes touch events of it
    can_emulate = True    # a viewport of any size and pixel ratio
    tells_memory = False  # performance.memory and a garbage collector to call
    gets_focus = True     # the page has the focus, so it may go full screen and shows focus rings

    # composited=False: WebKitGTK without its accelerated compositing, whose web process
    # crashes under the show run unpaced (see WebKitPage); the other engines as ever.
    def __init__(self, server, phone=False, composited=True):
        self.server, self.phone = server, phone
        self.port = server.server_address[1]
        self.names = NameMap({self.port})
        self.closers = [self.names.close]

    def url(self, query="", named=False):
        return f"http://{NAMED_HOST if named else '127.0.0.1'}:{self.port}/{query}"

    def open(self, query="", wait=True, named=False):
        self.navigate(self.url(query, named))
        if wait and not wait_until(lambda: self.state("readyMs") is not None, 20):
            raise AssertionError(f"{self.engine}: the page never showed its start prompt: {self.text('prompt')!r}")

    def close(self):
        for close in reversed(self.closers):
            try:
                close()
            except Exception as error:  # one that fails must not keep the others open
                print(f"closing {self.engine}: {error}")

    def state(self, name):
        return self.js(f"return window.vorlax.{name};")

    def text(self, element):
        return self.js("return document.getElementById(arguments[0]).textContent;", element)

    def box(self, element):
        r = self.js("const r = document.getElementById(arguments[0]).getBoundingClientRect();"
                    "return [r.left, r.top, r.width, r.height];", element)
        return tuple(round(v) for v in r)

    def exit_code(self, seconds=10):
        """The program's exit status once it has ended; None if it runs on."""
        wait_until(lambda: self.state("exitCode") is not None, seconds)
        return self.state("exitCode")

    def shot(self):
        """The viewport in CSS pixels, as the boxes are, whatever the device's pixel ratio."""
        image = Image.open(io.BytesIO(self.screenshot())).convert("RGB")
        width, height = self.js("return [innerWidth, innerHeight];")
        return image if image.width == width else image.resize((width, height), Image.NEAREST)

    def start(self, by="key"):
        assert self.js("return !document.getElementById('overlay').hidden;"), "no start prompt"
        if by == "tap":
            self.tap("overlay")
        elif by == "click":
            self.click("overlay")
        else:
            self.keys(" ")
        if not wait_until(lambda: self.state("firstFrameMs") is not None, 20):
            raise AssertionError(f"{self.engine}: no frame after the start; the prompt says {self.text('prompt')!r}")

    # --- input, as WebDriver actions ---------------------------------------------
    def keys(self, *keys):
        """Each key down and up in turn: characters, or selenium's Keys."""
        steps = []
        for key in keys:
            steps += [{"type": "keyDown", "value": key}, {"type": "keyUp", "value": key}]
        self.perform([{"type": "key", "id": "keyboard", "actions": steps}])

    def chord(self, held, key):
        """`key` with `held` down around it: Ctrl+C, Alt+Enter, Shift+Tab."""
        self.perform([{"type": "key", "id": "keyboard", "actions": [
            {"type": "keyDown", "value": held}, {"type": "keyDown", "value": key},
            {"type": "keyUp", "value": key}, {"type": "keyUp", "value": held}]}])

    def middle(self, element):
        left, top, width, height = self.box(element)
        return left + width // 2, top + height // 2

    def pointer(self, kind, paths):
        """Pointers of `kind` ("mouse", "touch"), each a path of (x, y, ms) points: down at the
        first, through the others, taking ms to reach each, up at the last."""
        sources = []
        for n, path in enumerate(paths):
            (x, y, _), *rest = path
            steps = [{"type": "pointerMove", "x": int(x), "y": int(y)}, {"type": "pointerDown", "button": 0}]
            for x, y, ms in rest:
                if (int(x), int(y)) == (int(path[0][0]), int(path[0][1])):
                    steps.append({"type": "pause", "duration": int(ms)})
                else:
                    steps.append({"type": "pointerMove", "x": int(x), "y": int(y), "duration": int(ms)})
            steps.append({"type": "pointerUp", "button": 0})
            sources.append({"type": "pointer", "id": f"{kind}{n}", "parameters": {"pointerType": kind}, "actions": steps})
        self.perform(sources)

    def click(self, element):
        x, y = self.middle(element)
        self.pointer("mouse", [[(x, y, 0)]])

    def tap(self, element):
        """A finger on the middle of an element and off again."""
        x, y = self.middle(element)
        self.pointer("touch", [[(x, y, 0)]])

    def move_mouse(self, x, y):
        self.perform([{"type": "pointer", "id": "mouse0", "parameters": {"pointerType": "mouse"},
                       "actions": [{"type": "pointerMove", "x": int(x), "y": int(y)}]}])

    # --- what each engine does its own way -------------------------------------------
    def js(self, body, *arguments):
        raise NotImplementedError

    def navigate(self, url):
        raise NotImplementedError

    def perform(self, actions):
        raise NotImplementedError

    def screenshot(self):
        raise NotImplementedError

    def size(self, width, height):
        """A viewport of width x height CSS pixels, at the phone's or the desktop's pixel ratio."""
        raise NotImplementedError


def page_kind(engine):
    import drivers
    return {"chromium": drivers.ChromiumPage, "firefox": drivers.FirefoxPage, "webkit": drivers.WebKitPage}[engine]
