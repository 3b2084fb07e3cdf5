"""What the page's test cases share: the build and engine under test, one
browser a test class on a server of the page's own, and measures of what
the page plays and how its words sit."""
import os
import threading
import time
import unittest

import browsers
import serve

CONFIG = {"build": "build-web", "engine": "chromium"}
# With VORLAX_WEB_SHOTS=DIR the tests leave the screenshots they look at in DIR, for a person to see.
SHOTS = os.environ.get("VORLAX_WEB_SHOTS", "")


def configure(build, engine):
    CONFIG.update(build=os.path.abspath(build), engine=engine)


class PageTest(unittest.TestCase):
    """A class's tests share one browser: a desktop's, or with `phone` a touch-only phone's."""

    phone = False
    composited = True  # False: a browser without accelerated compositing where that is a choice

    @classmethod
    def setUpClass(cls):
        kind = browsers.page_kind(CONFIG["engine"])
        if cls.phone and not kind.can_touch:
            raise unittest.SkipTest(f"{kind.engine}'s driver sends touch as the mouse: no phone to be had")
        cls.server = serve.serve(CONFIG["build"], 0, names=[browsers.NAMED_HOST])
        threading.Thread(target=cls.server.serve_forever, daemon=True).start()
        try:
            cls.page = kind(cls.server, cls.phone, cls.composited)
        except Exception:
            cls.server.server_close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.page.close()
        cls.server.shutdown()
        cls.server.server_close()

    def keep_shot(self, name):
        if SHOTS:
            os.makedirs(SHOTS, exist_ok=True)
            self.page.shot().save(os.path.join(SHOTS, f"{CONFIG['engine']}-{name}.png"))


def level(page):
    """The volume's gain as the samples show it: after over before, from two meters of one moment."""
    page.js("const out = window.vorlax.output, ctx = out.context;"
            "window.meters = [ctx.createAnalyser(), ctx.createAnalyser()];"
            "for (const m of meters) m.fftSize = 8192;"
            "window.vorlax.player.connect(meters[0]); out.connect(meters[1]);")
    time.sleep(0.3)
    rms = None
    for _ in range(20):
        rms = page.js("return meters.map((m) => { const a = new Float32Array(m.fftSize);"
                      "m.getFloatTimeDomainData(a); return Math.sqrt(a.reduce((s, v) => s + v * v, 0) / a.length); });")
        if rms[0] > 0.005:
            return rms[1] / rms[0]
        time.sleep(0.1)
    raise AssertionError(f"the music was silent: {rms}")


def overflowing(page):
    """Every shown piece of the page's text, or control, that does not fit: wider or taller than its
    own box, out of a box that cuts what sticks out of it, out at the screen's side, or under the
    picture. (Words below the screen's foot are the page's to scroll to, not cut.)"""
    return page.js(
        "const out = [], cuts = (e) => getComputedStyle(e).overflowX !== 'visible' ||"
        "  getComputedStyle(e).overflowY !== 'visible';"
        "const name = (e) => e.id || e.tagName.toLowerCase() + ' ' + e.textContent.trim().slice(0, 24);"
        "const screen = document.getElementById('screen').getBoundingClientRect();"
        "for (const e of document.querySelectorAll('h1, header p, header span, kbd, #bar button, #bar p, label,"
        "                                          input, #prompt')) {"
        "  if (!e.getClientRects().length || e.closest('.unseen') || getComputedStyle(e).visibility === 'hidden') continue;"
        "  const s = getComputedStyle(e);"
        "  if (s.display !== 'inline' && (e.scrollWidth > e.clientWidth + 1 || e.scrollHeight > e.clientHeight + 1))"
        "    out.push(name(e) + ': ' + e.scrollWidth + 'x' + e.scrollHeight + ' in ' + e.clientWidth + 'x' + e.clientHeight);"
        "  const r = e.getBoundingClientRect();"
        "  const inside = (b) => r.left >= b.left - 1 && r.right <= b.right + 1 && r.top >= b.top - 1 && r.bottom <= b.bottom + 1;"
        "  if (r.left < -1 || r.right > innerWidth + 1) out.push(name(e) + ': off the screen');"
        "  for (let a = e.parentElement; a; a = a.parentElement)"
        "    if (cuts(a) && a !== document.body && a !== document.documentElement && !inside(a.getBoundingClientRect()))"
        "      out.push(name(e) + ': cut by ' + name(a));"
        "  if (!e.closest('#screen') && r.left < screen.right - 1 && r.right > screen.left + 1 && r.top < screen.bottom - 1 &&"
        "      r.bottom > screen.top + 1) out.push(name(e) + ': under the picture');"
        "}"
        "return out;")


def gestures(kind, x, y):
    """What is no key, by name: pointer paths of `kind` from (x, y) that a tap is not."""
    cases = [
        ("a swipe up", [[(x, y, 0), (x, y - 120, 250)]]),
        ("a drift", [[(x, y, 0), (x + 30, y, 120)]]),
        ("a long press", [[(x, y, 0), (x, y, 900)]]),
    ]
    if kind == "touch":
        # Fingers that close: a page at its first scale stays at it, for the test's shots to come.
        cases.append(("a pinch", [[(x - 80, y, 0), (x - 20, y, 250)], [(x + 80, y, 0), (x + 20, y, 250)]]))
    return cases
