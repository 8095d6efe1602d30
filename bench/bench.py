#!/usr/bin/python3
"""The benchmarks behind `./dev bench`: the program against bare GTK 2
floors built in bench/, side by side on one private desktop.

Every timed row alternates runs of the program and of its floor (the order
flips each pair) and reports the median, min and max of the per-pair ratios,
so drift on the shared machine hits both sides alike. How each row is
measured is described where it is measured, and in bench/README.md.

usage: bench.py PROGRAM BENCH_BUILD_DIR [ROW...]
  rows: startup tray tk idle repaint instructions sni decoding (default: all)
"""

import array
import json
import os
import platform
import re
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import gi
import Xlib.display
import Xlib.error
from Xlib import X
from Xlib.ext import xtest

# From tests/desktop and resources/, on PYTHONPATH (./dev bench puts them there).
import desktop as harness
import make_icons
import program as ui
import sni
import xwindows

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402

REPO = Path(__file__).resolve().parents[1]

PAIRS = 7  # alternating runs of program and floor per timed row
REPAINT_BATCHES = 6  # per check box state
REPAINT_CYCLES = 100  # cover/uncover cycles per batch
IDLE_SECONDS = 10
# Runs of program and floor under callgrind: the counts of one binary move
# by up to 0.3 M from run to run, and three pairs show by how much.
CALLGRIND_PAIRS = 3

# The benchmark measures the program, not the accessibility bridge the
# desktop tests load into it.
NO_A11Y = {"GTK_MODULES": None, "NO_AT_BRIDGE": "1"}

# Painted over the root so that a window whose contents are not drawn yet
# (its X background may be None) can be told from a drawn one.
ROOT_RGB = 0xFF00FF
COVER_RGB = 0x00FF00

# Client-area rectangles that hold something drawn once the window has
# painted: the three buttons and the check box, the same in the floors.
CONTROLS = [*ui.BUTTONS.values(), (ui.CHECK_BOX_AT[0], ui.CHECK_BOX_AT[1], 201, 23)]
LAZA_RECT = tuple(make_icons.LAZA_BLOCK)
LAZA_RGB = int.from_bytes(bytes(make_icons.LAZA_BLOCK_RGB), "big")
# What a StatusNotifierItem host draws for either program's item: the
# chosen image's colour, somewhere in the host's bar.
ITEM_RGB = make_icons.TRAYICON_CHOSEN_RGB
ITEM_PIXELS = 16  # of that colour in the bar: an item drawn, not a stray


class Timeout(Exception):
    pass


def log(*args):
    print(*args, file=sys.stderr, flush=True)


def pixels(image):
    """The 24-bit RGB values of a ZPixmap get_image reply (32 bits a pixel)."""
    a = array.array("I")
    a.frombytes(image.data)
    return [v & 0xFFFFFF for v in a]


class Observer:
    """A connection of our own to the desktop's X server, listening for
    windows created on the root: start-up and docking are timed from the
    events, not from polling the window tree. It keeps its extensions (XTEST
    for the clicks) and asks the harness's X queries over it."""

    def __init__(self, display):
        self.x = Xlib.display.Display(display)
        self.windows = xwindows.XWindows(self.x)
        self.root = self.windows.root
        self.root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self.x.sync()

    def paint_root(self, rgb):
        self.root.change_attributes(background_pixel=rgb)
        self.root.clear_area()
        self.x.sync()

    def drain(self):
        while self.x.pending_events():
            self.x.next_event()

    def event(self, deadline, tick=None):
        """The next event; None after `tick` seconds without one."""
        while True:
            if self.x.pending_events():
                return self.x.next_event()
            left = deadline - time.monotonic()
            if left <= 0:
                raise Timeout()
            wait = left if tick is None else min(left, tick)
            if not select.select([self.x.fileno()], [], [], wait)[0] and tick is not None:
                return None

    def _watch(self, win):
        try:
            win.change_attributes(event_mask=X.StructureNotifyMask)
            self.x.sync()
        except Xlib.error.XError:
            pass

    def _is_main(self, win, pid, title):
        try:
            a = win.get_attributes()
            # Tk sets no _NET_WM_PID: its window is known by its title.
            owned = self.windows.window_pid(win.id) == pid if title is None else win.get_wm_name() == title
        except Xlib.error.XError:
            return False
        # Mapped, though perhaps not yet viewable: the window manager may
        # map its frame after it.
        return (not a.override_redirect and a.map_state != X.IsUnmapped and owned
                and not self.windows.is_xembed_client(win.id))

    def wait_mapped(self, pid, timeout, title=None):
        """The program's first mapped top-level window (not a tray icon) and
        when it was mapped. Each window created on the root is watched for
        its own MapNotify; one that was mapped before the watch began is
        caught by checking it right after."""
        deadline = time.monotonic() + timeout
        watched = {}
        while True:
            ev = self.event(deadline)
            now = time.monotonic()
            if ev.type == X.CreateNotify and ev.parent.id == self.root.id:
                watched[ev.window.id] = ev.window
                self._watch(ev.window)
                if self._is_main(ev.window, pid, title):
                    return ev.window, time.monotonic()
            elif ev.type == X.MapNotify and ev.window.id in watched:
                if self._is_main(ev.window, pid, title):
                    return ev.window, now

    def _painted(self, win):
        for left, top, width, height in CONTROLS:
            try:
                values = set(pixels(win.get_image(left, top, width, height, X.ZPixmap, 0xFFFFFFFF)))
            except Xlib.error.XError:
                return False
            if len(values) < 2 or ROOT_RGB in values:
                return False
        return True

    def wait_painted(self, win, timeout):
        """When every control's rectangle shows drawn pixels: more than one
        colour and none of the root's. Polled as fast as the server answers."""
        deadline = time.monotonic() + timeout
        while not self._painted(win):
            if time.monotonic() > deadline:
                raise Timeout()
            time.sleep(0.0005)  # leaves the X server to the program
        return time.monotonic()

    def xembed_windows(self, pid):
        """Windows of this pid with _XEMBED_INFO, wherever they are (a
        hidden tray icon may exist long before it is shown). pid None: the
        ones that carry no pid, as Tk's."""
        return [w for w in xwindows.descendants(self.root)
                if self.windows.is_xembed_client(w.id) and self.windows.window_pid(w.id) == pid]

    def click_button(self, win, caption):
        """Clicks the middle of the main window's button caption, events
        heard so far drained first; returns when the press was sent."""
        ox, oy = self.window_origin(win)
        left, top, width, height = ui.BUTTONS[caption]
        self.drain()
        return self.click(ox + left + width // 2, oy + top + height // 2)

    def click(self, x, y):
        """A button-1 click through XTEST; returns when the press was sent."""
        xtest.fake_input(self.x, X.MotionNotify, x=x, y=y)
        self.x.sync()
        time.sleep(0.05)  # let the pointer's enter and prelight settle
        t = time.monotonic()
        xtest.fake_input(self.x, X.ButtonPress, 1)
        xtest.fake_input(self.x, X.ButtonRelease, 1)
        self.x.flush()
        return t

    def move_pointer(self, x, y):
        xtest.fake_input(self.x, X.MotionNotify, x=x, y=y)
        self.x.sync()

    def wait_docked(self, pid, known, timeout):
        """When one of the program's XEmbed windows becomes viewable inside a
        tray (its parent no longer the root). New windows on the root and
        the ones already known are watched for reparenting and mapping;
        once one has left the root its state is also polled each
        millisecond, since the tray's socket, not the icon, may be mapped
        last."""
        deadline = time.monotonic() + timeout
        watched = {w.id: w for w in known}
        for w in known:
            self._watch(w)

        def docked():
            for w in watched.values():
                x = self.windows
                if x.parent(w.id) not in (None, self.root.id) and x.is_mapped(w.id) and x.is_xembed_client(w.id) \
                        and x.window_pid(w.id) == pid:
                    return True
            return False

        if docked():
            return time.monotonic()
        while True:
            ev = self.event(deadline, tick=0.001)
            if ev is not None and ev.type == X.CreateNotify and ev.parent.id == self.root.id:
                watched[ev.window.id] = ev.window
                self._watch(ev.window)
            if docked():
                return time.monotonic()

    def window_origin(self, win):
        g = self.windows.geometry(win.id)
        return g.x, g.y

    def item_pixels(self, bar):
        """Pixels of the item's colour (within 8 a channel) in bar."""
        try:
            values = pixels(self.root.get_image(*bar, X.ZPixmap, 0xFFFFFFFF))
        except Xlib.error.XError:
            return 0
        r, g, b = ITEM_RGB
        return sum(1 for v in values if abs((v >> 16) - r) <= 8 and abs((v >> 8 & 0xFF) - g) <= 8
                   and abs((v & 0xFF) - b) <= 8)

    def wait_item_drawn(self, bar, timeout, drawn=True):
        """When the host's bar shows an item of the chosen colour (or, with
        drawn False, shows none any more); polled each millisecond."""
        deadline = time.monotonic() + timeout
        while (self.item_pixels(bar) >= ITEM_PIXELS) != drawn:
            if time.monotonic() > deadline:
                raise Timeout()
            time.sleep(0.001)
        return time.monotonic()


def rollup(pid):
    """(Rss, Pss) in kB from /proc/PID/smaps_rollup."""
    values = {}
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            m = re.match(r"(\w+):\s+(\d+) kB", line)
            if m:
                values[m.group(1)] = int(m.group(2))
    return values["Rss"], values["Pss"]


def thread_switches(pid):
    """{thread id: (name, voluntary + involuntary context switches)}."""
    out = {}
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/status") as f:
                status = f.read()
        except OSError:
            continue
        name = re.search(r"^Name:\s*(.*)$", status, re.M).group(1)
        n = sum(int(v) for v in re.findall(r"^(?:non)?voluntary_ctxt_switches:\s*(\d+)", status, re.M))
        out[task] = (name, n)
    return out


def switches_between(before, after):
    """Context switches of the threads alive at both ends, and the names of
    threads that ended or began in between (an ending thread woke at least
    once, uncounted)."""
    n = sum(after[t][1] - before[t][1] for t in before.keys() & after.keys())
    ended = [before[t][0] for t in before.keys() - after.keys()]
    began = [after[t][0] for t in after.keys() - before.keys()]
    return n, ended, began


def smaps_pss(pid):
    """{mapping: Pss kB}, file mappings by file name, the rest as [heap],
    [stack], [anon] and so on."""
    out = {}
    name = None
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            head = re.match(r"^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \d+\s*(.*)$", line)
            if head:
                path = head.group(1)
                name = os.path.basename(path) if path.startswith("/") else path or "[anon]"
                continue
            m = re.match(r"^Pss:\s+(\d+) kB", line)
            if m and name is not None:
                out[name] = out.get(name, 0) + int(m.group(1))
    return out


class RepaintDriver:
    """One program's window under repaint: an override-redirect window
    filled green covers the laza.ico corner and the check box, and is
    unmapped; a cycle ends when the uncovered pixels are the program's
    again (no green, the check box drawn, and with the box ticked the
    icon's orange in place)."""

    def __init__(self, bench, d, obs, binary):
        self.obs = obs
        self.x = obs.x
        self.app, self.win, _m, _p, _t0 = bench.start(d, obs, [binary])
        self.origin = obs.window_origin(self.win)
        ox, oy = self.origin
        cbx, cby = ui.CHECK_BOX_AT
        screen = self.x.screen()
        self.cover = screen.root.create_window(ox, oy, cbx + 201 + 8, cby + 23 + 8, 0, screen.root_depth,
                                               background_pixel=COVER_RGB, override_redirect=True)
        self.x.sync()
        self.ticked = False

    def _repainted(self):
        cbx, cby = ui.CHECK_BOX_AT
        try:
            corner = pixels(self.win.get_image(*LAZA_RECT, X.ZPixmap, 0xFFFFFFFF))
            check = set(pixels(self.win.get_image(cbx, cby, 201, 23, X.ZPixmap, 0xFFFFFFFF)))
        except Xlib.error.XError:
            return False
        if COVER_RGB in check or len(check) < 2 or COVER_RGB in corner:
            return False
        # Unticked, no orange: the batch really is the plain repaint.
        orange = corner.count(LAZA_RGB)
        return orange * 2 > len(corner) if self.ticked else orange == 0

    def _cycle(self):
        self.cover.map()
        self.x.sync()
        self.cover.unmap()
        self.x.sync()
        deadline = time.monotonic() + 5.0
        while not self._repainted():
            if time.monotonic() > deadline:
                raise RuntimeError(f"no repaint after uncovering (check box ticked: {self.ticked})")

    def batch(self):
        """Paints per second from the batch's median cycle, which a stall
        elsewhere on the shared machine does not move."""
        self._cycle()  # unrecorded: the first after a toggle or a raise
        times = []
        for _ in range(REPAINT_CYCLES):
            t = time.monotonic()
            self._cycle()
            times.append(time.monotonic() - t)
        return 1 / statistics.median(times)

    def toggle(self):
        ox, oy = self.origin
        cbx, cby = ui.CHECK_BOX_AT
        self.obs.click(ox + cbx + 6, oy + cby + 10)
        self.obs.move_pointer(10, 10)
        time.sleep(0.2)
        self.ticked = not self.ticked

    def _frame(self):
        """The window's ancestor that is a child of the root: its frame."""
        win = self.win
        while True:
            parent = win.query_tree().parent
            if parent.id == self.x.screen().root.id:
                return win
            win = parent

    def raise_window(self, other):
        """Brings the window above other's at the same place, and waits
        until the stacking says so and it has painted what it uncovered:
        only then are the pixels read its own."""
        self.win.configure(stack_mode=X.Above)
        self.x.sync()
        mine, theirs = self._frame().id, other._frame().id
        deadline = time.monotonic() + 5.0
        while True:
            order = [w.id for w in self.x.screen().root.query_tree().children]
            if order.index(mine) > order.index(theirs) and self._repainted():
                return
            if time.monotonic() > deadline:
                raise RuntimeError("no repaint after raising the window")
            time.sleep(0.001)

    def close(self):
        self.cover.destroy()
        self.x.sync()
        self.app.kill()


class Bench:
    def __init__(self, program, floors):
        self.program = Path(program).resolve()
        self.build = Path(floors).resolve()
        self.floor_window = Path(floors, "floor_window").resolve()
        self.floor_status_icon = Path(floors, "floor_status_icon").resolve()
        self.icon_decoding = Path(floors, "icon_decoding").resolve()
        self.floor_repaint = Path(floors, "floor_repaint").resolve()
        self.peer_appindicator = Path(floors, "peer_appindicator").resolve()
        # wish runs the script; its window is known by its title.
        self.peer_tk = ("wish", str(REPO / "bench" / "floor_tk.tcl"), "Bench peer Tk")
        self.work = Path(tempfile.mkdtemp(prefix="trayicontest-bench-"))
        for icon in ("trayicon.ico", "laza.ico"):
            shutil.copy(REPO / "resources" / "samples" / icon, self.work / icon)
        # Tk and the indicator library read no ICO: the image gdk-pixbuf
        # takes from trayicon.ico (the chosen 128 px one), as a PNG.
        GdkPixbuf.Pixbuf.new_from_file(str(self.work / "trayicon.ico")).savev(
            str(self.work / "trayicon.png"), "png", [], [])
        self.rows = []
        self.notes = []

    # One run of a program on the desktop.

    def start(self, d, obs, argv, timeout=10.0, title=None):
        """Starts argv; returns (app, window, mapped_at, painted_at, started_at).
        title: the main window's, for a program that sets no _NET_WM_PID."""
        obs.drain()
        t0 = time.monotonic()
        app = d.launch(argv[0], self.work, args=argv[1:], env=NO_A11Y)
        try:
            win, mapped = obs.wait_mapped(app.pid, timeout, title)
            painted = obs.wait_painted(win, timeout)
        except Timeout:
            app.kill()
            raise RuntimeError(f"{argv[0]}: no painted window within {timeout:g} s\n{app.stderr()[-1500:]}")
        return app, win, mapped, painted, t0

    def startup_run(self, d, obs, binary):
        app, _win, mapped, painted, t0 = self.start(d, obs, [binary])
        time.sleep(max(0.0, t0 + 2.0 - time.monotonic()))
        memory = rollup(app.pid)
        mappings = smaps_pss(app.pid)
        app.kill()
        return {"mapped": mapped - t0, "painted": painted - t0, "rss": memory[0], "pss": memory[1],
                "mappings": mappings}

    def tray_run(self, d, obs, binary):
        """binary: a program's path, or self.peer_tk."""
        if binary == self.peer_tk:
            *argv, title = binary
        else:
            argv, title = [binary], None
        app, win, _mapped, painted, t0 = self.start(d, obs, argv, title=title)
        time.sleep(max(0.0, t0 + 2.0 - time.monotonic()))
        icon_pid = app.pid if title is None else None
        known = obs.xembed_windows(icon_pid)
        clicked = obs.click_button(win, "Show TrayIcon")
        docked, memory = self.memory_after(obs, app, lambda: obs.wait_docked(icon_pid, known, 10.0),
                                           f"{argv[0]}: the tray icon did not dock")
        return {"painted": painted - t0, "dock": docked - clicked, "rss": memory[0], "pss": memory[1]}

    def memory_after(self, obs, app, shown, failure):
        """Waits with shown() for the icon to show (a Timeout ends the program
        and raises failure with its stderr), takes the memory one second
        later and ends the program. Returns shown()'s time and (RSS, PSS)."""
        try:
            when = shown()
        except Timeout:
            app.kill()
            raise RuntimeError(f"{failure}\n{app.stderr()[-1500:]}")
        time.sleep(1.0)
        memory = rollup(app.pid)
        app.kill()
        obs.move_pointer(10, 10)
        return when, memory

    def sni_run(self, d, obs, host, binary):
        """On the StatusNotifierItem desktop: start, "Show TrayIcon" two
        seconds in, the clock from the click until the host's bar shows the
        item; memory one second later. Returns once the host has let the
        item go, so the next run starts on an empty bar."""
        app, win, _mapped, _painted, t0 = self.start(d, obs, [binary])
        time.sleep(max(0.0, t0 + 2.0 - time.monotonic()))
        clicked = obs.click_button(win, "Show TrayIcon")
        drawn, memory = self.memory_after(obs, app, lambda: obs.wait_item_drawn(host.bar, 10.0),
                                          f"{binary}: the host drew no item")
        obs.wait_item_drawn(host.bar, 10.0, drawn=False)
        return {"drawn": drawn - clicked, "rss": memory[0], "pss": memory[1]}

    def alternate(self, d, obs, run, program, floor, what):
        """PAIRS pairs of runs (plus one unrecorded warm-up pair), the order
        flipping each pair; returns ([program results], [floor results])."""
        run(d, obs, program)
        run(d, obs, floor)
        ours, base = [], []
        for i in range(PAIRS):
            log(f"  {what}: pair {i + 1}/{PAIRS}")
            if i % 2 == 0:
                ours.append(run(d, obs, program))
                base.append(run(d, obs, floor))
            else:
                base.append(run(d, obs, floor))
                ours.append(run(d, obs, program))
        return ours, base

    # Rows.

    def add_row(self, name, against, ours, base, unit, target, scale=1.0, digits=1, paired=True,
                target_text=None):
        """A row from parallel lists of samples; the ratio is taken per pair.
        target: the highest median ratio that meets it, or None for a row
        that has none."""
        if paired:
            ratios = [a / b for a, b in zip(ours, base)]
        else:
            ratios = [statistics.median(ours) / statistics.median(base)]
        r = statistics.median(ratios)
        # The verdict of the figure printed, to two places.
        met = None if target is None else round(r, 2) <= target
        self.rows.append({
            "name": name,
            "against": against,
            "ours": self._spread([v * scale for v in ours], unit, digits),
            "floor": self._spread([v * scale for v in base], unit, digits),
            "ratio": f"{r:.2f}" + (f" ({min(ratios):.2f}–{max(ratios):.2f})" if len(ratios) > 1 else ""),
            "target": target_text or (f"≤ {target:.2f}" if target is not None else "—"),
            "met": "—" if met is None else ("yes" if met else "**MISSED**"),
        })

    @staticmethod
    def _spread(values, unit, digits):
        m = statistics.median(values)
        text = f"{m:.{digits}f} {unit}"
        if len(values) > 1:
            text += f" ({min(values):.{digits}f}–{max(values):.{digits}f})"
        return text

    def startup_and_memory(self, d, obs):
        log("start-up and memory at 2 s: program against floor_window")
        ours, base = self.alternate(d, obs, self.startup_run, self.program, self.floor_window, "start-up")
        floor = "floor_window"
        self.add_row("Start-up to mapped", floor, [r["mapped"] for r in ours], [r["mapped"] for r in base], "ms",
                     1.00, 1000)
        self.add_row("Start-up to mapped and first painted", floor, [r["painted"] for r in ours],
                     [r["painted"] for r in base], "ms", 1.00, 1000)
        for key, target in (("rss", 1.05), ("pss", 1.10)):
            self.add_row(f"{key.upper()} 2 s after start", floor, [r[key] for r in ours], [r[key] for r in base],
                         "MB", target, 1 / 1024, digits=2)
        mine, floor = ours[-1]["mappings"], base[-1]["mappings"]
        extra = sorted(((mine.get(k, 0) - floor.get(k, 0), k) for k in mine.keys() | floor.keys()), reverse=True)
        self.notes.append("PSS 2 s after start beyond the floor, by mapping (one run each): "
                          + ", ".join(f"{k} {n:+d} kB" for n, k in extra[:8] if n > 0) + ".")

    def tray(self, d, obs):
        log("Show TrayIcon to docked, memory after: program against floor_status_icon")
        ours, base = self.alternate(d, obs, self.tray_run, self.program, self.floor_status_icon, "tray")
        floor = "floor_status_icon"
        self.add_row("Show TrayIcon click to icon docked", floor, [r["dock"] for r in ours],
                     [r["dock"] for r in base], "ms", 1.00, 1000)
        for key, target in (("rss", 1.05), ("pss", 1.10)):
            self.add_row(f"{key.upper()} 1 s after the icon docked", floor, [r[key] for r in ours],
                         [r[key] for r in base], "MB", target, 1 / 1024, digits=2)

    def tk(self, d, obs):
        log("Show TrayIcon to docked, memory after: program against the Tk + tktray peer")
        ours, base = self.alternate(d, obs, self.tray_run, self.program, self.peer_tk, "tk")
        peer = "Tk + tktray"
        self.add_row("Against Tk + tktray: start-up to mapped and first painted", peer, [r["painted"] for r in ours],
                     [r["painted"] for r in base], "ms", 1.00, 1000)
        self.add_row("Against Tk + tktray: Show TrayIcon click to icon docked", peer, [r["dock"] for r in ours],
                     [r["dock"] for r in base], "ms", 1.00, 1000)
        # Tk's libraries are mapped by no other process, GTK's are shared:
        # RSS counts them whole on both sides, so only PSS has a target.
        for key, target in (("rss", None), ("pss", 1.00)):
            self.add_row(f"Against Tk + tktray: {key.upper()} 1 s after the icon docked", peer,
                         [r[key] for r in ours], [r[key] for r in base], "MB", target, 1 / 1024, digits=2)

    SNI_ROWS = ("Against appindicator (StatusNotifierItem host): Show TrayIcon click to item drawn",
                "Against appindicator (StatusNotifierItem host): RSS 1 s after drawn",
                "Against appindicator (StatusNotifierItem host): PSS 1 s after drawn")

    def sni(self):
        """Its own desktop: no XEmbed tray, status-notifier-watcher with
        gtk-sni-tray-standalone as the host, as the tests start them. The
        peer is built only where its library exists (Debian 12, not 13)."""
        if not self.peer_appindicator.exists():
            log("StatusNotifierItem desktop: no peer_appindicator, Ayatana AppIndicator on GTK 2 is not on "
                "this release")
            for name in self.SNI_ROWS:
                self.rows.append({"name": name, "against": "appindicator", "ours": "—",
                                  "floor": "not on this release", "ratio": "—",
                                  "target": "≤ 1.00", "met": "—"})
            return
        log("StatusNotifierItem desktop: Show TrayIcon to item drawn, memory after: program against "
            "peer_appindicator")
        with harness.Desktop(tray=None) as d:
            bus = sni.Bus(d)
            host = sni.GtkSniTray(d, bus)
            host.start()
            obs = Observer(d.display)
            obs.paint_root(ROOT_RGB)
            obs.move_pointer(10, 10)
            retried = []

            def run(d_, o, binary):
                # On the loaded machine the indicator library has been seen
                # to fail to reach the bus (a critical from g_dbus_proxy_new,
                # no item ever): such a run is run again, once, and noted.
                try:
                    return self.sni_run(d_, o, host, binary)
                except RuntimeError as e:
                    retried.append(f"{binary.name}: {str(e).splitlines()[-1][:200]}")
                    o.wait_item_drawn(host.bar, 10.0, drawn=False)
                    return self.sni_run(d_, o, host, binary)

            try:
                ours, base = self.alternate(d, obs, run, self.program, self.peer_appindicator, "sni")
            finally:
                obs.x.close()
                host.stop()
                bus.close()
        if retried:
            self.notes.append("StatusNotifierItem runs run again after the host drew no item: "
                              + "; ".join(retried) + ".")
        drawn_row, *memory_rows = self.SNI_ROWS
        peer = "appindicator"
        self.add_row(drawn_row, peer, [r["drawn"] for r in ours], [r["drawn"] for r in base], "ms", 1.00, 1000)
        for key, name in zip(("rss", "pss"), memory_rows):
            self.add_row(name, peer, [r[key] for r in ours], [r[key] for r in base], "MB", 1.00, 1 / 1024,
                         digits=2)

    def callgrind_run(self, d, obs, binary, out_dir, dump_before=None):
        out = out_dir / f"{binary.name}.callgrind"
        argv = ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}",
                *([f"--dump-before={dump_before}"] if dump_before else []), str(binary)]
        app, _win, _mapped, _painted, _t0 = self.start(d, obs, argv, timeout=120.0)
        # Dumps the counts from process start to now: the window is mapped
        # and painted, so nothing of the span is missing. A program that
        # goes on working after its first paint dumps first, on its own, when
        # that work begins (dump_before); the first dump is the one read.
        r = subprocess.run(["callgrind_control", "--dump", str(app.pid)], capture_output=True, text=True,
                           timeout=60)
        app.kill()
        dump = out.with_name(out.name + ".1")
        text = dump.read_text(errors="replace") if dump.exists() else ""
        m = re.search(r"^(?:summary|totals):\s+(\d+)", text, re.M)
        if m is None:
            raise RuntimeError(f"callgrind gave no dump for {binary.name}: {r.stdout} {r.stderr}")
        return int(m.group(1)), dump

    def instructions(self, d, obs):
        log(f"start-up instructions under callgrind, {CALLGRIND_PAIRS} pairs")
        # The program's first work after its first paint is setting the
        # window icons. A pattern that names no function of the program (one
        # renamed or moved to another namespace) would never fire, and the
        # span would run on into that work by however long the bench takes
        # to ask for its dump.
        dump_before = "platform::graphics::SetWindowIcons*"
        symbols = subprocess.run(["nm", "-C", "--defined-only", str(self.program)], capture_output=True,
                                 text=True, check=True).stdout
        if dump_before.rstrip("*") not in symbols:
            raise RuntimeError(f"{self.program.name} has no function {dump_before}: the start-up span would not "
                               "end where the work after the first paint begins")
        ours, base = [], []
        for i in range(CALLGRIND_PAIRS):
            out_dir = Path(tempfile.mkdtemp(prefix="callgrind-", dir=self.work))
            sides = [(self.program, dump_before, ours), (self.floor_window, None, base)]
            for binary, pattern, results in sides if i % 2 == 0 else reversed(sides):
                results.append(self.callgrind_run(d, obs, binary, out_dir, dump_before=pattern))
        self.add_row(f"Start-up instructions (callgrind, {CALLGRIND_PAIRS} pairs)", "floor_window",
                     [n for n, _dump in ours], [n for n, _dump in base], "M Ir", 1.02, 1e-6)
        # The profiles compared are each side's median run.
        ours_dump, base_dump = (sorted(side)[len(side) // 2][1] for side in (ours, base))
        self.extra_objects, self.extra_functions = self._extra_cost(ours_dump, base_dump)
        keep = os.path.relpath(self.build / "trayicontest.callgrind", REPO)
        shutil.copy(ours_dump, REPO / keep)
        self.notes.append(f"The program's start-up profile (its median run) is kept in {keep} "
                          f"(`callgrind_annotate {keep}`).")

    @staticmethod
    def _profile(dump):
        """{function [object]: own instructions} from a callgrind dump."""
        r = subprocess.run(["callgrind_annotate", "--inclusive=no", "--threshold=100", str(dump)],
                           capture_output=True, text=True)
        costs = {}
        for line in r.stdout.splitlines():
            m = re.match(r"\s*([\d,]+)\s+(?:\(\s*[\d.]+%\)\s+)?(\S.*?)\s*$", line)
            if m and "[" in m.group(2) and "PROGRAM TOTALS" not in m.group(2):
                # Source paths differ between builds; the function and its
                # object do not.
                name = m.group(2).split(":", 1)[-1]
                costs[name] = costs.get(name, 0) + int(m.group(1).replace(",", ""))
        return costs

    def _extra_cost(self, ours_dump, base_dump, count=10):
        """Where the program's start-up spends more than the floor's: by
        shared object, and the functions with the largest differences."""
        ours, base = self._profile(ours_dump), self._profile(base_dump)

        def by_object(costs):
            out = {}
            for name, n in costs.items():
                obj = name.rsplit("[", 1)[-1].rstrip("]")
                out[obj] = out.get(obj, 0) + n
            return out

        ours_obj, base_obj = by_object(ours), by_object(base)
        objects = sorted(((ours_obj.get(o, 0) - base_obj.get(o, 0), o) for o in set(ours_obj) | set(base_obj)),
                         reverse=True)
        functions = sorted(((n - base.get(f, 0), f) for f, n in ours.items()), reverse=True)
        return [(n, os.path.basename(o)) for n, o in objects[:6] if n > 0], \
            [(n, f) for n, f in functions[:count] if n > 0]

    def idle(self, d, obs):
        """Both programs run side by side, window and tray icon shown. First
        10 s window: context switches of every thread from /proc (nothing
        attached); second and third: system calls under `strace -c -f`, the
        third from 30 s after start, when one-off work after start-up is
        over."""
        log(f"idle wakeups: both programs with window and tray icon shown, 3 windows of {IDLE_SECONDS} s")
        apps = []
        started = None
        for binary in (self.program, self.floor_status_icon):
            app, win, _m, _p, t0 = self.start(d, obs, [binary])
            started = started or t0
            known = obs.xembed_windows(app.pid)
            obs.click_button(win, "Show TrayIcon")
            obs.wait_docked(app.pid, known, 10.0)
            apps.append(app)
        obs.move_pointer(10, 10)
        time.sleep(1.0)
        since = lambda: time.monotonic() - started  # noqa: E731
        begin = since()
        before = [thread_switches(a.pid) for a in apps]
        time.sleep(IDLE_SECONDS)
        switches = [switches_between(b, thread_switches(a.pid)) for a, b in zip(apps, before)]
        windows = [("context switches", begin, since())]
        calls = []
        changes = [[(ended, began) for _n, ended, began in switches]]
        for start_at in (None, 30.0):
            if start_at is not None:
                time.sleep(max(0.0, start_at - since()))
            begin = since()
            before = [thread_switches(a.pid) for a in apps]
            calls.append(self._strace(apps))
            changes.append([switches_between(b, thread_switches(a.pid))[1:] for a, b in zip(apps, before)])
            windows.append(("system calls (strace -c -f)", begin, since()))
        for a in apps:
            a.kill()
        values = [[s[0] for s in switches], *[[sum(c.values()) for c in cs] for cs in calls]]
        for (what, t_from, t_to), (ours, base) in zip(windows, values):
            self.rows.append({"name": f"Idle: {what}, {t_from:.0f}–{t_to:.0f} s after start",
                              "against": "floor_status_icon", "ours": str(ours),
                              "floor": str(base), "ratio": "—", "target": "0",
                              "met": "yes" if ours == 0 else "**MISSED**"})
        for (_what, t_from, t_to), change in zip(windows, changes):
            for who, (ended, began) in zip(("program", "floor"), change):
                if ended or began:
                    self.notes.append(f"Threads of the {who}, {t_from:.0f}–{t_to:.0f} s: ended "
                                      f"{', '.join(ended) or 'none'}; began {', '.join(began) or 'none'}.")
        for (what, t_from, t_to), cs in zip(windows[1:], calls):
            for who, c in zip(("program", "floor"), cs):
                if c:
                    listed = ", ".join(f"{k} {n}" for k, n in sorted(c.items(), key=lambda kv: -kv[1]))
                    self.notes.append(f"System calls of the {who}, {t_from:.0f}–{t_to:.0f} s: {listed}.")
        self.notes.append("Attaching strace interrupts the poll a thread sleeps in: a restart_syscall there is "
                          "the tracer's, not a wakeup.")

    def _strace(self, apps):
        tracers, outs = [], []
        for a in apps:
            out = self.work / f"strace-{a.pid}-{len(list(self.work.glob('strace-*')))}.txt"
            outs.append(out)
            tracers.append(subprocess.Popen(["strace", "-c", "-f", "-q", "-o", str(out), "-p", str(a.pid)],
                                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        time.sleep(IDLE_SECONDS)
        calls = []
        for t, out in zip(tracers, outs):
            t.send_signal(2)
            t.wait(timeout=10)
            calls.append(self._strace_calls(out))
        return calls

    @staticmethod
    def _strace_calls(path):
        calls = {}
        for line in path.read_text(errors="replace").splitlines():
            parts = line.split()
            if len(parts) >= 5 and parts[0][0].isdigit() and parts[-1] != "total":
                try:
                    calls[parts[-1]] = int(parts[3])
                except ValueError:
                    pass
        return calls

    def repaint(self, d, obs):
        """Covers part of the client area (the laza.ico corner and the check
        box) with an override-redirect window painted green and uncovers
        it; a cycle ends when the uncovered pixels are the program's again:
        no green left, the check box drawn, and when ticked the icon's
        orange there. Batches alternate ticked and unticked in one
        process; then ticked batches alternate between the program and
        floor_repaint, which loads and draws laza.ico on each expose too."""
        log("repaint with the check box ticked against unticked")
        driver = RepaintDriver(self, d, obs, self.program)
        ticked_rates, plain_rates = [], []
        for i in range(REPAINT_BATCHES * 2):
            # plain, ticked, ticked, plain, plain, ticked, ...: each state
            # goes first in half the pairs.
            want = (i % 4) in (1, 2)
            if want != driver.ticked:
                driver.toggle()
            (ticked_rates if driver.ticked else plain_rates).append(driver.batch())
        driver.close()
        # The ratio is time per paint, ticked over unticked.
        self.add_row("Repaint, check box ticked vs unticked (paints/s; ratio is time per paint)",
                     "the program, unticked", ticked_rates, plain_rates, "/s", None, digits=0)
        r = self.rows[-1]
        ratios = [p / t for t, p in zip(ticked_rates, plain_rates)]
        extra = 1000 / statistics.median(ticked_rates) - 1000 / statistics.median(plain_rates)
        self.notes.append(f"Repaint: a cycle is the driver's cover, uncover and pixel polls plus the program's "
                          f"repaint, so the ratio understates the paint itself; ticking the check box adds "
                          f"{extra:.2f} ms a repaint (median cycle times).")
        r["ratio"] = f"{statistics.median(ratios):.2f} ({min(ratios):.2f}–{max(ratios):.2f})"
        r["ours"] = "ticked " + r["ours"]
        r["floor"] = "unticked " + r["floor"]

        log("repaint with the check box ticked: program against floor_repaint")
        drivers = []
        for binary in (self.program, self.floor_repaint):
            # Ticked before the next one opens on top of it.
            drivers.append(RepaintDriver(self, d, obs, binary))
            drivers[-1].toggle()
        ours, base = [], []
        for i in range(REPAINT_BATCHES):
            # Both stay up side by side; the one measured is raised.
            for who in ((0, 1) if i % 2 == 0 else (1, 0)):
                drivers[who].raise_window(drivers[1 - who])
                (ours if who == 0 else base).append(drivers[who].batch())
        for driver in drivers:
            driver.close()
        self.add_row("Repaint, check box ticked, against floor_repaint (paints/s; ratio is time per paint)",
                     "floor_repaint", ours, base, "/s", None, digits=0)
        r = self.rows[-1]
        ratios = [b / o for o, b in zip(ours, base)]
        r["ratio"] = f"{statistics.median(ratios):.2f} ({min(ratios):.2f}–{max(ratios):.2f})"

    def decoding(self):
        log("icon decoding (Google Benchmark)")
        check = subprocess.run([str(self.icon_decoding), "--check"], capture_output=True, text=True, check=True)
        checks = {c["case"]: c for c in map(json.loads, check.stdout.splitlines())}
        r = subprocess.run([str(self.icon_decoding), "--benchmark_format=json", "--benchmark_min_time=0.05",
                            "--benchmark_repetitions=7", "--benchmark_enable_random_interleaving=true"],
                           capture_output=True, text=True, check=True)
        times = {}
        for b in json.loads(r.stdout)["benchmarks"]:
            if b.get("run_type") == "iteration":
                side, case = b["run_name"].split("/", 1)
                times.setdefault(case, {}).setdefault(side, []).append(b["real_time"] / 1000)  # µs
        for case, c in checks.items():
            sides = times[case]
            if "error" in c:
                pixels_note = f"gdk-pixbuf: {c['error']}"
            else:
                pixels_note = f"{c['differing']} of {c['pixels']} pixels differ"
                if c["ours"] != c["gdk"]:
                    pixels_note += f" (on its {c['gdk'][0]} px image; ours decodes {c['ours'][0]} px)"
            loader = f"gdk-pixbuf's {c['gdk_loader']} loader"
            if "ico_error" in c:
                loader += f" on the embedded PNG (its ico loader: \"{c['ico_error']}\")"
            # The repetitions run in random interleaved order; the i-th of
            # each side make a pair.
            self.add_row(f"Decode {case}: ours vs {loader}; {pixels_note}", "gdk-pixbuf", sides["ours"],
                         sides["gdk-pixbuf"], "µs", 1.0, digits=2, target_text="< 1.00")
            row = self.rows[-1]
            ratio = statistics.median(a / b for a, b in zip(sides["ours"], sides["gdk-pixbuf"]))
            row["met"] = "yes" if ratio < 1.0 else "**MISSED**"
            if "error" not in c and c["differing"]:
                row["met"] = "**MISSED** (pixels differ)"

    # Output.

    def machine(self):
        model = "unknown"
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
        return (f"Machine: {os.cpu_count()} CPUs (nproc {len(os.sched_getaffinity(0))}), {model}; "
                f"kernel {platform.release()}; {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}")

    def table(self):
        lines = [self.machine(), "",
                 "| Measure | against | trayicontest: median (min–max) | against: median (min–max) "
                 "| ratio: median (min–max) | target | met |",
                 "|---|---|---|---|---|---|---|"]
        for r in self.rows:
            cells = (r["name"], r["against"], r["ours"], r["floor"], r["ratio"], r["target"], r["met"])
            lines.append("| " + " | ".join(cells) + " |")
        missed = [r["name"] for r in self.rows if "MISSED" in r["met"]]
        lines.append("")
        if missed:
            lines.append("Targets missed: " + "; ".join(missed) + ".")
        else:
            lines.append("Every target met.")
        if getattr(self, "extra_objects", None):
            lines.append("")
            lines.append("Start-up instructions the program spends beyond the floor (callgrind, own cost), "
                         "by library: " + ", ".join(f"{o} +{n / 1e6:.1f} M" for n, o in self.extra_objects) + ".")
            lines.append("By function:")
            for n, fn in self.extra_functions:
                lines.append(f"- +{n / 1e6:.1f} M `{fn}`")
        for note in self.notes:
            lines.append("")
            lines.append(note)
        return "\n".join(lines) + "\n"

    def run(self, rows):
        desktop_rows = [r for r in ROW_METHODS if r in rows]
        if desktop_rows:
            with harness.Desktop(tray="trayer") as d:
                obs = Observer(d.display)
                obs.paint_root(ROOT_RGB)
                obs.move_pointer(10, 10)
                for row in desktop_rows:
                    getattr(self, ROW_METHODS[row])(d, obs)
                obs.x.close()
        if "sni" in rows:
            self.sni()
        if "decoding" in rows:
            self.decoding()
        text = self.table()
        print(text, end="")
        (REPO / "bench" / "latest.md").write_text(text)


ROW_METHODS = {"startup": "startup_and_memory", "tray": "tray", "tk": "tk", "idle": "idle", "repaint": "repaint",
               "instructions": "instructions"}
ROWS = [*ROW_METHODS, "sni", "decoding"]


def main():
    rows = sys.argv[3:] or ROWS
    if len(sys.argv) < 3 or set(rows) - set(ROWS):
        sys.exit("\n".join(__doc__.strip().splitlines()[-2:]))
    bench = Bench(sys.argv[1], sys.argv[2])
    try:
        bench.run(rows)
    finally:
        shutil.rmtree(bench.work, ignore_errors=True)


if __name__ == "__main__":
    main()
