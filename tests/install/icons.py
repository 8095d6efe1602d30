"""Pixels of the application icon: the images in resources/mainicon.ico
(what the program embeds) and those of PNG files, both as RGBA rows top to
bottom, straight alpha. Read without make_icons, so a fault in how it
writes either kind shows as a difference."""

import struct

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def _rgba(pixbuf):
    assert pixbuf.get_n_channels() == 4 and pixbuf.get_has_alpha(), "no alpha channel"
    width, height, stride = pixbuf.get_width(), pixbuf.get_height(), pixbuf.get_rowstride()
    data = pixbuf.get_pixels()
    return width, height, b"".join(data[y * stride:y * stride + width * 4] for y in range(height))


def png_rgba(data):
    """(width, height, rgba) of a PNG file's bytes, read by gdk-pixbuf."""
    loader = GdkPixbuf.PixbufLoader.new_with_type("png")
    loader.write(data)
    loader.close()
    return _rgba(loader.get_pixbuf())


def _bmp32_rgba(data, width, height):
    header_size, w, h2, _, bitcount = struct.unpack_from("<IiiHH", data)
    assert (w, h2, bitcount) == (width, height * 2, 32), "an entry this reader does not know"
    rows = []
    for y in reversed(range(height)):  # stored bottom-up
        start = header_size + y * width * 4
        row = bytearray(data[start:start + width * 4])
        for x in range(width):
            b, g, r, a = row[x * 4:x * 4 + 4]
            row[x * 4:x * 4 + 4] = bytes((r, g, b, a))
        rows.append(bytes(row))
    return b"".join(rows)


def ico_images(data):
    """{size: rgba} of a square-image icon file holding 32-bit bitmaps and PNGs."""
    reserved, kind, count = struct.unpack_from("<HHH", data)
    assert (reserved, kind) == (0, 1), "not an icon file"
    images = {}
    for i in range(count):
        w, h, _, _, _, _, size, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
        w, h = w or 256, h or 256
        assert w == h, "a non-square image"
        entry = data[offset:offset + size]
        if entry.startswith(PNG_SIGNATURE):
            pw, ph, rgba = png_rgba(entry)
            assert (pw, ph) == (w, h), "the PNG's size differs from its directory entry"
            images[w] = rgba
        else:
            images[w] = _bmp32_rgba(entry, w, h)
    return images
