"""Each engine's own side of a Page (browsers.py): how it is started, given
the test's proxy, sized as a phone or a desktop, and spoken to."""
import io
import os
import shutil
import tempfile
import warnings

from PIL import Image
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.remote.command import Command

from bidi import Firefox
from browsers import Page, SoundServer, VirtualScreen

CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"
CHROMEDRIVER = shutil.which("chromedriver") or "/usr/bin/chromedriver"
WEBKITDRIVER = shutil.which("WebKitWebDriver") or "/usr/bin/WebKitWebDriver"
MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"
PHONE_RATIO = 3
DESKTOP = (1024, 800)


def missing(engine):
    """What the engine's test lacks on this machine, in words; empty when nothing."""
    needs = {"chromium": [CHROMIUM, CHROMEDRIVER], "firefox": ["/usr/bin/firefox-esr", shutil.which("pulseaudio")],
             "webkit": [WEBKITDRIVER, MINIBROWSER, shutil.which("Xvfb")]}[engine]
    names = {"chromium": "chromium and chromium-driver", "firefox": "firefox-esr, python3-websocket and pulseaudio",
             "webkit": "webkit2gtk-driver and xvfb"}[engine]
    try:
        if engine == "firefox":
            import websocket  # noqa: F401
    except ImportError:
        return names
    return names if not all(p and os.access(p, os.X_OK) for p in needs) else ""


class SeleniumPage(Page):
    def js(self, body, *arguments):
        return self.driver.execute_script(body, *arguments)

    def navigate(self, url):
        self.driver.get(url)

    def perform(self, actions):
        self.driver.execute(Command.W3C_ACTIONS, {"actions": actions})
        self.driver.execute(Command.W3C_CLEAR_ACTIONS)

    def screenshot(self):
        return self.driver.get_screenshot_as_png()


class ChromiumPage(SeleniumPage):
    engine = "chromium"
    tells_memory = True

    def __init__(self, server, phone=False, composited=True, window="%d,%d" % DESKTOP):
        super().__init__(server, phone)
        profile = tempfile.mkdtemp(prefix="vorlax-chromium-")
        self.closers.append(lambda: shutil.rmtree(profile, ignore_errors=True))
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        # The background connections refused on a closed network; the test's proxy for
        # vorlax.test (Chromium goes straight to 127.0.0.1); a garbage collector for the memory check.
        for argument in ("--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                         "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile,
                         "--window-size=" + window, f"--proxy-server=http://127.0.0.1:{self.names.port}",
                         "--js-flags=--expose-gc"):
            options.add_argument(argument)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        self.driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
        self.closers.append(self.driver.quit)
        if phone:
            self.size(390, 844)

    def size(self, width, height):
        self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": width, "height": height, "deviceScaleFactor": PHONE_RATIO if self.phone else 1,
            "mobile": self.phone})
        if self.phone:
            self.driver.execute_cdp_cmd("Emulation.setTouchEmulationEnabled", {"enabled": True, "maxTouchPoints": 5})



class FirefoxPage(Page):
    """Headless Firefox gives no window the focus: the page's document never has it, so
    Firefox refuses it full screen and never draws a focus ring (:focus-visible)."""

    engine = "firefox"
    gets_focus = False

    def __init__(self, server, phone=False, composited=True):
        super().__init__(server, phone)
        sound = SoundServer()
        self.closers.append(sound.close)
        prefs = {
            # vorlax.test through the test's proxy; 127.0.0.1 straight.
            "network.proxy.type": 1, "network.proxy.http": "127.0.0.1", "network.proxy.http_port": self.names.port,
            "full-screen-api.transition-duration.enter": "0 0", "full-screen-api.transition-duration.leave": "0 0",
            "full-screen-api.warning.timeout": 0,
        }
        if phone:
            # A touch screen and nothing else, as a phone's: coarse, no hover, five fingers.
            prefs.update({"ui.primaryPointerCapabilities": 1, "ui.allPointerCapabilities": 1,
                          "dom.maxtouchpoints.testing.value": 5, "dom.w3c_touch_events.enabled": 1})
        self.browser = Firefox(prefs, dict(os.environ, PULSE_SERVER=sound.address))
        self.closers.append(self.browser.close)
        self.size(*((390, 844) if phone else DESKTOP))

    def js(self, body, *arguments):
        return self.browser.run(body, *arguments)

    def navigate(self, url):
        self.browser.navigate(url)

    def perform(self, actions):
        self.browser.perform(actions)

    def screenshot(self):
        return self.browser.screenshot()

    def size(self, width, height):
        self.browser.viewport(width, height, PHONE_RATIO if self.phone else 1)


class WebKitPage(SeleniumPage):
    """MiniBrowser's window is at least 447 pixels wide and has a toolbar: a size is
    the page in a frame of that size, in a larger window."""

    engine = "webkit"
    can_touch = False    # WebKitWebDriver sends a touch action as the mouse
    can_emulate = False  # the pixel ratio stays the screen's

    def __init__(self, server, phone=False, composited=True):
        super().__init__(server, phone)
        screen = VirtualScreen()
        self.closers.append(screen.close)
        os.environ["DISPLAY"] = screen.display  # for the driver, and through it MiniBrowser
        options = webdriver.WebKitGTKOptions()
        options.binary_location = MINIBROWSER
        # No page cache: WebKitGTK 2.50's web process traps when the show runs unpaced, taking
        # digests, while the page before it waits there (each alone runs).
        for argument in ("--automation", f"--proxy=http://127.0.0.1:{self.names.port}", "--enable-page-cache=false"):
            options.add_argument(argument)
        # Uncomposited, through the driver's environment to MiniBrowser and its web process:
        # WebKitGTK 2.50's web process crashes within seconds of the show run unpaced, a
        # SIGSEGV in its own compositor's thread; without accelerated compositing it runs.
        if not composited:
            os.environ["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1"
        try:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore", DeprecationWarning)  # Selenium's own, for its WebKitGTK driver
                # The driver's and MiniBrowser's messages (no D-Bus session here) are not the test's.
                self.driver = webdriver.WebKitGTK(executable_path=WEBKITDRIVER, options=options,
                                                  service_log_path=os.devnull)
        finally:
            os.environ.pop("WEBKIT_DISABLE_COMPOSITING_MODE", None)
        self.closers.append(self.driver.quit)
        self.frame = None  # (width, height) of the frame the page is in, or None
        self.driver.set_window_rect(0, 0, DESKTOP[0], DESKTOP[1])

    def size(self, width, height):
        self.frame = (width, height)
        self.driver.set_window_rect(0, 0, max(DESKTOP[0], width + 40), max(DESKTOP[1], height + 80))

    def navigate(self, url):
        self.driver.switch_to.default_content()
        if not self.frame:
            self.driver.get(url)
            return
        self.driver.get("about:blank")
        self.driver.execute_script(
            "document.body.style.margin = 0; const f = document.createElement('iframe');"
            "f.style = 'display: block; border: 0; width: ' + arguments[1] + 'px; height: ' + arguments[2] + 'px';"
            "f.src = arguments[0]; document.body.append(f);", url, *self.frame)
        self.driver.switch_to.frame(self.driver.find_element("tag name", "iframe"))

    def screenshot(self):
        png = self.driver.get_screenshot_as_png()
        if not self.frame:
            return png
        image = Image.open(io.BytesIO(png)).crop((0, 0, *self.frame))
        out = io.BytesIO()
        image.save(out, "PNG")
        return out.getvalue()
