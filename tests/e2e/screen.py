"""Reading screenshots: (width, height, RGB bytes) as the harness takes them."""

import re
import urllib.parse

_DARK = bytes(1 if value < 0x40 else 0 for value in range(256))


def dark_mask(shot):
    """One byte a pixel, 1 where the pixel is near-black, from a (width, height, RGB) shot."""
    width, height, data = shot
    flags = data.translate(_DARK)
    channels = [int.from_bytes(flags[i::3], "big") for i in range(3)]
    return width, height, (channels[0] & channels[1] & channels[2]).to_bytes(width * height, "big")


def dark_pixels(shot, box=None):
    """Counts near-black pixels of a screenshot inside box = (x, y, w, h) (all of it if None)."""
    width, height, mask = dark_mask(shot)
    x0, y0, w, h = box or (0, 0, width, height)
    return sum(mask[y * width + x0:y * width + x0 + w].count(1) for y in range(y0, y0 + h))


def longest_dark_run(shot):
    """The longest horizontal run of near-black pixels as (length, x, y): the monogram is a
    54-pixel square, the error page's Retry button a bar of about 100 pixels."""
    width, height, mask = dark_mask(shot)
    best = (0, 0, 0)
    for y in range(height):
        for m in re.finditer(rb"\x01+", mask[y * width:(y + 1) * width]):
            if m.end() - m.start() > best[0]:
                best = (m.end() - m.start(), m.start(), y)
    return best


def startup_page_on_screen(desktop, window, address):
    """The start-up page as it shows while the site at `address` loads: the dark monogram on
    the light background and no button (the error page's card has the same monogram and a
    Retry bar); under X11 its text must be exactly the page's three lines, naming the site."""
    shot = desktop.screenshot(window)
    if not 40 <= longest_dark_run(shot)[0] <= 60:
        return False
    if desktop.kind != "x11":
        # In the window only the monogram is a dark block (the title's letters are thin).
        return dark_pixels(shot) > 1000
    # The monogram sits in the middle of the window; the corner is the light background.
    if dark_pixels(shot, (470, 400, 100, 100)) <= 1000 or dark_pixels(shot, (0, 0, 200, 200)):
        return False
    host = urllib.parse.urlsplit(address).netloc
    lines = [line.strip() for line in desktop.page_text(window).splitlines() if line.strip()]
    return lines == ["ZV", "Zelvara", f"Подключаемся к {host}…"]
