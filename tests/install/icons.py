"""Pixels of the application icon: the images in resources/mainicon.ico
(what the program embeds) and those of PNG files, both as RGBA rows top to
bottom, straight alpha. Read with icofile's reader and gdk-pixbuf, not
make_icons, so a fault in how make_icons writes either kind shows as a
difference."""

import icofile
import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402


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


def ico_images(data):
    """{size: rgba} of a square-image icon file holding 32-bit bitmaps and PNGs."""
    kind, entries = icofile.read_ico(data)
    assert kind == icofile.ICON, "not an icon file"
    images = {}
    for e in entries:
        assert e.width == e.height, "a non-square image"
        if e.data.startswith(icofile.PNG_SIGNATURE):
            pw, ph, rgba = png_rgba(e.data)
            assert (pw, ph) == (e.width, e.height), "the PNG's size differs from its directory entry"
        else:
            bw, bh, rgba = icofile.bitmap32_rgba(e.data)
            assert (bw, bh) == (e.width, e.height), "the bitmap's size differs from its directory entry"
        images[e.width] = rgba
    return images
