#!/usr/bin/python3
"""Writes the program's icon files and the sample icons the tests load.

With `--png DIR` it writes instead the application icon's images as PNG
files, DIR/mainicon-SIZE.png, one for each size in mainicon.ico: the build
installs them into the icon theme, so a menu shows the window's picture.

Every pixel is drawn here from simple shapes (signed distances give the
anti-aliased edges and real alpha), so the committed .ico files can be
rebuilt byte for byte: run `resources/make_icons.py` from anywhere and
`git diff` shows nothing. Tests import the colour constants below to find
the images in screenshots and decoded pixels; importing writes nothing.

Colours (R, G, B), chosen so that each image can be told apart on screen:

  mainicon.ico           blue gradient rounded square (MAINICON_TOP_RGB to
                         MAINICON_BOTTOM_RGB), white ring and dot, pale
                         yellow badge top right (MAINICON_BADGE_RGB).
  trayimage.ico          22x22, 4-bit: violet (160, 47, 255) and dark yellow
                         (210, 198, 0) on black.
  samples/trayicon.ico   five images; the one a width-nearest-128 rule picks
                         is the 128x128 32-bit one: a green (0, 200, 80)
                         disc on transparent with a white bar across it.
                         The others are solid discs in TRAYICON_OTHER_RGB.
  samples/laza.ico       one 48x48 32-bit image: an opaque orange
                         (255, 128, 0) square with a 2 px dark brown
                         (70, 35, 0) border in the top-left corner, a blue
                         disc bottom right, transparent elsewhere.
"""

import argparse
import os

import icofile

# --- Colours and geometry the tests rely on --------------------------------

MAINICON_SIZES = (256, 128, 64, 48, 32, 16)
MAINICON_TOP_RGB = (80, 140, 235)
MAINICON_BOTTOM_RGB = (20, 45, 135)
MAINICON_EMBLEM_RGB = (255, 255, 255)
MAINICON_BADGE_RGB = (255, 225, 90)

TRAYIMAGE_SIZE = 22
TRAYIMAGE_FILE_SIZE = 478
TRAYIMAGE_BLACK_RGB = (0, 0, 0)
TRAYIMAGE_VIOLET_RGB = (160, 47, 255)
TRAYIMAGE_YELLOW_RGB = (210, 198, 0)
# Palette indices, top row first, left to right.
TRAYIMAGE_ROWS = (
    "0000002222222222222222",
    "0000002222222222222222",
    "0000022222222222222222",
    "0000022222222222222222",
    "0000022222222222222222",
    "0000222222222222222222",
    "0000022222111111112222",
    "0000022111111111111111",
    "0000022111111111111111",
    "0000022111111111111111",
    "0000022111111111111111",
    "0002222111111111111111",
    "0002222111111111111111",
    "0002222211111111111111",
    "0002222211111111111111",
    "0000222221111111111111",
    "0002222222111111111111",
    "0022222222211111111111",
    "0022222222211111111111",
    "0022222222211111111111",
    "0022222222211111111111",
    "0022222222211111111111",
)
TRAYIMAGE_PALETTE = (TRAYIMAGE_BLACK_RGB, TRAYIMAGE_VIOLET_RGB, TRAYIMAGE_YELLOW_RGB)

# samples/trayicon.ico, in file order: (size, bits per pixel, disc colour).
# The 256 one is there so that "largest" and "nearest 128" choose differently;
# the 128 one sits between others so that "first" or "last" are wrong too.
# gdk-pixbuf 2.42 returns garbage for the 128 image when the PNG entry comes
# after it, so the PNG goes before it and other viewers read the file too.
TRAYICON_CHOSEN_SIZE = 128
TRAYICON_CHOSEN_RGB = (0, 200, 80)
TRAYICON_MARK_RGB = (255, 255, 255)
TRAYICON_OTHER_RGB = {
    16: (220, 30, 30),  # red, 8-bit palette
    32: (30, 70, 230),  # blue, 32-bit
    48: (200, 40, 200),  # magenta, 24-bit with an AND mask
    256: (0, 170, 230),  # sky blue, PNG
}
TRAYICON_ENTRIES = (
    (48, 24, TRAYICON_OTHER_RGB[48]),
    (16, 8, TRAYICON_OTHER_RGB[16]),
    (256, 32, TRAYICON_OTHER_RGB[256]),
    (128, 32, TRAYICON_CHOSEN_RGB),
    (32, 32, TRAYICON_OTHER_RGB[32]),
)

LAZA_SIZE = 48
LAZA_BLOCK_RGB = (255, 128, 0)
LAZA_BORDER_RGB = (70, 35, 0)
LAZA_DISC_RGB = (40, 110, 200)
# (x, y, width, height) in image pixels, top-left origin; the border is the
# outer 2 px of LAZA_SQUARE and LAZA_BLOCK is its orange inside.
LAZA_SQUARE = (2, 2, 20, 20)
LAZA_BLOCK = (4, 4, 16, 16)

HERE = os.path.dirname(os.path.abspath(__file__))


# --- Drawing ----------------------------------------------------------------


def _clamp01(v):
    return 0.0 if v < 0.0 else 1.0 if v > 1.0 else v


def _circle(cx, cy, r):
    def sd(x, y):
        return ((x - cx) ** 2 + (y - cy) ** 2) ** 0.5 - r

    return sd


def _ring(cx, cy, r, half_width):
    circle = _circle(cx, cy, r)
    return lambda x, y: abs(circle(x, y)) - half_width


def _rounded_box(cx, cy, half_w, half_h, radius):
    def sd(x, y):
        qx = abs(x - cx) - half_w + radius
        qy = abs(y - cy) - half_h + radius
        outside = (max(qx, 0.0) ** 2 + max(qy, 0.0) ** 2) ** 0.5
        return outside + min(max(qx, qy), 0.0) - radius

    return sd


class Canvas:
    """Straight-alpha RGBA floats; shapes are in units of the image side."""

    def __init__(self, size):
        self.size = size
        self.px = [[0.0, 0.0, 0.0, 0.0] for _ in range(size * size)]

    def paint(self, sd, colour):
        """Composites `colour` (RGB tuple or f(x, y) -> RGB) where sd < 0."""
        s = self.size
        for j in range(s):
            y = (j + 0.5) / s
            for i in range(s):
                x = (i + 0.5) / s
                # Half a pixel either side of the edge blends, at any size.
                a = _clamp01(0.5 - sd(x, y) * s)
                if a <= 0.0:
                    continue
                rgb = colour(x, y) if callable(colour) else colour
                p = self.px[j * s + i]
                out_a = a + p[3] * (1.0 - a)
                for k in range(3):
                    p[k] = (rgb[k] * a + p[k] * p[3] * (1.0 - a)) / out_a
                p[3] = out_a

    def rgba(self):
        """Rows top to bottom, 4 bytes a pixel."""
        out = bytearray()
        for r, g, b, a in self.px:
            if a <= 0.0:
                out += b"\0\0\0\0"
            else:
                out += bytes(int(v + 0.5) for v in (r, g, b, a * 255.0))
        return bytes(out)


def _mainicon_pixels(size):
    top, bottom = MAINICON_TOP_RGB, MAINICON_BOTTOM_RGB

    def gradient(x, y):
        t = _clamp01((y - 0.06) / 0.88)
        return tuple(top[k] + (bottom[k] - top[k]) * t for k in range(3))

    c = Canvas(size)
    c.paint(_rounded_box(0.5, 0.5, 0.44, 0.44, 0.14), gradient)
    c.paint(_ring(0.47, 0.54, 0.25, 0.045), MAINICON_EMBLEM_RGB)
    c.paint(_circle(0.47, 0.54, 0.09), MAINICON_EMBLEM_RGB)
    # A gap of background colour keeps the badge apart from the ring.
    c.paint(_circle(0.74, 0.27, 0.16), gradient)
    c.paint(_circle(0.74, 0.27, 0.11), MAINICON_BADGE_RGB)
    return c.rgba()


def _disc_pixels(size, rgb, mark=None):
    c = Canvas(size)
    c.paint(_circle(0.5, 0.5, 0.45), rgb)
    if mark is not None:
        c.paint(_rounded_box(0.5, 0.5, 0.26, 0.07, 0.03), mark)
    return c.rgba()


def _laza_pixels():
    c = Canvas(LAZA_SIZE)
    c.paint(_circle(0.7, 0.7, 0.25), LAZA_DISC_RGB)
    rgba = bytearray(c.rgba())
    # Hard pixel edges here, so a test can expect exact colours.
    sx, sy, sw, sh = LAZA_SQUARE
    bx, by, bw, bh = LAZA_BLOCK
    for y in range(sy, sy + sh):
        for x in range(sx, sx + sw):
            inside = bx <= x < bx + bw and by <= y < by + bh
            rgb = LAZA_BLOCK_RGB if inside else LAZA_BORDER_RGB
            rgba[(y * LAZA_SIZE + x) * 4 : (y * LAZA_SIZE + x) * 4 + 4] = bytes(rgb) + b"\xff"
    return bytes(rgba)


def trayimage_rgba():
    """The 22x22 tray image as RGBA rows top to bottom (mask all opaque)."""
    out = bytearray()
    for row in TRAYIMAGE_ROWS:
        for ch in row:
            out += bytes(TRAYIMAGE_PALETTE[int(ch)]) + b"\xff"
    return bytes(out)


# --- Encoding ---------------------------------------------------------------
# What each pixel becomes at each depth is decided here; the file structures
# and the packing of rows and masks come from icofile.


def _rgba_at(width, rgba):
    return lambda x, y: rgba[(y * width + x) * 4 : (y * width + x) * 4 + 4]


def _bmp32(width, height, rgba):
    at = _rgba_at(width, rgba)
    rows = icofile.bottom_up(width, height, lambda x, y: icofile.bgra(*at(x, y)))
    mask = icofile.bottom_up(width, height, lambda x, y: at(x, y)[3] == 0)
    return icofile.dib_header(width, height, 32) + icofile.bitmap_rows(rows, 32) + icofile.and_mask(mask)


def _bmp24(width, height, rgba):
    """No alpha channel: half-covered edge pixels count as opaque."""
    at = _rgba_at(width, rgba)

    def value(x, y):
        r, g, b, a = at(x, y)
        return icofile.bgra(r, g, b) if a >= 128 else 0

    rows = icofile.bottom_up(width, height, value)
    mask = icofile.bottom_up(width, height, lambda x, y: at(x, y)[3] < 128)
    return icofile.dib_header(width, height, 24) + icofile.bitmap_rows(rows, 24) + icofile.and_mask(mask)


def _bmp8(width, height, rgba):
    """A 256-entry palette (index 0 black for transparent pixels)."""
    at = _rgba_at(width, rgba)
    colours = [(0, 0, 0)]
    index = {}

    def value(x, y):
        r, g, b, a = at(x, y)
        if a < 128:
            return 0
        if (r, g, b) not in index:
            index[(r, g, b)] = len(colours)
            colours.append((r, g, b))
        return index[(r, g, b)]

    # Indices are handed out in reading order, top row first, as the
    # committed file has them.
    top_down = [[value(x, y) for x in range(width)] for y in range(height)]
    assert len(colours) <= 256
    mask = icofile.bottom_up(width, height, lambda x, y: at(x, y)[3] < 128)
    return icofile.dib_header(width, height, 8) + icofile.palette(colours, 256) + \
        icofile.bitmap_rows(top_down[::-1], 8) + icofile.and_mask(mask)


def mainicon():
    images = []
    for size in MAINICON_SIZES:
        px = _mainicon_pixels(size)
        data = icofile.png(size, size, px) if size == 256 else _bmp32(size, size, px)
        images.append(icofile.Entry(size, size, data, bitcount=32))
    return icofile.ico(images)


def trayimage():
    n = TRAYIMAGE_SIZE
    assert all(len(row) == n for row in TRAYIMAGE_ROWS)
    rows = icofile.bottom_up(n, n, lambda x, y: int(TRAYIMAGE_ROWS[y][x]))
    mask = icofile.bottom_up(n, n, lambda x, y: False)
    data = icofile.dib_header(n, n, 4) + icofile.palette(TRAYIMAGE_PALETTE, 16) + \
        icofile.bitmap_rows(rows, 4) + icofile.and_mask(mask)
    assert len(data) == 456
    ico = icofile.ico([icofile.Entry(n, n, data, bitcount=4, colours=16)])
    assert len(ico) == TRAYIMAGE_FILE_SIZE, len(ico)
    return ico


def trayicon_sample():
    images = []
    for size, bits, rgb in TRAYICON_ENTRIES:
        chosen = size == TRAYICON_CHOSEN_SIZE
        px = _disc_pixels(size, rgb, TRAYICON_MARK_RGB if chosen else None)
        if size == 256:
            data = icofile.png(size, size, px)
        else:
            data = {32: _bmp32, 24: _bmp24, 8: _bmp8}[bits](size, size, px)
        images.append(icofile.Entry(size, size, data, bitcount=bits))
    return icofile.ico(images)


def laza_sample():
    data = _bmp32(LAZA_SIZE, LAZA_SIZE, _laza_pixels())
    return icofile.ico([icofile.Entry(LAZA_SIZE, LAZA_SIZE, data, bitcount=32)])


def mainicon_png(size):
    """The mainicon.ico image of this size as a PNG file, the same pixels."""
    return icofile.png(size, size, _mainicon_pixels(size))


def _write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def write_mainicon_pngs(directory):
    os.makedirs(directory, exist_ok=True)
    for size in MAINICON_SIZES:
        _write(os.path.join(directory, f"mainicon-{size}.png"), mainicon_png(size))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--png", metavar="DIR",
                        help="write the application icon's images as DIR/mainicon-SIZE.png "
                             "instead of the .ico files")
    args = parser.parse_args()
    if args.png:
        write_mainicon_pngs(args.png)
        return
    outputs = {
        "mainicon.ico": mainicon(),
        "trayimage.ico": trayimage(),
        os.path.join("samples", "trayicon.ico"): trayicon_sample(),
        os.path.join("samples", "laza.ico"): laza_sample(),
    }
    os.makedirs(os.path.join(HERE, "samples"), exist_ok=True)
    for name, data in outputs.items():
        _write(os.path.join(HERE, name), data)
        print(f"{name}: {len(data)} bytes")


if __name__ == "__main__":
    main()
