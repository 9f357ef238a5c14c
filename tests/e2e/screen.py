"""Reading screenshots: (width, height, RGB bytes) as the harness takes them."""

import re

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


def startup_page_on_screen(desktop, window):
    """The start-up page's dark monogram on its light background, and no error page."""
    if desktop.kind == "x11":
        shot = desktop.screenshot(window)
        # The monogram sits in the middle of the window; the corner is the light background.
        return dark_pixels(shot, (470, 400, 100, 100)) > 1000 and dark_pixels(shot, (0, 0, 200, 200)) == 0
    # In the window only the monogram is a dark block (the title's letters are thin).
    shot = desktop.screenshot(window)
    return dark_pixels(shot) > 1000 and 40 <= longest_dark_run(shot)[0] <= 60
