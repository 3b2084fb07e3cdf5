"""The page on other screens: full screen on a desktop, a phone upright and
on its side run by taps, and the page's words at the sizes people use."""
import time

from browsers import wait_until
from harness import PageTest, gestures, overflowing
from pictures import CREDITS_WITH_THE_DRIVER, light_places, means, title_up

# A phone upright and on its side, a small phone, a laptop.
SIZES = ((390, 844), (844, 390), (360, 640), (1280, 800))
LONGEST_END = 155  # "Stopped by a run-time error (bad drive request structure length), exit status 155."


def controls_off_screen(page):
    """Every shown control (and the focusable picture) not wholly inside the viewport."""
    return page.js(
        "const out = [];"
        "for (const e of document.querySelectorAll('button, input, [tabindex]')) {"
        "  const r = e.getBoundingClientRect();"
        "  if (!e.getClientRects().length || getComputedStyle(e).visibility === 'hidden') continue;"
        "  if (r.left < -0.5 || r.top < -0.5 || r.right > innerWidth + 0.5 || r.bottom > innerHeight + 0.5)"
        "    out.push(e.id + ' ' + [r.left, r.top, r.right, r.bottom].map(Math.round));"
        "}"
        "return out;")


def bar_shown(page):
    return page.js("const s = getComputedStyle(document.getElementById('bar'));"
                   "return s.opacity === '1' && s.pointerEvents !== 'none';")


def bar_gone(page):
    return page.js("const s = getComputedStyle(document.getElementById('bar'));"
                   "return s.opacity === '0' && s.pointerEvents === 'none';")


class WordsCheck:
    def check_words(self, name, sizes):
        """At each size the words wrap and fit: at the prompt, and with the show's longest end."""
        page = self.page
        for width, height in sizes:
            with self.subTest(f"{name} {width}x{height}"):
                page.size(width, height)
                page.open()
                self.assertEqual(overflowing(page), [], "at the prompt")
                self.keep_shot(f"{name}-{width}x{height}-prompt")
                page.start(by="tap" if self.phone else "key")
                page.js("document.getElementById('status').textContent = VorlaxPage.endInWords(arguments[0], '');"
                        "document.getElementById('again').hidden = false;", LONGEST_END)
                self.assertEqual(overflowing(page), [], "with the longest end")
                self.keep_shot(f"{name}-{width}x{height}-show")


class TheWords(PageTest, WordsCheck):
    def test_the_words_wrap_and_fit(self):
        self.check_words("desktop", SIZES)


class TheFullScreen(PageTest):
    def test_full_screen_is_the_picture(self):
        page = self.page
        if not page.gets_focus:
            self.skipTest(f"{page.engine} gives the page no focus here, and so no full screen")
        page.open()
        page.start()
        self.assertTrue(wait_until(lambda: title_up(page.shot(), page.box("picture")), 10), "no title")
        page.click("fullscreen")
        self.assertTrue(wait_until(lambda: page.js("return !!document.fullscreenElement;"), 5), "no full screen")
        self.assertTrue(wait_until(lambda: page.text("fullscreen") == "Leave full screen", 2), page.text("fullscreen"))
        width, height = page.js("return [innerWidth, innerHeight];")

        def largest():
            p, s = page.box("picture"), page.box("lights")
            fills = p[2] >= width - 2 or s[1] + s[3] >= height - 2
            centred = abs(p[0] + p[2] / 2 - width / 2) <= 2 and abs((p[1] + s[1] + s[3]) / 2 - height / 2) <= 2
            return fills and centred and abs(s[1] - p[1] - p[3]) <= 1 and title_up(page.shot(), p)
        self.assertTrue(wait_until(largest, 5), f"full screen: picture {page.box('picture')} of {width}x{height}")
        self.assertEqual(page.js("return document.querySelector('header').getClientRects().length;"), 0)
        # The controls go after two seconds; then only the picture and its strip.
        self.assertTrue(bar_shown(page), "no controls on entering full screen")
        self.assertTrue(wait_until(lambda: bar_gone(page), 4), "the controls stayed")
        p, s = page.box("picture"), page.box("lights")
        shot = page.shot()
        margins = [b for b in ((0, 0, width, p[1]), (0, s[1] + s[3], width, height), (0, 0, p[0], height),
                               (p[0] + p[2], 0, width, height)) if b[2] - b[0] > 2 and b[3] - b[1] > 2]
        self.assertTrue(all(max(means(shot, b)) < 0.02 for b in margins), "more than the picture in full screen")
        self.keep_shot("full-screen")
        # A mouse that moves brings them back, for two seconds.
        page.move_mouse(width // 2, height // 2)
        page.move_mouse(width // 2 + 20, height // 2)
        self.assertTrue(wait_until(lambda: bar_shown(page), 2), "the controls did not come back")
        self.assertTrue(wait_until(lambda: bar_gone(page), 4), "the controls stayed")
        # The end's words and button come over the picture, which keeps its size.
        picture = page.box("picture")
        page.keys("x")
        self.assertEqual(page.exit_code(), 0)
        self.assertTrue(wait_until(lambda: bar_shown(page), 2), "the end's words stayed hidden")
        self.assertEqual(page.text("status"), "The show ended normally, exit status 0.")
        self.assertEqual(page.box("picture"), picture, "the picture changed its size for the end's words")
        self.keep_shot("full-screen-end")
        page.click("fullscreen")
        self.assertTrue(wait_until(lambda: not page.js("return !!document.fullscreenElement;"), 5), "still full screen")
        self.assertTrue(wait_until(lambda: page.text("fullscreen") == "Full screen", 2), page.text("fullscreen"))


class ThePhone(PageTest, WordsCheck):
    """A touch screen and no keyboard: taps run the show; the words say so and nothing of keys."""

    phone = True

    def test_a_phone_runs_the_show_by_taps(self):
        page = self.page
        for name, width, height in (("upright", 390, 844), ("on its side", 844, 390)):
            with self.subTest(name):
                page.size(width, height)
                page.open()
                self.assertEqual(page.text("prompt"), "Tap to start")
                words = page.js("return document.querySelector('header').innerText;")
                self.assertIn("A tap on the picture ends the scroller and brings up the credits.", words)
                for keys in ("F11", "Alt", "Ctrl", "Tab", "key"):
                    self.assertNotIn(keys, words)
                page.start(by="tap")
                picture = page.box("picture")
                self.assertTrue(wait_until(lambda: title_up(page.shot(), picture), 10), "no title")
                if width < height:
                    self.assertEqual(picture[2], width, f"the picture does not take the width: {picture}")
                else:
                    strip = page.box("lights")
                    self.assertGreaterEqual(strip[1] + strip[3], height - 1, f"the picture is not full height: {picture}")
                self.assertEqual(controls_off_screen(page), [])
                # The chrome says what ends the scroller, in a phone's words.
                self.assertEqual(wait_until(lambda: page.text("status"), 5), "A tap on the picture ends the scroller.")
                # The lights, too small for labels here: dots, named in words.
                self.assertEqual(len(light_places(page.shot(), page.box("lights"))), 3)
                self.assertIn("Num Lock", page.js("return document.getElementById('lights').getAttribute('aria-label');"))
                self.keep_shot(f"phone-{name.replace(' ', '-')}")
                # A finger that swipes, drifts, stays or pinches is no key.
                for gesture, paths in gestures("touch", *page.middle("picture")):
                    page.pointer("touch", paths)
                    time.sleep(0.6)
                    self.assertIsNone(page.state("exitCode"), f"{gesture} ended the scroller")
                page.tap("picture")
                self.assertEqual(page.exit_code(), 0)
                self.assertEqual(page.text("screen-text").splitlines(), CREDITS_WITH_THE_DRIVER)
                self.assertEqual(page.text("status"), "The show ended normally, exit status 0.")
                self.assertEqual(controls_off_screen(page), [])
                page.tap("again")
                self.assertTrue(wait_until(lambda: title_up(page.shot(), page.box("picture")), 10), "no second run")
                self.assertEqual(page.text("screen-text"), "")

    def test_the_words_wrap_and_fit(self):
        self.check_words("phone", SIZES[:3])


class TheMouse(PageTest):
    def test_a_click_on_the_picture_is_a_key_and_a_drag_is_not(self):
        page = self.page
        page.open()
        page.start()
        self.assertEqual(wait_until(lambda: page.text("status"), 5), "A key or a click ends the scroller.")
        for gesture, paths in gestures("mouse", *page.middle("picture")):
            with self.subTest(gesture):
                page.pointer("mouse", paths)
                time.sleep(0.5)
                self.assertIsNone(page.state("exitCode"), f"{gesture} ended the scroller")
        page.click("picture")
        self.assertEqual(page.exit_code(), 0)
        # The credits' text can be selected with the mouse as before.
        self.assertIn("Call Vorlax BBS!!", page.text("screen-text"))
