"""The tests' own tray without a save-set, stopped: it destroys the icon's
window itself, then exits, again and again. See test_tray_death.py for what
every tray-death round checks."""

from dying_trays import FIXTURE_TRAYS, die_and_come_back


def test_the_program_outlives_a_tray_that_destroys_its_icon_then_exits_and_its_icon_comes_back_once_and_works(
        program, bare_status_icon, workdir, capsys):
    def report(text):
        with capsys.disabled():
            print(f"\n{text}")

    die_and_come_back(program, bare_status_icon, workdir, FIXTURE_TRAYS["destroys the icon, then exits"], report)
