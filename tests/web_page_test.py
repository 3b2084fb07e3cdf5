#!/usr/bin/python3
"""The page in a real browser engine (Chromium, Firefox or WebKitGTK; see
tests/web/browsers.py for how each is driven), from a server on 127.0.0.1.
A key starts the show; screenshots show the picture, the scroller's dots at
one size and the lights strip chasing; the scroller's message is the
picture's description; a key brings the credits, which stay with the exit
status in words and as text in the page; the page played sound, at the
volume set, on a secure origin and on one that is not; full screen is the
picture; a phone runs the show by taps (tests/web/devices.py); unpaced, the
page still answers; the address's presses keep --press's rules; and the
frames of the page's machine are the native headless recording's.

usage: web_page_test.py BUILD_WEB_DIR [NATIVE_VORLAX [ENGINE [UNITTEST OPTIONS]]]
       (ENGINE: chromium, firefox or webkit; options such as -k NAME pick tests)
Exits 77 (skipped) with one line when the engine or its driver is missing.
"""
import hashlib
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(HERE, "web"), os.path.join(HERE, "..", "host", "web")]
SKIPPED = 77

try:
    from PIL import Image
    from selenium.webdriver.common.keys import Keys
    import drivers
    import harness
except ImportError as error:
    MISSING = f"python3-selenium, python3-pil and python3-websocket ({error})"
else:
    MISSING = None
    from browsers import NAMED_HOST, SOURCE, wait_until
    from harness import PageTest, level
    from pictures import (CREDITS_WITH_THE_DRIVER, contrast, dot_inks, light_places, lit_lights, region,
                          scroller_message, title_up)
    from devices import TheFullScreen, TheMouse, ThePhone, TheWords  # noqa: F401  (run here too)

ENGINE = sys.argv[3] if len(sys.argv) > 3 else "chromium"
NATIVE = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 and sys.argv[2] else ""


class ThePage(PageTest):
    """The page on a desktop: a keyboard and a mouse."""

    def test_show_in_the_page(self):
        page = self.page
        page.open()
        page.start()
        self.assertFalse(page.js("return !document.getElementById('overlay').hidden;"), "the prompt stayed")
        # The keys are the picture's, with no ring around the show for it.
        self.assertEqual(page.js("return document.activeElement.id;"), "picture")
        if page.gets_focus:
            self.assertFalse(page.js("return document.activeElement.matches(':focus-visible');"), "a ring on the show")
        picture = page.box("picture")
        self.assertAlmostEqual(picture[2] / picture[3], 4 / 3, delta=0.01, msg=f"picture {picture}")
        self.assertTrue(wait_until(lambda: title_up(page.shot(), picture), 10), "the picture's title never came up")

        # The scroller's message has gaps between its words: a few shots.
        inks = wait_until(lambda: (lambda i: i if len(i) >= 20 else None)(dot_inks(page.shot(), picture)), 10, 0.2)
        self.assertTrue(inks, "no lone white dots in the scroller's band")
        mean = sum(inks) / len(inks)
        spread = (sum((v - mean) ** 2 for v in inks) / len(inks)) ** 0.5 / mean
        self.assertLess(spread, 0.08, f"dots of unequal size: spread {spread:.3f} over {len(inks)} dots")
        # And in words, for a screen reader: the message as the program has it.
        self.assertEqual(page.text("picture-words"), "Scrolling across the picture: " + scroller_message())
        self.assertEqual(page.js("return document.getElementById('picture').getAttribute('aria-describedby');"),
                         "picture-words")
        # The screen stays on while the show runs, where the browser can keep it on.
        awake = wait_until(lambda: page.state("wakeLock") in ("held", "none"), 5) and page.state("wakeLock")
        self.assertIn(awake, ("held", "none"), f"the wake lock: {page.state('wakeLock')}")
        if awake == "held":
            # Hidden, it is let go (the browser would too); shown again while the show runs, it is asked for again.
            seen = "Object.defineProperty(document, 'visibilityState', {value: arguments[0], configurable: true});" \
                   "document.dispatchEvent(new Event('visibilitychange'));"
            page.js(seen, "hidden")
            self.assertTrue(wait_until(lambda: page.state("wakeLock") == "released", 5), "kept while hidden")
            page.js(seen + "delete document.visibilityState;", "visible")
            self.assertTrue(wait_until(lambda: page.state("wakeLock") == "held", 5), "not asked for again")

        # The lights strip: each light lit in turn, never two at once, and all three dark between.
        strip = page.box("lights")
        self.assertLessEqual(abs(strip[1] - (picture[1] + picture[3])), 1, "the strip is not beneath the picture")
        self.assertEqual((strip[0], strip[2]), (picture[0], picture[2]), "the strip is not as wide as the picture")
        lights = light_places(page.shot(), strip)
        self.assertEqual(len(lights), 3, f"the strip shows {len(lights)} lights, not Num, Caps and Scroll Lock")
        seen = set()
        end = time.monotonic() + 8
        while time.monotonic() < end and len(seen) < 4:
            seen.add(lit_lights(page.shot(), lights))
        self.assertTrue(all(len(s) <= 1 for s in seen), f"more than one light lit at once: {seen}")
        self.assertEqual(seen, {frozenset(), frozenset({0}), frozenset({1}), frozenset({2})}, "the lights never chased")

        # F11 and Alt+Enter are the page's: full screen and back; neither reaches the show, which would end at a key.
        full = "return !!document.fullscreenElement;"
        page.keys(Keys.F11)
        if page.gets_focus:
            self.assertTrue(wait_until(lambda: page.js(full), 5), "F11: no full screen")
        page.chord(Keys.ALT, Keys.ENTER)
        self.assertTrue(wait_until(lambda: not page.js(full), 5), "Alt+Enter: still full screen")
        self.assertTrue(wait_until(lambda: page.box("picture") == picture, 5), "the picture did not come back")
        time.sleep(0.5)
        self.assertIsNone(page.state("exitCode"), "a full-screen key reached the show")

        # A key: the switch-off, the fade, the credits in text mode; the last screen stays, at the picture's size.
        page.keys("x")
        self.assertEqual(page.exit_code(), 0)
        self.assertEqual(page.text("picture-words"), "")
        self.assertTrue(wait_until(lambda: page.state("wakeLock") in ("released", "none"), 5), "the screen kept on")
        # The text's box; its bottom is the cursor's, blinking.
        credits = lambda: page.shot().crop(region(picture, 0, 0, 1, 0.5)).convert("L").point(
            lambda v: 255 if v > 76 else 0).getbbox()
        text = credits()
        self.assertTrue(text and text[2] - text[0] > page.box("picture")[2] / 2, f"no credits text (box {text})")
        self.assertEqual(page.text("status"), "The show ended normally, exit status 0.")
        self.assertEqual(page.box("picture"), picture, "the picture changed its size for the end's words")
        # The credits as text too, over the picture's cells, for a screen reader and to copy.
        self.assertEqual(page.text("screen-text").splitlines(), CREDITS_WITH_THE_DRIVER)
        self.assertEqual(page.js("const e = document.getElementById('screen-text'), s = getComputedStyle(e);"
                                 "return [e.getAttribute('aria-live'), (s.userSelect || s.webkitUserSelect) !== 'none'];"),
                         ["polite", True])
        self.assertIn("Call Vorlax BBS!!", page.js("getSelection().selectAllChildren("
                                                   "document.getElementById('screen-text'));"
                                                   "const t = getSelection().toString();"
                                                   "getSelection().removeAllRanges(); return t;"))
        self.assertEqual(page.box("screen-text"), page.box("picture"), "the text is not over the picture")
        time.sleep(0.5)
        self.assertEqual(credits()[:3], text[:3], "the last screen did not stay")

        # Sound: samples reached the output, not silence, from the gesture on.
        sound = page.state("sound")
        self.assertGreater(sound["taken"], 44100, f"too few samples played: {sound}")
        rms = (sound["sumSquares"] / sound["taken"]) ** 0.5
        self.assertGreater(rms, 0.01, f"the sound was silent: {sound}")
        print(f"\nweb_page ({ENGINE}): first frame {page.state('firstFrameMs') - page.state('startedMs'):.0f} ms "
              f"after the key, prompt up {page.state('readyMs'):.0f} ms after load; dot spread {spread:.3f} over "
              f"{len(inks)} dots; sound by {sound['path']}, rms {rms:.3f}, {sound['underruns']} underruns; "
              f"wake lock {awake}", file=sys.stderr)

        # The last screen lets the audio device go once the sound has been heard.
        context_state = lambda: page.js("return window.vorlax.output.context.state;")
        self.assertTrue(wait_until(lambda: context_state() == "suspended", 5), "the sound's device kept running")

        # After the page's thread stalls (a busy tab, a laptop waking) the cursor blinks on at its
        # pace from then (a change every 16 frames, about 4 a second), not one for every change missed.
        page.js("const t = performance.now(); while (performance.now() - t < 3000) {}")
        drawn = page.state("frames")
        time.sleep(0.5)
        self.assertLessEqual(page.state("frames") - drawn, 3, "the cursor caught up on the blinks it missed")

        # Run it again: the show comes back without another prompt, and with its sound.
        taken = page.state("sound")["taken"]
        page.click("again")
        self.assertTrue(wait_until(lambda: title_up(page.shot(), page.box("picture")), 10), "no second run")
        self.assertTrue(wait_until(lambda: page.state("wakeLock") in ("held", "none"), 5), "no wake lock again")
        self.assertEqual(context_state(), "running")
        self.assertTrue(wait_until(lambda: page.state("sound")["taken"] > taken + 44100, 5), "the second run is silent")

    def test_breaks_end_the_program_as_on_the_pc(self):
        page = self.page
        for name, key in (("ctrl-c", "c"), ("ctrl-break", Keys.PAUSE)):
            with self.subTest(name):
                page.open()
                page.start()
                time.sleep(1)
                page.chord(Keys.CONTROL, key)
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
                prevented = page.js(
                    "const e = new KeyboardEvent('keydown', Object.assign({code: arguments[0], key: arguments[1],"
                    " bubbles: true, cancelable: true}, arguments[2])); window.dispatchEvent(e);"
                    "window.dispatchEvent(new KeyboardEvent('keyup', {code: arguments[0], key: arguments[1]}));"
                    "return e.defaultPrevented;", code, key, modifiers)
                self.assertEqual(prevented, kept)

    def test_the_page_says_what_it_is(self):
        page = self.page
        # On a slow link the prompt counts the machine's code in.
        page.names.rate = 60 * 1024
        try:
            page.open(wait=False, named=True)
            shown = set()
            end = time.monotonic() + 20
            while time.monotonic() < end and page.state("readyMs") is None:
                shown.add(page.text("prompt"))
                time.sleep(0.05)
        finally:
            page.names.rate = None
        percents = {int(m.group(1)) for m in (re.search(r"Loading the emulated PC\u2026 (\d+) %", t) for t in shown) if m}
        self.assertGreaterEqual(len([p for p in percents if p < 100]), 2, f"no progress while loading: {shown}")
        self.assertTrue(wait_until(lambda: page.state("readyMs") is not None, 20), "never ready")
        self.assertEqual(page.text("prompt"), "Click or press a key to start")

        # What it is, its keys, for search engines, tabs and browsers without JavaScript.
        self.assertEqual(page.js("return document.querySelector('h1').textContent;"), "Vorlax BBS")
        about = page.js("return document.querySelector('header').textContent.replace(/\\s+/g, ' ');")
        for words in ("1990s advert", "VGA", "Sound Blaster", "emulated PC", "A key or a click on the picture ends",
                      "F11 or Alt+Enter", "Ctrl+C and Ctrl+Pause are the PC's break keys"):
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
        ends = page.js("return arguments[0].map((c) => VorlaxPage.endInWords(c, ''));", sorted(codes))
        for code, words in zip(sorted(codes), ends):
            self.assertTrue(words.endswith(f", exit status {code}.") and not words.startswith("The program ended"),
                            f"{code}: {words}")
        self.assertEqual(page.js("return VorlaxPage.endInWords(255, 'Ctrl-C');"),
                         "Stopped by a keyboard break (Ctrl-C), exit status 255.")

    def test_sound_and_the_controls_by_keyboard(self):
        page = self.page
        page.open()
        page.js("localStorage.clear();")
        page.open()

        def tab():
            page.keys(Keys.TAB)
            focused = page.js("const e = document.activeElement, s = getComputedStyle(e);"
                              "return [e.id, e.matches(':focus-visible'), s.outlineStyle, parseFloat(s.outlineWidth)];")
            if page.gets_focus:
                self.assertTrue(focused[1] and focused[2] != "none" and focused[3] >= 2, f"no visible focus: {focused}")
            return focused

        # One tab stop on the picture: the prompt over it until the start, then the picture itself.
        self.assertEqual([tab()[0] for _ in range(4)], ["overlay", "fullscreen", "mute", "volume"])
        page.click("overlay")
        self.assertTrue(wait_until(lambda: page.state("firstFrameMs") is not None, 20), "a click did not start it")
        self.assertTrue(wait_until(lambda: page.js("return !!window.vorlax.output;"), 5), "no sound")
        # The prompt's focus is handed on to the picture, where the keys go to the PC; then the controls.
        self.assertEqual(page.js("return document.activeElement.id;"), "picture")
        self.assertEqual([tab()[0] for _ in range(3)], ["fullscreen", "mute", "volume"])
        for _ in range(3):
            page.chord(Keys.SHIFT, Keys.TAB)
        self.assertEqual(page.js("return document.activeElement.id;"), "picture")
        if page.gets_focus:
            self.assertTrue(page.js("return document.activeElement.matches(':focus-visible');"))
            self.assertTrue(wait_until(lambda: ring_sides(page) == [True] * 4, 2),
                            f"the picture's focus ring is not whole: {ring_sides(page)} (top, right, bottom, left)")
        for _ in range(3):
            page.keys(Keys.TAB)
        # On the slider, keys are the slider's: the show goes on.
        page.keys(Keys.END)
        self.assertAlmostEqual(level(page), 1.0, delta=0.05)
        page.keys(*[Keys.ARROW_LEFT] * 10)
        self.assertEqual(page.js("return document.getElementById('volume').value;"), "50")
        self.assertAlmostEqual(level(page), 0.25, delta=0.03)
        # Mute says what it is: pressed, and its word the way back. (A page without the focus has
        # no key press a button's: there, a click.)
        if page.gets_focus:
            page.chord(Keys.SHIFT, Keys.TAB)
            page.keys(" ")
        else:
            page.click("mute")
        self.assertEqual(page.js("const m = document.getElementById('mute');"
                                 "return [m.getAttribute('aria-pressed'), m.textContent];"), ["true", "Unmute"])
        self.assertLess(level(page), 0.001)
        self.assertIsNone(page.state("exitCode"), "a key on a control reached the show")
        # Remembered: the next visit has the sound as it was left.
        page.open()
        self.assertEqual(page.js("return [document.getElementById('volume').value,"
                                 "document.getElementById('mute').getAttribute('aria-pressed'),"
                                 "document.getElementById('mute').textContent];"), ["50", "true", "Unmute"])
        page.js("localStorage.clear();")

    def test_a_failed_sound_start_says_what_would_help(self):
        page = self.page
        cases = (
            ("no Web Audio", "window.AudioContext = window.webkitAudioContext = undefined;",
             "No sound: this browser has no Web Audio. A current browser plays the show's music."),
            ("a sound that will not start",
             "window.AudioContext = class extends window.RealContext {"
             " get state() { return 'suspended'; } resume() { return new Promise(() => {}); } };",
             "No sound: the sound did not start. Headphones or speakers working on this device, "
             "or sound allowed for this site in the browser's settings, would bring it."),
        )
        for name, breaking, words in cases:
            with self.subTest(name):
                page.open()
                page.js("window.RealContext = window.AudioContext;" + breaking)
                page.start()
                note = wait_until(lambda: page.text("sound-note"), 5)
                self.assertTrue(note.startswith(words), note)
                self.assertIn("\u201cRun it again\u201d tries the sound once more", note)
                page.chord(Keys.CONTROL, "c")
                self.assertEqual(page.exit_code(), 255)
                self.assertEqual(page.text("status"), "Stopped by a keyboard break (Ctrl-C), exit status 255.")
                page.js("window.AudioContext = window.RealContext;")
                page.click("again")
                self.assertTrue(wait_until(lambda: page.js("return !!window.vorlax.output;"), 5), "no sound again")
                self.assertTrue(page.js("return document.getElementById('sound-note').hidden;"))
                taken = page.state("sound")["taken"]
                self.assertTrue(wait_until(lambda: page.state("sound")["taken"] > taken + 22050, 5), "nothing played")

    def test_sound_on_a_site_that_is_not_secure(self):
        page = self.page
        page.open(named=True)
        self.assertEqual(page.js("return [isSecureContext, location.hostname];"), [False, NAMED_HOST])
        page.start()
        self.assertTrue(wait_until(lambda: page.js("return !!window.vorlax.output;"), 5),
                        f"no sound: {page.text('sound-note')!r}")
        # Worklets are for secure origins only.
        self.assertEqual(page.state("sound")["path"], "script processor")
        before = page.state("sound")
        time.sleep(3)
        after = page.state("sound")
        played = after["taken"] - before["taken"]
        # The machine's pace is the output's: three seconds of samples in three seconds, give or take the queue.
        self.assertGreater(played, 2.5 * 44100, f"too few samples played: {before} {after}")
        self.assertLess(played, 3.5 * 44100, f"too many samples played: {before} {after}")
        self.assertLessEqual(after["underruns"] - before["underruns"], 1, f"the sound broke up: {after}")
        self.assertGreater((after["sumSquares"] / after["taken"]) ** 0.5, 0.01, f"the sound was silent: {after}")
        self.assertAlmostEqual(level(page), 0.64, delta=0.05)  # the slider's 80 %, squared
        self.assertEqual(page.state("wakeLock"), "none" if not page.js("return 'wakeLock' in navigator;") else "held")
        print(f"\nweb_page ({ENGINE}): on http://{NAMED_HOST}, sound by {after['path']}: {played} samples in 3 s, "
              f"{after['underruns']} underruns", file=sys.stderr)

    def test_the_addresss_presses_keep_the_rules_of_press(self):
        page = self.page
        # Over 4 KiB of presses, a frame number too big and a frame 0 among them, the key last.
        padding = ",".join(f"{100000 + n}:shift" for n in range(400))
        page.open(f"?press={padding},99999999999999999999:space,0,30")
        self.assertEqual(page.text("press-note"),
                         "Not taken from the address: press: frame number '99999999999999999999' is too big "
                         "(at most 1000000000000) (and 1 more).")
        self.assertTrue(page.js("return !document.getElementById('press-note').hidden;"))
        page.start()
        self.assertEqual(page.exit_code(), 0)

    def test_frames_equal_the_native_recording(self):
        if not NATIVE or not os.access(NATIVE, os.X_OK):
            self.skipTest("no native vorlax to compare with")
        page = self.page
        with tempfile.TemporaryDirectory(prefix="vorlax-native-") as work:
            record = os.path.join(work, "frames")
            subprocess.run([NATIVE, "--headless", "--press", "150:numlock", "--press", "300", "--record", record],
                           cwd=work, check=True, stdout=subprocess.DEVNULL)
            native = {}
            for name in sorted(os.listdir(record)):
                if name.endswith(".png"):
                    with Image.open(os.path.join(record, name)) as image:
                        native[int(name[6:12])] = hashlib.sha256(image.convert("RGB").tobytes()).hexdigest()
        page.open("?press=150:numlock,300&digest=1")
        page.start()
        self.assertIsNotNone(page.exit_code(30), "the show did not end")
        digests = wait_until(lambda: (lambda d: d if len(d) >= len(native) else None)(page.state("digests")), 10)
        self.assertTrue(digests, "the page took fewer frames than the native run")
        page_frames = {int(k): v for k, v in digests.items()}
        self.assertEqual(sorted(page_frames), sorted(native))
        differ = [n for n in sorted(native) if native[n] != page_frames[n]]
        self.assertEqual(differ, [], f"{len(differ)} of {len(native)} frames differ, first {differ[:5]}")


class TheUnpacedPage(PageTest):
    """The show as fast as it goes: WebKitGTK uncomposited (its web process crashes so otherwise)."""

    composited = False

    def test_unpaced_the_page_still_answers(self):
        page = self.page
        page.open("?pace=none&digest=1")
        page.start()
        # With a full collection first where the engine has one to call: what stays, not what waits to go.
        probe = ("if (window.gc) gc();"
                 "return [performance.memory ? performance.memory.usedJSHeapSize : 0, HEAPU8.length,"
                 "Object.keys(window.vorlax.digests).length];")
        samples = []
        for _ in range(20):
            began = time.monotonic()
            samples.append(page.js(probe))
            self.assertLess(time.monotonic() - began, 1, "the page did not answer within a second")
            time.sleep(0.4)
        self.assertIsNone(page.state("exitCode"))
        first, last = samples[2], samples[-1]
        frames = last[2] - first[2]
        self.assertGreater(frames, 200, f"the machine did not run: {samples}")
        self.assertLessEqual(last[1], 64 << 20, f"the machine's memory grew: {samples}")
        if page.tells_memory:
            # A digest and its frame number keep about 200 bytes; a frame's pixels kept
            # would be 192 000 (320x200, RGB). Between: anything the page keeps a frame.
            per_frame = (last[0] - first[0]) / frames
            print(f"\nweb_page ({ENGINE}): unpaced, the live heap grew {per_frame:.0f} bytes a frame over {frames} "
                  f"frames", file=sys.stderr)
            self.assertLess(per_frame, 4096, f"the page keeps {per_frame:.0f} bytes a frame: {samples}")


def ring_sides(page):
    """Whether the focus ring's colour runs along each side of the picture, inside it: top, right, bottom, left."""
    left, top, width, height = page.box("picture")
    pixels = page.shot().load()
    ring = (0x7A, 0xB8, 0xFF)
    near = lambda p: all(abs(a - b) < 40 for a, b in zip(p, ring))
    def side(points):
        return sum(any(near(pixels[x, y]) for x, y in ps) for ps in points) > 0.9 * len(points)
    across = [x for x in range(left + 6, left + width - 6, 4)]
    down = [y for y in range(top + 6, top + height - 6, 4)]
    return [side([[(x, top + d) for d in range(5)] for x in across]),
            side([[(left + width - 1 - d, y) for d in range(5)] for y in down]),
            side([[(x, top + height - 1 - d) for d in range(5)] for x in across]),
            side([[(left + d, y) for d in range(5)] for y in down])]


if __name__ == "__main__":
    if ENGINE not in ("chromium", "firefox", "webkit"):
        print(f"web_page: no engine '{ENGINE}': chromium, firefox or webkit", file=sys.stderr)
        sys.exit(64)
    lacking = MISSING or drivers.missing(ENGINE)
    if lacking:
        print(f"web_page ({ENGINE}): skipped: needs {lacking}")
        sys.exit(SKIPPED)
    harness.configure(sys.argv[1] if len(sys.argv) > 1 else "build-web", ENGINE)
    unittest.main(argv=sys.argv[:1] + sys.argv[4:], verbosity=2)
