"""One tray death of matchbox-panel under valgrind's memcheck, as memcheck.py
says; wmdocker in test_tray_death_memcheck_wmdocker.py."""

from memcheck import one_tray_death


def test_a_matchbox_panel_death_and_the_icon_after_it_run_clean_under_memcheck(program, workdir, tmp_path):
    one_tray_death(program, workdir, tmp_path / "memcheck.log", "matchbox-panel")
