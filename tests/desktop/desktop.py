"""A private X desktop for driving the real program the way a user does.

Each Desktop owns a temp dir (HOME and a 0700 XDG_RUNTIME_DIR), an Xvfb on
a display number nobody else holds, a session bus of its own, openbox and
optionally an XEmbed tray, so two of them can run side by side and nothing
touches the user's real session. Tests observe the screen from outside: X
properties (python-xlib), screenshots (xwd), input (xdotool) and AT-SPI
(pyatspi in a short subprocess per query, because pyatspi binds to one
session bus per process and every Desktop has its own).

Teardown kills whole process groups and then anything else still carrying
this desktop's runtime dir in its environment (the bus activates helpers
such as at-spi-bus-launcher that are not our children).
"""

import atexit
import ctypes
import json
import os
import random
import re
import select
import shutil
import signal
import struct
import subprocess
import tempfile
import time
import weakref
from dataclasses import dataclass, field

import Xlib.display
import Xlib.error
import Xlib.protocol.event
from Xlib import X, Xatom

# From resources/, which every importer of the harness puts on sys.path.
import icofile

# pyatspi is only in Debian's python, which may not be the first on PATH.
SYSTEM_PYTHON = "/usr/bin/python3"

# GTK derives WM_CLASS from the program name: res_name "trayicontest",
# res_class "Trayicontest". Helpers taking wm_class match either field.
PROGRAM_WM_CLASS = "Trayicontest"

TRAYER_COMMAND = (
    "trayer", "--edge", "bottom", "--align", "right", "--widthtype", "request",
    "--height", "24", "--SetDockType", "true", "--transparent", "false",
    "--tint", "0x808080",
)
TINT2_COMMAND = ("tint2",)
# A bar along the bottom whose tray holds the icons at its right end; polybar
# starts only with a module, so it gets a label.
POLYBAR_CONFIG = """\
[bar/tray]
bottom = true
width = 100%
height = 24
background = #808080
font-0 = DejaVu Sans:size=10
modules-right = label
tray-position = right
tray-maxsize = 24

[module/label]
type = custom/text
content = tray
"""

SCREEN_SIZE = (1920, 1080)
# Waits only last this long when something is wrong; the machine is shared
# and can be slow, so they are generous.
TIMEOUT = 10.0
START_TIMEOUT = 10.0
KILL_GRACE = 1.5
COMMAND_TIMEOUT = 20.0


def wait_until(predicate, timeout=TIMEOUT, interval=0.03, message=None):
    """Polls predicate() until it returns something truthy, and returns that.

    On timeout raises AssertionError naming what was awaited (message, or the
    predicate's name) and the last value seen, so a failure reads as a
    sentence rather than a bare "False is not true".
    """
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            what = message or getattr(predicate, "__name__", repr(predicate))
            raise AssertionError(f"timed out after {timeout:g} s waiting for {what} (last value: {value!r})")
        time.sleep(interval)


# --- Processes ------------------------------------------------------------

_libc = ctypes.CDLL(None, use_errno=True)
_PR_SET_PDEATHSIG = 1
_PR_SET_CHILD_SUBREAPER = 36


def descendants(root):
    """Every window under root, on root's connection: each parent's children
    together, bottom to top as X lists them, the first child's subtree next.
    A window destroyed while the walk runs is passed over; one reparented
    meanwhile may be listed twice."""
    found = []
    stack = [root]
    while stack:
        w = stack.pop()
        try:
            children = w.query_tree().children
        except Xlib.error.XError:
            continue
        found.extend(children)
        stack.extend(reversed(children))
    return found


def _die_with_parent():
    # If the test process is killed outright, teardown never runs; this makes
    # the kernel take the direct children down with it.
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGTERM)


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


def _reap_orphans(pgids, pids):
    """Reaps zombies re-parented to us: members of the given groups (not
    their leaders, which Popen reaps) and the given stray pids.

    The bus daemonizes what it activates, so those helpers end up as
    orphans; as a subreaper this process gets them instead of PID 1 (which
    in a container may never reap them)."""
    me = os.getpid()
    # Killed strays may take a moment to turn into zombies.
    deadline = time.monotonic() + KILL_GRACE
    for pid in pids:
        while time.monotonic() < deadline:
            st = _stat(pid)
            if st is None or st[0] == "Z" or st[1] != me:
                break
            time.sleep(0.01)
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


def child_of(pid):
    """The first child of pid (such as the program a tracer started), once
    it has one."""
    def children():
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            return f.read().split()
    return int(wait_until(children, message=f"a child of {pid}")[0])


def _kill_groups(procs, grace=KILL_GRACE):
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
    deadline = time.monotonic() + grace
    pending = set(groups)
    while pending and time.monotonic() < deadline:
        for pgid in list(pending):
            groups[pgid].poll()
        pending = {g for g in pending if groups[g].returncode is None} | _live_groups(pending)
        if pending:
            time.sleep(0.02)
    for pgid in pending:
        try:
            os.killpg(pgid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    for proc in groups.values():
        try:
            proc.wait(timeout=grace)
        except subprocess.TimeoutExpired:
            pass


def _kill_group(proc, grace=KILL_GRACE):
    _kill_groups([proc], grace)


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
        _kill_group(self.proc)

    def stdout(self):
        with open(self.stdout_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def stderr(self):
        with open(self.stderr_path, encoding="utf-8", errors="replace") as f:
            return f.read()


# --- Results --------------------------------------------------------------


@dataclass(frozen=True)
class Geometry:
    """A rectangle in root (screen) coordinates."""

    x: int
    y: int
    width: int
    height: int

    @property
    def center(self):
        return (self.x + self.width // 2, self.y + self.height // 2)

    def contains(self, x, y):
        return self.x <= x < self.x + self.width and self.y <= y < self.y + self.height


@dataclass(frozen=True)
class Icon:
    """One image of _NET_WM_ICON: argb holds width * height 0xAARRGGBB ints."""

    width: int
    height: int
    argb: tuple

    def rgba(self, x, y):
        v = self.argb[y * self.width + x]
        return ((v >> 16) & 255, (v >> 8) & 255, v & 255, (v >> 24) & 255)


class Screenshot:
    """The root window's pixels as packed RGB rows (from xwd)."""

    def __init__(self, width, height, rgb):
        self.width = width
        self.height = height
        self.rgb = rgb

    @classmethod
    def from_xwd(cls, data):
        (header_size, version, pixmap_format, _depth, width, height, _xoffset, byte_order, _unit, _bit_order,
         _pad, bits_per_pixel, bytes_per_line, _visual, red_mask, green_mask, blue_mask, _bits_per_rgb,
         _entries, ncolors) = struct.unpack_from(">20I", data)
        if version != 7 or pixmap_format != 2 or bits_per_pixel not in (24, 32):
            raise ValueError(f"unsupported xwd image: version {version}, format {pixmap_format}, "
                             f"{bits_per_pixel} bits per pixel")
        bpp = bits_per_pixel // 8
        start = header_size + ncolors * 12
        pixels = data[start : start + bytes_per_line * height]
        if len(pixels) < bytes_per_line * height:
            raise ValueError("xwd image is cut short")
        if bytes_per_line != width * bpp:
            pixels = b"".join(pixels[y * bytes_per_line : y * bytes_per_line + width * bpp] for y in range(height))
        rgb = bytearray(width * height * 3)
        for channel, mask in enumerate((red_mask, green_mask, blue_mask)):
            shift = {0xFF: 0, 0xFF00: 8, 0xFF0000: 16, 0xFF000000: 24}.get(mask)
            if shift is None:
                raise ValueError(f"unsupported xwd colour mask {mask:#x}")
            index = shift // 8 if byte_order == 0 else bpp - 1 - shift // 8
            rgb[channel::3] = pixels[index::bpp]
        return cls(width, height, bytes(rgb))

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.rgb[i : i + 3])

    def crop(self, x, y, width, height):
        start = lambda j: ((y + j) * self.width + x) * 3  # noqa: E731
        rows = [self.rgb[start(j) : start(j) + width * 3] for j in range(height)]
        return Screenshot(width, height, b"".join(rows))

    def find(self, rgb, tolerance=0, region=None):
        """(x, y) of every pixel within `tolerance` of `rgb` on each channel,
        inside region (x, y, width, height; default the whole image)."""
        rx, ry, rw, rh = region if region else (0, 0, self.width, self.height)
        rx, ry = max(rx, 0), max(ry, 0)
        rw, rh = min(rw, self.width - rx), min(rh, self.height - ry)
        cls = b"".join(b"[\\x%02x-\\x%02x]" % (max(c - tolerance, 0), min(c + tolerance, 255)) for c in rgb)
        pattern = re.compile(cls, re.DOTALL)
        found = []
        for y in range(ry, ry + rh):
            row = self.rgb[(y * self.width + rx) * 3 : (y * self.width + rx + rw) * 3]
            pos = 0
            while True:
                m = pattern.search(row, pos)
                if not m:
                    break
                if m.start() % 3:
                    pos = m.start() + 1
                    continue
                found.append((rx + m.start() // 3, y))
                pos = m.start() + 3
        return found

    def count(self, rgb, tolerance=0, region=None):
        return len(self.find(rgb, tolerance, region))

    def bbox(self, rgb, tolerance=0, region=None):
        """Geometry around the matching pixels, or None if there are none."""
        points = self.find(rgb, tolerance, region)
        if not points:
            return None
        xs = [p[0] for p in points]
        ys = [p[1] for p in points]
        return Geometry(min(xs), min(ys), max(xs) - min(xs) + 1, max(ys) - min(ys) + 1)

    def save_png(self, path):
        with open(path, "wb") as f:
            f.write(icofile.png(self.width, self.height, self.rgb, alpha=False, level=3))


@dataclass
class Accessible:
    """A snapshot of one AT-SPI object (taken in a subprocess, so it is
    plain data: acting on it goes through Desktop methods)."""

    role: str
    name: str
    states: frozenset
    extents: Geometry | None
    actions: tuple
    text: str | None
    path: tuple
    children: list = field(default_factory=list)

    @classmethod
    def from_json(cls, d):
        ext = d.get("extents")
        return cls(
            role=d["role"],
            name=d["name"],
            states=frozenset(d["states"]),
            extents=Geometry(*ext) if ext else None,
            actions=tuple(d["actions"]),
            text=d.get("text"),
            path=tuple(d["path"]),
            children=[cls.from_json(c) for c in d["children"]],
        )

    @property
    def showing(self):
        return "showing" in self.states

    def walk(self):
        yield self
        for c in self.children:
            yield from c.walk()

    def find_all(self, role=None, name=None, showing=True):
        return [
            a for a in self.walk()
            if (role is None or a.role == role or (not isinstance(role, str) and a.role in role))
            and (name is None or a.name == name)
            and (not showing or a.showing)
        ]


@dataclass
class Dialog:
    """A showing alert or dialog: its role, accessible name (for a message
    box the type, e.g. "Question"), label texts in order and button names."""

    role: str
    name: str
    labels: list
    buttons: list
    extents: Geometry | None
    accessible: Accessible


BUTTON_ROLES = ("push button", "toggle button")
DIALOG_ROLES = ("alert", "dialog", "file chooser")
MENU_ITEM_ROLES = ("menu item", "check menu item", "radio menu item", "tear off menu item")


# The query side of AT-SPI; runs under SYSTEM_PYTHON with the desktop's env.
_ATSPI_SCRIPT = r"""
import json, sys
import pyatspi

MAX_NODES = 5000
request = json.loads(sys.argv[1])
budget = [MAX_NODES]

def safe(f, default=None):
    try:
        return f()
    except Exception:
        return default

def actions_of(acc):
    act = safe(acc.queryAction)
    if act is None:
        return []
    return [safe(lambda i=i: act.getName(i), "") for i in range(safe(lambda: act.nActions, 0))]

def dump(acc, path, depth):
    budget[0] -= 1
    states = safe(lambda: [pyatspi.stateToString(s) for s in acc.getState().getStates()], [])
    comp = safe(acc.queryComponent)
    ext = safe(lambda: list(comp.getExtents(pyatspi.DESKTOP_COORDS))) if comp is not None else None
    text = None
    t = safe(acc.queryText)
    if t is not None:
        text = safe(lambda: t.getText(0, min(t.characterCount, 4000)))
    node = {"role": safe(acc.getRoleName, ""), "name": safe(lambda: acc.name, "") or "",
            "states": states, "extents": ext, "actions": actions_of(acc), "text": text,
            "path": path, "children": []}
    if depth < 40:
        for i in range(safe(lambda: acc.childCount, 0)):
            if budget[0] <= 0:
                break
            child = safe(lambda: acc.getChildAtIndex(i))
            if child is not None:
                node["children"].append(dump(child, path + [i], depth + 1))
    return node

def apps():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = safe(lambda: desktop.getChildAtIndex(i))
        if app is None:
            continue
        name = safe(lambda: app.name, "")
        if request.get("app") in (None, name):
            yield i, app

def find(acc, path, inside):
    # Depth first, only through showing objects: what a user could click.
    role = safe(acc.getRoleName, "")
    states = safe(lambda: acc.getState(), None)
    showing = states is not None and states.contains(pyatspi.STATE_SHOWING)
    if role in request["within"]:
        inside = True
    if (inside or not request["within"]) and showing and role in request["roles"] and \
            safe(lambda: acc.name, "") == request["name"]:
        return acc, path
    for i in range(safe(lambda: acc.childCount, 0)):
        child = safe(lambda: acc.getChildAtIndex(i))
        if child is not None:
            hit = find(child, path + [i], inside)
            if hit:
                return hit
    return None

if request["op"] == "dump":
    out = [dump(app, [i], 0) for i, app in apps()]
    print(json.dumps(out))
elif request["op"] == "act":
    for i, app in apps():
        hit = find(app, [i], False)
        if hit:
            acc, path = hit
            act = acc.queryAction()
            names = [act.getName(k) for k in range(act.nActions)]
            if request["action"] not in names:
                print(json.dumps({"done": False, "why": f"no {request['action']!r} action, only {names}"}))
                break
            act.doAction(names.index(request["action"]))
            print(json.dumps({"done": True, "path": path}))
            break
    else:
        print(json.dumps({"done": False, "why": "no such showing object"}))
"""


# --- The desktop ----------------------------------------------------------

_live = weakref.WeakSet()


@atexit.register
def _teardown_leftovers():
    for d in list(_live):
        d.close()


class Desktop:
    """Context manager for a private X desktop; see the module docstring.

    tray: "trayer", "tint2", "polybar" or None; screen: (width, height) of
    the screen. window_manager: start openbox (False for a desktop whose
    shell is its own window manager, started by the caller). system_bus: a
    second private bus, given to everything as DBUS_SYSTEM_BUS_ADDRESS, for
    desktops that will not start without one. env: more variables for
    everything started on the desktop, e.g. {"XDG_CURRENT_DESKTOP": "GNOME"}.
    """

    def __init__(self, tray="trayer", screen=SCREEN_SIZE, kill_grace=KILL_GRACE, window_manager=True,
                 system_bus=False, env=None):
        if tray not in ("trayer", "tint2", "polybar", None):
            raise ValueError(f"unknown tray {tray!r}")
        self._tray_kind = tray
        self._window_manager = window_manager
        self._system_bus = system_bus
        self._extra_env = dict(env or {})
        self.screen_size = screen
        # How long teardown lets a process handle SIGTERM before SIGKILL.
        self.kill_grace = kill_grace
        self._procs = {}  # name -> Popen, kept in start order
        self.apps = []
        self._x = None
        self._atoms = {}
        self._log_serial = 0
        self.dir = None
        self.display = None
        self.bus_address = None
        self.system_bus_address = None

    # Set-up and teardown.

    def __enter__(self):
        self.dir = tempfile.mkdtemp(prefix="desktop-")
        self.home = os.path.join(self.dir, "home")
        self.runtime_dir = os.path.join(self.dir, "runtime")
        self.log_dir = os.path.join(self.dir, "logs")
        os.mkdir(self.home, 0o700)
        os.mkdir(self.runtime_dir, 0o700)
        os.mkdir(self.log_dir)
        os.chmod(self.runtime_dir, 0o700)  # whatever the umask
        _libc.prctl(_PR_SET_CHILD_SUBREAPER, 1)
        _live.add(self)
        try:
            # The X server comes first so that the bus, and everything it
            # activates, knows DISPLAY from the start.
            self._start_x()
            if self._system_bus:
                self._start_system_bus()
            self._start_bus()
            if self._window_manager:
                self._start_wm()
            if self._tray_kind:
                self.start_tray(self._tray_kind)
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def _base_env(self):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("XDG_", "DBUS_", "AT_SPI", "WAYLAND", "LC_", "GTK", "QT_"))
               and k not in ("DISPLAY", "XAUTHORITY", "SESSION_MANAGER", "NO_AT_BRIDGE", "HOME",
                             "LANG", "LANGUAGE", "DESKTOP_SESSION", "GNOME_ACCESSIBILITY",
                             "PYTHONHOME", "PYTHONPATH")}
        env.update(
            HOME=self.home,
            XDG_RUNTIME_DIR=self.runtime_dir,
            XDG_CONFIG_HOME=os.path.join(self.home, ".config"),
            XDG_CACHE_HOME=os.path.join(self.home, ".cache"),
            XDG_DATA_HOME=os.path.join(self.home, ".local", "share"),
            LANG="C.UTF-8",
            GTK_MODULES="gail:atk-bridge",
        )
        env.update(self._extra_env)
        if self.display:
            env["DISPLAY"] = self.display
        if self.bus_address:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        if self.system_bus_address:
            env["DBUS_SYSTEM_BUS_ADDRESS"] = self.system_bus_address
        return env

    @property
    def env(self):
        """Environment for anything started on this desktop."""
        return self._base_env()

    def _log_paths(self, name):
        self._log_serial += 1
        stem = os.path.join(self.log_dir, f"{self._log_serial:02d}-{name}")
        return stem + ".out", stem + ".err"

    def _infra_env(self):
        # The desktop's own programs stay out of the accessibility tree, so
        # AT-SPI queries see only what the test launched.
        env = self.env
        del env["GTK_MODULES"]
        env["NO_AT_BRIDGE"] = "1"
        return env

    def _spawn(self, name, argv, cwd=None, env=None, stdout=None):
        env = env or self._infra_env()
        out_path, err_path = self._log_paths(name)
        with open(out_path, "wb") as out, open(err_path, "wb") as err:
            proc = subprocess.Popen(
                argv, cwd=cwd or self.home, env=env, stdin=subprocess.DEVNULL,
                stdout=stdout if stdout is not None else out, stderr=err,
                start_new_session=True, preexec_fn=_die_with_parent,
            )
        return proc, out_path, err_path

    def _fail(self, what, err_path=None):
        tail = ""
        if err_path and os.path.exists(err_path):
            with open(err_path, errors="replace") as f:
                tail = f.read()[-2000:]
        raise RuntimeError(f"{what}" + (f"\n--- its stderr ---\n{tail}" if tail else ""))

    def _start_x(self):
        rng = random.SystemRandom()
        base = rng.randrange(50, 250)
        tried, err = [], None
        for n in [(base + k - 50) % 200 + 50 for k in range(200)]:
            if os.path.exists(f"/tmp/.X{n}-lock") or os.path.exists(f"/tmp/.X11-unix/X{n}"):
                continue
            tried.append(n)
            w, h = self.screen_size
            proc, _, err = self._spawn("xvfb", ["Xvfb", f":{n}", "-screen", "0", f"{w}x{h}x24",
                                                "-nolisten", "tcp", "-noreset"])
            if self._x_ready(n, proc):
                self._procs["xvfb"] = proc
                self.display = f":{n}"
                return
            _kill_group(proc, grace=0.3)
            if len(tried) >= 8:
                break
        self._fail(f"no Xvfb would start (displays tried: {tried})", err)

    def _x_ready(self, n, proc):
        """Our Xvfb holds display n's lock and answers; False if it gave up
        (another server won the display)."""
        deadline = time.monotonic() + START_TIMEOUT
        while time.monotonic() < deadline:
            if proc.poll() is not None:
                return False
            try:
                with open(f"/tmp/.X{n}-lock") as f:
                    owner = int(f.read().strip() or 0)
            except (OSError, ValueError):
                owner = 0
            if owner == proc.pid:
                try:
                    self._x = Xlib.display.Display(f":{n}")
                    self._root = self._x.screen().root
                    return True
                except (Xlib.error.DisplayError, ConnectionError, OSError):
                    pass
            time.sleep(0.02)
        return False

    def _start_dbus(self, name, socket, what):
        """Starts a bus daemon known as `name`, listening on `socket` in the
        runtime dir, and returns its address once it listens."""
        address = f"unix:path={self.runtime_dir}/{socket}"
        proc, _, err = self._spawn(
            name, ["dbus-daemon", "--session", "--nofork", "--nopidfile", f"--address={address}",
                   "--print-address=1"], stdout=subprocess.PIPE)
        self._procs[name] = proc
        # The address line comes once the daemon listens.
        ready, _, _ = select.select([proc.stdout], [], [], START_TIMEOUT)
        line = proc.stdout.readline().decode().strip() if ready else ""
        proc.stdout.close()
        if not line:
            self._fail(f"the {what} did not start", err)
        return line

    def _start_bus(self):
        self.bus_address = self._start_dbus("dbus", "bus", "session bus")

    def _start_system_bus(self):
        # A session-type daemon will do: nothing here needs a real system
        # service, only a bus that answers instead of the host's.
        self.system_bus_address = self._start_dbus("system-dbus", "system_bus_socket", "system bus")

    def _start_wm(self):
        proc, _, err = self._spawn("openbox", ["openbox", "--sm-disable"])
        self._procs["openbox"] = proc
        self._wait_started(proc, err, lambda: self._root_property("_NET_SUPPORTING_WM_CHECK"), "openbox")

    def _wait_started(self, proc, err, ready, what):
        deadline = time.monotonic() + START_TIMEOUT
        while not ready():
            if proc.poll() is not None:
                self._fail(f"{what} exited with status {proc.returncode} while starting", err)
            if time.monotonic() > deadline:
                self._fail(f"{what} not ready after {START_TIMEOUT:g} s", err)
            time.sleep(0.02)

    def start_tray(self, kind="trayer"):
        """Starts an XEmbed tray ("trayer", "tint2" or "polybar") and waits
        until it owns the system tray selection."""
        if "tray" in self._procs:
            raise RuntimeError("a tray is already running: stop_tray() first")
        if kind == "polybar":
            argv = self._polybar_command()
        else:
            argv = {"trayer": TRAYER_COMMAND, "tint2": TINT2_COMMAND}[kind]
        proc, _, err = self._spawn(kind, list(argv))
        self._procs["tray"] = proc
        self._wait_started(proc, err, self.tray_owner, kind)

    def _polybar_command(self):
        config = os.path.join(self.home, ".config", "polybar", "config.ini")
        os.makedirs(os.path.dirname(config), exist_ok=True)
        with open(config, "w") as f:
            f.write(POLYBAR_CONFIG)
        return ("polybar", f"--config={config}", "tray")

    def stop_tray(self):
        """Kills the tray and waits until the tray selection has no owner."""
        proc = self._procs.pop("tray", None)
        if proc is not None:
            _kill_group(proc)
            wait_until(lambda: not self.tray_owner(), message="the tray selection to be released")

    def start_process(self, name, argv, ready=None):
        """Starts a helper program of the desktop (a panel, a notification
        watcher) known as `name`, waits until ready() is truthy, and stops
        it at teardown if stop_process() has not."""
        if name in self._procs:
            raise RuntimeError(f"{name} is already running")
        proc, _, err = self._spawn(name, list(argv))
        self._procs[name] = proc
        if ready is not None:
            self._wait_started(proc, err, ready, name)
        return proc

    def stop_process(self, name):
        """Kills the helper started as `name` (and its process group)."""
        proc = self._procs.pop(name, None)
        if proc is not None:
            _kill_group(proc)

    def stop_bus(self):
        """Kills the session bus daemon, as a session falling apart does."""
        self.stop_process("dbus")

    def launch(self, binary, cwd, args=(), env=None):
        """Starts binary in cwd with the desktop's environment, changed by
        env ({name: value}, or {name: None} to remove one)."""
        full_env = self.env
        for k, v in (env or {}).items():
            if v is None:
                full_env.pop(k, None)
            else:
                full_env[k] = v
        argv = [os.fspath(binary), *map(str, args)]
        proc, out, err = self._spawn(os.path.basename(argv[0]), argv, cwd=os.fspath(cwd), env=full_env)
        app = App(proc, argv, out, err)
        self.apps.append(app)
        return app

    def run(self, argv, timeout=COMMAND_TIMEOUT, check=True, input=None):
        """Runs a short command on this desktop and returns its stdout."""
        r = subprocess.run(list(argv), env=self.env, cwd=self.home, input=input, capture_output=True,
                           timeout=timeout)
        if check and r.returncode != 0:
            raise AssertionError(f"{argv[0]} failed with status {r.returncode}: "
                                 f"{r.stderr.decode(errors='replace').strip()}")
        return r.stdout

    def logs(self):
        """{file name: text} of every log written so far (for failure reports)."""
        out = {}
        for name in sorted(os.listdir(self.log_dir)):
            with open(os.path.join(self.log_dir, name), errors="replace") as f:
                out[name] = f.read()
        return out

    def leftover_processes(self):
        """PIDs of processes still carrying this desktop's environment."""
        entries = [f"XDG_RUNTIME_DIR={self.runtime_dir}"]
        if self.bus_address:
            entries.append(f"DBUS_SESSION_BUS_ADDRESS={self.bus_address}")
        if self.system_bus_address:
            entries.append(f"DBUS_SYSTEM_BUS_ADDRESS={self.system_bus_address}")
        return processes_with_env(entries)

    def close(self):
        """Stops everything this desktop started; safe to call twice."""
        if self.dir is None:
            return
        procs = [app.proc for app in self.apps]
        procs += [self._procs.pop(name) for name in list(self._procs) if name != "xvfb"]
        _kill_groups(procs, self.kill_grace)
        groups = {p.pid for p in procs}
        if self._x is not None:
            try:
                self._x.close()
            except Exception:
                pass
            self._x = None
        xvfb = self._procs.pop("xvfb", None)
        if xvfb is not None:
            _kill_group(xvfb, self.kill_grace)
            if xvfb.returncode == -signal.SIGKILL:
                self._remove_stale_lock(xvfb.pid)
        # Helpers the bus activated may have left its process group, and a
        # program may have started a session of its own.
        strays = set()
        for _ in range(3):
            stray = self.leftover_processes()
            if not stray:
                break
            strays.update(stray)
            for pid in stray:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            time.sleep(0.05)
        _reap_orphans(groups | ({xvfb.pid} if xvfb else set()), strays)
        shutil.rmtree(self.dir, ignore_errors=True)
        self.dir = None
        _live.discard(self)

    def _remove_stale_lock(self, pid):
        # A killed Xvfb leaves its lock and socket; remove them only while
        # the lock still names it, so a newer server's stay.
        n = self.display[1:]
        try:
            with open(f"/tmp/.X{n}-lock") as f:
                if int(f.read().strip() or 0) != pid:
                    return
        except (OSError, ValueError):
            return
        for stale in (f"/tmp/.X11-unix/X{n}", f"/tmp/.X{n}-lock"):
            try:
                os.unlink(stale)
            except OSError:
                pass

    # X queries. Windows are plain ints; a window that vanished mid-query
    # reads as absent rather than raising.

    def _atom(self, name):
        if name not in self._atoms:
            self._atoms[name] = self._x.intern_atom(name)
        return self._atoms[name]

    def _atom_name(self, atom):
        try:
            return self._x.get_atom_name(atom)
        except Xlib.error.XError:
            return None

    def _win(self, wid):
        return self._x.create_resource_object("window", wid)

    def _property(self, wid, name, type_=X.AnyPropertyType):
        try:
            p = self._win(wid).get_full_property(self._atom(name), type_)
        except Xlib.error.XError:
            return None
        return p

    def _root_property(self, name):
        p = self._property(self._root.id, name)
        return p.value if p is not None else None

    def _text_property(self, wid, name):
        p = self._property(wid, name)
        if p is None:
            return None
        v = p.value
        if isinstance(v, str):
            v = v.encode("latin-1", errors="replace")
        v = bytes(v)
        if p.property_type == self._atom("UTF8_STRING"):
            return v.decode("utf-8", errors="replace")
        if p.property_type == self._atom("COMPOUND_TEXT") and v.startswith(b"\x1b%G"):
            # Xt programs wrap UTF-8 this way; other ISO 2022 sets stay raw.
            return v[3:].removesuffix(b"\x1b%@").decode("utf-8", errors="replace")
        return v.decode("latin-1")

    def _all_windows(self):
        # A window reparented while the walk runs (a tray docking an icon)
        # can be seen under both parents: list it once.
        return list(dict.fromkeys(w.id for w in descendants(self._root)))

    def _attributes(self, wid):
        try:
            return self._win(wid).get_attributes()
        except Xlib.error.XError:
            return None

    def is_mapped(self, wid):
        """True if the window is viewable: mapped with all its ancestors."""
        a = self._attributes(wid)
        return a is not None and a.map_state == X.IsViewable

    def window_title(self, wid):
        """_NET_WM_NAME (UTF-8), else WM_NAME; None if it has neither."""
        title = self._text_property(wid, "_NET_WM_NAME")
        return title if title is not None else self._text_property(wid, "WM_NAME")

    def wm_class(self, wid):
        """(res_name, res_class), or None."""
        try:
            return self._win(wid).get_wm_class()
        except Xlib.error.XError:
            return None

    def _class_matches(self, wid, wm_class):
        if wm_class is None:
            return True
        c = self.wm_class(wid)
        return c is not None and wm_class in c

    def window_pid(self, wid):
        p = self._property(wid, "_NET_WM_PID")
        return int(p.value[0]) if p is not None and len(p.value) else None

    def _atom_list(self, wid, name):
        p = self._property(wid, name, Xatom.ATOM)
        return [self._atom_name(a) for a in p.value] if p is not None else []

    def window_types(self, wid):
        """_NET_WM_WINDOW_TYPE atom names, e.g. ["_NET_WM_WINDOW_TYPE_DIALOG"]."""
        return self._atom_list(wid, "_NET_WM_WINDOW_TYPE")

    def net_wm_state(self, wid):
        """_NET_WM_STATE atom names as a set, e.g. {"_NET_WM_STATE_HIDDEN"}."""
        return set(self._atom_list(wid, "_NET_WM_STATE"))

    def transient_for(self, wid):
        p = self._property(wid, "WM_TRANSIENT_FOR", Xatom.WINDOW)
        return int(p.value[0]) if p is not None and len(p.value) else None

    def find_windows(self, title=None, wm_class=None, pid=None, mapped=True):
        """Windows (client windows, not frames) matching every given filter;
        title is compared exactly."""
        found = []
        for wid in self._all_windows():
            if title is not None and self.window_title(wid) != title:
                continue
            if pid is not None and self.window_pid(wid) != pid:
                continue
            if not self._class_matches(wid, wm_class):
                continue
            if mapped and not self.is_mapped(wid):
                continue
            found.append(wid)
        return found

    def find_window(self, title, mapped=True):
        """The one mapped window with this exact title, or None; more than
        one is a test failure (the title would be ambiguous)."""
        found = self.find_windows(title=title, mapped=mapped)
        assert len(found) <= 1, f"{len(found)} windows titled {title!r}: {[hex(w) for w in found]}"
        return found[0] if found else None

    def wait_for_window(self, title, timeout=TIMEOUT):
        """Waits for a mapped window titled exactly `title`; returns its id."""
        return wait_until(lambda: self.find_window(title), timeout, message=f"a window titled {title!r}")

    def wait_for_no_window(self, title, timeout=TIMEOUT):
        wait_until(lambda: not self.find_windows(title=title), timeout,
                   message=f"no mapped window titled {title!r}")

    def geometry(self, wid):
        """The client area: position relative to the root, and size."""
        try:
            g = self._win(wid).get_geometry()
            t = self._root.translate_coords(wid, 0, 0)
        except Xlib.error.XError:
            return None
        return Geometry(t.x, t.y, g.width, g.height)

    def frame_geometry(self, wid):
        """The window with the window manager's frame around it."""
        top = wid
        try:
            while True:
                parent = self._win(top).query_tree().parent.id
                if parent == self._root.id:
                    break
                top = parent
        except Xlib.error.XError:
            return None
        return self.geometry(top)

    def window_icons(self, wid):
        """_NET_WM_ICON decoded: every image the program gave, in order."""
        p = self._property(wid, "_NET_WM_ICON", Xatom.CARDINAL)
        icons = []
        if p is None:
            return icons
        v = list(p.value)
        i = 0
        while i + 2 <= len(v):
            w, h = v[i], v[i + 1]
            if w * h == 0 or i + 2 + w * h > len(v):
                break
            icons.append(Icon(w, h, tuple(v[i + 2 : i + 2 + w * h])))
            i += 2 + w * h
        return icons

    def icon_sizes(self, wid):
        """[(width, height)] of _NET_WM_ICON's images."""
        return [(i.width, i.height) for i in self.window_icons(wid)]

    def active_window(self):
        """_NET_ACTIVE_WINDOW as the window manager reports it, or None."""
        v = self._root_property("_NET_ACTIVE_WINDOW")
        return int(v[0]) if v is not None and len(v) and v[0] else None

    def close_window(self, wid):
        """Asks the window to close with WM_DELETE_WINDOW, as a window
        manager's close button does (the program sees a close request)."""
        ev = Xlib.protocol.event.ClientMessage(
            window=self._win(wid), client_type=self._atom("WM_PROTOCOLS"),
            data=(32, [self._atom("WM_DELETE_WINDOW"), X.CurrentTime, 0, 0, 0]))
        self._win(wid).send_event(ev, event_mask=0)
        self._x.sync()

    def tray_owner(self):
        """The window owning _NET_SYSTEM_TRAY_S0, or None."""
        owner = self._x.get_selection_owner(self._atom("_NET_SYSTEM_TRAY_S0"))
        wid = owner.id if hasattr(owner, "id") else int(owner)
        return wid or None

    def tray_icons(self, wm_class=PROGRAM_WM_CLASS):
        """[(window, Geometry)] of docked icons: mapped XEmbed clients of the
        given WM_CLASS (None: any), wherever the tray put them."""
        icons = []
        for wid in self._all_windows():
            if (self._property(wid, "_XEMBED_INFO") is not None and self.is_mapped(wid)
                    and self._class_matches(wid, wm_class)):
                g = self.geometry(wid)
                if g is not None:
                    icons.append((wid, g))
        return icons

    def unmapped_tray_clients(self, wm_class=PROGRAM_WM_CLASS):
        """XEmbed clients of the given WM_CLASS that a tray has reparented
        into a window of its own but left unmapped: docked, yet not shown."""
        found = []
        for wid in self._all_windows():
            a = self._attributes(wid)
            if (a is None or a.map_state != X.IsUnmapped or self._property(wid, "_XEMBED_INFO") is None
                    or not self._class_matches(wid, wm_class)):
                continue
            try:
                parent = self._win(wid).query_tree().parent.id
            except Xlib.error.XError:
                continue
            if parent != self._root.id:
                found.append(wid)
        return found

    def wait_for_tray_icon(self, wm_class=PROGRAM_WM_CLASS, timeout=TIMEOUT):
        """Waits until exactly one icon of that class is docked; returns
        (window, Geometry)."""
        icons = wait_until(lambda: self.tray_icons(wm_class), timeout,
                           message=f"a docked tray icon of class {wm_class!r}")
        assert len(icons) == 1, f"{len(icons)} docked icons of class {wm_class!r}: {icons}"
        return icons[0]

    def popup_menus(self, wm_class=PROGRAM_WM_CLASS):
        """[(window, Geometry)] of mapped override-redirect popup menus."""
        menus = []
        for wid in self._all_windows():
            a = self._attributes(wid)
            if a is None or not a.override_redirect or a.map_state != X.IsViewable:
                continue
            if "_NET_WM_WINDOW_TYPE_POPUP_MENU" in self.window_types(wid) and self._class_matches(wid, wm_class):
                g = self.geometry(wid)
                if g is not None:
                    menus.append((wid, g))
        return menus

    def screenshot(self):
        """The whole screen as it is now."""
        return Screenshot.from_xwd(self.run(["xwd", "-root", "-silent"]))

    # Input, through XTEST like a real keyboard and mouse.

    def _move_args(self, x, y):
        # xdotool's --sync waits for a motion event, which never comes (it
        # hangs for about 15 s) when the pointer already sits there.
        p = self._root.query_pointer()
        if (p.root_x, p.root_y) == (x, y):
            return []
        return ["mousemove", "--sync", str(x), str(y)]

    def pointer(self):
        """(x, y) of the pointer on the root."""
        p = self._root.query_pointer()
        return (p.root_x, p.root_y)

    def move_pointer(self, x, y):
        args = self._move_args(x, y)
        if args:
            self.run(["xdotool", *args])

    def click(self, x, y, button=1):
        self.run(["xdotool", *self._move_args(x, y), "click", str(button)])

    def double_click(self, x, y, button=1):
        self.run(["xdotool", *self._move_args(x, y), "click", "--repeat", "2", "--delay", "80", str(button)])

    def key(self, *keysyms):
        """Presses and releases each key in turn, e.g. key("Down", "Return")
        or key("alt+F4"), on whatever has the keyboard focus."""
        self.run(["xdotool", "key", "--delay", "30", "--", *keysyms])

    def type_text(self, text):
        self.run(["xdotool", "type", "--delay", "30", "--", text])

    # AT-SPI, one subprocess per query.

    def _atspi(self, request):
        env = self.env
        r = subprocess.run([SYSTEM_PYTHON, "-I", "-c", _ATSPI_SCRIPT, json.dumps(request)], env=env,
                           cwd=self.home, capture_output=True, timeout=COMMAND_TIMEOUT)
        if r.returncode != 0:
            raise AssertionError(f"AT-SPI query {request['op']} failed: {r.stderr.decode(errors='replace')[-2000:]}")
        return json.loads(r.stdout)

    def accessibles(self, app=None):
        """Snapshots of the accessible trees of every application registered
        on this desktop (or only the one named app, e.g. "trayicontest")."""
        return [Accessible.from_json(d) for d in self._atspi({"op": "dump", "app": app})]

    def dialogs(self, app=None):
        """Showing alerts and dialogs, outermost first."""
        found = []

        def visit(acc):
            if acc.role in DIALOG_ROLES and acc.showing:
                buttons = [b.name for b in acc.find_all(role=BUTTON_ROLES)]
                in_buttons = {id(x) for b in acc.find_all(role=BUTTON_ROLES) for x in b.walk()}
                labels = [(lbl.text if lbl.text is not None else lbl.name)
                          for lbl in acc.find_all(role="label") if id(lbl) not in in_buttons]
                found.append(Dialog(acc.role, acc.name, labels, buttons, acc.extents, acc))
                return
            for c in acc.children:
                visit(c)

        for root in self.accessibles(app):
            visit(root)
        return found

    def wait_for_dialog(self, app=None, timeout=TIMEOUT, predicate=None):
        """Waits for one showing dialog (that satisfies predicate) and
        returns it."""
        def ready():
            ds = [d for d in self.dialogs(app) if predicate is None or predicate(d)]
            return ds[0] if ds else None

        return wait_until(ready, timeout, message="a dialog" + (" matching the predicate" if predicate else ""))

    def press_button(self, name, app=None, in_dialog=True, action="click"):
        """Presses the showing button with this accessible name (inside a
        dialog unless in_dialog is False) through its AT-SPI action."""
        r = self._atspi({"op": "act", "app": app, "roles": list(BUTTON_ROLES), "name": name,
                         "within": list(DIALOG_ROLES) if in_dialog else [], "action": action})
        if not r["done"]:
            raise AssertionError(f"cannot press button {name!r}: {r['why']}")

    def activate(self, name, roles, app=None, action="click"):
        """Runs `action` on the first showing object of one of `roles` with
        this name (e.g. a menu item)."""
        r = self._atspi({"op": "act", "app": app, "roles": list(roles), "name": name, "within": [],
                         "action": action})
        if not r["done"]:
            raise AssertionError(f"cannot {action} {name!r}: {r['why']}")

    def focused(self, app=None):
        """(name, role) of the object with the keyboard focus, or None."""
        hits = []
        for root in self.accessibles(app):
            for window in root.children:
                for acc in window.walk():
                    if "focused" in acc.states:
                        hits.append(("active" in window.states, acc))
        if not hits:
            return None
        # The focused object of the active window, if several claim focus.
        hits.sort(key=lambda h: not h[0])
        return (hits[0][1].name, hits[0][1].role)

    def menu_items(self, app=None):
        """Showing menu items, in tree order: [Accessible] with name, role,
        extents and states ("checked", "sensitive", ...)."""
        items = []
        for root in self.accessibles(app):
            items.extend(root.find_all(role=MENU_ITEM_ROLES))
        return items
