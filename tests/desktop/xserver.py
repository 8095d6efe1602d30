"""A desktop's Xvfb: on a display number nobody else holds, started until
one answers, and stopped without leaving its lock behind."""

import os
import random
import signal

import Xlib.error

from processes import kill_group, within
from xwindows import XWindows

# How many display numbers are tried before giving up.
DISPLAY_TRIES = 8


class XServer:
    """One running Xvfb; proc (a Popen) is owned, and stop() ends it."""

    def __init__(self, proc, number):
        self.proc = proc  # owned
        self.number = number

    @property
    def display(self):
        return f":{self.number}"

    @classmethod
    def start(cls, spawn, size, timeout, fail):
        """(XServer, XWindows connected to it): an Xvfb of size (width,
        height) on a free display, each try started by spawn(name, argv) ->
        (Popen, out path, err path), each given timeout seconds to answer;
        fail(what, err_path) raises when none would."""
        base = random.SystemRandom().randrange(50, 250)
        tried, err = [], None
        for n in [(base + k - 50) % 200 + 50 for k in range(200)]:
            if os.path.exists(f"/tmp/.X{n}-lock") or os.path.exists(f"/tmp/.X11-unix/X{n}"):
                continue
            tried.append(n)
            w, h = size
            proc, _, err = spawn("xvfb", ["Xvfb", f":{n}", "-screen", "0", f"{w}x{h}x24",
                                          "-nolisten", "tcp", "-noreset"])
            try:
                x = _answer(n, proc, timeout)
            except BaseException:
                # Not the caller's yet, so it would not be stopped.
                kill_group(proc, grace=0.3)
                raise
            if x is not None:
                return cls(proc, n), x
            kill_group(proc, grace=0.3)
            if len(tried) >= DISPLAY_TRIES:
                break
        fail(f"no Xvfb would start (displays tried: {tried})", err)

    def stop(self, grace):
        kill_group(self.proc, grace)
        if self.proc.returncode == -signal.SIGKILL:
            self._remove_stale_lock()

    def _remove_stale_lock(self):
        # A killed Xvfb leaves its lock and socket; remove them only while
        # the lock still names it, so a newer server's stay.
        n = self.number
        try:
            with open(f"/tmp/.X{n}-lock") as f:
                if int(f.read().strip() or 0) != self.proc.pid:
                    return
        except (OSError, ValueError):
            return
        for stale in (f"/tmp/.X11-unix/X{n}", f"/tmp/.X{n}-lock"):
            try:
                os.unlink(stale)
            except OSError:
                pass


def _answer(n, proc, timeout):
    """An XWindows on display n once our Xvfb holds its lock and answers;
    None if it gave up (another server won the display)."""
    connected = []

    def ours():
        try:
            with open(f"/tmp/.X{n}-lock") as f:
                return int(f.read().strip() or 0) == proc.pid
        except (OSError, ValueError):
            return False

    def answered():
        if not ours():
            return False
        try:
            connected.append(XWindows.connect(f":{n}"))
            return True
        except (Xlib.error.DisplayError, ConnectionError, OSError):
            return False
    within(timeout, lambda: proc.poll() is not None or answered(), 0.02)
    return connected[0] if connected else None
