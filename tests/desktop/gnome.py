"""GNOME Shell with the AppIndicator extension on a private desktop, as
Debian's default desktop has it.

The shell is its own window manager (no openbox) and, through the
extension, the StatusNotifierWatcher and host on the session bus, as well
as the XEmbed tray. It wants a system bus too: a second private bus stands
in for it, so nothing reaches the machine's own. Settings live in dconf on
the private session bus, under the desktop's HOME.

Items are not X windows here: the tests find them by colour in the top
bar, and through the watcher's list of registered items.

Two sessions, as a user picks at the login screen:

- "x11": the shell is the X window manager and compositor of the Xvfb
  (gnome-shell --x11), and programs run on the Xvfb.
- "wayland": the shell is a Wayland compositor nested in the Xvfb
  (gnome-shell --nested --wayland), drawing itself 1:1 in one window
  covering the Xvfb's screen, and it starts an Xwayland of its own for X
  programs. Screenshots and xdotool input stay on the Xvfb, where the
  shell takes the input as its seat's; programs, the X queries and the
  session bus's activated helpers are given the Xwayland's display and
  its authority file. Xwayland's root coordinates are the screen's. The
  shell cannot be restarted there: killing it ends the session and the
  programs' X display with it, so a host going away is the extension
  turning off. The extension lists items as "bus@/path".
"""

import functools
import glob
import os
import re
import shutil
import subprocess
import time

from gi.repository import Gio, GLib
from Xlib import X

import desktop as harness
import sni
from desktop import Desktop
from processes import KILL_GRACE, deadline, holds_for, wait_until, within
from screenshot import Geometry

EXTENSION = "ubuntu-appindicators@ubuntu.com"
EXTENSION_DIR = f"/usr/share/gnome-shell/extensions/{EXTENSION}"
SESSIONS = ("x11", "wayland")
SHELL_COMMANDS = {
    "x11": ("gnome-shell", "--x11", "--replace", "--sm-disable"),
    "wayland": ("gnome-shell", "--nested", "--wayland", "--sm-disable"),
}
SHELL_NAME = "org.gnome.Shell"
SHELL_PATH = "/org/gnome/Shell"
# The shell logs this once its start-up is over; until then it takes no
# keys and the extension adds no icons.
STARTED_LINE = "GNOME Shell started at"
SETTINGS = (
    ("org.gnome.shell", "enabled-extensions", f"['{EXTENSION}']"),
    ("org.gnome.shell", "disable-user-extensions", "false"),
    ("org.gnome.desktop.interface", "enable-animations", "false"),
)
# The shell draws and starts slowly on a software renderer and a busy
# machine: about 4 s here, much more under load.
SHELL_TIMEOUT = deadline(40.0)
# The nested shell now and then crashes (SIGSEGV) while it starts, on the
# software renderer of a busy machine, before any program of ours is on
# it: such a start is made again, this many times in all.
SHELL_START_ATTEMPTS = 3

# Where the extension puts items: the top bar's right end.
TOP_BAR_HEIGHT = 32
ITEM_SIZE = 16
# The extension draws icons at 240/255 opacity over the black bar, so a
# colour comes out about 6 % darker than the item gives it.
DRAWN_TOLERANCE = 24
# Items sit 12 px apart; gaps inside one image are narrower than this.
ITEM_GAP = 4
# As a Wayland compositor the shell draws the pointer into its own picture,
# where a pointer up to this far below the bar (a busy pointer centred on its
# spot, after an item's activation) hides what is under it.
POINTER_REACH = 24
POINTER_REDRAW = 1.0

# How long an item may take to show before it counts as lost, and how long
# it is watched after that. The extension reads an item again on a
# one-second timer of GLib's coarse kind, which fires up to a second late,
# and drops one it cannot read: 0.7 s to 2.3 s after the item showed, in
# runs here.
SHOW_WAIT = deadline(5.0)
KEEP_WATCHING = 3.5
HIDE_WAIT = deadline(5.0)
POLL = 0.1

# The extension's own log domain: its warnings about items carry it.
EXTENSION_LOG_DOMAIN = "Ubuntu-AppIndicators"

# The shell's look, as installed: GNOME 48 has a dark and a light stylesheet
# and starts dark, GNOME 43 had one.
THEME_RESOURCE = "/usr/share/gnome-shell/gnome-shell-theme.gresource"
THEME_STYLESHEETS = ("/org/gnome/shell/theme/gnome-shell-dark.css", "/org/gnome/shell/theme/gnome-shell.css")
_MENU_BACKGROUND = re.compile(
    r"^\.popup-menu-content\b[^{]*\{[^}]*?background-color:\s*#([0-9a-fA-F]{6}|[0-9a-fA-F]{3})\b", re.M)


@functools.cache
def menu_rgb():
    """The colour the shell fills its popup menus with, read from its theme:
    (48, 48, 48) on GNOME 43, (54, 54, 58) on GNOME 48."""
    resource = Gio.Resource.load(THEME_RESOURCE)
    for name in THEME_STYLESHEETS:
        try:
            css = resource.lookup_data(name, Gio.ResourceLookupFlags.NONE).get_data().decode()
        except GLib.Error:
            continue
        found = _MENU_BACKGROUND.search(css)
        if found:
            digits = found.group(1)
            if len(digits) == 3:
                digits = "".join(c * 2 for c in digits)
            return tuple(int(digits[i:i + 2], 16) for i in (0, 2, 4))
    raise AssertionError(f"no popup menu colour in {THEME_RESOURCE}")


def missing(session="x11"):
    """Why GNOME Shell with the extension cannot run here as this session,
    or None."""
    if shutil.which("gnome-shell") is None:
        return "gnome-shell is not installed"
    if not os.path.isdir(EXTENSION_DIR):
        return "gnome-shell-extension-appindicator is not installed"
    if session == "wayland" and shutil.which("Xwayland") is None:
        return "Xwayland is not installed"
    return None


class GnomeDesktop(Desktop):
    """A Desktop running GNOME Shell with the AppIndicator extension
    enabled, out of the overview and ready for items, as an "x11" or a
    "wayland" session (see the module docstring). bus is a client
    connection to the session bus."""

    def __init__(self, session="x11", screen=harness.SCREEN_SIZE, kill_grace=KILL_GRACE):
        if session not in SESSIONS:
            raise ValueError(f"unknown session {session!r}")
        env = {"XDG_CURRENT_DESKTOP": "GNOME"}
        if session == "wayland":
            env["XDG_SESSION_TYPE"] = "wayland"
        super().__init__(tray=None, screen=screen, kill_grace=kill_grace, window_manager=False,
                         system_bus=True, env=env)
        self.session = session
        self.bus = None
        self._shell_pids = []

    def __enter__(self):
        super().__enter__()
        try:
            self.bus = sni.Bus(self)
            for schema, key, value in SETTINGS:
                self.gsettings_set(schema, key, value)
            self.start_shell()
        except BaseException:
            self.close()
            raise
        return self

    def close(self):
        if self.bus is not None:
            self.bus.close()
            self.bus = None
        super().close()
        _remove_stale_x_locks(self._shell_pids)
        self._shell_pids = []

    # Settings.

    def gsettings_set(self, schema, key, value):
        # gsettings waits until dconf has written the value, so the shell
        # reads it when it starts and hears of it when it runs.
        self.run(["gsettings", "set", schema, key, value])

    def set_extension_enabled(self, enabled):
        """Turns the extension off or on, as the Extensions app does, and
        waits until its watcher has left the bus or is back with its host."""
        self.gsettings_set("org.gnome.shell", "enabled-extensions", f"['{EXTENSION}']" if enabled else "[]")
        if enabled:
            wait_until(self.watcher_ready, SHELL_TIMEOUT, message="the extension's watcher and host")
        else:
            wait_until(lambda: self.bus.owner(sni.WATCHER) is None, SHELL_TIMEOUT,
                       message="the extension's watcher to leave the bus")

    # The shell.

    def start_shell(self):
        """Starts the shell, waits until its start-up is over with the
        extension's watcher and host on the bus, and leaves the overview it
        opens with (Escape, as a user would)."""
        if self.session == "wayland" and self._shell_pids:
            raise RuntimeError("a Wayland session ends with its shell: it cannot be started again")
        for attempt in range(1, SHELL_START_ATTEMPTS + 1):
            proc = self._start_shell_once()
            if proc is not None:
                break
            if attempt == SHELL_START_ATTEMPTS:
                raise AssertionError(f"gnome-shell crashed while starting, {attempt} times:\n"
                                     + self.shell_log()[-3000:])
            self.stop_process("gnome-shell")
        if self.session == "wayland":
            self._use_xwayland(proc)
        self.leave_overview()

    def _start_shell_once(self):
        """The started shell, or None if it was killed by a signal before
        its start-up was over."""
        log = self._shell_log_paths()
        proc = self.start_process("gnome-shell", SHELL_COMMANDS[self.session], env=self._shell_env())
        self._shell_pids.append(proc.pid)

        def started():
            if proc.poll() is not None:
                if proc.returncode < 0:
                    return "crashed"
                raise AssertionError(f"gnome-shell exited with status {proc.returncode} while starting:\n"
                                     + self.shell_log()[-3000:])
            new = [p for p in self._shell_log_paths() if p not in log]
            return new and STARTED_LINE in _read(new[-1]) and self.watcher_ready()

        outcome = wait_until(started, SHELL_TIMEOUT, interval=0.05, message="GNOME Shell to start with the extension")
        return None if outcome == "crashed" else proc

    def _shell_env(self):
        env = self._infra_env()
        env.pop("XAUTHORITY", None)
        env.pop("WAYLAND_DISPLAY", None)
        env["DISPLAY"] = self.screen_display
        if self.session == "wayland":
            env["MUTTER_DEBUG_DUMMY_MODE_SPECS"] = "{}x{}".format(*self.screen_size)
        return env

    def _use_xwayland(self, shell):
        """Points programs, X queries and the bus at the shell's Xwayland
        once it answers, and programs at its Wayland socket too, as a
        session does."""
        display, auth = wait_until(lambda: _xwayland_display(shell.pid), SHELL_TIMEOUT,
                                   message="the shell's Xwayland")
        env = dict(self.screen_env, DISPLAY=display, XAUTHORITY=auth)

        def answers():
            return subprocess.run(["xdpyinfo"], env=env, capture_output=True).returncode == 0

        wait_until(answers, SHELL_TIMEOUT, message=f"Xwayland on {display} to answer")
        self.use_client_display(display, auth)
        self._check_one_to_one()
        sockets = sorted(glob.glob(os.path.join(self.runtime_dir, "wayland-[0-9]")))
        if sockets:
            self._extra_env["WAYLAND_DISPLAY"] = os.path.basename(sockets[0])

    def _check_one_to_one(self):
        # Window geometry read on the Xwayland is where the user sees the
        # window only while the shell's one window covers the Xvfb from its
        # corner at the Xwayland screen's size.
        windows = []
        for w in self._screen.root.query_tree().children:
            if w.get_attributes().map_state == X.IsViewable:
                g = w.get_geometry()
                windows.append((g.x, g.y, g.width, g.height))
        root = self.x.root.get_geometry()
        full = (0, 0, *self.screen_size)
        if windows != [full] or (root.width, root.height) != self.screen_size:
            raise AssertionError(f"the shell is not drawn 1:1 on the screen {full}: its windows {windows}, "
                                 f"the Xwayland screen {root.width}x{root.height}")

    def stop_shell(self):
        """Kills the shell and waits until its watcher has left the bus."""
        self.stop_process("gnome-shell")
        wait_until(lambda: self.bus.owner(sni.WATCHER) is None, message="the shell's watcher to leave the bus")

    def restart_shell(self):
        """Kills the shell and starts it again (an X11 session only)."""
        if self.session != "x11":
            raise RuntimeError(f"a {self.session} session ends with its shell: it cannot be restarted")
        self.stop_shell()
        self.start_shell()

    def watcher_ready(self):
        return self.bus.owner(sni.WATCHER) is not None and self.bus.host_registered()

    def overview_active(self):
        try:
            return bool(self.bus.call(SHELL_NAME, SHELL_PATH, sni.PROPERTIES, "Get",
                                      GLib.Variant("(ss)", (SHELL_NAME, "OverviewActive")), "(v)")[0])
        except GLib.Error:
            return None

    def leave_overview(self):
        # One Escape is enough once the shell has started; a second is
        # there for a machine so slow that the first came too early.
        for _ in range(3):
            if self.overview_active() is False:
                return
            self.key("Escape")
            try:
                wait_until(lambda: self.overview_active() is False, 3.0, message="the overview to close")
                return
            except AssertionError:
                pass
        raise AssertionError("the overview did not close on Escape")

    def _shell_log_paths(self):
        return sorted(glob.glob(os.path.join(self.log_dir, "*-gnome-shell.err")))

    def shell_log(self):
        """What every run of the shell so far wrote to stderr, the
        extension's messages among it."""
        return "".join(_read(p) for p in self._shell_log_paths())

    # What the top bar shows.

    def top_bar(self):
        """The top bar's pixels as they are now; on a Wayland session, with
        the pointer moved down out of the way first if it was over the bar."""
        if self.session == "wayland":
            x, y = self.pointer()
            if y < TOP_BAR_HEIGHT + POINTER_REACH:
                before = self._read_top_bar()
                self.move_pointer(x, TOP_BAR_HEIGHT + 2 * POINTER_REACH)
                # The shell redraws the bar without it a frame or more later;
                # a pointer that was near the bar but not on it changes
                # nothing there.
                now = [before]

                def redrawn():
                    now[0] = self._read_top_bar()
                    return now[0].rgb != before.rgb
                if within(POINTER_REDRAW, redrawn, POLL / 4):
                    return now[0]
        return self._read_top_bar()

    def _read_top_bar(self):
        # Read straight from the root: xwd walks every window for its
        # visuals and dies when the shell destroys one meanwhile.
        return self.pixels(Geometry(0, 0, self.screen_size[0], TOP_BAR_HEIGHT))

    def top_bar_items(self, rgb, shot=None):
        """[Geometry] of every separate patch of this colour in the top bar,
        left to right: one per item drawn in it."""
        shot = shot or self.top_bar()
        points = shot.find(rgb, DRAWN_TOLERANCE, region=(0, 0, shot.width, TOP_BAR_HEIGHT))
        return _patches(points)


class TopBarItem:
    """One program's item as a user of the shell sees it: its entries in
    the watcher's list, and the patches of its colour in the top bar."""

    def __init__(self, desktop, pid, rgb):
        self.desktop = desktop
        self.pid = pid
        self.rgb = rgb

    def seen(self):
        """(watcher entries, [Geometry] drawn), both read now."""
        return self.desktop.bus.registered_by(self.pid), self.desktop.top_bar_items(self.rgb)

    def check_shown(self, wait=SHOW_WAIT, keep=KEEP_WATCHING):
        """None if exactly one item is registered and drawn within `wait`
        seconds and stays so for `keep` seconds more; else what went wrong.
        Two at any moment is a fault at once."""
        start = time.monotonic()
        seen = [None]

        def look():
            seen[0] = (*self.seen(), time.monotonic())
            return seen[0]

        def twice():
            entries, drawn, at = seen[0]
            if len(entries) > 1 or len(drawn) > 1:
                return f"shown twice at {at - start:.1f} s: registered {entries}, drawn {drawn}"
            return None

        def shown():
            entries, drawn, _ = look()
            return bool(entries and drawn)
        if not within(wait, lambda: shown() or twice(), POLL):
            entries, drawn, _ = seen[0]
            return f"not shown within {wait:g} s: registered {entries}, drawn {drawn}"
        if twice():
            return twice()
        shown_at = seen[0][2]
        if holds_for(keep, lambda: shown() and not twice(), POLL):
            return None
        entries, drawn, at = seen[0]
        return twice() or (f"dropped {at - shown_at:.1f} s after it showed "
                           f"(at {shown_at - start:.1f} s): registered {entries}, drawn {drawn}")

    def check_hidden(self, wait=HIDE_WAIT):
        """None once neither registered nor drawn, within `wait` seconds;
        else what is left."""
        seen = [None]

        def gone():
            seen[0] = self.seen()
            return not any(seen[0])
        if within(wait, gone, POLL):
            return None
        entries, drawn = seen[0]
        return f"still there {wait:g} s later: registered {entries}, drawn {drawn}"


def extension_lines(log):
    """The extension's messages in a shell log, without their stacks."""
    return [line for line in log.splitlines() if EXTENSION_LOG_DOMAIN in line]


def _patches(points):
    # Columns holding the colour, split where ITEM_GAP or more columns in a
    # row hold none.
    columns = {}
    for x, y in points:
        columns.setdefault(x, []).append(y)
    patches, current = [], []
    for x in sorted(columns):
        if current and x - current[-1] > ITEM_GAP:
            patches.append(current)
            current = []
        current.append(x)
    if current:
        patches.append(current)
    found = []
    for xs in patches:
        ys = [y for x in xs for y in columns[x]]
        found.append(Geometry(xs[0], min(ys), xs[-1] - xs[0] + 1, max(ys) - min(ys) + 1))
    return found


def _xwayland_display(shell_pid):
    """(":N", authority file) of the Xwayland the shell started, from its
    command line; None until it runs."""
    try:
        with open(f"/proc/{shell_pid}/task/{shell_pid}/children") as f:
            children = f.read().split()
    except OSError:
        return None
    for pid in children:
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                argv = [a.decode(errors="replace") for a in f.read().split(b"\0")]
        except OSError:
            continue
        if os.path.basename(argv[0]) != "Xwayland":
            continue
        display = next((a for a in argv[1:] if re.fullmatch(r":\d+", a)), None)
        auth = argv[argv.index("-auth") + 1] if "-auth" in argv[:-1] else None
        if display and auth:
            return display, auth
    return None


def _remove_stale_x_locks(pids):
    # The shell takes display numbers for its Xwayland with lock files of
    # its own pid, and leaves them (and their sockets) when it is killed.
    # Only locks still naming one of those pids, now gone, are removed.
    for lock in glob.glob("/tmp/.X*-lock"):
        n = lock[len("/tmp/.X") : -len("-lock")]
        try:
            with open(lock) as f:
                pid = int(f.read().strip() or 0)
        except (OSError, ValueError):
            continue
        if pid not in pids or os.path.exists(f"/proc/{pid}"):
            continue
        for stale in (f"/tmp/.X11-unix/X{n}", lock):
            try:
                os.unlink(stale)
            except OSError:
                pass


def _read(path):
    with open(path, errors="replace") as f:
        return f.read()
