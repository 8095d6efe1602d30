"""What the tray-death tests share: the trays that die with the icon's
window inside them, what the program may not say on stderr, and the use of
the icon a user makes after each death.

A freed GTK object can sit unnoticed until the next event reaches it, so an
icon that came back with the right image is not yet a good round: the user
clicks it (the About box opens and closes), opens its menu and closes it,
and hides and shows it again.
"""

import re
import signal
from dataclasses import dataclass
from pathlib import Path

import desktop as harness
from conftest import keep_evidence
from processes import SYSTEM_PYTHON, deadline, holds_for, wait_until, within
from program import MENU, Program
from side_by_side import start_both

HERE = Path(__file__).resolve().parent
UNSAVED_TRAY = (SYSTEM_PYTHON, str(HERE / "unsaved_tray.py"))
# An icon that has not come back this long after its tray restarted is lost.
LOST_AFTER = deadline(5.0)
# How long the bare status icon is given to come back: whether it does is
# reported, not asserted, and it often never does, so this is a spell of
# each round rather than a deadline, as long as on a busy eight-CPU machine.
BARE_GIVEN = 5.0
# Once the icon is back, how long it is watched for a second one.
SETTLE = 0.5
# The box a left click on the tray icon opens.
TRAY_ABOUT = "关于Korvane"
# What GDK, GTK and GLib say on stderr when something went wrong, the X
# error report that ends a GTK 2 program, and the program's own report of an
# X error it carried on after: an error on a resource of its own is a fault
# worth seeing even when the program survives it.
TROUBLE = re.compile(r"\b(Gdk|Gtk|GLib|GLib-GObject|GdkPixbuf)-(WARNING|CRITICAL)\b"
                     r"|unexpectedly destroyed|X Window System error|^The error was "
                     r"|^trayicontest: X error .*; carried on$")


@dataclass(frozen=True)
class DyingTray:
    kind: str
    command: tuple  # None for a tray the harness knows by kind
    death: signal.Signals
    # Whether the bare status icon must die at the first death: the tray
    # shows the fault every time.
    fells_the_bare_icon: bool


# Every tray the rounds kill, by the name a test id gives it.
DYING_TRAYS = {
    # The tests' own tray, which docks its icons without a save-set, killed.
    "unsaved-killed": DyingTray("unsaved_tray", UNSAVED_TRAY, signal.SIGKILL, True),
    # The same tray stopped: it destroys the icon's window itself, then exits.
    "unsaved-tidy": DyingTray("unsaved_tray", (*UNSAVED_TRAY, "--destroy-on-term"), signal.SIGTERM, True),
    # matchbox-panel docks its icons without a save-set, straight into its
    # selection window.
    "matchbox-stopped": DyingTray("matchbox-panel", None, signal.SIGTERM, False),
    "matchbox-killed": DyingTray("matchbox-panel", None, signal.SIGKILL, False),
    # wmdocker docks its icons without a save-set and announces itself
    # naming no window.
    "wmdocker-killed": DyingTray("wmdocker", None, signal.SIGKILL, False),
}
# A round, with the icon used after it, takes some 7 s: one tray a ctest
# entry keeps each entry near two minutes.
ROUNDS = 20


def trouble(app):
    return [line for line in app.stderr().splitlines() if TROUBLE.search(line)]


def assert_fine(app, when):
    assert app.running, f"the program ended {when} with status {app.returncode}: {trouble(app)}"
    assert trouble(app) == [], when


def wait_for_one_icon(p, when, timeout=LOST_AFTER):
    """Waits until the program's icon is docked with its chosen image, and
    stays the only one for SETTLE seconds."""
    # A program that dies meanwhile is said as that, not as a lost icon.
    wait_until(lambda: p.tray_icons() or not p.app.running, timeout, message=f"the icon {when}")
    assert_fine(p.app, when)
    wait_until(lambda: p.docked_colours() == {"chosen"}, message=f"the chosen image {when}")
    assert holds_for(SETTLE, lambda: len(p.tray_icons()) == 1), f"icons {when}: {p.tray_icons()}"


def use_the_icon(p, when, timeout=LOST_AFTER):
    """What a user does with the icon (p, a program.Program): a left click
    opens the About box and OK closes it, a right click opens the menu and
    Escape closes it, Hide and Show bring back one icon with the chosen
    image. The program is alive and quiet afterwards."""
    d = p.desktop
    p.click_tray()
    box = p.wait_for_dialog(TRAY_ABOUT)
    assert box.labels == ["trayicon.ico"], f"{box.labels} {when}"
    p.answer("OK")
    wait_until(p.no_dialog, message=f"the About box to close {when}")
    p.click_tray(button=3)
    assert p.wait_for_menu() == MENU, when
    d.key("Escape")
    wait_until(lambda: not d.x.popup_menus(), message=f"the menu to close {when}")
    p.click_button("Hide TrayIcon")
    wait_until(lambda: not p.tray_icons(), message=f"the icon to hide {when}")
    p.click_button("Show TrayIcon")
    wait_for_one_icon(p, f"shown again {when}", timeout)
    assert_fine(p.app, when)


def die_and_come_back(program, bare_status_icon, workdir, tray, report, rounds=ROUNDS):
    """On a desktop with tray, shows the program's icon and the bare status
    icon beside it, then kills the tray rounds times and starts it again;
    the program's icon is used after every restart. report(text) gets what
    each did."""
    with harness.Desktop(tray=None) as d:
        try:
            # The tray is there first, as on a user's desktop.
            d.start_tray(tray.kind, tray.command)
            ours, bare = start_both(d, program, bare_status_icon, workdir)
            assert d.tray_running(), f"{tray.kind} ended as the programs started"
            for user in (ours, bare):
                user.click("Show TrayIcon")
                wait_until(user.icons, message=f"the icon of {user.wm_class}")
            _die_and_come_back(d, ours, bare, tray, rounds, report)
        except AssertionError:
            # Beside the work folder, where a failed test's evidence is kept.
            keep_evidence(d, workdir.parent / "desktop")
            raise


def _die_and_come_back(d, ours, bare, tray, rounds, report):
    p = Program(d, ours.app, ours.window)
    bare_back = bare_survived = 0
    for round_ in range(rounds):
        when = f"after tray death {round_}"
        d.stop_tray(tray.death)
        wait_until(lambda: not ours.icons(), message=f"the icon to go with the tray ({round_})")
        d.start_tray(tray.kind, tray.command)
        assert_fine(ours.app, when)
        wait_for_one_icon(p, when)
        use_the_icon(p, when)
        bare_came_back = within(BARE_GIVEN, lambda: len(bare.icons()) == 1 or not bare.app.running)
        if bare.app.running:
            bare_survived += 1
            bare_back += bare_came_back

    report(f"{tray.kind} ({tray.death.name}), {rounds} tray deaths: "
           f"trayicontest alive after {rounds}, icon back and used {rounds}; "
           f"bare GtkStatusIcon alive after {bare_survived}, icon back {bare_back}"
           + "".join(f"\n  bare: {line}" for line in trouble(bare.app)))
    assert_fine(ours.app, f"after {rounds} tray deaths")
    if tray.fells_the_bare_icon:
        # The fixture shows the fault: the toolkit alone dies of it.
        assert bare_survived == 0 and not bare.app.running
        assert any("X Window System error" in line for line in trouble(bare.app)), bare.app.stderr()
