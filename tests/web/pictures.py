"""What the page's screenshots show: the picture's parts, the scroller's
dots, the lights strip; and what the page's words are held to."""
import os
import re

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




def scroller_message():
    """The scroller's message as screen/wave_scroller.cpp has it, without its blanks at either end."""
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "screen", "wave_scroller.cpp")) as f:
        source = f.read()
    literal = source.split("MessageText =", 1)[1].split(";", 1)[0]
    return "".join(re.findall(r'"((?:[^"\\]|\\.)*)"', literal)).strip()
