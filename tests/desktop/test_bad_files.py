"""Files no icon loader should trust, as "trayicon.ico" and "laza.ico":
each must give the error box with a clear message, never a hang or an
unbounded read, and leave the program working."""

import os
import shutil
from pathlib import Path

import pytest

import icofile
from processes import wait_until
from program import Program

UNABLE = 'Unable to open file "{}".'
SAMPLES = Path(__file__).resolve().parents[2] / "resources" / "samples"


def make_fifo(path):
    os.mkfifo(path)
    return UNABLE.format(path.name)


def make_zero_link(path):
    path.symlink_to("/dev/zero")
    return UNABLE.format(path.name)


def make_sparse_gigabyte(path):
    with open(path, "wb") as f:
        f.truncate(1 << 30)
    return f'The icon file "{path.name}" is too large.'


def make_not_an_icon(path):
    # Type 3 is neither an icon (1) nor a cursor (2); the rest is noise.
    path.write_bytes(b"\x00\x00\x03\x00" + b"\xff" * 60)
    return "Stream is not an Icon type."


def make_no_images(path):
    path.write_bytes(icofile.ico([]))
    return "The icon file holds no images."


def make_directory(path):
    path.mkdir()
    return UNABLE.format(path.name)


def one_entry(payload, declared_size=None):
    """An icon file with one 16 x 16 entry holding payload, its size in the
    directory declared_size if given."""
    return icofile.ico([icofile.Entry(16, 16, payload, bitcount=32, size=declared_size)])


def bitmap_header(depth):
    return icofile.dib_header(16, 16, depth)


def damaged(payload, why, declared_size=None):
    def make(path):
        path.write_bytes(one_entry(payload, declared_size))
        return f"The icon data is damaged: {why}."
    return make


MAKERS = {"FIFO": make_fifo, "/dev/zero behind a symlink": make_zero_link,
          "1 GiB sparse file": make_sparse_gigabyte, "a directory": make_directory,
          "cursor type 3": make_not_an_icon, "zero images": make_no_images,
          "entry past the end": damaged(bitmap_header(32), "image extends past the end of the file",
                                        declared_size=4096),
          "colour depth 7": damaged(bitmap_header(7) + bytes(1024), "unsupported colour depth"),
          "pixels cut short": damaged(bitmap_header(32) + bytes(100), "image data is truncated"),
          "PNG with a broken header": damaged(icofile.PNG_SIGNATURE + bytes(40), "bad PNG image")}


@pytest.fixture
def started(desktop, program, workdir):
    return Program.start(desktop, program, workdir)


@pytest.mark.parametrize("kind", list(MAKERS))
def test_bad_tray_file_gives_a_clear_error(started, workdir, kind):
    path = workdir / "trayicon.ico"
    path.unlink()
    message = MAKERS[kind](path)
    started.click_button("Show TrayIcon")
    started.wait_for_error_box(message)
    started.answer("OK")
    wait_until(started.no_dialog, message="the error box to close")
    rss_kib = int([line for line in open(f"/proc/{started.app.pid}/status")
                   if line.startswith("VmRSS:")][0].split()[1])
    assert rss_kib < 200 * 1024, f"{rss_kib} KiB resident after refusing the file"
    assert started.tray_icons() == []
    # Still working: with a good file in its place the icon shows.
    if path.is_dir() and not path.is_symlink():
        path.rmdir()
    else:
        path.unlink()
    shutil.copy(SAMPLES / "trayicon.ico", path)
    started.click_button("Show TrayIcon")
    started.tray_icon()


@pytest.mark.parametrize("kind", ["FIFO", "/dev/zero behind a symlink", "1 GiB sparse file"])
def test_bad_laza_gives_a_clear_error(started, workdir, kind):
    path = workdir / "laza.ico"
    path.unlink()
    message = MAKERS[kind](path)
    started.click_check_box()
    started.wait_for_error_box(message)
    started.answer("Abort")
    assert started.app.wait() == 1


def test_a_file_that_vanishes_between_two_presses(started, workdir):
    started.click_button("Show TrayIcon")
    started.tray_icon()
    (workdir / "trayicon.ico").unlink()
    started.click_button("Show TrayIcon")
    started.wait_for_error_box(UNABLE.format("trayicon.ico"))
    started.answer("OK")
    wait_until(started.no_dialog, message="the error box to close")
    # A load that fails leaves the image as it was.
    assert len(started.tray_icons()) == 1 and started.docked_colours() == {"chosen"}
