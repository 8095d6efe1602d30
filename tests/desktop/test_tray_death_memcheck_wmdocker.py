"""One tray death under valgrind's memcheck on each real tray that takes the
icon's window down with it (matchbox-panel, wmdocker). A freed GTK object
can sit unnoticed until the next event reaches it, and the freed block is
soon reused; memcheck sees the first read of it. The icon is used before
the death and after the tray is back, then the program is quit as a user
quits it: no invalid read or write, nothing definitely lost from the
program's own code, and the quit's exit status.

Here wmdocker."""

from memcheck import one_tray_death


def test_a_wmdocker_death_and_the_icon_after_it_run_clean_under_memcheck(program, workdir, tmp_path):
    one_tray_death(program, workdir, tmp_path / "memcheck.log", "wmdocker")
