"""Another program in front of ours: a plain X client (xmessage) laid over
part of the main window and of where its boxes open, made the active
window the way a user does it, by clicking it. Whether one of our windows
later came in front of it is read three ways, since managers differ in
what they keep up to date: the active window, the X stacking order of the
frames, and the pixels of the overlap, drawn in the other program's own
colour wherever it is on top.
"""

import time
from dataclasses import dataclass

from processes import TIMEOUT, deadline, holds_for, wait_until
from screenshot import Geometry

OTHER_COMMAND = "xmessage"
OTHER_TITLE = "xmessage"
# A colour nothing of ours draws, for every widget of the other program.
OTHER_RGB = (0xC0, 0x00, 0xC0)
COLOUR_TOLERANCE = 12
# Over the left part of the main window (client area x 1391..1765,
# y 210..448) and of the box it centres over itself, leaving the main
# window's right end and the other's left end each uncovered.
OTHER_GEOMETRY = Geometry(1250, 250, 400, 200)
# Inside the other's text, left of anything of ours: clicking there
# focuses it and presses none of its buttons.
OTHER_CLICK_AT = (1290, 330)
# Tries at clicking it to the front, and how long each may take to show.
FOCUS_TRIES = 3
FOCUS_WAIT = deadline(5.0)
# How long the other program is watched for losing the front after an
# action that must leave it there.
STEAL_WATCH = 2.0

# Shares of the overlap drawn in the other's colour: on top, its text area
# fills nearly all of it; under our window, none should show at all.
OTHER_ON_TOP_SHARE = 0.5
OURS_ON_TOP_SHARE = 0.02


def overlap(a, b):
    """The rectangle two Geometries share, or None."""
    x, y = max(a.x, b.x), max(a.y, b.y)
    right, bottom = min(a.x + a.width, b.x + b.width), min(a.y + a.height, b.y + b.height)
    return Geometry(x, y, right - x, bottom - y) if right > x and bottom > y else None


@dataclass
class FrontState:
    """Which window is active and how a window of ours lies against the
    other program's, as read at one moment."""

    active: int | None
    ours_above: bool  # by frame, in the X stacking order
    ours_drawn_on_top: bool | None  # by the overlap's pixels; None: no overlap
    demands_attention: bool


class OtherProgram:
    """xmessage on a desktop, started and stopped through the desktop as a
    helper of its own."""

    NAME = "other-program"

    def __init__(self, desktop, geometry=OTHER_GEOMETRY, click_at=OTHER_CLICK_AT):
        self.desktop = desktop
        self.geometry = geometry
        self.click_at = click_at
        self.window = None

    def start(self):
        g = self.geometry
        d = self.desktop
        d.start_process(self.NAME, (
            OTHER_COMMAND, "-geometry", f"{g.width}x{g.height}+{g.x}+{g.y}",
            "-xrm", "*background: #%02x%02x%02x" % OTHER_RGB, "another program"),
            ready=lambda: d.x.find_window(OTHER_TITLE))
        self.window = d.x.find_window(OTHER_TITLE)
        return self

    def stop(self):
        self.desktop.stop_process(self.NAME)
        self.window = None

    def share_drawn_over(self, wid):
        """The share of the overlap between the client areas of window wid
        and of the other program drawn in the other's colour; None if they
        do not overlap."""
        d = self.desktop
        ours, other = d.x.geometry(wid), d.x.geometry(self.window)
        if ours is None or other is None:
            return None
        shared = overlap(ours, other)
        if shared is None:
            return None
        pixels = d.pixels(shared)
        return pixels.count(OTHER_RGB, COLOUR_TOLERANCE) / (shared.width * shared.height)

    def in_front_of(self, wid=None):
        """True if the other program is the active window and, given a
        window of ours, stacked above it and drawn over it."""
        d = self.desktop
        if d.x.active_window() != self.window:
            return False
        if wid is None:
            return True
        share = self.share_drawn_over(wid)
        return d.x.is_above(self.window, wid) and share is not None and share >= OTHER_ON_TOP_SHARE

    def focus(self, over=None):
        """Clicks the other program until in_front_of(over) holds (over: the
        main window, or None while it is hidden). A click can come while the
        manager is still busy with an earlier window, so it gets another."""
        last = None
        for _ in range(FOCUS_TRIES):
            self.desktop.click(*self.click_at)
            try:
                return wait_until(lambda: self.in_front_of(over), FOCUS_WAIT,
                                  message="the other program in front")
            except AssertionError:
                last = self.describe(over) if over is not None else f"active: {self.desktop.x.active_window()}"
        raise AssertionError(f"the other program would not come in front in {FOCUS_TRIES} clicks: {last}")

    def stays_in_front(self, wid, spell=STEAL_WATCH):
        """Fails at the first moment within `spell` seconds at which
        in_front_of(wid) does not hold (wid None: our window is hidden, and
        the other program must stay active). A window that takes
        the focus does it as it is shown or raised, right after the action
        that did it: the caller waits for that action's outcome first."""
        if not holds_for(spell, lambda: self.in_front_of(wid), 0.05):
            # Give a manager that is half way through a change time to
            # settle, so the failure reports where it ended.
            time.sleep(0.3)
            seen = self.describe(wid) if wid is not None else f"active: {self.desktop.x.active_window() or 0:#x}"
            raise AssertionError(f"the other program lost the front: {seen}")

    def state(self, wid):
        """How window wid of ours lies against the other program now."""
        d = self.desktop
        share = self.share_drawn_over(wid)
        return FrontState(
            active=d.x.active_window(),
            ours_above=d.x.is_above(wid, self.window),
            ours_drawn_on_top=None if share is None else share <= OURS_ON_TOP_SHARE,
            demands_attention=d.x.demands_attention(wid),
        )

    def wait_ours_in_front(self, wid, timeout=TIMEOUT):
        """Waits until window wid is active, above the other program and
        drawn over it, without a call for attention; returns its state.
        On timeout the failure names what was seen last."""
        def in_front():
            s = self.state(wid)
            ok = s.active == wid and s.ours_above and s.ours_drawn_on_top and not s.demands_attention
            return s if ok else None
        try:
            return wait_until(in_front, timeout)
        except AssertionError:
            raise AssertionError(f"window {wid:#x} is not in front of the other program: "
                                 f"{self.describe(wid)}") from None

    def describe(self, wid):
        s = self.state(wid)
        active = {self.window: "the other program", wid: "ours"}.get(s.active, f"{s.active or 0:#x}")
        return (f"active: {active}; ours stacked {'above' if s.ours_above else 'below'}; "
                f"drawn {({True: 'on top', False: 'underneath', None: 'apart'})[s.ours_drawn_on_top]}; "
                f"{'demands' if s.demands_attention else 'no'} attention")
