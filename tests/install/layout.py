"""The installed files, relative to the install prefix, as a Debian desktop
expects them: one id names the desktop entry, the icons and the metadata."""

import re
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
# Reverse DNS: a lower-case domain of two parts or more, then the name.
APP_ID = re.compile(r"^[a-z][a-z0-9]*(\.[a-z][a-z0-9]*)+\.[A-Za-z][A-Za-z0-9]*$")
SAMPLES = ("trayicon.ico", "laza.ico")
SAMPLE_DIR = "share/trayicontest"
PROGRAM = "bin/trayicontest"
MANUAL = "share/man/man1/trayicontest.1.gz"
DOC_DIR = "share/doc/trayicontest"
# The licence, Debian's copyright file and the version history.
DOCUMENTS = ("LICENSE", "copyright", "changelog.gz")


def app_id(root):
    """The id of the one desktop entry under root (an install prefix)."""
    entries = sorted((root / "share" / "applications").glob("*.desktop"))
    assert len(entries) == 1, f"desktop entries: {entries}"
    found = entries[0].name[:-len(".desktop")]
    assert APP_ID.match(found), f"{found} is no reverse-DNS id"
    return found


def icon_path(app, size):
    return f"share/icons/hicolor/{size}x{size}/apps/{app}.png"


def expected_files(app, icon_sizes):
    return {
        PROGRAM,
        *(f"{SAMPLE_DIR}/{name}" for name in SAMPLES),
        f"share/applications/{app}.desktop",
        *(icon_path(app, size) for size in icon_sizes),
        f"share/metainfo/{app}.metainfo.xml",
        MANUAL,
        *(f"{DOC_DIR}/{name}" for name in DOCUMENTS),
    }


def files_under(root):
    """Every file and symlink below root, as paths relative to it."""
    return {p.relative_to(root).as_posix() for p in root.rglob("*") if not p.is_dir()}
