#!/usr/bin/python3
"""The page in a real browser: Debian's Chromium, headless, drives the built
page from a server on 127.0.0.1. A key starts the show; screenshots show the
picture, the scroller's dots at one size and the lights strip chasing; a key
brings the credits, which stay with the exit status in words and as text in
the page; the page played sound, at the volume set; a phone, upright and on
its side, runs the show by taps with every control on its screen; unpaced,
the page still answers; the address's presses keep --press's rules; the
server gives the page's files only, and only to its own host name; and the
frames of the page's machine are the native headless recording's.

usage: web_page_test.py BUILD_WEB_DIR [NATIVE_VORLAX]
Exits 77 (skipped) with one line when Chromium, its driver or Selenium is missing.
"""
import gzip
import hashlib
import http.client
import io
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

SKIPPED = 77
CHROMIUM = "/usr/bin/chromium"
DRIVER = "/usr/bin/chromedriver"

try:
    from PIL import Image
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.keys import Keys
except ImportError as missing:
    Image = webdriver = None
    MISSING = str(missing)
else:
    MISSING = None

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "host", "web"))
import serve  # noqa: E402

BUILD = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else "build-web"
NATIVE = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else ""
SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")


def wait_until(what, seconds, step=0.05):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        value = what()
        if value:
            return value
        time.sleep(step)
    return what()


class Page:
    """One headless Chromium on a fresh profile, and the page's server."""

    def __init__(self, window="1024,800"):
        self.profile = tempfile.mkdtemp(prefix="vorlax-chromium-")
        self.server = serve.serve(BUILD, 0)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for argument in ("--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                         "--disable-component-update", "--disable-sync", "--user-data-dir=" + self.profile,
                         "--window-size=" + window):
            options.add_argument(argument)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        self.driver = webdriver.Chrome(service=Service(DRIVER), options=options)

    def close(self):
        self.driver.quit()
        self.server.shutdown()
        self.server.server_close()
        shutil.rmtree(self.profile, ignore_errors=True)

    def open(self, query="", wait=True):
        self.driver.get(f"http://127.0.0.1:{self.server.server_address[1]}/{query}")
        if wait and not wait_until(lambda: self.state("readyMs") is not None, 20):
            raise AssertionError("the page never showed its start prompt")

    def exit_code(self, seconds=10):
        """The program's exit status once it has ended; None if it runs on."""
        wait_until(lambda: self.state("exitCode") is not None, seconds)
        return self.state("exitCode")

    def js(self, script, *arguments):
        return self.driver.execute_script(script, *arguments)

    def text(self, element):
        return self.js("return document.getElementById(arguments[0]).textContent;", element)

    def phone(self, width, height):
        """From here on a phone's screen, by its CSS pixels, with touch and no mouse; until desktop()."""
        self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                    {"width": width, "height": height, "deviceScaleFactor": 3, "mobile": True})
        self.driver.execute_cdp_cmd("Emulation.setTouchEmulationEnabled", {"enabled": True, "maxTouchPoints": 5})

    def desktop(self):
        self.driver.execute_cdp_cmd("Emulation.setTouchEmulationEnabled", {"enabled": False})
        self.driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})

    def tap(self, element):
        """A finger on the middle of an element and off again."""
        left, top, width, height = self.box(element)
        point = {"x": left + width / 2, "y": top + height / 2}
        self.driver.execute_cdp_cmd("Input.dispatchTouchEvent", {"type": "touchStart", "touchPoints": [point]})
        self.driver.execute_cdp_cmd("Input.dispatchTouchEvent", {"type": "touchEnd", "touchPoints": []})

    def controls_off_screen(self):
        """Every shown control (and the focusable picture) not wholly inside the viewport."""
        return self.js(
            "const out = [];"
            "for (const e of document.querySelectorAll('button, input, [tabindex]')) {"
            "  const r = e.getBoundingClientRect();"
            "  if (!e.getClientRects().length) continue;"
            "  if (r.left < -0.5 || r.top < -0.5 || r.right > innerWidth + 0.5 || r.bottom > innerHeight + 0.5)"
            "    out.push(e.id + ' ' + [r.left, r.top, r.right, r.bottom].map(Math.round));"
            "}"
            "return out;")

    def state(self, name):
        return self.driver.execute_script(f"return window.vorlax.{name};")

    def keys(self, *keys):
        ActionChains(self.driver).send_keys(*keys).perform()

    def start(self, by_tap=False):
        assert self.driver.find_element("id", "overlay").is_displayed(), "no start prompt"
        if by_tap:
            self.tap("overlay")
        else:
            self.keys(" ")
        if not wait_until(lambda: self.state("firstFrameMs") is not None, 20):
            raise AssertionError(f"no frame after the start; the prompt says {self.text('prompt')!r}")

    def shot(self):
        """The viewport in CSS pixels, as the boxes are, whatever the device's pixel ratio."""
        image = Image.open(io.BytesIO(self.driver.get_screenshot_as_png())).convert("RGB")
        width, height = self.js("return [innerWidth, innerHeight];")
        return image if image.width == width else image.resize((width, height), Image.NEAREST)

    def box(self, element):
        r = self.driver.execute_script(
            "const r = document.getElementById(arguments[0]).getBoundingClientRect();"
            "return [r.left, r.top, r.width, r.height];", element)
        return tuple(round(v) for v in r)


def means(image, box):
    """Mean red, green and blue of a box, 0..1."""
    region = image.crop(box)
    n = region.width * region.height
    sums = [0, 0, 0]
    for r, g, b in region.getdata():
        sums[0] += r
        sums[1] += g
        sums[2] += b
    return [s / n / 255 for s in sums]


def region(picture, x0, y0, x1, y1):
    """A part of the picture in fractions of it, as a box on the page."""
    left, top, width, height = picture
    return (left + int(x0 * width), top + int(y0 * height), left + int(x1 * width), top + int(y1 * height))


def title_up(image, picture):
    """The violet title letters over the magenta bar, as the picture's palette has them."""
    letters = means(image, region(picture, 0.25, 0.0, 0.75, 0.10))
    bar = means(image, region(picture, 0.25, 0.10, 0.75, 0.20))
    return (letters[2] > 0.12 and letters[2] > letters[0] and letters[1] < 0.05 and
            bar[0] > 0.2 and bar[0] > bar[2] and bar[1] < 0.05)


def dot_inks(image, picture):
    """The ink of every lone white dot of the scroller's band: its brightness summed."""
    band = image.crop(region(picture, 0, 0.6, 1, 0.88)).convert("L")
    width, height = band.size
    pixels = band.load()
    seen = set()
    inks = []
    # A dot covers a 320th of the width by a 200th of the height, and one more pixel of soft edge a side.
    most_w, most_h = picture[2] / 320 + 2, picture[3] / 200 + 2
    for y in range(height):
        for x in range(width):
            if (x, y) in seen or pixels[x, y] < 24:
                continue
            todo, blob = [(x, y)], []
            seen.add((x, y))
            while todo:
                px, py = todo.pop()
                blob.append((px, py))
                for nx, ny in ((px + 1, py), (px - 1, py), (px, py + 1), (px, py - 1)):
                    if 0 <= nx < width and 0 <= ny < height and (nx, ny) not in seen and pixels[nx, ny] >= 24:
                        seen.add((nx, ny))
                        todo.append((nx, ny))
            xs = [p[0] for p in blob]
            ys = [p[1] for p in blob]
            if max(xs) - min(xs) + 1 <= most_w and max(ys) - min(ys) + 1 <= most_h and \
                    max(pixels[p] for p in blob) > 200:
                inks.append(sum(pixels[p] for p in blob))
    return inks


LIT, UNLIT = (0x2E, 0xE6, 0x3C), (0x46, 0x46, 0x46)


def near(pixel, colour):
    return all(abs(a - b) < 16 for a, b in zip(pixel, colour))


def light_places(image, strip):
    """The boxes of the strip's lights, lit or not, left to right."""
    left, top, width, height = strip
    crop = image.crop((left, top, left + width, top + height))
    pixels = crop.load()
    columns = [x for x in range(width) if any(near(pixels[x, y], LIT) or near(pixels[x, y], UNLIT)
                                             for y in range(height))]
    runs = []
    for x in columns:
        if runs and x - runs[-1][1] <= 1:
            runs[-1][1] = x
        else:
            runs.append([x, x])
    return [(left + a, top, left + b + 1, top + height) for a, b in runs]


def lit_lights(image, lights):
    """Which of the strip's three lights are lit, by the window's green."""
    lit = set()
    for place, box in enumerate(lights):
        crop = image.crop(box)
        if any(near(pixel, LIT) for pixel in crop.getdata()):
            lit.add(place)
    return frozenset(lit)


CREDITS_WITH_THE_DRIVER = [
    "   This advertisement was programmed by Velgrin in C++20.", "", "Call Vorlax BBS!!", "",
    "SysOp        - Taldor/Velgrin", "Remote Sysop - Pellira", "", "Music By (??????)"]


def contrast(foreground, background):
    """WCAG's contrast ratio of two "rgb(r, g, b)" colours."""
    def luminance(colour):
        channels = [int(v) / 255 for v in re.findall(r"[\d.]+", colour)[:3]]
        r, g, b = [c / 12.92 if c <= 0.03928 else ((c + 0.055) / 1.055) ** 2.4 for c in channels]
        return 0.2126 * r + 0.7152 * g + 0.0722 * b
    high, low = sorted((luminance(foreground), luminance(background)), reverse=True)
    return (high + 0.05) / (low + 0.05)


class ThePage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.page = Page()

    @classmethod
    def tearDownClass(cls):
        cls.page.close()

    def test_show_in_the_page(self):
        page = self.page
        page.open()
        page.start()
        self.assertFalse(page.driver.find_element("id", "overlay").is_displayed(), "the prompt stayed")
        picture = page.box("picture")
        self.assertAlmostEqual(picture[2] / picture[3], 4 / 3, delta=0.01, msg=f"picture {picture}")
        self.assertTrue(wait_until(lambda: title_up(page.shot(), picture), 10), "the picture's title never came up")

        # The scroller's message has gaps between its words: a few shots.
        inks = wait_until(lambda: (lambda i: i if len(i) >= 20 else None)(dot_inks(page.shot(), picture)), 10, 0.2)
        self.assertTrue(inks, "no lone white dots in the scroller's band")
        mean = sum(inks) / len(inks)
        spread = (sum((v - mean) ** 2 for v in inks) / len(inks)) ** 0.5 / mean
        self.assertLess(spread, 0.08, f"dots of unequal size: spread {spread:.3f} over {len(inks)} dots")

        # The lights strip: each light lit in turn, never two at once, and all three dark between.
        strip = page.box("lights")
        self.assertLessEqual(abs(strip[1] - (picture[1] + picture[3])), 1, "the strip is not beneath the picture")
        self.assertEqual((strip[0], strip[2]), (picture[0], picture[2]), "the strip is not as wide as the picture")
        lights = light_places(page.shot(), strip)
        self.assertEqual(len(lights), 3, f"the strip shows {len(lights)} lights, not Num, Caps and Scroll Lock")
        seen = set()
        end = time.monotonic() + 6
        while time.monotonic() < end and len(seen) < 4:
            seen.add(lit_lights(page.shot(), lights))
        self.assertTrue(all(len(s) <= 1 for s in seen), f"more than one light lit at once: {seen}")
        self.assertEqual(seen, {frozenset(), frozenset({0}), frozenset({1}), frozenset({2})}, "the lights never chased")

        # F11 and Alt+Enter are the page's: full screen and back, the picture
        # laid out again at 4:3 with its strip; neither reaches the show, which would end at a key.
        full = "return !!document.fullscreenElement;"
        page.keys(Keys.F11)
        self.assertTrue(wait_until(lambda: page.driver.execute_script(full), 5), "F11: no full screen")
        laid_out = lambda: (lambda p, s: abs(p[2] / p[3] - 4 / 3) < 0.01 and s[1] == p[1] + p[3] and
                            title_up(page.shot(), p))(page.box("picture"), page.box("lights"))
        self.assertTrue(wait_until(laid_out, 5), f"full screen: picture {page.box('picture')}")
        ActionChains(page.driver).key_down(Keys.ALT).send_keys(Keys.ENTER).key_up(Keys.ALT).perform()
        self.assertTrue(wait_until(lambda: not page.driver.execute_script(full), 5), "Alt+Enter: still full screen")
        self.assertTrue(wait_until(lambda: page.box("picture") == picture, 5), "the picture did not come back")
        time.sleep(0.5)
        self.assertIsNone(page.state("exitCode"), "a full-screen key reached the show")

        # A key: the switch-off, the fade, the credits in text mode; the last screen stays.
        page.keys("x")
        self.assertEqual(page.exit_code(), 0)
        shot = page.shot()
        upper = shot.crop(region(page.box("picture"), 0, 0, 1, 0.5)).convert("L").point(lambda v: 255 if v > 76 else 0)
        text = upper.getbbox()
        self.assertTrue(text and text[2] - text[0] > page.box("picture")[2] / 2, f"no credits text (box {text})")
        self.assertEqual(page.text("status"), "The show ended normally, exit status 0.")
        # The credits as text too, over the picture's cells, for a screen reader and to copy.
        self.assertEqual(page.text("screen-text").splitlines(), CREDITS_WITH_THE_DRIVER)
        self.assertEqual(page.js("const e = document.getElementById('screen-text');"
                                 "return [e.getAttribute('aria-live'), getComputedStyle(e).userSelect];"),
                         ["polite", "auto"])
        self.assertIn("Call Vorlax BBS!!", page.js("getSelection().selectAllChildren("
                                                   "document.getElementById('screen-text'));"
                                                   "const t = getSelection().toString();"
                                                   "getSelection().removeAllRanges(); return t;"))
        self.assertEqual(page.box("screen-text"), page.box("picture"), "the text is not over the picture")
        time.sleep(0.5)
        self.assertEqual(upper.getbbox(), shot.crop(region(page.box("picture"), 0, 0, 1, 0.5)).convert("L")
                         .point(lambda v: 255 if v > 76 else 0).getbbox(), "the last screen did not stay")

        # Sound: samples reached the audio thread and were not silence.
        sound = page.state("sound")
        self.assertGreater(sound["taken"], 44100, f"too few samples played: {sound}")
        rms = (sound["sumSquares"] / sound["taken"]) ** 0.5
        self.assertGreater(rms, 0.01, f"the sound was silent: {sound}")
        print(f"\nweb_page: first frame {page.state('firstFrameMs') - page.state('startedMs'):.0f} ms after the key, "
              f"prompt up {page.state('readyMs'):.0f} ms after load; dot spread {spread:.3f} over {len(inks)} dots; "
              f"sound rms {rms:.3f}, {sound['underruns']} underruns", file=sys.stderr)

        # Run it again: the show comes back without another prompt.
        page.driver.find_element("id", "again").click()
        self.assertTrue(wait_until(lambda: title_up(page.shot(), page.box("picture")), 10), "no second run")

    def test_breaks_end_the_program_as_on_the_pc(self):
        page = self.page
        ctrl_c = ActionChains(page.driver).key_down(Keys.CONTROL).send_keys("c").key_up(Keys.CONTROL)
        ctrl_break = ActionChains(page.driver).key_down(Keys.CONTROL).send_keys(Keys.PAUSE).key_up(Keys.CONTROL)
        for name, keys in (("ctrl-c", ctrl_c), ("ctrl-break", ctrl_break)):
            with self.subTest(name):
                page.open()
                page.start()
                time.sleep(1)
                keys.perform()
                self.assertEqual(page.exit_code(), 255)

    def test_the_browsers_own_shortcuts_are_left_alone(self):
        page = self.page
        page.open()
        page.start()
        # Whether the page keeps the browser from a key's own action, key by key.
        cases = [
            ("Space", " ", {}, True), ("KeyA", "a", {}, True), ("Tab", "Tab", {}, False),
            ("KeyC", "c", {"ctrlKey": True}, True), ("Pause", "Pause", {"ctrlKey": True}, True),
            ("F11", "F11", {}, True), ("Enter", "Enter", {"altKey": True}, True),
            ("KeyT", "t", {"ctrlKey": True}, False), ("KeyR", "r", {"ctrlKey": True}, False),
            ("F5", "F5", {}, False), ("F12", "F12", {}, False), ("ArrowLeft", "ArrowLeft", {"altKey": True}, False),
            ("KeyL", "l", {"metaKey": True}, False),
        ]
        for code, key, modifiers, kept in cases:
            with self.subTest(code=code, **modifiers):
                prevented = page.driver.execute_script(
                    "const e = new KeyboardEvent('keydown', Object.assign({code: arguments[0], key: arguments[1],"
                    " bubbles: true, cancelable: true}, arguments[2])); window.dispatchEvent(e);"
                    "window.dispatchEvent(new KeyboardEvent('keyup', {code: arguments[0], key: arguments[1]}));"
                    "return e.defaultPrevented;", code, key, modifiers)
                self.assertEqual(prevented, kept)

    def test_the_page_says_what_it_is(self):
        page = self.page
        # On a slow link the prompt counts the machine's code in.
        page.driver.execute_cdp_cmd("Network.enable", {})
        page.driver.execute_cdp_cmd("Network.emulateNetworkConditions", {
            "offline": False, "latency": 20, "downloadThroughput": 60 * 1024, "uploadThroughput": 60 * 1024})
        try:
            page.open(wait=False)
            shown = set()
            end = time.monotonic() + 20
            while time.monotonic() < end and page.state("readyMs") is None:
                shown.add(page.text("prompt"))
                time.sleep(0.05)
        finally:
            page.driver.execute_cdp_cmd("Network.emulateNetworkConditions", {
                "offline": False, "latency": 0, "downloadThroughput": -1, "uploadThroughput": -1})
        percents = {int(m.group(1)) for m in (re.search(r"Loading the emulated PC\u2026 (\d+) %", t) for t in shown) if m}
        self.assertGreaterEqual(len([p for p in percents if p < 100]), 2, f"no progress while loading: {shown}")
        self.assertTrue(wait_until(lambda: page.state("readyMs") is not None, 20), "never ready")
        self.assertEqual(page.text("prompt"), "Click or press a key to start")

        # What it is, its keys, for search engines, tabs and browsers without JavaScript.
        self.assertEqual(page.js("return document.querySelector('h1').textContent;"), "Vorlax BBS")
        about = page.js("return document.querySelector('header').textContent.replace(/\\s+/g, ' ');")
        for words in ("1990s advert", "VGA", "Sound Blaster", "emulated PC", "F11 or Alt+Enter",
                      "Ctrl+C and Ctrl+Pause are the PC's break keys"):
            self.assertIn(words, about)
        self.assertIn("emulated PC", page.js("return document.querySelector('meta[name=description]').content;"))
        self.assertTrue(page.js("return document.querySelector('link[rel=icon]').href;").startswith("data:image/svg+xml"))
        self.assertIn("turn JavaScript on", page.js("return document.querySelector('header noscript').textContent;"))
        # Names for assistive technology.
        self.assertEqual(page.js("return document.getElementById('picture').getAttribute('aria-label');"),
                         "The PC's screen")
        self.assertRegex(page.js("return document.getElementById('lights').getAttribute('aria-label');"),
                         r"^Keyboard lights: Num Lock o(n|ff), Caps Lock o(n|ff), Scroll Lock o(n|ff)$")
        self.assertEqual(page.js("return document.getElementById('volume').labels[0].textContent.trim();"), "Volume")
        # The page's own words in good contrast against what is behind them.
        colours = page.js(
            "const out = [];"
            "for (const e of document.querySelectorAll('h1, header p, kbd, #bar button, #volume-box, #status')) {"
            "  let b = e, back = 'rgba(0, 0, 0, 0)';"
            "  while (b && (back = getComputedStyle(b).backgroundColor) === 'rgba(0, 0, 0, 0)') b = b.parentElement;"
            "  if (e.getClientRects().length) out.push([e.id || e.tagName, getComputedStyle(e).color, back]);"
            "}"
            "return out;")
        self.assertGreater(len(colours), 5)
        for name, colour, back in colours:
            self.assertGreaterEqual(contrast(colour, back), 7, f"{name}: {colour} on {back}")

        # The end in words for every exit status the README lists, the number kept.
        with open(os.path.join(SOURCE, "README.md")) as f:
            table = f.read().split("## Exit status", 1)[1].split("\n## ", 1)[0]
        codes = set()
        for line in table.splitlines():
            if line.startswith("| ") and not line.startswith("| status"):
                for first, last in re.findall(r"(\d+)(?:\.\.(\d+))?", line.split("|")[1]):
                    codes.update(range(int(first), int(last or first) + 1))
        self.assertGreater(len(codes), 30)
        for code in sorted(codes):
            words = page.js("return VorlaxPage.endInWords(arguments[0], '');", code)
            self.assertTrue(words.endswith(f", exit status {code}.") and not words.startswith("The program ended"),
                            f"{code}: {words}")
        self.assertEqual(page.js("return VorlaxPage.endInWords(255, 'Ctrl-C');"),
                         "Stopped by a keyboard break (Ctrl-C), exit status 255.")

    def test_sound_and_the_controls_by_keyboard(self):
        page = self.page
        page.js("localStorage.clear();")
        page.open()
        page.start()
        self.assertTrue(wait_until(lambda: page.js("return !!window.vorlax.output;"), 5), "no sound")
        # Two meters of the same moment, before and after the volume's gain.
        page.js("const out = window.vorlax.output, ctx = out.context;"
                "window.meters = [ctx.createAnalyser(), ctx.createAnalyser()];"
                "for (const m of meters) m.fftSize = 8192;"
                "window.vorlax.player.connect(meters[0]); out.connect(meters[1]);")

        def level():
            """The volume's gain as the samples show it: after over before."""
            time.sleep(0.3)
            for _ in range(20):
                rms = page.js("return meters.map((m) => { const a = new Float32Array(m.fftSize);"
                              "m.getFloatTimeDomainData(a); return Math.sqrt(a.reduce((s, v) => s + v * v, 0) / a.length); });")
                if rms[0] > 0.005:
                    return rms[1] / rms[0]
                time.sleep(0.1)
            self.fail(f"the music was silent: {rms}")

        # Tab from the page reaches the picture and every control, each with a visible focus.
        order = []
        for _ in range(4):
            page.keys(Keys.TAB)
            focused = page.js("const e = document.activeElement, s = getComputedStyle(e);"
                              "return [e.id, e.matches(':focus-visible'), s.outlineStyle, parseFloat(s.outlineWidth)];")
            order.append(focused[0])
            self.assertTrue(focused[1] and focused[2] != "none" and focused[3] >= 2, f"no visible focus: {focused}")
        self.assertEqual(order, ["picture", "fullscreen", "mute", "volume"])
        # On the slider, keys are the slider's: the show goes on.
        page.keys(Keys.END)
        self.assertAlmostEqual(level(), 1.0, delta=0.05)
        page.keys(*[Keys.ARROW_LEFT] * 10)
        self.assertEqual(page.js("return document.getElementById('volume').value;"), "50")
        self.assertAlmostEqual(level(), 0.25, delta=0.03)
        ActionChains(page.driver).key_down(Keys.SHIFT).send_keys(Keys.TAB).key_up(Keys.SHIFT).send_keys(" ").perform()
        self.assertEqual(page.js("return document.getElementById('mute').getAttribute('aria-pressed');"), "true")
        self.assertLess(level(), 0.001)
        self.assertIsNone(page.state("exitCode"), "a key on a control reached the show")
        # Remembered: the next visit has the sound as it was left.
        page.open()
        self.assertEqual(page.js("return [document.getElementById('volume').value,"
                                 "document.getElementById('mute').getAttribute('aria-pressed')];"), ["50", "true"])
        page.js("localStorage.clear();")

    def test_a_failed_sound_start_is_said_and_run_again_tries_again(self):
        page = self.page
        page.open()
        page.js("window.savedWorklet = window.AudioWorkletNode; window.AudioWorkletNode = undefined;")
        page.start()
        self.assertIn("No sound", wait_until(lambda: page.text("sound-note"), 5))
        self.assertTrue(page.driver.find_element("id", "sound-note").is_displayed())
        ActionChains(page.driver).key_down(Keys.CONTROL).send_keys("c").key_up(Keys.CONTROL).perform()
        self.assertEqual(page.exit_code(), 255)
        self.assertEqual(page.text("status"), "Stopped by a keyboard break (Ctrl-C), exit status 255.")
        page.js("window.AudioWorkletNode = window.savedWorklet;")
        page.driver.find_element("id", "again").click()
        self.assertTrue(wait_until(lambda: page.js("return !!window.vorlax.output;"), 5), "no sound the second time")
        self.assertFalse(page.driver.find_element("id", "sound-note").is_displayed())
        taken = page.state("sound")["taken"]
        self.assertTrue(wait_until(lambda: page.state("sound")["taken"] > taken + 22050, 5), "nothing played")

    def test_a_phone_runs_the_show_by_taps(self):
        page = self.page
        self.addCleanup(page.desktop)
        for name, width, height in (("upright", 390, 844), ("on its side", 844, 390)):
            with self.subTest(name):
                page.phone(width, height)
                page.open()
                self.assertEqual(page.text("prompt"), "Tap to start")
                page.start(by_tap=True)
                picture = page.box("picture")
                self.assertTrue(wait_until(lambda: title_up(page.shot(), picture), 10), "no title")
                if width < height:
                    self.assertEqual(picture[2], width, f"the picture does not take the width: {picture}")
                else:
                    strip = page.box("lights")
                    self.assertGreaterEqual(strip[1] + strip[3], height - 1, f"the picture is not full height: {picture}")
                self.assertEqual(page.controls_off_screen(), [])
                # The chrome says what ends the scroller, in a phone's words.
                self.assertEqual(wait_until(lambda: page.text("status"), 5), "A tap on the picture ends the scroller.")
                # The lights, too small for labels here: dots, named in words.
                self.assertEqual(len(light_places(page.shot(), page.box("lights"))), 3)
                self.assertIn("Num Lock", page.js("return document.getElementById('lights').getAttribute('aria-label');"))
                page.tap("picture")
                self.assertEqual(page.exit_code(), 0)
                self.assertEqual(page.text("screen-text").splitlines(), CREDITS_WITH_THE_DRIVER)
                self.assertEqual(page.text("status"), "The show ended normally, exit status 0.")
                self.assertEqual(page.controls_off_screen(), [])
                page.tap("again")
                self.assertTrue(wait_until(lambda: title_up(page.shot(), page.box("picture")), 10), "no second run")
                self.assertEqual(page.text("screen-text"), "")

    def test_unpaced_the_page_still_answers(self):
        page = self.page
        page.open("?pace=none&digest=1")
        page.start()
        probe = ("return [performance.memory.usedJSHeapSize, HEAPU8.length,"
                 "Object.keys(window.vorlax.digests).length];")
        samples = []
        for _ in range(8):
            began = time.monotonic()
            samples.append(page.js(probe))
            self.assertLess(time.monotonic() - began, 1, "the page did not answer within a second")
            time.sleep(0.4)
        self.assertIsNone(page.state("exitCode"))
        self.assertGreater(samples[-1][2], samples[0][2] + 200, f"the machine did not run: {samples}")
        self.assertLess(samples[-1][0] - samples[1][0], 64 << 20, f"the page's memory grew: {samples}")
        self.assertLessEqual(samples[-1][1], 64 << 20, f"the machine's memory grew: {samples}")

    def test_the_addresss_presses_keep_the_rules_of_press(self):
        page = self.page
        # Over 4 KiB of presses, a frame number too big and a frame 0 among them, the key last.
        padding = ",".join(f"{100000 + n}:shift" for n in range(400))
        page.open(f"?press={padding},99999999999999999999:space,0,30")
        self.assertEqual(page.text("press-note"),
                         "Not taken from the address: press: frame number '99999999999999999999' is too big "
                         "(at most 1000000000000) (and 1 more).")
        self.assertTrue(page.driver.find_element("id", "press-note").is_displayed())
        page.start()
        self.assertEqual(page.exit_code(), 0)

    def test_frames_equal_the_native_recording(self):
        if not NATIVE or not os.access(NATIVE, os.X_OK):
            self.skipTest("no native vorlax to compare with")
        page = self.page
        presses = "press=150:numlock,300"
        with tempfile.TemporaryDirectory(prefix="vorlax-native-") as work:
            record = os.path.join(work, "frames")
            subprocess.run([NATIVE, "--headless", "--press", "150:numlock", "--press", "300", "--record", record],
                           cwd=work, check=True, stdout=subprocess.DEVNULL)
            native = {}
            for name in sorted(os.listdir(record)):
                if name.endswith(".png"):
                    with Image.open(os.path.join(record, name)) as image:
                        native[int(name[6:12])] = hashlib.sha256(image.convert("RGB").tobytes()).hexdigest()
        page.open(f"?{presses}&digest=1")
        page.start()
        self.assertIsNotNone(page.exit_code(30), "the show did not end")
        digests = wait_until(lambda: (lambda d: d if len(d) >= len(native) else None)(page.state("digests")), 10)
        self.assertTrue(digests, "the page took fewer frames than the native run")
        page_frames = {int(k): v for k, v in digests.items()}
        self.assertEqual(sorted(page_frames), sorted(native))
        differ = [n for n in sorted(native) if native[n] != page_frames[n]]
        self.assertEqual(differ, [], f"{len(differ)} of {len(native)} frames differ, first {differ[:5]}")


class TheServer(unittest.TestCase):
    """serve.py: the page's files only, and only for its own host name."""

    @classmethod
    def setUpClass(cls):
        cls.server = serve.serve(BUILD, 0)
        cls.port = cls.server.server_address[1]
        threading.Thread(target=cls.server.serve_forever, daemon=True).start()

    @classmethod
    def tearDownClass(cls):
        cls.server.shutdown()
        cls.server.server_close()

    def get(self, path, host=None, gzipped=False, port=None):
        connection = http.client.HTTPConnection("127.0.0.1", port or self.port, timeout=10)
        try:
            connection.putrequest("GET", path, skip_host=True, skip_accept_encoding=True)
            if host is not None:
                connection.putheader("Host", host)
            if gzipped:
                connection.putheader("Accept-Encoding", "gzip, deflate" if gzipped is True else gzipped)
            connection.endheaders()
            response = connection.getresponse()
            return response.status, dict(response.getheaders()), response.read()
        finally:
            connection.close()

    def test_the_pages_files_with_their_types(self):
        own = f"127.0.0.1:{self.port}"
        for path, kind in (("/", "text/html"), ("/index.html?press=300", "text/html"), ("/page.js", "text/javascript"),
                           ("/sound.js", "text/javascript"), ("/vorlax.js", "text/javascript"),
                           ("/vorlax.wasm", "application/wasm")):
            with self.subTest(path):
                name = "index.html" if path.startswith(("/?", "/index")) or path == "/" else path[1:]
                with open(os.path.join(BUILD, name), "rb") as f:
                    data = f.read()
                status, headers, body = self.get(path, own)
                self.assertEqual((status, headers["Content-Type"].split(";")[0], body), (200, kind, data))
                status, headers, body = self.get(path, f"localhost:{self.port}", gzipped=True)
                self.assertEqual((status, headers.get("Content-Encoding")), (200, "gzip"))
                self.assertEqual(gzip.decompress(body), data)
        wasm = self.get("/vorlax.wasm", own, gzipped=True)[2]
        self.assertLess(len(wasm), os.path.getsize(os.path.join(BUILD, "vorlax.wasm")) * 0.6)

    def test_nothing_else_of_the_build(self):
        own = f"127.0.0.1:{self.port}"
        for path in ("/CMakeCache.txt", "/adplug-src/", "/host/", "/../README.md", "/%2e%2e/CMakeCache.txt",
                     "/index.html/../CMakeCache.txt", "//etc/passwd", "/.", "/vorlax.wasm/", "/Makefile",
                     "http://127.0.0.1/CMakeCache.txt"):
            with self.subTest(path):
                status, headers, body = self.get(path, own)
                self.assertEqual(status, 404)
                self.assertNotIn(b"CMAKE", body)

    def test_no_other_host_name(self):
        for host in ("evil.example", f"evil.example:{self.port}", f"127.0.0.1:{self.port + 1}", "127.0.0.1",
                     "localhost", f"localhost.evil.example:{self.port}", None):
            with self.subTest(host=host):
                status, headers, body = self.get("/", host)
                self.assertEqual(status, 421)
                self.assertNotIn(b"<html", body)

    def test_gzip_by_the_weights_the_browser_gives(self):
        for accepted, takes in (("gzip", True), ("gzip;q=0", False), ("gzip;q=0.000", False),
                                ("gzip;q=0.0000", False), ("gzip; q=0.001", True), ("*;q=0, gzip", True),
                                ("gzip;q=0, *", False), ("*", True), ("*;q=0", False), ("identity, deflate", False),
                                ("br;q=1, *;q=0.1", True), ("GZIP;Q=1", True), ("x-gzip", True),
                                ("gzip;q=many", False), ("", False)):
            with self.subTest(accepted):
                self.assertEqual(serve.takes_gzip(accepted), takes)
        status, headers, body = self.get("/page.js", f"127.0.0.1:{self.port}", gzipped="*;q=0, gzip")
        self.assertEqual((status, headers.get("Content-Encoding")), (200, "gzip"))

    def test_idle_connections_hold_no_thread_and_keep_no_request_waiting(self):
        own = f"127.0.0.1:{self.port}"
        idle = []
        try:
            for n in range(300):
                idle.append(socket.create_connection(("127.0.0.1", self.port), timeout=10))
                if n % 10 == 0:
                    idle[-1].sendall(b"GET / HTT")  # a slow one
            for _ in range(5):
                start = time.monotonic()
                status, _, _ = self.get("/", own)
                self.assertEqual(status, 200)
                self.assertLess(time.monotonic() - start, 1.0, "a request waited behind idle connections")
            answering = [t for t in threading.enumerate() if t.name.startswith("serve")]
            self.assertLessEqual(len(answering), serve.ANSWERING, "a thread for each connection")
        finally:
            for connection in idle:
                connection.close()

    def test_a_silent_or_slow_connection_is_closed_in_seconds(self):
        saved = serve.IDLE_SECONDS, serve.SLOW_SECONDS
        serve.IDLE_SECONDS = serve.SLOW_SECONDS = 1
        server = serve.serve(BUILD, 0)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        try:
            for sent in (b"", b"GET / HT"):
                with self.subTest(sent=sent), socket.create_connection(("127.0.0.1", server.server_address[1])) as c:
                    c.settimeout(10)
                    c.sendall(sent)
                    start = time.monotonic()
                    self.assertEqual(c.recv(100), b"", "closed without an answer")
                    self.assertLess(time.monotonic() - start, 4)
        finally:
            serve.IDLE_SECONDS, serve.SLOW_SECONDS = saved
            server.shutdown()
            server.server_close()

    def test_an_aborted_download_is_told_in_no_line(self):
        script = os.path.join(SOURCE, "host", "web", "serve.py")
        run = subprocess.Popen([sys.executable, script, BUILD, "0"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               text=True)
        try:
            port = int(re.search(r":(\d+)/", run.stdout.readline()).group(1))
            # Reset, not closed, before the server has read the request and while it sends the answer.
            for reading in (False, True, False, True):
                with socket.create_connection(("127.0.0.1", port), timeout=10) as c:
                    c.sendall(f"GET /vorlax.wasm HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode())
                    if reading:
                        c.recv(1000)
                    c.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.assertEqual(self.get("/", f"127.0.0.1:{port}", port=port)[0], 200)
        finally:
            run.send_signal(signal.SIGINT)
            _, err = run.communicate(timeout=20)
        self.assertEqual(err, "")

    def test_its_command_line(self):
        script = os.path.join(SOURCE, "host", "web", "serve.py")
        taken = serve.serve(BUILD, 0)
        try:
            cases = (
                (["x"], 64, "the port is a number from 0 to 65535, not 'x'"),
                (["70000"], 64, "the port is a number from 0 to 65535, not '70000'"),
                (["-1"], 64, "the port is a number from 0 to 65535, not '-1'"),
                ([str(taken.server_address[1])], 1, f"cannot listen on 127.0.0.1:{taken.server_address[1]}"),
            )
            for arguments, code, message in cases:
                with self.subTest(arguments):
                    run = subprocess.run([sys.executable, script, BUILD, *arguments], capture_output=True, text=True,
                                         timeout=20)
                    self.assertEqual(run.returncode, code)
                    self.assertIn(message, run.stderr)
                    self.assertEqual(len(run.stderr.splitlines()), 1, run.stderr)
            with tempfile.TemporaryDirectory(prefix="vorlax-serve-") as empty:
                run = subprocess.run([sys.executable, script, empty], capture_output=True, text=True, timeout=20)
                self.assertEqual((run.returncode, run.stderr.strip()),
                                 (64, f"serve.py: no page in {empty} (./build.sh web builds it)"))
        finally:
            taken.server_close()


if __name__ == "__main__":
    if MISSING or not os.access(CHROMIUM, os.X_OK) or not os.access(DRIVER, os.X_OK):
        print(f"web_page: skipped: needs chromium, chromium-driver, python3-selenium and python3-pil"
              f" ({MISSING or 'no ' + (CHROMIUM if not os.access(CHROMIUM, os.X_OK) else DRIVER)})")
        sys.exit(SKIPPED)
    unittest.main(argv=sys.argv[:1], verbosity=2)
