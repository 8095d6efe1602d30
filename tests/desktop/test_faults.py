"""Faults the program must survive, or end cleanly on: trays dying over and
over, the X server going away, and the promise that it writes no file."""

import os
import signal

import pytest

import file_changes
from processes import wait_until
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
    # Status 1, as the README promises: an exit of the program's own, where
    # a negative status would be death by a signal, such as a crash with a
    # core.
    assert started.app.wait() == 1


def test_a_whole_session_writes_no_file(desktop, program, workdir, tmp_path):
    trace = tmp_path / "files.trace"
    app = file_changes.launch_traced(desktop, program, workdir, trace)
    window = desktop.x.wait_for_window(TITLE)
    p = Program(desktop, app, window)
    wait_until(lambda: desktop.a11y.focused(APP_NAME) is not None, message="the program's focus")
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
    assert app.wait() == 0
    assert file_changes.files_changed(trace, desktop.runtime_dir) == []
