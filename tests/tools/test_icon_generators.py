"""The generators of the committed icon files, and the bitmap packing they
share. The icon generator and the fuzzer's seeds must rebuild every
committed file byte for byte: a change to how icofile packs a bitmap would
otherwise go unseen until someone regenerated the files. The packing's
rules are checked against bytes laid out by hand from the file format."""

import pathlib
import runpy

import pytest

import icofile
import make_icons

ROOT = pathlib.Path(__file__).resolve().parents[2]
CORPUS = ROOT / "tests" / "fuzz" / "corpus"


@pytest.mark.parametrize("name, generate", [
    ("mainicon.ico", make_icons.mainicon),
    ("trayimage.ico", make_icons.trayimage),
    ("samples/trayicon.ico", make_icons.trayicon_sample),
    ("samples/laza.ico", make_icons.laza_sample),
])
def test_icon_generator_rebuilds_the_committed_file(name, generate):
    assert generate() == (ROOT / "resources" / name).read_bytes()


def test_seeds_rebuild_the_committed_corpus():
    seeds = runpy.run_path(str(ROOT / "tests" / "fuzz" / "make_seeds.py"))["seeds"]()
    missing = [name for name in seeds if not (CORPUS / name).is_file()]
    assert not missing, f"seeds not in the corpus: {missing}"
    changed = [name for name, data in seeds.items() if (CORPUS / name).read_bytes() != data]
    assert not changed, f"seeds that no longer match the corpus: {changed}"


@pytest.mark.parametrize("bitcount, rows, stored", [
    # Below 8 bits the first pixel takes the highest bits; rows are padded
    # to 32 bits, and a row of 9 one-bit pixels spills into a second byte.
    (1, [[1, 0, 1, 1, 0, 0, 0, 0, 1]], b"\xb0\x80\x00\x00"),
    (4, [[1, 2, 3]], b"\x12\x30\x00\x00"),
    (8, [[5, 6, 7, 8, 9]], b"\x05\x06\x07\x08\x09\x00\x00\x00"),
    # Wider pixels are little-endian words: 16-bit 5-5-5 red, then blue.
    (16, [[0x7C00, 0x001F]], b"\x00\x7c\x1f\x00"),
    (24, [[icofile.bgra(0x11, 0x22, 0x33)]], b"\x33\x22\x11\x00"),
    (32, [[icofile.bgra(1, 2, 3, 4)]], b"\x03\x02\x01\x04"),
    # Rows are stored in the order given, each padded on its own.
    (8, [[1], [2]], b"\x01\x00\x00\x00\x02\x00\x00\x00"),
])
def test_bitmap_rows_are_packed_as_the_format_stores_them(bitcount, rows, stored):
    assert icofile.bitmap_rows(rows, bitcount) == stored


@pytest.mark.parametrize("bitcount, value", [(1, 2), (4, 16), (8, -1), (16, 0x10000), (24, 1 << 24)])
def test_a_pixel_value_too_wide_for_its_depth_is_refused(bitcount, value):
    with pytest.raises(ValueError, match=f"^pixel value {value} does not fit in {bitcount} bits$"):
        icofile.bitmap_rows([[0, value]], bitcount)


def test_the_and_mask_is_stored_bottom_up():
    # Only the top-left pixel is transparent: its bit is in the last row.
    mask = icofile.and_mask(icofile.bottom_up(3, 2, lambda x, y: (x, y) == (0, 0)))
    assert mask == b"\x00\x00\x00\x00\x80\x00\x00\x00"
