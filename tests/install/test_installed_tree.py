"""`cmake --install` of the build under test into a scratch DESTDIR: every
file in its place, the icon theme's PNGs showing the embedded MAINICON, and
the desktop entry, AppStream metadata and manual page as their own tools
read them, and the licence, copyright file and changelog agreeing with
the repository."""

import gzip
import os
import re
import stat
import subprocess
import xml.etree.ElementTree as ET

import pytest

import desktop_entry
import icons
import layout
import licence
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
    # The project has no web site, so no homepage is named: AppStream 1.0
    # warns of that (exit status 3), which is true; 0.16 notes nothing.
    findings = re.findall(r"^([EW]): \S+ (\S+)", r.stdout, re.M)
    assert all(finding == ("W", "url-homepage-missing") for finding in findings), r.stdout + r.stderr
    assert r.returncode == (3 if findings else 0), r.stdout + r.stderr
    root = ET.parse(path).getroot()
    assert root.get("type") == "desktop-application"
    assert root.findtext("id") == app
    assert root.findtext("metadata_license") == "CC0-1.0"
    launchable = root.find("launchable")
    assert (launchable.get("type"), launchable.text) == ("desktop-id", f"{app}.desktop")
    assert root.findtext("name") and root.findtext("summary")
    assert root.find("description/p") is not None
    # The licence the metadata names is the one the LICENSE file grants.
    _, _, terms = licence.read_licence_file((REPO / "LICENSE").read_text())
    assert terms == licence.words(licence.MIT_TERMS)
    assert root.findtext("project_license") == licence.SPDX_ID


def test_the_manual_renders_without_warnings_and_says_what_the_program_reads(installed, tmp_path):
    manual = installed / layout.MANUAL
    r = subprocess.run(["man", "--warnings", "-E", "UTF-8", "-l", manual], capture_output=True,
                       text=True, env={**os.environ, "MANPAGER": "cat", "MANWIDTH": "80"})
    assert r.returncode == 0 and r.stderr == "", r.stderr
    text = " ".join(r.stdout.split())
    for needed in ("trayicon.ico", "laza.ico", "working directory", "EXIT STATUS",
                   "After a confirmed quit", "When the error box ended the program"):
        assert needed in text, needed
    source = tmp_path / "trayicontest.1"
    source.write_bytes(gzip.decompress(manual.read_bytes()))
    r = subprocess.run(["groff", "-ww", "-man", "-z", source], capture_output=True, text=True)
    assert r.returncode == 0 and r.stderr == "", r.stderr


def test_the_documents_grant_one_licence_to_one_holder(installed):
    docs = installed / layout.DOC_DIR
    licence_text = (docs / "LICENSE").read_text()
    assert licence_text == (REPO / "LICENSE").read_text()
    holder, years, terms = licence.read_licence_file(licence_text)
    assert holder == "the trayicontest developers"
    form, files = licence.read_copyright_file((docs / "copyright").read_text())
    assert form == "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
    # One paragraph for the whole tree, in the licence's words.
    assert files == {"*": (f"{years} {holder}", licence.DEBIAN_NAME, terms)}


def test_the_changelog_names_the_version_built(installed, build_dir, tmp_path):
    cache = (build_dir / "CMakeCache.txt").read_text()
    version = re.search(r"^CMAKE_PROJECT_VERSION:STATIC=(.*)$", cache, re.M).group(1)
    changelog = tmp_path / "changelog"
    changelog.write_bytes(gzip.decompress((installed / layout.DOC_DIR / "changelog.gz").read_bytes()))
    fields = run(["dpkg-parsechangelog", "-l", changelog]).stdout
    assert re.search(r"^Source: trayicontest$", fields, re.M), fields
    assert re.search(rf"^Version: {re.escape(version)}$", fields, re.M), fields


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
