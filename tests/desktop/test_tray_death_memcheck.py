"""One tray death under valgrind's memcheck, as memcheck.py says, on each
of three trays: matchbox-panel and wmdocker take the icon's window down
with them; trayer keeps it in its save-set, so its death hands the window
back to the root window instead of destroying it. Each tray is a ctest
entry of its own (CMakeLists.txt), and, as every _memcheck file, none runs
in the sanitized build."""

import pytest
from memcheck import one_tray_death


@pytest.mark.parametrize("tray", ["matchbox-panel", "wmdocker", "trayer"])
def test_a_tray_death_and_the_icon_after_it_run_clean_under_memcheck(program, workdir, tmp_path, tray):
    one_tray_death(program, workdir, tmp_path / "memcheck.log", tray)
