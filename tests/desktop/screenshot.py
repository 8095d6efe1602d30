"""What the screen shows, as plain data: rectangles in root coordinates
(Geometry), the images of a window's _NET_WM_ICON (Icon), and the root
window's pixels read from xwd (Screenshot), searched by colour and saved as
PNG files to look at.
"""

import re
import struct
from dataclasses import dataclass

# From resources/, on the path of the tests (pytest.ini) and of the
# harness's scripts (their PYTHONPATH).
import icofile


@dataclass(frozen=True)
class Geometry:
    """A rectangle in root (screen) coordinates."""

    x: int
    y: int
    width: int
    height: int

    @property
    def center(self):
        return (self.x + self.width // 2, self.y + self.height // 2)

    def contains(self, x, y):
        return self.x <= x < self.x + self.width and self.y <= y < self.y + self.height


@dataclass(frozen=True)
class Icon:
    """One image of _NET_WM_ICON: argb holds width * height 0xAARRGGBB ints."""

    width: int
    height: int
    argb: tuple

    def rgba(self, x, y):
        v = self.argb[y * self.width + x]
        return ((v >> 16) & 255, (v >> 8) & 255, v & 255, (v >> 24) & 255)


class Screenshot:
    """The root window's pixels as packed RGB rows (from xwd)."""

    def __init__(self, width, height, rgb):
        self.width = width
        self.height = height
        self.rgb = rgb

    @classmethod
    def from_xwd(cls, data):
        (header_size, version, pixmap_format, _depth, width, height, _xoffset, byte_order, _unit, _bit_order,
         _pad, bits_per_pixel, bytes_per_line, _visual, red_mask, green_mask, blue_mask, _bits_per_rgb,
         _entries, ncolors) = struct.unpack_from(">20I", data)
        if version != 7 or pixmap_format != 2 or bits_per_pixel not in (24, 32):
            raise ValueError(f"unsupported xwd image: version {version}, format {pixmap_format}, "
                             f"{bits_per_pixel} bits per pixel")
        bpp = bits_per_pixel // 8
        start = header_size + ncolors * 12
        pixels = data[start : start + bytes_per_line * height]
        if len(pixels) < bytes_per_line * height:
            raise ValueError("xwd image is cut short")
        if bytes_per_line != width * bpp:
            pixels = b"".join(pixels[y * bytes_per_line : y * bytes_per_line + width * bpp] for y in range(height))
        rgb = bytearray(width * height * 3)
        for channel, mask in enumerate((red_mask, green_mask, blue_mask)):
            shift = {0xFF: 0, 0xFF00: 8, 0xFF0000: 16, 0xFF000000: 24}.get(mask)
            if shift is None:
                raise ValueError(f"unsupported xwd colour mask {mask:#x}")
            index = shift // 8 if byte_order == 0 else bpp - 1 - shift // 8
            rgb[channel::3] = pixels[index::bpp]
        return cls(width, height, bytes(rgb))

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.rgb[i : i + 3])

    def crop(self, x, y, width, height):
        start = lambda j: ((y + j) * self.width + x) * 3  # noqa: E731
        rows = [self.rgb[start(j) : start(j) + width * 3] for j in range(height)]
        return Screenshot(width, height, b"".join(rows))

    def find(self, rgb, tolerance=0, region=None):
        """(x, y) of every pixel within `tolerance` of `rgb` on each channel,
        inside region (x, y, width, height; default the whole image)."""
        rx, ry, rw, rh = region if region else (0, 0, self.width, self.height)
        rx, ry = max(rx, 0), max(ry, 0)
        rw, rh = min(rw, self.width - rx), min(rh, self.height - ry)
        cls = b"".join(b"[\\x%02x-\\x%02x]" % (max(c - tolerance, 0), min(c + tolerance, 255)) for c in rgb)
        pattern = re.compile(cls, re.DOTALL)
        found = []
        for y in range(ry, ry + rh):
            row = self.rgb[(y * self.width + rx) * 3 : (y * self.width + rx + rw) * 3]
            pos = 0
            while True:
                m = pattern.search(row, pos)
                if not m:
                    break
                if m.start() % 3:
                    pos = m.start() + 1
                    continue
                found.append((rx + m.start() // 3, y))
                pos = m.start() + 3
        return found

    def count(self, rgb, tolerance=0, region=None):
        return len(self.find(rgb, tolerance, region))

    def patches(self, rgb, tolerance=0, region=None, gap=4):
        """[Geometry] of each patch of the colour, left to right: the
        columns holding it, split where `gap` or more columns in a row hold
        none (a row of icons drawn side by side gives one patch each)."""
        columns = {}
        for x, y in self.find(rgb, tolerance, region):
            columns.setdefault(x, []).append(y)
        runs = []
        for x in sorted(columns):
            if runs and x - runs[-1][-1] <= gap:
                runs[-1].append(x)
            else:
                runs.append([x])
        found = []
        for xs in runs:
            ys = [y for x in xs for y in columns[x]]
            found.append(Geometry(xs[0], min(ys), xs[-1] - xs[0] + 1, max(ys) - min(ys) + 1))
        return found

    def bbox(self, rgb, tolerance=0, region=None):
        """Geometry around the matching pixels, or None if there are none."""
        points = self.find(rgb, tolerance, region)
        if not points:
            return None
        xs = [p[0] for p in points]
        ys = [p[1] for p in points]
        return Geometry(min(xs), min(ys), max(xs) - min(xs) + 1, max(ys) - min(ys) + 1)

    def save_png(self, path):
        with open(path, "wb") as f:
            f.write(icofile.png(self.width, self.height, self.rgb, alpha=False, level=3))
