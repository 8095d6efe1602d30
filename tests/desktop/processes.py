"""Processes on a private desktop: each program runs in a process group of
its own and goes down with the test process; teardown kills whole groups
(SIGTERM, then SIGKILL after a grace), finds what else still carries a
desktop's environment, and reaps the orphans the bus daemonized, as this
process is their subreaper. Every wait polls through _poll: wait_until
fails when its predicate does not come true in time, within says whether it
did, and holds_for whether it stays true for a spell.
"""

import ctypes
import os
import signal
import subprocess
import time

# pyatspi is only in Debian's python, which may not be the first on PATH.
SYSTEM_PYTHON = "/usr/bin/python3"

# A deadline is reached only when something is wrong, since a poll ends as
# soon as its condition holds: a long one costs nothing on a good run. So
# every deadline is set for the slowest machine the suite runs on, two CPUs
# with two desktop entries beside each other (a sanitized program among
# them), where a window took longer than the 10 s a busy eight-CPU machine
# had needed. It is a fixed margin, not one read from the CPU count or the
# load: what slows a desktop down is whatever runs beside it at that moment,
# which neither tells. Spells that something must hold for (holds_for) are
# durations, not deadlines: a margin would only make them longer.
SLOW_MACHINE_MARGIN = 4.0


def deadline(seconds):
    """A deadline for what a busy eight-CPU machine does within seconds."""
    return seconds * SLOW_MACHINE_MARGIN


TIMEOUT = deadline(10.0)
# Between SIGTERM and SIGKILL at teardown: what is still there then is
# killed, which is no failure.
KILL_GRACE = 1.5
# Between SIGTERM and SIGKILL for a program a test stops: it is a deadline,
# since a tray stopped must die as a stopped tray does, not as a killed one.
STOP_GRACE = deadline(KILL_GRACE)
COMMAND_TIMEOUT = deadline(20.0)


def _poll(predicate, timeout, interval):
    """predicate()'s first truthy value within timeout seconds, or its last
    falsy one; it is asked at least once, and once more at the deadline."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(interval)


def wait_until(predicate, timeout=TIMEOUT, interval=0.03, message=None):
    """Polls predicate() until it returns something truthy, and returns that.

    On timeout raises AssertionError naming what was awaited (message, or the
    predicate's name) and the last value seen, so a failure reads as a
    sentence rather than a bare "False is not true".
    """
    value = _poll(predicate, timeout, interval)
    if not value:
        what = message or getattr(predicate, "__name__", repr(predicate))
        raise AssertionError(f"timed out after {timeout:g} s waiting for {what} (last value: {value!r})")
    return value


def within(timeout, predicate, interval=0.03):
    """Whether predicate() comes true within timeout seconds."""
    return bool(_poll(predicate, timeout, interval))


def holds_for(spell, predicate, interval=0.03):
    """Whether predicate() stays true for spell seconds: False at the first
    time it is not, True only once the whole spell has passed."""
    return not within(spell, lambda: not predicate(), interval)


_libc = ctypes.CDLL(None, use_errno=True)
_PR_SET_PDEATHSIG = 1
_PR_SET_CHILD_SUBREAPER = 36


def die_with_parent():
    """For Popen's preexec_fn: if the test process is killed outright,
    teardown never runs; this makes the kernel take the direct children
    down with it."""
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGTERM)


def become_subreaper():
    """Makes orphaned descendants this process's to reap, not PID 1's."""
    _libc.prctl(_PR_SET_CHILD_SUBREAPER, 1)


def _proc_pids():
    for name in os.listdir("/proc"):
        if name.isdigit():
            yield int(name)


def _stat(pid):
    """(state, ppid, pgid) from /proc, or None once the process is gone."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            stat = f.read()
    except OSError:
        return None
    # Fields after the command name, which may itself hold spaces.
    fields = stat[stat.rfind(b")") + 2 :].split()
    return fields[0].decode(), int(fields[1]), int(fields[2])


def reap_orphans(pgids, pids):
    """Reaps zombies re-parented to us: members of the given groups (not
    their leaders, which Popen reaps) and the given stray pids.

    The bus daemonizes what it activates, so those helpers end up as
    orphans; as a subreaper this process gets them instead of PID 1 (which
    in a container may never reap them)."""
    me = os.getpid()
    # Killed strays may take a moment to turn into zombies.
    deadline = time.monotonic() + KILL_GRACE

    def left(pid):
        st = _stat(pid)
        return st is None or st[0] == "Z" or st[1] != me

    for pid in pids:
        within(max(0.0, deadline - time.monotonic()), lambda: left(pid), 0.01)
    for pid in _proc_pids():
        st = _stat(pid)
        if st is None or st[0] != "Z" or st[1] != me or pid in pgids:
            continue
        if st[2] in pgids or pid in pids:
            try:
                os.waitpid(pid, os.WNOHANG)
            except ChildProcessError:
                pass


def _environ(pid):
    try:
        with open(f"/proc/{pid}/environ", "rb") as f:
            return f.read().split(b"\0")
    except OSError:
        return []


def processes_with_env(entries):
    """PIDs of live processes whose environment holds any of `entries`
    (strings like "DISPLAY=:57")."""
    wanted = {e.encode() for e in entries}
    me = os.getpid()
    return [pid for pid in _proc_pids() if pid != me and wanted.intersection(_environ(pid))]


def _live_groups(pgids):
    """Those of pgids that still have a live (not zombie) member."""
    live = set()
    for pid in _proc_pids():
        st = _stat(pid)
        if st is not None and st[0] != "Z" and st[2] in pgids:
            live.add(st[2])
    return live


def kill_groups(procs, grace=KILL_GRACE):
    """SIGTERM to each proc's process group, all at once, then SIGKILL to
    whatever is left after `grace` seconds; reaps the procs."""
    groups = {p.pid: p for p in procs}
    # A leader reaped earlier with no members left: its number may belong
    # to someone else by now.
    gone = {g for g, p in groups.items() if p.returncode is not None}
    for g in gone - _live_groups(gone):
        del groups[g]
    for pgid in groups:
        try:
            os.killpg(pgid, signal.SIGTERM)
        except ProcessLookupError:
            pass
    pending = set(groups)

    def all_ended():
        nonlocal pending
        for pgid in pending:
            groups[pgid].poll()
        pending = {g for g in pending if groups[g].returncode is None} | _live_groups(pending)
        return not pending

    within(grace, all_ended, 0.02)
    for pgid in pending:
        try:
            os.killpg(pgid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    # Until the killed members have died, they cannot be reaped.
    within(grace, lambda: not pending or not _live_groups(pending), 0.02)
    for proc in groups.values():
        try:
            proc.wait(timeout=grace)
        except subprocess.TimeoutExpired:
            pass


def kill_group(proc, grace=KILL_GRACE):
    kill_groups([proc], grace)


def kill_process(pid, grace=KILL_GRACE):
    """Ends one process that is not our child, such as a helper the bus
    activated: SIGTERM, SIGKILL after `grace` seconds, and it is reaped if
    it was left to us."""
    def ended():
        st = _stat(pid)
        return st is None or st[0] == "Z"

    for sig in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.kill(pid, sig)
        except ProcessLookupError:
            break
        if within(grace, ended, 0.02):
            break
    reap_orphans(set(), {pid})


class App:
    """A program started on a Desktop, in its own process group."""

    def __init__(self, proc, argv, stdout_path, stderr_path):
        self.proc = proc
        self.argv = argv
        self.stdout_path = stdout_path
        self.stderr_path = stderr_path

    @property
    def pid(self):
        return self.proc.pid

    @property
    def running(self):
        return self.proc.poll() is None

    @property
    def returncode(self):
        return self.proc.poll()

    def wait(self, timeout=TIMEOUT):
        """Waits for the program to exit and returns its exit status
        (negative: killed by that signal)."""
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"{self.argv[0]} still running {timeout:g} s later") from None

    def kill(self):
        kill_group(self.proc)

    def stdout(self):
        with open(self.stdout_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def stderr(self):
        with open(self.stderr_path, encoding="utf-8", errors="replace") as f:
            return f.read()
