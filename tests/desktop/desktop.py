"""A private X desktop for driving the real program the way a user does.

Each Desktop owns a temp dir (HOME and a 0700 XDG_RUNTIME_DIR), an Xvfb on
a display number nobody else holds, a session bus of its own, openbox and
optionally an XEmbed tray, so two of them can run side by side and nothing
touches the user's real session. This module holds the desktop's folders,
environment and processes, and composes its parts: the X server
(xserver.py), the bus daemons (buses.py), the window manager
(window_manager.py), the trays (trays.py), and the screen (screen.py:
screenshots, pixels, and input through xdotool), whose methods a Desktop
offers as its own. What a test observes it asks the parts a Desktop holds:
desktop.x for the windows, their properties and the tray on the client
display (xwindows), desktop.a11y for the accessibility bus (atspi), which
keeps one AT-SPI client of the desktop's running from its first query on.

Two X displays can be in play. The screen is the Xvfb: what the user sees
(screenshots) and where input goes (xdotool). The client display is where
the programs' windows live and what env gives them; it is the Xvfb too,
unless a compositor drawing itself on the Xvfb runs an X server of its own
for its clients (GNOME Shell as a Wayland session with its Xwayland), in
which case use_client_display points programs, desktop.x and the bus at
that server instead.

Teardown kills whole process groups and then anything else still carrying
this desktop's runtime dir in its environment (the bus activates helpers
such as at-spi-bus-launcher that are not our children).
"""

import atexit
import contextlib
import os
import shutil
import signal
import subprocess
import tempfile
import time
import weakref

from atspi import Accessibility
from buses import bus_address, bus_daemon_argv, listening
from processes import (COMMAND_TIMEOUT, KILL_GRACE, STOP_GRACE, App, become_subreaper, deadline, die_with_parent,
                       kill_group, kill_groups, processes_with_env, reap_orphans, wait_until, within)
from screen import Screen
from trays import TRAY_KINDS, tray_command
from window_manager import announced, openbox_argv, took_over, wait_managing
from xserver import XServer
from xwindows import XWindows

SCREEN_SIZE = (1920, 1080)
# How long a desktop's own programs may take to come up.
START_TIMEOUT = deadline(10.0)


_live = weakref.WeakSet()


@atexit.register
def _teardown_leftovers():
    for d in list(_live):
        d.close()


class Desktop:
    """Context manager for a private X desktop; see the module docstring.

    tray: "trayer", "tint2", "polybar", "matchbox-panel", "wmdocker" or None; screen: (width, height) of
    the screen. window_manager: start openbox (False for a desktop whose
    shell is its own window manager, started by the caller). system_bus: a
    second private bus, given to everything as DBUS_SYSTEM_BUS_ADDRESS, for
    desktops that will not start without one. env: more variables for
    everything started on the desktop, e.g. {"XDG_CURRENT_DESKTOP": "GNOME"}.

    x (XWindows) queries the client display, a11y (Accessibility) the
    accessibility bus; both are there once the desktop is entered.
    """

    def __init__(self, tray="trayer", screen=SCREEN_SIZE, kill_grace=KILL_GRACE, window_manager=True,
                 system_bus=False, env=None):
        if tray not in (*TRAY_KINDS, None):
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
        self._log_serial = 0
        self.dir = None
        self.display = None  # the client display
        self.xauthority = None  # the client display's authority file, if it wants one
        self.screen_display = None
        self.bus_address = None
        self.system_bus_address = None
        self.x = None
        # X queries on the screen: the same as self.x unless the displays differ.
        self._screen = None
        self.a11y = None
        self._xserver = None  # owned; stopped in close()
        # What the user sees and does on the Xvfb, offered as the Desktop's
        # own methods below.
        self.screen = Screen(lambda: self._screen, lambda argv: self.run(argv, env=self.screen_env))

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
        self.a11y = Accessibility(lambda: self.env, self.home, self._start_atspi_client)
        become_subreaper()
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
        if self.xauthority:
            env["XAUTHORITY"] = self.xauthority
        if self.bus_address:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        if self.system_bus_address:
            env["DBUS_SYSTEM_BUS_ADDRESS"] = self.system_bus_address
        return env

    @property
    def env(self):
        """Environment for anything started on this desktop: DISPLAY is the
        client display."""
        return self._base_env()

    @property
    def screen_env(self):
        """Environment for tools that look at or give input to the screen
        (xwd, xdotool): DISPLAY is the Xvfb."""
        env = self._base_env()
        env.pop("XAUTHORITY", None)
        if self.screen_display:
            env["DISPLAY"] = self.screen_display
        return env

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
                start_new_session=True, preexec_fn=die_with_parent,
            )
        return proc, out_path, err_path

    def _start_atspi_client(self, argv):
        self.stop_atspi_client()  # one that ended, if any
        # Run as the test's programs are, with the desktop's environment.
        proc, _, err = self._spawn("atspi-client", argv, env=self.env, stdout=subprocess.PIPE)
        self._procs["atspi-client"] = proc
        return proc, err

    def stop_atspi_client(self):
        """Ends the resident AT-SPI client (atspi.py), if it runs; the next
        query starts it again. Its leaving makes the programs' bridges drop
        their listeners: no key may be on its way meanwhile."""
        self.stop_process("atspi-client")

    def _fail(self, what, err_path=None):
        tail = ""
        if err_path and os.path.exists(err_path):
            with open(err_path, errors="replace") as f:
                tail = f.read()[-2000:]
        raise RuntimeError(f"{what}" + (f"\n--- its stderr ---\n{tail}" if tail else ""))

    def _start_x(self):
        self._xserver, self.x = XServer.start(self._spawn, self.screen_size, START_TIMEOUT, self._fail)
        self._procs["xvfb"] = self._xserver.proc
        self.display = self.screen_display = self._xserver.display
        self._screen = self.x

    def use_client_display(self, display, xauthority=None):
        """Makes `display` (with its authority file) the one programs are
        started on, self.x looks at and the bus hands to what it
        activates; the screen stays the Xvfb."""
        previous = self.x
        self.x = XWindows.connect(display, xauthority)
        if previous is not self._screen:
            previous.close()
        self.display, self.xauthority = display, xauthority
        self.run(["dbus-update-activation-environment", f"DISPLAY={display}"]
                 + ([f"XAUTHORITY={xauthority}"] if xauthority else []))

    def _start_dbus(self, name, socket, what):
        """Starts a bus daemon known as `name`, listening on `socket` in the
        runtime dir, and returns its address once it listens."""
        address = bus_address(self.runtime_dir, socket)
        proc, _, err = self._spawn(name, bus_daemon_argv(address), stdout=subprocess.PIPE)
        self._procs[name] = proc
        if not listening(proc, START_TIMEOUT):
            self._fail(f"the {what} did not start", err)
        return address

    def _start_bus(self):
        self.bus_address = self._start_dbus("dbus", "bus", "session bus")

    def _start_system_bus(self):
        self.system_bus_address = self._start_dbus("system-dbus", "system_bus_socket", "system bus")

    def _start_wm(self):
        proc, _, err = self._spawn("openbox", openbox_argv())
        self._procs["openbox"] = proc
        self._wait_started(proc, err, lambda: announced(self.x), "openbox")
        wait_managing(self.x)

    def _wait_started(self, proc, err, ready, what):
        def started():
            if ready():
                return True
            if proc.poll() is not None:
                self._fail(f"{what} exited with status {proc.returncode} while starting", err)
            return False
        if not within(START_TIMEOUT, started, 0.02):
            self._fail(f"{what} not ready after {START_TIMEOUT:g} s", err)

    def start_tray(self, kind="trayer", command=None):
        """Starts an XEmbed tray (one of TRAY_KINDS, or a tray of the
        tests' own: its argv as command, known as kind) and waits until it
        owns the system tray selection."""
        if "tray" in self._procs:
            raise RuntimeError("a tray is already running: stop_tray() first")
        argv = command if command is not None else self.tray_command(kind)
        proc, _, err = self._spawn(kind, list(argv))
        self._procs["tray"] = proc
        self._wait_started(proc, err, self.x.tray_owner, kind)

    def tray_running(self):
        """Whether the tray start_tray() started last is still running."""
        return self.running("tray")

    def tray_command(self, kind):
        """The argv that starts a tray of kind (one of TRAY_KINDS) here."""
        return tray_command(kind, self.home)

    def stop_tray(self, sig=signal.SIGTERM):
        """Kills the tray and waits until the tray selection has no owner:
        by SIGTERM (then SIGKILL after STOP_GRACE), or by SIGKILL at once,
        which gives it no chance to tidy up."""
        proc = self._procs.pop("tray", None)
        if proc is not None:
            if sig == signal.SIGKILL:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait(timeout=COMMAND_TIMEOUT)
            kill_group(proc, STOP_GRACE)  # the whole group, and reaped
            reap_orphans({proc.pid}, set())
            wait_until(lambda: not self.x.tray_owner(), message="the tray selection to be released")

    def start_process(self, name, argv, ready=None, env=None):
        """Starts a helper program of the desktop (a panel, a notification
        watcher) known as `name`, with env in place of the desktop's own
        programs' environment if given, waits until ready() is truthy, and
        stops it at teardown if stop_process() has not."""
        if name in self._procs:
            raise RuntimeError(f"{name} is already running")
        proc, _, err = self._spawn(name, list(argv), env=env)
        self._procs[name] = proc
        if ready is not None:
            self._wait_started(proc, err, ready, name)
        return proc

    def stop_process(self, name, sig=signal.SIGTERM):
        """Kills the helper started as `name` (and its process group): by
        SIGTERM (then SIGKILL after STOP_GRACE), or by SIGKILL at once."""
        proc = self._procs.pop(name, None)
        if proc is not None:
            if sig == signal.SIGKILL:
                with contextlib.suppress(ProcessLookupError):
                    os.killpg(proc.pid, signal.SIGKILL)
            kill_group(proc, STOP_GRACE)
            # Members of the group whose leader went first (xfce4-panel's
            # plugin wrappers) were left to us: reaped here, since teardown
            # reaps only the groups still listed.
            reap_orphans({proc.pid}, set())

    def stop_bus(self):
        """Kills the session bus daemon, as a session falling apart does."""
        # The accessibility bus goes with it. A program's bridge that still
        # has a client of it when it goes aborts the program (at-spi2-atk:
        # "dbus_connection_get_data() ... connection != NULL failed"), while
        # one that has none lives on: the resident client leaves first, and
        # the next query starts it again on the new bus.
        self.stop_atspi_client()
        self.stop_process("dbus")

    def restart_session_bus(self):
        """Kills the session bus daemon and starts a new one on the same
        address, then the window manager anew: openbox may end with its bus,
        at a moment of its own, or stay. What else ran on the old bus is the
        caller's to restart."""
        self.stop_bus()
        self.start_bus()
        if self._window_manager:
            self.restart_wm(replace=False)

    def start_bus(self):
        """Starts a session bus daemon again at the address the desktop's
        first one had, after stop_bus(). What was connected to the old one
        (the accessibility bus's launcher with it) is not brought back."""
        self._start_bus()

    def running(self, name):
        """Whether the program started as `name` (a helper, "openbox",
        "dbus") is still running."""
        proc = self._procs.get(name)
        return proc is not None and proc.poll() is None

    def restart_wm(self, replace=True):
        """A new openbox: with replace, one started with --replace takes
        over from the running one, which exits; else the running one (if
        any) is killed first and the screen has no manager for a moment.
        Returns once the new one has announced itself."""
        old = self._procs.pop("openbox", None)
        if old is not None and not replace:
            kill_group(old)
        proc, _, err = self._spawn("openbox", openbox_argv(replace))
        self._procs["openbox"] = proc
        self._wait_started(proc, err, lambda: took_over(self.x, old), "openbox")
        if old is not None:
            kill_group(old)  # reaped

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

    def run(self, argv, timeout=COMMAND_TIMEOUT, check=True, input=None, env=None):
        """Runs a short command on this desktop (with env in place of
        self.env if given) and returns its stdout."""
        r = subprocess.run(list(argv), env=env or self.env, cwd=self.home, input=input, capture_output=True,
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
        kill_groups(procs, self.kill_grace)
        groups = {p.pid for p in procs}
        self._disconnect_x()
        xvfb = self._procs.pop("xvfb", None)
        if self._xserver is not None:
            self._xserver.stop(self.kill_grace)
            self._xserver = None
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
        reap_orphans(groups | ({xvfb.pid} if xvfb else set()), strays)
        shutil.rmtree(self.dir, ignore_errors=True)
        self.dir = None
        _live.discard(self)

    def _disconnect_x(self):
        if self._screen is not None and self._screen is not self.x:
            self._screen.close()
        self._screen = None
        if self.x is not None:
            self.x.close()
            self.x = None

    # What the user sees and does on the screen (screen.py).

    def screenshot(self):
        """The whole screen as it is now."""
        return self.screen.screenshot()

    def pixels(self, region):
        """The screen's pixels in region (a Geometry), read from the root of
        the display the user sees; survives windows destroyed meanwhile."""
        return self.screen.pixels(region)

    def pointer(self):
        """(x, y) of the pointer on the screen."""
        return self.screen.pointer()

    def move_pointer(self, x, y):
        self.screen.move_pointer(x, y)

    def click(self, x, y, button=1):
        self.screen.click(x, y, button)

    def double_click(self, x, y, button=1):
        self.screen.double_click(x, y, button)

    def key(self, *keysyms):
        """Presses and releases each key in turn, e.g. key("Down", "Return")
        or key("alt+F4"), on whatever has the keyboard focus."""
        self.screen.key(*keysyms)

    def type_text(self, text):
        self.screen.type_text(text)
