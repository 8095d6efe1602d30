"""Ctrl-C on `./dev run` without a display, as a user at a terminal gives it.

./dev run builds and then execs tools/private-desktop with the program, so
from the moment the desktop is up, what Ctrl-C does is that script's doing.
The test runs the script on the built program under a pseudo-terminal of
its own, so the interrupt comes from the terminal's own Ctrl-C and reaches
exactly the processes a shell's job would: the script and its foreground
children.
"""

import os
import pty
import select
import shutil
import signal
import time
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
SCRIPT = ROOT / "tools" / "private-desktop"
SAMPLES = ("trayicon.ico", "laza.ico")
READY = b"Screenshot saved to"
# What an X client says when its display goes away under it, or when it
# gets an error from it.
X_TROUBLE = (b"Fatal IO error", b"X Error", b"BadWindow", b"BadDrawable")


@pytest.fixture
def program():
    path = Path(os.environ.get("TRAYICONTEST_BINARY") or ROOT / "build" / "trayicontest").resolve()
    if not path.is_file():
        pytest.fail(f"no program at {path}: build it or set TRAYICONTEST_BINARY", pytrace=False)
    return path


def _children():
    """{parent pid: [child pids]} over every process now running."""
    children = {}
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                parent = int((entry / "stat").read_text().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                continue
            children.setdefault(parent, []).append(int(entry.name))
    return children


def _start_time(pid):
    """The process's start time in clock ticks, which tells it from a later
    process given the same pid; None once it is gone."""
    try:
        return (Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split())[19]
    except (OSError, IndexError):
        return None


def _descendants(root):
    """{pid: (start time, command)} of every process below root."""
    children, found, todo = _children(), {}, [root]
    while todo:
        for pid in children.get(todo.pop(), []):
            try:
                command = Path(f"/proc/{pid}/cmdline").read_bytes().split(b"\0")[0].decode()
            except OSError:
                continue
            found[pid] = (_start_time(pid), command)
            todo.append(pid)
    return found


class Terminal:
    """A command on a pseudo-terminal of its own, as the session's one job."""

    def __init__(self, argv, env):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            try:
                os.execve(argv[0], argv, env)
            finally:
                os._exit(127)
        self.output = b""
        self.status = None

    def read_line(self, start, timeout):
        """Reads until a whole line beginning with start has come, or the
        terminal closes; True if it came."""
        deadline = time.monotonic() + timeout
        while not self._has_line(start) and time.monotonic() < deadline:
            if not self._read(deadline - time.monotonic()):
                break
        return self._has_line(start)

    def _has_line(self, start):
        return start in self.output and b"\n" in self.output.split(start, 1)[1]

    def read_to_end(self, timeout):
        """Reads until every process holding the terminal has let it go."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline and self._read(deadline - time.monotonic()):
            pass

    def _read(self, timeout):
        ready, _, _ = select.select([self.fd], [], [], max(timeout, 0))
        if not ready:
            return True
        try:
            data = os.read(self.fd, 4096)
        except OSError:  # EIO: the terminal's other side is closed
            return False
        self.output += data
        return bool(data)

    def interrupt(self):
        """Ctrl-C as typed: the terminal sends SIGINT to its foreground group."""
        os.write(self.fd, b"\x03")

    def wait(self, timeout):
        """The command's exit status, or None while it still runs."""
        deadline = time.monotonic() + timeout
        while self.status is None:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                self.status = os.waitstatus_to_exitcode(status)
            elif time.monotonic() >= deadline:
                break
            else:
                time.sleep(0.05)
        return self.status

    def close(self, started):
        """Ends whatever is left, so a failed test leaves nothing behind."""
        for pid, (start, _) in started.items():
            if _start_time(pid) == start:
                os.kill(pid, signal.SIGKILL)
        if self.wait(0) is None:
            os.kill(self.pid, signal.SIGKILL)
            os.waitpid(self.pid, 0)
        os.close(self.fd)


def test_ctrl_c_ends_the_program_then_its_desktop_quietly(program, tmp_path):
    work = tmp_path / "work"
    work.mkdir()
    for name in SAMPLES:
        shutil.copy(ROOT / "resources" / "samples" / name, work / name)
    env = {key: value for key, value in os.environ.items()
           if key not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
                          "XDG_RUNTIME_DIR")}
    terminal = Terminal([str(SCRIPT), str(work), str(program)], env)
    started = {}
    try:
        assert terminal.read_line(READY, 60), terminal.output.decode(errors="replace")
        started = _descendants(terminal.pid)
        commands = {Path(command).name for _, command in started.values()}
        assert {"Xvfb", "dbus-daemon", "openbox", "trayer", program.name} <= commands, commands
        before = len(terminal.output)

        terminal.interrupt()
        status = terminal.wait(30)
        terminal.read_to_end(10)
        after = terminal.output[before:]

        assert status == 130, (status, after.decode(errors="replace"))
        for trouble in X_TROUBLE:
            assert trouble not in after, after.decode(errors="replace")
        # Nothing else either: the terminal echoes ^C, and the program said
        # nothing on its way out.
        assert after.replace(b"^C", b"").strip() == b"", after.decode(errors="replace")
        left = {pid: command for pid, (start, command) in started.items()
                if _start_time(pid) == start}
        assert left == {}, left
        display = terminal.output.split(b"Private desktop on :", 1)[1].split()[0].decode()
        assert not Path(f"/tmp/.X{display}-lock").exists(), "the X server left its lock"
    finally:
        terminal.close(started)
