"""What the tests of the program's dock requests share: the recording tray
(recording_tray.py) and what it logged, and the program's XEmbed windows
as the X window tree shows them."""

import re
from pathlib import Path

from processes import SYSTEM_PYTHON
from xwindows import PROGRAM_WM_CLASS, descendants

HERE = Path(__file__).resolve().parent
RECORDING_TRAY = (SYSTEM_PYTHON, str(HERE / "recording_tray.py"))
DOCK_REQUEST = re.compile(r"^recording_tray: dock request (0x[0-9a-f]+)$", re.M)


def recording_tray(size=None, silent=False, size_first=False):
    """The recording tray's argv: slots of size px, the selection taken
    without an announcement if silent, each icon sized before it is taken
    in if size_first."""
    return (*RECORDING_TRAY, *(("--size", str(size)) if size else ()), *(("--silent",) if silent else ()),
            *(("--size-first",) if size_first else ()))


def dock_requests(d):
    """[[window, ...] for each run of the recording tray on desktop d, in
    start order]: the windows each was asked to dock."""
    return [[int(w, 16) for w in DOCK_REQUEST.findall(text)]
            for name, text in d.logs().items() if "recording_tray" in name and name.endswith(".err")]


def plug_windows(d):
    """Every window of the program's that asks to be embedded, mapped or
    not, wherever it sits in the tree."""
    return sorted({w.id for w in descendants(d.x.root)
                   if d.x.is_xembed_client(w.id) and PROGRAM_WM_CLASS in (d.x.wm_class(w.id) or ())})


def tray_of(d, wid):
    """The WM_CLASS res_name of the top-level window the tray icon wid sits
    in (the tray's own window), or None for a window at the root or gone."""
    top = None
    while True:
        parent = d.x.parent(wid)
        if parent is None:
            return None
        if parent == d.x.root.id:
            break
        top = wid = parent
    if top is None:
        return None
    c = d.x.wm_class(top)
    return c[0] if c else None


def take_the_selection(d, silent=False):
    """Starts the recording tray (a process of the desktop's own, apart from
    the tray start_tray() started) and waits until it owns the selection,
    whoever held it before."""
    before = d.x.tray_owner()
    d.start_process("recording_tray", recording_tray(silent=silent),
                    ready=lambda: d.x.tray_owner() not in (None, before))
