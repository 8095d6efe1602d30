"""Trays that die with the icon's window inside them. A tray that puts its
icons' windows in its save-set (trayer, tint2) hands them back to the root
window when it dies; one that does not takes them down with it, and one may
destroy them itself on its way out. Either way the program lives on, says
nothing on stderr, and its icon docks again, once and with its chosen
image, when a tray starts again, and works there. The bare GTK 2 status
icon beside it, on the same trays in the same run, shows what the toolkit
alone does: it dies of an X error at the first such death.

Each dying tray (dying_trays.DYING_TRAYS: the tests' own tray without a
save-set, killed or stopped, matchbox-panel stopped and killed, wmdocker
killed) is a test of its own, and a ctest entry of its own (CMakeLists.txt),
to keep each entry near two minutes. A tray that keeps destroying the icon
is test_tray_death_restless.py; one death under memcheck on each of three
trays, test_tray_death_memcheck.py."""

import signal

import desktop as harness
import pytest
from dying_trays import DYING_TRAYS, UNSAVED_TRAY, die_and_come_back, trouble
from processes import wait_until
from program import MENU, Program


def report(capsys, text):
    with capsys.disabled():
        print(f"\n{text}")


@pytest.mark.parametrize("tray", DYING_TRAYS.values(), ids=DYING_TRAYS.keys())
def test_the_program_outlives_each_death_of_its_tray_and_its_icon_comes_back_once_and_works(
        program, bare_status_icon, workdir, capsys, tray):
    die_and_come_back(program, bare_status_icon, workdir, tray, lambda text: report(capsys, text))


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
