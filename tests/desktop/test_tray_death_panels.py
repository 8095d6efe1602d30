"""Real trays that dock their icons without a save-set (matchbox-panel,
wmdocker), stopped and killed again and again beside the program and the
bare GTK 2 status icon. Their death takes the icon's window with them; the
program lives on, quiet, and after every restart its icon docks again,
once and with its chosen image, and works there: click, menu, Hide and
Show."""

import pytest

import desktop as harness
from dying_trays import PANELS, die_and_come_back
from processes import wait_until
from side_by_side import start_both

ROUNDS = 20


def report(capsys, text):
    with capsys.disabled():
        print(f"\n{text}")


@pytest.mark.parametrize("tray", PANELS.values(), ids=PANELS.keys())
def test_the_program_outlives_each_panel_death_and_its_icon_comes_back_once_and_works(
        program, bare_status_icon, workdir, tray, capsys):
    with harness.Desktop(tray=None) as d:
        d.start_tray(tray.kind, tray.command)
        ours, bare = start_both(d, program, bare_status_icon, workdir)
        for user in (ours, bare):
            user.click("Show TrayIcon")
            wait_until(user.icons, message=f"the icon of {user.wm_class}")
        die_and_come_back(d, ours, bare, tray, ROUNDS, lambda text: report(capsys, text))
