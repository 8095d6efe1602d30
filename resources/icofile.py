"""The project's one writer of icon file bytes: PNG files (RGB and RGBA),
ICO and CUR directories, and an icon's bitmap: the BITMAPINFOHEADER that
starts it, its colour table, its rows at every depth and its AND mask. It
writes exactly the fields it is given, damaged or odd ones too (a declared
size past the end, a colour depth no decoder knows, a header of 108 or 124
bytes), so the icon generator, the fuzzer's seeds and the tests' bad files
all build on it; the pixels are the callers'. It also reads back what the
tests compare: a directory's entries, and the pixels of a 32-bit bitmap.
Standard library only: the build runs it with Debian's python3.
"""

import struct
import zlib
from dataclasses import dataclass

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"

# ICONDIR's type field.
ICON = 1
CURSOR = 2

DIRECTORY_SIZE = 6
ENTRY_SIZE = 16
INFO_HEADER_SIZE = 40

# BITMAPINFOHEADER's biCompression.
BI_RGB = 0
BI_BITFIELDS = 3


# --- PNG ---------------------------------------------------------------------


def png_chunk(kind, data):
    """One chunk: length, type, data and the CRC of type and data."""
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png(width, height, pixels, alpha=True, level=9):
    """A whole PNG file of 8-bit RGBA (alpha) or RGB pixels, given as rows
    top to bottom with no padding; each row is stored unfiltered."""
    stride = width * (4 if alpha else 3)
    raw = b"".join(b"\0" + pixels[y * stride : (y + 1) * stride] for y in range(height))
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 6 if alpha else 2, 0, 0, 0)
    return PNG_SIGNATURE + png_chunk(b"IHDR", ihdr) + png_chunk(b"IDAT", zlib.compress(raw, level)) + \
        png_chunk(b"IEND", b"")


# --- ICO and CUR ---------------------------------------------------------------


@dataclass
class Entry:
    """One image of an icon or cursor file and its directory entry.

    width and height are stored modulo 256 (0 means 256). For a cursor,
    planes and bitcount hold the hotspot's x and y. size and offset, when
    given, are written instead of the true ones: a damaged entry."""

    width: int
    height: int
    data: bytes
    bitcount: int = 0
    colours: int = 0
    planes: int = 1
    reserved: int = 0
    size: int | None = None
    offset: int | None = None


def ico(entries, kind=ICON):
    """An icon (kind ICON) or cursor (kind CURSOR) file: the directory, its
    entries, then each entry's data in the same order."""
    out = struct.pack("<HHH", 0, kind, len(entries))
    offset = DIRECTORY_SIZE + ENTRY_SIZE * len(entries)
    for e in entries:
        out += struct.pack("<BBBBHHII", e.width % 256, e.height % 256, e.colours, e.reserved, e.planes,
                           e.bitcount, len(e.data) if e.size is None else e.size,
                           offset if e.offset is None else e.offset)
        offset += len(e.data)
    return out + b"".join(e.data for e in entries)


# --- Bitmaps -------------------------------------------------------------------


def dib_header(width, height, bitcount, header_size=INFO_HEADER_SIZE, compression=BI_RGB, colours_used=0,
               top_down=False, masks=(0, 0, 0, 0)):
    """The header of an icon's bitmap. It states twice the image's height
    (colour rows, then the AND mask), negative for top-down rows. A header
    longer than 40 bytes (BITMAPV4HEADER, BITMAPV5HEADER) goes on with the
    red, green, blue and alpha masks, then zeros to header_size; masks after
    a 40-byte header (BI_BITFIELDS) are the caller's to append."""
    stated = -2 * height if top_down else 2 * height
    out = struct.pack("<IiiHHIIiiII", header_size, width, stated, 1, bitcount, compression, 0, 0, 0,
                      colours_used, 0)
    if header_size > INFO_HEADER_SIZE:
        out += struct.pack("<4I", *masks)
        out += bytes(header_size - len(out))
    return out


def row_stride(width, bitcount):
    """Bytes in one stored row of a bitmap: rows end on a 32-bit boundary."""
    return (width * bitcount + 31) // 32 * 4


def bitmap_rows(rows, bitcount):
    """A bitmap's colour rows as stored, in the order given (an icon's rows
    go bottom up unless its header says top-down). Each row is a sequence
    of pixel values: at 1, 4 and 8 bits palette indices, the first pixel in
    the highest bits of its byte; at 16, 24 and 32 bits little-endian
    words, so 0xAARRGGBB is stored as B, G, R, A."""
    if bitcount not in (1, 2, 4, 8, 16, 24, 32):
        raise ValueError(f"no packing for {bitcount} bits a pixel")
    out = bytearray()
    for row in rows:
        line = bytearray(row_stride(len(row), bitcount))
        for x, value in enumerate(row):
            if not 0 <= value < 1 << bitcount:
                raise ValueError(f"pixel value {value} does not fit in {bitcount} bits")
            if bitcount < 8:
                per_byte = 8 // bitcount
                line[x // per_byte] |= value << (per_byte - 1 - x % per_byte) * bitcount
            else:
                size = bitcount // 8
                line[x * size : (x + 1) * size] = value.to_bytes(size, "little")
        out += line
    return bytes(out)


def and_mask(rows):
    """An icon's AND mask as stored, rows in the order given, each a
    sequence of truth values: true where the pixel is transparent."""
    return bitmap_rows([[1 if transparent else 0 for transparent in row] for row in rows], 1)


def bottom_up(width, height, pixel):
    """Rows of pixel(x, y), whose origin is top left, bottom row first: the
    order of an icon's bitmap rows and of its AND mask."""
    return [[pixel(x, y) for x in range(width)] for y in reversed(range(height))]


def bgra(r, g, b, a=0):
    """The word of a 24- or 32-bit pixel (B, G, R, A in the file)."""
    return a << 24 | r << 16 | g << 8 | b


def palette(colours, entries=0):
    """A colour table of (R, G, B) colours, each stored B, G, R, 0, then
    zero entries up to `entries`."""
    table = b"".join(bytes((b, g, r, 0)) for r, g, b in colours)
    return table + bytes(4 * max(0, entries - len(colours)))


# --- Reading -------------------------------------------------------------------


def read_ico(data):
    """(kind, [Entry]) of an icon or cursor file: each entry as its
    directory gives it, width and height 0 read as 256, and its data the
    bytes its size and offset point at (fewer if the file ends first)."""
    reserved, kind, count = struct.unpack_from("<HHH", data)
    if reserved != 0 or kind not in (ICON, CURSOR):
        raise ValueError("not an icon or cursor file")
    entries = []
    for i in range(count):
        width, height, colours, entry_reserved, planes, bitcount, size, offset = struct.unpack_from(
            "<BBBBHHII", data, DIRECTORY_SIZE + ENTRY_SIZE * i)
        entries.append(Entry(width or 256, height or 256, data[offset : offset + size], bitcount=bitcount,
                             colours=colours, planes=planes, reserved=entry_reserved))
    return kind, entries


def bitmap32_rgba(data):
    """(width, height, rgba) of an icon's 32-bit bitmap with its rows stored
    bottom up: the colour rows as RGBA top to bottom, straight alpha (the
    AND mask after them is not read)."""
    header_size, width, stated, _, bitcount = struct.unpack_from("<IiiHH", data)
    if bitcount != 32 or stated <= 0 or stated % 2:
        raise ValueError(f"not a bottom-up 32-bit bitmap: {bitcount} bits, stated height {stated}")
    height = stated // 2
    stride = width * 4
    if len(data) < header_size + stride * height:
        raise ValueError("the bitmap is cut short")
    rows = []
    for y in reversed(range(height)):
        start = header_size + y * stride
        row = bytearray(data[start : start + stride])
        row[0::4], row[2::4] = row[2::4], row[0::4]  # BGRA to RGBA
        rows.append(bytes(row))
    return width, height, b"".join(rows)
