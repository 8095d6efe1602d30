#!/usr/bin/python3
"""Writes the fuzzer's seed corpus: small, valid icon and cursor files covering
each depth, header size, row order, PNG entries, several entries and a cursor,
so the fuzzer starts from inputs that reach deep into the decoder.

Run from the repository's root: PYTHONPATH=resources /usr/bin/python3 tests/fuzz/make_seeds.py
"""
import os
import struct

import icofile

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")


def dib(width, height, bpp, header=40, top_down=False, bitfields=False,
        alpha=True, colours=None):
    """An icon bitmap: header, optional masks, palette, colour rows, AND mask."""
    compression = 3 if bitfields else 0
    palette_len = (1 << bpp) if bpp <= 8 else 0
    if colours is not None:
        palette_len = colours
    used = 0 if bpp <= 8 and palette_len == (1 << bpp) else palette_len
    if bpp == 16:
        masks = (0x7C00, 0x03E0, 0x001F, 0)
    else:
        masks = (0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000)
    out = icofile.dib_header(width, height, bpp, header_size=header, compression=compression,
                             colours_used=used, top_down=top_down, masks=masks)
    if header == icofile.INFO_HEADER_SIZE and bitfields:
        out += struct.pack("<3I", *masks[:3])
    out += icofile.palette([((i * 37) & 0xFF, (255 - i) & 0xFF, (i * 91) & 0xFF) for i in range(palette_len)])

    def value(x, row):
        v = (x * 7 + row * 13) & 0xFF
        if bpp <= 8:
            return v % (1 << bpp)
        if bpp == 16:
            return (v * 131) & 0x7FFF
        a = (x * 40 + row * 20) & 0xFF if alpha and bpp == 32 else 0
        return icofile.bgra((v * 5) & 0xFF, (v * 3) & 0xFF, v, a)

    # The patterns run over the rows as stored, whichever way up they are.
    rows = [[value(x, row) for x in range(width)] for row in range(height)]
    mask = [[(x + row) % 3 == 0 for x in range(width)] for row in range(height)]
    return out + icofile.bitmap_rows(rows, bpp) + icofile.and_mask(mask)


def png(width, height):
    pixels = bytes(c for y in range(height) for x in range(width)
                   for c in (x * 20 & 0xFF, y * 30 & 0xFF, 128, (x + y) * 16 & 0xFF))
    return icofile.png(width, height, pixels)


def ico(images, kind=icofile.ICON):
    """images: list of (width, height, bpp, data) for the directory."""
    entries = []
    for i, (w, h, bpp, data) in enumerate(images):
        colours = (1 << bpp) if bpp < 8 else 0
        if kind == icofile.CURSOR:
            planes, bits = 1 + i, 2 + i  # hotspot
        else:
            planes, bits = 1, bpp
        entries.append(icofile.Entry(w, h, data, bitcount=bits, colours=colours, planes=planes))
    return icofile.ico(entries, kind)


def entry(w, h, bpp, **kw):
    return (w, h, bpp, dib(w, h, bpp, **kw))


SEEDS = {
    "bpp1.ico": [entry(9, 4, 1)],
    "bpp4.ico": [entry(7, 3, 4)],
    "bpp8.ico": [entry(5, 5, 8)],
    "bpp8_few_colours.ico": [entry(6, 2, 8, colours=5)],
    "bpp16.ico": [entry(6, 3, 16)],
    "bpp16_bitfields.ico": [entry(4, 2, 16, bitfields=True)],
    "bpp24.ico": [entry(5, 3, 24)],
    "bpp24_topdown.ico": [entry(3, 4, 24, top_down=True)],
    "bpp32.ico": [entry(4, 4, 32)],
    "bpp32_alpha_zero.ico": [entry(4, 3, 32, alpha=False)],
    "bpp32_bitfields.ico": [entry(3, 3, 32, bitfields=True)],
    "header108_bpp32.ico": [entry(4, 2, 32, header=108)],
    "header124_bpp8.ico": [entry(3, 3, 8, header=124, colours=16)],
    "png.ico": [(6, 5, 32, png(6, 5))],
    "multi.ico": [entry(4, 4, 4), entry(8, 8, 32), (6, 6, 32, png(6, 6)), entry(16, 16, 1)],
}


def seeds():
    """Each seed's file name and bytes."""
    files = {name: ico(images) for name, images in SEEDS.items()}
    files["cursor.cur"] = ico([entry(8, 8, 24), entry(4, 4, 8)], kind=icofile.CURSOR)
    return files


def main():
    os.makedirs(CORPUS, exist_ok=True)
    for name, data in seeds().items():
        with open(os.path.join(CORPUS, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
