"""One tray death of trayer under valgrind's memcheck, as memcheck.py says:
trayer keeps the icon's window in its save-set, so its death hands the
window back to the root window instead of destroying it."""

from memcheck import one_tray_death


def test_a_trayer_death_and_the_icon_after_it_run_clean_under_memcheck(program, workdir, tmp_path):
    one_tray_death(program, workdir, tmp_path / "memcheck.log", "trayer")
