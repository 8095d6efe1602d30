"""wmdocker, which docks its icons without a save-set and announces itself
naming no window, killed (SIGKILL) again and again beside the program and
the bare GTK 2 status icon. See test_tray_death.py for what every tray-death
round checks."""

from dying_trays import WMDOCKER_KILLED, die_and_come_back


def test_the_program_outlives_each_kill_of_wmdocker_and_its_icon_comes_back_once_and_works(
        program, bare_status_icon, workdir, capsys):
    def report(text):
        with capsys.disabled():
            print(f"\n{text}")

    die_and_come_back(program, bare_status_icon, workdir, WMDOCKER_KILLED, report)
