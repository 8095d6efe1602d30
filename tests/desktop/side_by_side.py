"""The program and the bare GTK 2 status icon program
(bare_status_icon.c) on one desktop, each driven through its own Show and
Hide buttons, so a test can set what the toolkit alone does beside what the
program does, on the same tray in the same run. The bare program is the
bare_status_icon fixture (conftest.py)."""

from dataclasses import dataclass

import desktop as harness
from processes import wait_until
from program import BUTTONS, Program
from xwindows import PROGRAM_WM_CLASS

BARE_TITLE = "Bare status icon"
BARE_WM_CLASS = "Bare_status_icon"


@dataclass(eq=False)
class TrayIconUser:
    """A program with Show and Hide buttons where the program's are, driven
    by clicks on them, and its icon as the tray shows it."""

    desktop: harness.Desktop
    window: int
    wm_class: str
    app: object = None  # processes.App

    def click(self, caption):
        g = self.desktop.x.geometry(self.window)
        left, top, width, height = BUTTONS[caption]
        self.desktop.click(g.x + left + width // 2, g.y + top + height // 2)

    def icons(self):
        return self.desktop.x.tray_icons(self.wm_class)


def start_both(d, program, bare_status_icon, workdir):
    """The program and the bare status icon side by side on d, as
    (ours, bare) TrayIconUsers."""
    ours = Program.start(d, program, workdir)
    bare_app = d.launch(bare_status_icon, workdir)
    bare = d.x.wait_for_window(BARE_TITLE)

    def beside():
        # It moves left of the program's window once shown.
        b, o = d.x.geometry(bare), d.x.geometry(ours.window)
        return b is not None and o is not None and b.x + b.width <= o.x

    wait_until(beside, message="the bare program's window beside the program's")
    return (TrayIconUser(d, ours.window, PROGRAM_WM_CLASS, ours.app),
            TrayIconUser(d, bare, BARE_WM_CLASS, bare_app))
