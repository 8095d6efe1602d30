"""Faults the program must survive, or end cleanly on: trays dying over and
over, the X server going away, and the promise that it writes no file."""

import os
import re
import signal

import pytest

from desktop import wait_until
from program import APP_NAME, TITLE, Program


@pytest.fixture
def started(desktop, program, workdir):
    return Program.start(desktop, program, workdir)


def test_the_icon_survives_twenty_tray_restarts(started):
    d = started.desktop
    started.click_button("Show TrayIcon")
    started.tray_icon()
    for round_ in range(20):
        d.stop_tray()
        d.start_tray("trayer" if round_ % 2 else "tint2")
        wait_until(lambda: len(started.tray_icons()) == 1, message=f"one icon after restart {round_}")
    assert len(started.tray_icons()) == 1


def test_losing_the_x_server_ends_the_program_promptly_without_a_core(started):
    with open(f"/tmp/.X{started.desktop.display.lstrip(':')}-lock") as lock:
        x_server = int(lock.read().strip())
    os.kill(x_server, signal.SIGKILL)
    status = started.app.wait(10)
    # A negative status is death by a signal, such as a crash with a core.
    assert status > 0


WRITING = re.compile(r"O_WRONLY|O_RDWR|O_CREAT|O_TRUNC")
CHANGING_CALLS = ("creat(", "unlink", "rename", "mkdir", "rmdir", "truncate", "link(", "symlink",
                  "chmod", "chown", "utime")


def test_a_whole_session_writes_no_file(desktop, program, workdir, tmp_path):
    trace = tmp_path / "files.trace"
    app = desktop.launch("strace", workdir, ["-f", "-qq", "-o", trace, "-e", "trace=%file,%desc",
                                             program])
    window = desktop.wait_for_window(TITLE)
    p = Program(desktop, app, window)
    wait_until(lambda: desktop.focused(APP_NAME) is not None, message="the program's focus")
    p.click_button("Show TrayIcon")
    p.tray_icon()
    p.click_check_box()
    p.click_tray()
    p.wait_for_dialog("关于Korvane")
    p.answer("OK")
    wait_until(p.no_dialog, message="the box to close")
    p.hide_and_restore_through_the_tray()
    p.close()
    p.confirm_quit("Yes")
    assert app.wait(10) == 0
    changes = []
    for line in trace.read_text().splitlines():
        # Failed calls change nothing; the accessibility bridge's socket is
        # there only because the test loads that module into the program.
        if "= -1" in line or "at-spi" in line:
            continue
        call = line.split(None, 1)[1] if " " in line else line
        if call.startswith(("open", "openat")) and WRITING.search(call) and "/dev/" not in call:
            changes.append(line)
        elif call.startswith(CHANGING_CALLS):
            changes.append(line)
    assert changes == []
