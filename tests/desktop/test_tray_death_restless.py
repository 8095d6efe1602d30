"""A tray that destroys the icon's window and stays (restless_tray.py).
The program does not dock into it again and again: it comes back after
pauses that double (0.5, 1, 2 and 4 s), then waits for another tray, and
when one takes the selection the icon docks there and works."""

import re
import signal
from pathlib import Path

import desktop as harness
from dying_trays import assert_fine, use_the_icon, wait_for_one_icon
from processes import SYSTEM_PYTHON, TIMEOUT, holds_for, wait_until
from program import Program

HERE = Path(__file__).resolve().parent
RESTLESS_TRAY = (SYSTEM_PYTHON, str(HERE / "restless_tray.py"))
PAUSES = (0.5, 1.0, 2.0, 4.0)
# The tray's clock reads the pause from one destruction to the next; the
# program's runs from when it heard of the first, a little later.
EARLY = 0.05
# After the last pause, how long the program is watched for another dock.
GIVEN_UP_FOR = 6.0
DESTROYED = re.compile(r"^restless_tray: destroyed (0x[0-9a-f]+) at ([0-9.]+)$", re.M)


def docks(d):
    """[(window, monotonic time)] of every icon window the restless tray
    docked and destroyed."""
    text = "".join(t for name, t in d.logs().items() if "restless_tray" in name and name.endswith(".err"))
    return [(int(w, 16), float(t)) for w, t in DESTROYED.findall(text)]


def test_a_tray_that_keeps_destroying_the_icon_gets_it_back_after_doubling_pauses_then_no_more(
        program, workdir):
    with harness.Desktop(tray=None) as d:
        d.start_tray("restless_tray", RESTLESS_TRAY)
        p = Program.start(d, program, workdir)
        p.click_button("Show TrayIcon")
        wait_until(lambda: len(docks(d)) == 1 + len(PAUSES), timeout=sum(PAUSES) + TIMEOUT,
                   message="a dock after each pause")
        holds_for(GIVEN_UP_FOR, lambda: len(docks(d)) == 1 + len(PAUSES))
        seen = docks(d)
        assert len(seen) == 1 + len(PAUSES), f"docks after the tray was given up on: {seen}"
        assert len({w for w, _ in seen}) == len(seen), "a new icon window for every dock"
        gaps = [b - a for (_, a), (_, b) in zip(seen, seen[1:])]
        for gap, pause in zip(gaps, PAUSES):
            assert gap >= pause - EARLY, f"gaps {gaps}, pauses {PAUSES}"
        # Each wait is longer than the one before: the pauses double.
        assert gaps == sorted(gaps), gaps
        assert_fine(p.app, "after the restless tray")
        assert p.tray_icons() == []

        # Another tray: the icon docks there, once, and works.
        d.stop_tray(signal.SIGTERM)
        d.start_tray("trayer")
        wait_for_one_icon(p, "in the tray after the restless one")
        use_the_icon(p, "in the tray after the restless one")
