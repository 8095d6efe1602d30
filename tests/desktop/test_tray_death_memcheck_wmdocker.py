"""One tray death of wmdocker under valgrind's memcheck, as memcheck.py
says; matchbox-panel in test_tray_death_memcheck.py."""

from memcheck import one_tray_death


def test_a_wmdocker_death_and_the_icon_after_it_run_clean_under_memcheck(program, workdir, tmp_path):
    one_tray_death(program, workdir, tmp_path / "memcheck.log", "wmdocker")
