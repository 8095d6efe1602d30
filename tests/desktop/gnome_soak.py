#!/usr/bin/python3
"""Hide/Show rounds, extension restarts and shell restarts on GNOME Shell
with the AppIndicator extension, many more than the tests run, counting
every Show after which the item was not there exactly once.

    PYTHONPATH=resources /usr/bin/python3 tests/desktop/gnome_soak.py --rounds 100 --restarts 5

Everything runs on one private desktop, which is torn down at the end.
--monitor FILE records the session bus meanwhile (dbus-monitor), with a
marker call before each step ("org.trayicontest.soak.round7" and the like
in a NameHasOwner call), and --keep DIR keeps the desktop's logs. Exit
status 1 if anything was lost.
"""

import argparse
import os
import shutil
import sys
import tempfile
import time
from pathlib import Path

import gnome
import make_icons
from program import Program
from sni import GLib

HERE = Path(__file__).resolve().parent
REPO = HERE.parents[1]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rounds", type=int, default=20, help="Hide/Show rounds (default 20)")
    parser.add_argument("--extension-cycles", type=int, default=0,
                        help="times the extension is turned off and on, with the icon shown")
    parser.add_argument("--restarts", type=int, default=0, help="shell restarts, with the icon shown (X11 only)")
    parser.add_argument("--session", choices=gnome.SESSIONS, default="x11",
                        help="the shell as an X11 or a Wayland session (default x11)")
    parser.add_argument("--binary", type=Path,
                        default=Path(os.environ.get("TRAYICONTEST_BINARY") or REPO / "build" / "trayicontest"),
                        help="the program (default $TRAYICONTEST_BINARY, else build/trayicontest)")
    parser.add_argument("--monitor", type=Path, help="write a dbus-monitor log of the session bus here")
    parser.add_argument("--keep", type=Path, help="copy the desktop's logs into this directory")
    args = parser.parse_args()
    if gnome.missing(args.session):
        sys.exit(gnome.missing(args.session))
    if args.restarts and args.session != "x11":
        sys.exit("a Wayland session ends with its shell: no --restarts there")
    if not os.access(args.binary, os.X_OK):
        sys.exit(f"{args.binary} is not an executable: build the program first")

    work = Path(tempfile.mkdtemp(prefix="gnome-soak-"))
    try:
        for icon in (REPO / "resources" / "samples").glob("*.ico"):
            shutil.copy(icon, work / icon.name)
        with gnome.GnomeDesktop(session=args.session) as d:
            soak = Soak(d, args, work)
            try:
                return soak.run()
            finally:
                soak.save()
    finally:
        shutil.rmtree(work, ignore_errors=True)


class Soak:
    def __init__(self, d, args, work):
        self.d = d
        self.args = args
        self.monitor_log = None
        if args.monitor:
            d.start_process("dbus-monitor", ["dbus-monitor", "--address", d.bus_address])
            self.monitor_log = sorted(Path(d.log_dir).glob("*-dbus-monitor.out"))[-1]
        self.p = Program.start(d, args.binary.resolve(), work)
        self.item = gnome.TopBarItem(d, self.p.app.pid, make_icons.TRAYICON_CHOSEN_RGB)
        self.losses = {}
        self.log_seen = 0
        self.start = time.monotonic()

    def save(self):
        if self.monitor_log:
            self.d.stop_process("dbus-monitor")
            shutil.copy(self.monitor_log, self.args.monitor)
        if self.args.keep:
            self.args.keep.mkdir(parents=True, exist_ok=True)
            for name, text in self.d.logs().items():
                (self.args.keep / name).write_text(text)

    def mark(self, what):
        if self.monitor_log:
            self.d.bus.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                            "NameHasOwner", GLib.Variant("(s)", (f"org.trayicontest.soak.{what}",)), "(b)")

    def note(self, kind, n, fault):
        """Counts and prints a fault, with what the extension said since
        the last one."""
        if fault is None:
            return
        self.losses.setdefault(kind, set()).add(n)
        log = self.d.shell_log()
        lines, self.log_seen = gnome.extension_lines(log[self.log_seen :]), len(log)
        print(f"{time.monotonic() - self.start:7.1f} s  {kind} {n}: {fault}", flush=True)
        for line in lines:
            print(f"           {line}", flush=True)

    def run(self):
        a = self.args
        self.mark("show0")
        self.p.click_button("Show TrayIcon")
        self.note("first Show", 1, self.item.check_shown())
        for n in range(1, a.rounds + 1):
            self.mark(f"hide{n}")
            self.p.click_button("Hide TrayIcon")
            self.note("rounds", n, self.item.check_hidden())
            self.mark(f"show{n}")
            self.p.click_button("Show TrayIcon")
            self.note("rounds", n, self.item.check_shown())
        for n in range(1, a.extension_cycles + 1):
            self.mark(f"extension{n}")
            self.d.set_extension_enabled(False)
            self.note("extension restarts", n, self.item.check_hidden())
            self.d.set_extension_enabled(True)
            self.note("extension restarts", n, self.item.check_shown())
        for n in range(1, a.restarts + 1):
            self.mark(f"restart{n}")
            self.d.restart_shell()
            self.note("shell restarts", n, self.item.check_shown())
        if not self.p.app.running:
            self.note("program", 1, f"exited with status {self.p.app.returncode}")
        for kind, done in (("first Show", 1), ("rounds", a.rounds), ("extension restarts", a.extension_cycles),
                           ("shell restarts", a.restarts)):
            if done:
                print(f"GNOME: {len(self.losses.get(kind, ()))} of {done} {kind} lost")
        return 1 if self.losses else 0


if __name__ == "__main__":
    sys.exit(main())
