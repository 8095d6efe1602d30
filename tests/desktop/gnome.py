"""GNOME Shell with the AppIndicator extension on a private desktop, as
Debian's default desktop has it.

The shell is its own window manager (no openbox) and, through the
extension, the StatusNotifierWatcher and host on the session bus, as well
as the XEmbed tray. It wants a system bus too: a second private bus stands
in for it, so nothing reaches the machine's own. Settings live in dconf on
the private session bus, under the desktop's HOME.

Items are not X windows here: the tests find them by colour in the top
bar, and through the watcher's list of registered items.
"""

import glob
import os
import shutil
import time

from gi.repository import GLib
from Xlib import X

import desktop as harness
import sni
from desktop import Desktop
from processes import KILL_GRACE, wait_until
from screenshot import Geometry, Screenshot

EXTENSION = "ubuntu-appindicators@ubuntu.com"
EXTENSION_DIR = f"/usr/share/gnome-shell/extensions/{EXTENSION}"
SHELL_COMMAND = ("gnome-shell", "--x11", "--replace", "--sm-disable")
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
SHELL_TIMEOUT = 40.0

# Where the extension puts items: the top bar's right end.
TOP_BAR_HEIGHT = 32
ITEM_SIZE = 16
# The extension draws icons at 240/255 opacity over the black bar, so a
# colour comes out about 6 % darker than the item gives it.
DRAWN_TOLERANCE = 24
# Items sit 12 px apart; gaps inside one image are narrower than this.
ITEM_GAP = 4

# How long an item may take to show before it counts as lost, and how long
# it is watched after that. The extension reads an item again on a
# one-second timer of GLib's coarse kind, which fires up to a second late,
# and drops one it cannot read: 0.7 s to 2.3 s after the item showed, in
# runs here.
SHOW_WAIT = 5.0
KEEP_WATCHING = 3.5
HIDE_WAIT = 5.0
POLL = 0.1

# The extension's own log domain: its warnings about items carry it.
EXTENSION_LOG_DOMAIN = "Ubuntu-AppIndicators"


def missing():
    """Why GNOME Shell with the extension cannot run here, or None."""
    if shutil.which("gnome-shell") is None:
        return "gnome-shell is not installed"
    if not os.path.isdir(EXTENSION_DIR):
        return "gnome-shell-extension-appindicator is not installed"
    return None


class GnomeDesktop(Desktop):
    """A Desktop running GNOME Shell with the AppIndicator extension
    enabled, out of the overview and ready for items. bus is a client
    connection to the session bus."""

    def __init__(self, screen=harness.SCREEN_SIZE, kill_grace=KILL_GRACE):
        super().__init__(tray=None, screen=screen, kill_grace=kill_grace, window_manager=False,
                         system_bus=True, env={"XDG_CURRENT_DESKTOP": "GNOME"})
        self.bus = None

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
        log = self._shell_log_paths()
        proc = self.start_process("gnome-shell", SHELL_COMMAND)

        def started():
            if proc.poll() is not None:
                raise AssertionError(f"gnome-shell exited with status {proc.returncode} while starting:\n"
                                     + self.shell_log()[-3000:])
            new = [p for p in self._shell_log_paths() if p not in log]
            return new and STARTED_LINE in _read(new[-1]) and self.watcher_ready()

        wait_until(started, SHELL_TIMEOUT, interval=0.05, message="GNOME Shell to start with the extension")
        self.leave_overview()

    def stop_shell(self):
        """Kills the shell and waits until its watcher has left the bus."""
        self.stop_process("gnome-shell")
        wait_until(lambda: self.bus.owner(sni.WATCHER) is None, message="the shell's watcher to leave the bus")

    def restart_shell(self):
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
        """The top bar's pixels as they are now."""
        # Read straight from the root: xwd walks every window for its
        # visuals and dies when the shell destroys one meanwhile.
        width = self.screen_size[0]
        image = self._root.get_image(0, 0, width, TOP_BAR_HEIGHT, X.ZPixmap, 0xFFFFFFFF)
        data = image.data if isinstance(image.data, bytes) else image.data.encode("latin-1")
        if len(data) != width * TOP_BAR_HEIGHT * 4:
            raise AssertionError(f"unexpected image of the top bar: depth {image.depth}, {len(data)} bytes")
        # 24-bit TrueColor in 32-bit pixels, least significant byte first.
        rgb = bytearray(width * TOP_BAR_HEIGHT * 3)
        rgb[0::3], rgb[1::3], rgb[2::3] = data[2::4], data[1::4], data[0::4]
        return Screenshot(width, TOP_BAR_HEIGHT, bytes(rgb))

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
        shown_at = None
        while True:
            entries, drawn = self.seen()
            now = time.monotonic()
            if len(entries) > 1 or len(drawn) > 1:
                return f"shown twice at {now - start:.1f} s: registered {entries}, drawn {drawn}"
            if shown_at is None:
                if entries and drawn:
                    shown_at = now
                elif now - start > wait:
                    return f"not shown within {wait:g} s: registered {entries}, drawn {drawn}"
            elif not (entries and drawn):
                return (f"dropped {now - shown_at:.1f} s after it showed "
                        f"(at {shown_at - start:.1f} s): registered {entries}, drawn {drawn}")
            elif now - shown_at >= keep:
                return None
            time.sleep(POLL)

    def check_hidden(self, wait=HIDE_WAIT):
        """None once neither registered nor drawn, within `wait` seconds;
        else what is left."""
        deadline = time.monotonic() + wait
        while True:
            entries, drawn = self.seen()
            if not entries and not drawn:
                return None
            if time.monotonic() > deadline:
                return f"still there {wait:g} s later: registered {entries}, drawn {drawn}"
            time.sleep(POLL)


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


def _read(path):
    with open(path, errors="replace") as f:
        return f.read()
