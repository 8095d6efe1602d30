"""Trays that die with the icon's window inside them. A tray that puts its
icons' windows in its save-set (trayer, tint2) hands them back to the root
window when it dies; one that does not takes them down with it, and one may
destroy them itself on its way out. Either way the program lives on, says
nothing on stderr, and its icon docks again, once and with its chosen
image, when a tray starts again. The bare GTK 2 status icon beside it, on
the same trays in the same run, shows what the toolkit alone does: it dies
of an X error at the first such death."""

import re
import signal
from dataclasses import dataclass
from pathlib import Path

import pytest

import desktop as harness
from processes import SYSTEM_PYTHON, wait_until
from program import MENU, Program
from side_by_side import start_both, within

HERE = Path(__file__).resolve().parent
UNSAVED_TRAY = (SYSTEM_PYTHON, str(HERE / "unsaved_tray.py"))
ROUNDS = 20
# An icon that has not come back this long after its tray restarted is lost.
LOST_AFTER = 5.0
# Once the icon is back, how long it is watched for a second one.
SETTLE = 0.5
# What GDK, GTK and GLib say on stderr when something went wrong, and the
# X error report that ends a GTK 2 program.
TROUBLE = re.compile(r"\b(Gdk|Gtk|GLib|GLib-GObject|GdkPixbuf)-(WARNING|CRITICAL)\b"
                     r"|unexpectedly destroyed|X Window System error|^The error was ")


@dataclass(frozen=True)
class DyingTray:
    kind: str
    command: tuple  # None for a tray the harness knows by kind
    death: signal.Signals
    # Whether the bare status icon must die at the first death: the tray
    # shows the fault every time.
    fells_the_bare_icon: bool


DYING_TRAYS = {
    "killed, no save-set": DyingTray("unsaved_tray", UNSAVED_TRAY, signal.SIGKILL, True),
    "destroys the icon, then exits": DyingTray(
        "unsaved_tray", (*UNSAVED_TRAY, "--destroy-on-term"), signal.SIGTERM, True),
    "matchbox-panel stopped": DyingTray("matchbox-panel", None, signal.SIGTERM, False),
    "matchbox-panel killed": DyingTray("matchbox-panel", None, signal.SIGKILL, False),
}


def trouble(app):
    return [line for line in app.stderr().splitlines() if TROUBLE.search(line)]


def report(capsys, text):
    with capsys.disabled():
        print(f"\n{text}")


@pytest.mark.parametrize("tray", DYING_TRAYS.values(), ids=DYING_TRAYS.keys())
def test_the_program_outlives_each_tray_death_and_its_icon_comes_back_once(
        program, bare_status_icon, workdir, tray, capsys):
    with harness.Desktop(tray=None) as d:
        d.start_tray(tray.kind, tray.command)
        ours, bare = start_both(d, program, bare_status_icon, workdir)
        shown = Program(d, ours.app, ours.window)
        for user in (ours, bare):
            user.click("Show TrayIcon")
            wait_until(user.icons, message=f"the icon of {user.wm_class}")
        wait_until(lambda: shown.docked_colours() == {"chosen"}, message="the chosen image")

        ours_back = bare_back = bare_survived = 0
        for round_ in range(ROUNDS):
            d.stop_tray(tray.death)
            wait_until(lambda: not ours.icons(), message=f"the icon to go with the tray ({round_})")
            d.start_tray(tray.kind, tray.command)
            assert ours.app.running, f"the program ended at tray death {round_}: {trouble(ours.app)}"
            assert trouble(ours.app) == [], f"at tray death {round_}"
            wait_until(ours.icons, LOST_AFTER, message=f"the icon back after tray death {round_}")
            wait_until(lambda: shown.docked_colours() == {"chosen"},
                       message=f"the chosen image after tray death {round_}")
            assert not within(SETTLE, lambda: len(ours.icons()) != 1), \
                f"icons after tray death {round_}: {ours.icons()}"
            ours_back += 1
            bare_came_back = within(LOST_AFTER, lambda: len(bare.icons()) == 1 or not bare.app.running)
            if bare.app.running:
                bare_survived += 1
                bare_back += bare_came_back

        report(capsys, f"{tray.kind} ({tray.death.name}), {ROUNDS} tray deaths: "
                       f"trayicontest alive after {ROUNDS}, icon back {ours_back}; "
                       f"bare GtkStatusIcon alive after {bare_survived}, icon back {bare_back}"
                       + "".join(f"\n  bare: {line}" for line in trouble(bare.app)))
        assert trouble(ours.app) == []
        if tray.fells_the_bare_icon:
            # The fixture shows the fault: the toolkit alone dies of it.
            assert bare_survived == 0 and not bare.app.running
            assert any("X Window System error" in line for line in trouble(bare.app)), \
                bare.app.stderr()


def test_a_menu_open_from_the_icon_when_its_tray_dies_still_works_and_the_next_opens_by_the_new_icon(
        program, workdir):
    with harness.Desktop(tray=None) as d:
        d.start_tray("unsaved_tray", UNSAVED_TRAY)
        p = Program.start(d, program, workdir)
        p.click_button("Show TrayIcon")
        p.tray_icon()
        p.click_tray(button=3)
        p.wait_for_menu()
        d.stop_tray(signal.SIGKILL)
        assert p.app.running and trouble(p.app) == []
        p.choose("About")
        p.wait_for_dialog("TrayIcon-About")
        p.answer("OK")
        wait_until(p.no_dialog, message="the box to close")

        d.start_tray("unsaved_tray", UNSAVED_TRAY)
        _, icon = p.tray_icon()
        p.click_tray(button=3)
        assert p.wait_for_menu() == MENU
        (_, menu), = d.x.popup_menus()
        # Next to the new icon, at the bottom of the screen.
        assert abs(menu.x - icon.x) < 200 and menu.y + menu.height <= icon.y + icon.height + 2
        d.key("Escape")
        assert p.app.running and trouble(p.app) == []
