"""`cmake --install` of the build under test into a scratch DESTDIR: every
file in its place, the icon theme's PNGs showing the embedded MAINICON, and
the desktop entry, AppStream metadata and manual page as their own tools
read them."""

import os
import stat
import subprocess
import xml.etree.ElementTree as ET

import pytest

import desktop_entry
import icons
import layout
from conftest import REPO, run

MAINICON = icons.ico_images((REPO / "resources" / "mainicon.ico").read_bytes())


def test_the_tree_holds_exactly_the_installed_files(installed, destdir, prefix):
    app = layout.app_id(installed)
    assert layout.files_under(installed) == layout.expected_files(app, MAINICON)
    # Nothing outside the prefix: DESTDIR is honoured for every file.
    assert {p.as_posix() for p in destdir.iterdir()} == {(destdir / prefix.parts[1]).as_posix()}
    program = installed / layout.PROGRAM
    assert program.stat().st_mode & stat.S_IXUSR and program.read_bytes()[:4] == b"\x7fELF"
    for name in layout.SAMPLES:
        shipped = (REPO / "resources" / "samples" / name).read_bytes()
        assert (installed / layout.SAMPLE_DIR / name).read_bytes() == shipped, name


@pytest.mark.parametrize("size", sorted(MAINICON))
def test_each_theme_icon_has_the_pixels_of_the_embedded_image_of_its_size(installed, size):
    app = layout.app_id(installed)
    width, height, rgba = icons.png_rgba((installed / layout.icon_path(app, size)).read_bytes())
    assert (width, height) == (size, size)
    assert rgba == MAINICON[size]


def test_the_desktop_entry_runs_the_installed_program_in_the_sample_folder(installed, prefix):
    app = layout.app_id(installed)
    path = installed / "share" / "applications" / f"{app}.desktop"
    run(["desktop-file-validate", path])
    entry = desktop_entry.read(path)
    assert desktop_entry.exec_argv(entry["Exec"]) == [str(prefix / layout.PROGRAM)]
    assert entry["Path"] == str(prefix / layout.SAMPLE_DIR)
    assert entry["Type"] == "Application" and entry["Terminal"] == "false"
    assert entry["Icon"] == app
    # Window lists match the running window to its entry by WM_CLASS.
    assert entry["StartupWMClass"] == "Trayicontest"


def test_the_metainfo_validates_and_names_the_same_id_and_entry(installed):
    app = layout.app_id(installed)
    path = installed / "share" / "metainfo" / f"{app}.metainfo.xml"
    r = subprocess.run(["appstreamcli", "validate", "--no-net", "--no-color", path],
                       capture_output=True, text=True)
    errors = [line for line in r.stdout.splitlines() if line.startswith("E:")]
    assert r.returncode == 0 and not errors, r.stdout + r.stderr
    root = ET.parse(path).getroot()
    assert root.get("type") == "desktop-application"
    assert root.findtext("id") == app
    assert root.findtext("metadata_license") == "CC0-1.0"
    launchable = root.find("launchable")
    assert (launchable.get("type"), launchable.text) == ("desktop-id", f"{app}.desktop")
    assert root.findtext("name") and root.findtext("summary")
    assert root.find("description/p") is not None
    # The repository states no licence; the metadata must not claim one.
    assert root.find("project_license") is None


def test_the_manual_renders_without_warnings_and_says_what_the_program_reads(installed):
    manual = installed / layout.MANUAL
    r = subprocess.run(["man", "--warnings", "-E", "UTF-8", "-l", manual], capture_output=True,
                       text=True, env={**os.environ, "MANPAGER": "cat", "MANWIDTH": "80"})
    assert r.returncode == 0 and r.stderr == "", r.stderr
    text = " ".join(r.stdout.split())
    for needed in ("trayicon.ico", "laza.ico", "working directory", "EXIT STATUS",
                   "After a confirmed quit", "When the error box ended the program"):
        assert needed in text, needed
    r = subprocess.run(["groff", "-ww", "-man", "-z", manual], capture_output=True, text=True)
    assert r.returncode == 0 and r.stderr == "", r.stderr


# Prefixes chosen when installing, not when configuring; the last ones hold
# characters of a path that the Exec key must quote or escape (CMake turns a
# backslash in a prefix into a slash).
OTHER_PREFIXES = ["/opt/elsewhere", "/opt/tray icon test", '/opt/say "hi"', "/opt/50%", "/opt/a$HOME`b"]


@pytest.mark.parametrize("other", OTHER_PREFIXES)
def test_another_prefix_gets_the_files_and_a_menu_entry_for_them(build_dir, other, tmp_path):
    stage = tmp_path / "stage"
    run(["cmake", "--install", build_dir, "--prefix", other], env={**os.environ, "DESTDIR": str(stage)})
    root = stage / other.lstrip("/")
    app = layout.app_id(root)
    assert layout.files_under(root) == layout.expected_files(app, MAINICON)
    path = root / "share" / "applications" / f"{app}.desktop"
    run(["desktop-file-validate", path])
    entry = desktop_entry.read(path)
    assert desktop_entry.exec_argv(entry["Exec"]) == [f"{other}/bin/trayicontest"]
    assert entry["Path"] == f"{other}/share/trayicontest"
