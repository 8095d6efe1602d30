"""matchbox-panel, which docks its icons without a save-set, stopped (SIGTERM)
again and again beside the program and the bare GTK 2 status icon. See
test_tray_death.py for what every tray-death round checks."""

from dying_trays import MATCHBOX_STOPPED, die_and_come_back


def test_the_program_outlives_each_stop_of_matchbox_panel_and_its_icon_comes_back_once_and_works(
        program, bare_status_icon, workdir, capsys):
    def report(text):
        with capsys.disabled():
            print(f"\n{text}")

    die_and_come_back(program, bare_status_icon, workdir, MATCHBOX_STOPPED, report)
