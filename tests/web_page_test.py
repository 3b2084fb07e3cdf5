#!/usr/bin/python3
"""The page in a real browser: Debian's Chromium, headless, drives the built
page from a server on 127.0.0.1. A key starts the show; screenshots show the
picture, the scroller's dots at one size and the lights strip chasing; a key
brings the credits, which stay with the exit status; the page played sound;
and the frames of the page's machine are the native headless recording's.

usage: web_page_test.py BUILD_WEB_DIR [NATIVE_VORLAX]
Exits 77 (skipped) with one line when Chromium, its driver or Selenium is missing.
"""
import hashlib
import io
import os
import shutil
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

    def open(self, query=""):
        self.driver.get(f"http://127.0.0.1:{self.server.server_address[1]}/{query}")
        if not wait_until(lambda: self.state("readyMs") is not None, 20):
            raise AssertionError("the page never showed its start prompt")

    def state(self, name):
        return self.driver.execute_script(f"return window.vorlax.{name};")

    def keys(self, *keys):
        ActionChains(self.driver).send_keys(*keys).perform()

    def start(self):
        assert self.driver.find_element("id", "overlay").is_displayed(), "no start prompt"
        self.keys(" ")
        if not wait_until(lambda: self.state("firstFrameMs") is not None, 20):
            raise AssertionError("no frame after the starting key")

    def shot(self):
        return Image.open(io.BytesIO(self.driver.get_screenshot_as_png())).convert("RGB")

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
        self.assertEqual(wait_until(lambda: page.state("exitCode") is not None and page.state("exitCode"), 10), 0)
        shot = page.shot()
        upper = shot.crop(region(page.box("picture"), 0, 0, 1, 0.5)).convert("L").point(lambda v: 255 if v > 76 else 0)
        text = upper.getbbox()
        self.assertTrue(text and text[2] - text[0] > page.box("picture")[2] / 2, f"no credits text (box {text})")
        self.assertIn("exit status 0", page.driver.find_element("id", "status").text)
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
                self.assertEqual(wait_until(lambda: page.state("exitCode"), 10), 255)

    def test_the_browsers_own_shortcuts_are_left_alone(self):
        page = self.page
        page.open()
        page.start()
        # Whether the page keeps the browser from a key's own action, key by key.
        cases = [
            ("Space", " ", {}, True), ("KeyA", "a", {}, True), ("Tab", "Tab", {}, True),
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
        self.assertIsNotNone(wait_until(lambda: page.state("exitCode") is not None, 30), "the show did not end")
        digests = wait_until(lambda: (lambda d: d if len(d) >= len(native) else None)(page.state("digests")), 10)
        self.assertTrue(digests, "the page took fewer frames than the native run")
        page_frames = {int(k): v for k, v in digests.items()}
        self.assertEqual(sorted(page_frames), sorted(native))
        differ = [n for n in sorted(native) if native[n] != page_frames[n]]
        self.assertEqual(differ, [], f"{len(differ)} of {len(native)} frames differ, first {differ[:5]}")


if __name__ == "__main__":
    if MISSING or not os.access(CHROMIUM, os.X_OK) or not os.access(DRIVER, os.X_OK):
        print(f"web_page: skipped: needs chromium, chromium-driver, python3-selenium and python3-pil"
              f" ({MISSING or 'no ' + (CHROMIUM if not os.access(CHROMIUM, os.X_OK) else DRIVER)})")
        sys.exit(SKIPPED)
    unittest.main(argv=sys.argv[:1], verbosity=2)
