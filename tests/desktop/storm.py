"""A storm on a private desktop: trays killed, restarted and replaced,
trays racing for the selection and taking it from a live one, the session
bus restarted, the window manager replaced, a compositor coming and going,
another client destroying the icon's windows, and the user clicking every
button, hiding and showing the icon many times a second, opening and
closing the boxes and menus, all in a random order drawn from a seed.

The schedule is drawn from the seed alone, before anything runs: the same
seed gives the same steps with the same choices (which tray, which signal,
how long a pause), so a failing seed runs again alone as it ran. After each
step the storm waits, polling, until the desktop has settled as a user
would expect (the icon once in the tray that holds the selection, or in
the StatusNotifierItem host, or nowhere while hidden), and watches that it
stays so for a moment. What went wrong is kept as a Fault, with its step;
the storm goes on, so one run shows more than its first fault, and stops
early only when the program has died or several steps in a row failed.

Everything is done through X and the keyboard, not the accessibility bus:
a restarted session bus takes the accessibility bus with it, and the
program's bridge does not come back.

    PYTHONPATH=resources /usr/bin/python3 tests/desktop/storm.py SEED FAMILY [STEPS]

prints the schedule a seed gives.
"""

import random
import re
import signal
import subprocess
import sys
import time
from dataclasses import dataclass, field
from pathlib import Path

import Xlib.display
from Xlib.ext import res

import make_icons
import sni
from dying_trays import TRAY_ABOUT
from processes import SYSTEM_PYTHON, TIMEOUT, holds_for, wait_until, within
from program import APP_NAME, BUTTONS, MENU, TITLE, client_point
from screenshot import Geometry

HERE = Path(__file__).resolve().parent

FAMILIES = ("xembed", "sni")
# The trays the XEmbed storm starts, by kind; the fixtures as argv.
# late_tray.py is not among them: it refuses an icon whose window was made
# before it started, which every icon is here but the first.
FIXTURE_TRAYS = {
    "unsaved_tray": (SYSTEM_PYTHON, str(HERE / "unsaved_tray.py")),
}
XEMBED_TRAYS = ("trayer", "tint2", "polybar", "matchbox-panel", "wmdocker", *FIXTURE_TRAYS)
# The StatusNotifierItem storm keeps an XEmbed tray beside the host, as a
# desktop with both has: the icon goes there while the host is away.
SNI_FALLBACK_TRAY = "trayer"
THIEF = (SYSTEM_PYTHON, str(HERE / "thief_tray.py"))
COMPOSITOR = ("xcompmgr",)

# Each action, and how often it comes, by family.
ACTIONS = {
    "xembed": {
        "kill_tray": 6, "race": 2, "thief": 3, "bus": 1, "wm": 2, "compositor": 2,
        "burst": 4, "window_buttons": 3, "tray_clicks": 4, "menus": 3, "destroy": 3,
    },
    "sni": {
        "watcher": 4, "host": 3, "fallback_tray": 2, "bus": 2, "wm": 2, "compositor": 2,
        "burst": 4, "window_buttons": 3, "tray_clicks": 4, "menus": 3,
    },
}
# Steps a storm takes by default, by family: some two minutes each here
# (a step on the bus waits longer for its state to settle).
STEPS = {"xembed": 70, "sni": 32}


def seed_from(environ):
    """The seed STORM_SEED names (a number, or "random" for a new one), or
    None when it is not set; the tests' own variable, never the program's."""
    value = environ.get("STORM_SEED")
    if not value:
        return None
    return random.SystemRandom().randrange(1, 1_000_000) if value == "random" else int(value)


# The actions that stop or start trays themselves; a tray that dies during
# any other is a fault.
TRAY_ACTIONS = ("kill_tray", "race", "thief", "bus", "destroy", "fallback_tray")

# Trouble on the program's stderr: what dying_trays watches for, and GIO's
# criticals as well.
TROUBLE = re.compile(r"\b(Gdk|Gtk|GLib|GLib-GObject|GLib-GIO|GdkPixbuf)-(WARNING|CRITICAL)\b"
                     r"|unexpectedly destroyed|X Window System error|^The error was ")
# How long a settled state is watched for a change: the icon must not
# flicker to another tray or show twice meanwhile. Route changes on the
# bus come back later than X ones (a watcher's late refusal: some 2 s).
STEADY_X, STEADY_BUS = 0.5, 3.0
# Longer than a host's double-click time (GTK's is 400 ms at most by
# default), between two clicks on the icon that are each a click.
DOUBLE_CLICK_GAP = 0.6
# Failed steps in a row after which the storm stops: what is lost by then
# stays lost, and every later step would only wait it out again.
GIVE_UP_AFTER = 3
# The host's strip along the top (gtk-sni-tray-standalone --top, size 32).
SNI_BAR_HEIGHT = 32
# How long a tray robbed of the selection or of a window of its own is
# given to exit, if it does.
ROBBED_TRAY_GOES = 2.0


@dataclass(frozen=True)
class Step:
    action: str
    args: dict = field(default_factory=dict)

    def __str__(self):
        return self.action + "".join(f" {k}={v}" for k, v in self.args.items())


def schedule(seed, family, steps=None):
    """The storm's steps for seed: drawn from the seed alone."""
    steps = steps or STEPS[family]
    rng = random.Random(f"{family}:{seed}")
    weights = ACTIONS[family]
    names = list(weights)
    # The trays first, so that a shorter storm of the same seed is the
    # longer one's beginning.
    first = rng.choice(XEMBED_TRAYS) if family == "xembed" else "sni"
    final = rng.choice(XEMBED_TRAYS) if family == "xembed" else "sni"
    out = [_draw(rng, family, rng.choices(names, [weights[n] for n in names])[0]) for _ in range(steps)]
    return first, out, final


def _pause(rng):
    return round(rng.choice((0.0, 0.0, rng.uniform(0.2, 3.0))), 2)


def _draw(rng, family, action):
    death = rng.choice(("TERM", "KILL"))
    if action == "kill_tray":
        return Step(action, {"death": death, "pause": _pause(rng),
                             "then": rng.choice((None, None, *XEMBED_TRAYS))})
    if action == "race":
        return Step(action, {"trays": tuple(rng.sample(XEMBED_TRAYS, 2))})
    if action == "thief":
        return Step(action, {"silent": rng.random() < 0.5, "then": rng.choice(XEMBED_TRAYS)})
    if action in ("watcher", "host", "fallback_tray"):
        return Step(action, {"death": death, "pause": _pause(rng)})
    if action == "bus":
        return Step(action, {"pause": _pause(rng)})
    if action == "wm":
        return Step(action, {"replace": rng.random() < 0.7})
    if action == "burst":
        # Hide and Show clicked in turn, this many times, this far apart:
        # an odd count ends hidden.
        return Step(action, {"clicks": rng.randint(4, 30), "delay_ms": rng.choice((20, 50, 100))})
    if action == "window_buttons":
        return Step(action, {"order": tuple(rng.sample(("show", "hide", "about", "check"), 4))})
    if action == "tray_clicks":
        return Step(action, {"buttons": tuple(rng.choice((1, 2, 3)) for _ in range(rng.randint(1, 4)))})
    if action == "menus":
        return Step(action, {"which": rng.choice(("window", "tray", "tray-about", "hide-restore"))})
    if action == "destroy":
        return Step(action, {"what": rng.choice(("plug", "socket", "selection window"))})
    return Step(action)


@dataclass
class Fault:
    step: int  # -1: before the storm, len(steps): after it
    what: str  # the step
    seen: str

    def __str__(self):
        where = {-1: "start"}.get(self.step, f"step {self.step}")
        return f"{where} ({self.what}): {self.seen}"


class StepFailed(AssertionError):
    pass


def _signal(death):
    return signal.Signals[f"SIG{death}"]


def sanitized(binary):
    """Whether binary is built with AddressSanitizer, whose quarantine
    holds freed memory on purpose."""
    return "libasan" in subprocess.run(["ldd", str(binary)], capture_output=True, text=True).stdout


def resident_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        return int(re.search(r"^VmRSS:\s+(\d+) kB", status.read(), re.M).group(1))


class Storm:
    """One storm on desktop d (started with no tray) against the program,
    started by start_program(d) -> processes.App once the first tray is up.
    patience: how long a settled state may take to come. evidence: a
    folder where the screen is kept as each step's first fault is seen."""

    def __init__(self, d, start_program, seed, family, steps=None, patience=TIMEOUT, log=print, evidence=None):
        self.d = d
        self.seed = seed
        self.family = family
        self.first, self.steps, self.final = schedule(seed, family, steps)
        self.start_program = start_program
        self.patience = patience
        self.log = log
        self.faults = []
        self.app = None
        self.window = None
        self.pid = None
        self.trays = {}  # process name -> kind, of the XEmbed trays started
        self._tray_pids = {}  # process name -> pid
        self._serial = 0
        self.icon_wanted = False
        self.compositor = False
        self.bus = None
        self.bus_restarted = False
        self.rss_after_a_minute = None
        self.rss_at_end = None
        self.evidence = evidence
        self.stopped_early = None
        self._stderr_seen = 0
        self.settled_after = 0.0  # the longest wait for a settled state in this step
        self._last_icon_click = 0.0  # time.monotonic() of the last click on the icon
        self._step = -1

    # Running it.

    def run(self):
        started = time.monotonic()
        self.log(f"storm seed {self.seed}, {self.family}: first {self.first}, "
                 f"{len(self.steps)} steps, final {self.final}")
        self._begin()
        failed_in_a_row = 0
        for i, step in enumerate(self.steps):
            self._step = i
            before = len(self.faults)
            t = time.monotonic()
            self.settled_after = 0.0
            try:
                self._do(step)
                self._settle(step)
                if step.action not in TRAY_ACTIONS:
                    self._trays_alive(f"during {step.action}")
            except StepFailed as e:
                self._fault(str(e))
            self._check_quiet()
            trays = ", ".join(self.trays[n] for n in self._running_trays())
            self.log(f"  {i:2d} {step} ({time.monotonic() - t:.1f} s, settled in {self.settled_after:.1f} s; "
                     f"trays: {trays or 'none'})"
                     + "".join(f"\n      FAULT: {f.seen}" for f in self.faults[before:]))
            if not self.app.running:
                self.stopped_early = f"the program ended at step {i}, status {self.app.returncode}"
                break
            failed_in_a_row = failed_in_a_row + 1 if len(self.faults) > before else 0
            if failed_in_a_row >= GIVE_UP_AFTER:
                self.stopped_early = f"{GIVE_UP_AFTER} steps in a row failed, up to step {i}"
                break
            if self.rss_after_a_minute is None and time.monotonic() - started >= 60:
                self.rss_after_a_minute = resident_kib(self.pid)
        self._step = len(self.steps)
        early = f", stopped early: {self.stopped_early}" if self.stopped_early else ""
        self.log(f"storm seed {self.seed}: {time.monotonic() - started:.0f} s, {len(self.faults)} faults{early}")

    def _fault(self, seen):
        what = "start" if self._step < 0 else (
            "the finale" if self._step >= len(self.steps) else str(self.steps[self._step]))
        if self.evidence is not None and not any(f.step == self._step for f in self.faults):
            try:
                self.d.screenshot().save_png(Path(self.evidence) / f"fault-step-{self._step}.png")
            except Exception as e:  # the X server may be what failed
                seen += f" (no screenshot: {e})"
        self.faults.append(Fault(self._step, what, seen))

    def close(self):
        """Closes the storm's own connection to the session bus, if any."""
        if self.bus is not None:
            self.bus.close()
            self.bus = None

    def report(self):
        """The faults, one a line, each with the seed that gives it."""
        return "\n".join(f"seed {self.seed} ({self.family}) {f}" for f in self.faults)

    def _begin(self):
        if self.family == "sni":
            self.bus = sni.Bus(self.d)
            self._start_sni_host()
            self._start_tray(SNI_FALLBACK_TRAY)
        else:
            self._start_tray(self.first)
        self.app = self.start_program(self.d)
        self.window = wait_until(lambda: self.d.x.find_window(TITLE) or not self.app.running, self.patience * 5,
                                 message="the main window")
        if not self.app.running:
            raise AssertionError(f"the program ended as it started, status {self.app.returncode}:\n"
                                 f"{self.app.stderr()[-3000:]}")
        self.pid = self.d.x.window_pid(self.window)
        wait_until(lambda: self.d.x.active_window() == self.window, self.patience * 5,
                   message="the main window active")
        self._click("Show TrayIcon")
        self.icon_wanted = True
        try:
            self._trays_alive("as the program started")
            self._settle(Step("start"))
        except StepFailed as e:
            self._fault(str(e))

    # The program's controls, through X and the keyboard.

    def _click(self, caption):
        left, top, width, height = BUTTONS[caption]
        self.d.click(*client_point(left + width // 2, top + height // 2))

    def _window_shown(self):
        return self.d.x.is_mapped(self.window)

    def _boxes(self, title):
        return [w for w in self.d.x.find_windows(title=title)
                if "_NET_WM_WINDOW_TYPE_DIALOG" in self.d.x.window_types(w)]

    def _close_box(self, title, key="Return"):
        """The box titled title opens, and the key (its default button, or
        Escape) closes it: it has the focus, as what the user asked for."""
        if not within(self.patience, lambda: self._boxes(title)):
            raise StepFailed(f"no box titled {title!r} opened")
        boxes = self._boxes(title)
        if len(boxes) != 1:
            for box in boxes:
                self._recover_box(box, title)
            raise StepFailed(f"{len(boxes)} boxes titled {title!r} opened")
        (box,) = boxes
        if not within(self.patience, lambda: self.d.x.active_window() == box):
            self._recover_box(box, title)
            raise StepFailed(f"the box {title!r} opened without the focus "
                             f"(active: {self.d.x.active_window()!r}, box {box:#x})")
        self.d.key(key)
        if not within(self.patience, lambda: not self._boxes(title)):
            self._recover_box(box, title)
            raise StepFailed(f"the box {title!r} did not close on {key}")

    def _recover_box(self, box, title):
        # The fault is recorded: the box goes so that the storm can go on.
        self.d.run(["xdotool", "windowactivate", "--sync", str(box), "key", "Escape"], check=False,
                   env=self.d.screen_env)
        within(self.patience, lambda: not self._boxes(title))

    def _menu_open(self):
        return within(self.patience, lambda: self.d.x.popup_menus(wm_class=None))

    def _close_menu(self):
        self.d.key("Escape")
        if not within(self.patience, lambda: not self.d.x.popup_menus(wm_class=None)):
            raise StepFailed("the menu did not close on Escape")

    def _menu_choose(self, item):
        """Chooses item from the open menu by keys, from the top."""
        self.d.key(*["Down"] * (MENU.index(item) + 1), "Return")

    # Where the icon is.

    def _client_of(self, wid):
        info = self.d.x.connection.display.info
        return wid & ~info.resource_id_mask

    def _docked(self):
        """The program's mapped docked icons: [(window, Geometry, in the
        selection owner's windows)]."""
        owner = self.d.x.tray_owner()
        out = []
        for wid, where in self.d.x.tray_icons():
            chain = []
            w = wid
            while (w := self.d.x.parent(w)) is not None and w != self.d.x.root.id:
                chain.append(w)
            out.append((wid, where, owner is not None
                        and any(self._client_of(a) == self._client_of(owner) for a in chain)))
        return out

    def _sni_drawn(self):
        # Read from the root, not with xwd, which fails on a window
        # destroyed while it walks them, as the storm's are. The strip
        # starts at the screen's corner, so its points are the screen's.
        bar = self.d.pixels(Geometry(0, 0, self.d.screen_size[0], SNI_BAR_HEIGHT))
        patches = bar.patches(make_icons.TRAYICON_CHOSEN_RGB, tolerance=8)
        return [g for g in patches if 8 <= g.width <= 40 and 8 <= g.height <= 40]

    def _sni_up(self):
        return self.family == "sni" and self.d.running("sni-watcher") and self.d.running("sni-host")

    def _icon_state(self):
        """What the user sees of the icon, as one value to compare."""
        docked = self._docked()
        state = {"docked": len(docked), "in the owner": sum(1 for *_, ours in docked if ours)}
        if self.family == "sni":
            # gtk-sni-tray-standalone, as it starts, may draw an item that
            # registers meanwhile twice (the watcher listing it once): its
            # own race, which sni.GtkSniTray names. The icon is drawn, and
            # listed once.
            state["drawn by the host"] = min(len(self._sni_drawn()), 1)
            state["listed by the watcher"] = len(self.bus.registered_by(self.pid)) if self._sni_up() else 0
        return state

    def _expected(self):
        """The icon state a user expects now, or None when nothing can be
        said (no tray holds the selection). The icon belongs in the tray
        that holds the selection: one that took it from a live tray and
        said so is told of, and the robbed tray may hide (trayer) or drop
        what it docked (polybar). One that took it without a word may
        leave the icon where it is, as long as it shows there."""
        host = {"drawn by the host": 0, "listed by the watcher": 0} if self.family == "sni" else {}
        if not self.icon_wanted:
            # What the host drew twice as it started it may keep drawing
            # once the item is gone (sni.GtkSniTray): hidden is what the
            # watcher lists, and nothing docked.
            return {"docked": 0, **({"listed by the watcher": 0} if self.family == "sni" else {})}
        if self._sni_up():
            return {"docked": 0, "drawn by the host": 1, "listed by the watcher": 1}
        if not self.d.x.tray_owner():
            return None
        if self._silent is not None and self.d.running(self._silent) and len(self._running_trays()) > 1:
            # Taken without a word from a tray that still runs: the icon
            # may stay there, as long as it is to be seen.
            return {"docked": 1, **host}
        return {"docked": 1, "in the owner": 1, **host}

    _silent = None  # the tray that took the selection without a word, while it runs

    def _owner_pid(self):
        """The process whose client owns the tray selection, as the X
        server knows it (X-Resource), or None."""
        owner = self.d.x.tray_owner()
        if owner is None:
            return None
        # A connection of its own: the harness's speaks only the core
        # protocol.
        connection = Xlib.display.Display(self.d.display)
        try:
            reply = connection.res_query_client_ids([{"client": owner, "mask": res.LocalClientPIDMask}])
            return next((int(i.value[0]) for i in reply.ids if i.value), None)
        finally:
            connection.close()

    def _running_trays(self):
        return [n for n in self.trays if self.d.running(n)]

    def _settle(self, step, hold=True):
        """Waits for the state a user expects after step, and (with hold)
        watches it stay so."""
        expected = self._expected()
        if expected is None:
            return
        steady = STEADY_BUS if self.family == "sni" or step.action == "bus" else STEADY_X
        # A tray that stays and destroys the icon gets it back after 0.5,
        # 1, 2 and 4 s.
        patience = self.patience + (8.0 if step.action == "destroy" else 0.0)
        seen = [None]

        def settled():
            seen[0] = self._icon_state()
            return all(seen[0][k] == v for k, v in expected.items())
        t = time.monotonic()
        if not within(patience, settled):
            raise StepFailed(f"the icon: expected {expected}, saw {seen[0]} after {patience:g} s")
        self.settled_after = max(self.settled_after, time.monotonic() - t)
        if hold and not holds_for(steady, settled):
            raise StepFailed(f"the icon: expected {expected}, settled, then saw {seen[0]}")

    def _check_quiet(self):
        text = self.app.stderr()
        new, self._stderr_seen = text[self._stderr_seen:], len(text)
        lines = [line for line in new.splitlines() if TROUBLE.search(line)]
        if lines:
            self._fault("stderr: " + " | ".join(lines[:6]))

    # Trays.

    def _start_tray(self, kind, command=None, wait=True):
        self._serial += 1
        name = f"tray-{self._serial}-{kind}"
        if command is None and kind in FIXTURE_TRAYS:
            command = FIXTURE_TRAYS[kind]
        if command is None:
            command = self.d.tray_command(kind)
        proc = self.d.start_process(name, command, ready=self.d.x.tray_owner if wait else None)
        self.trays[name] = kind
        self._tray_pids[name] = proc.pid
        return name

    def _stop_trays(self, sig=signal.SIGTERM):
        for name in list(self.trays):
            self.d.stop_process(name, sig)
            del self.trays[name]
        self._silent = None
        wait_until(lambda: not self.d.x.tray_owner(), message="the tray selection to be released")

    def _trays_alive(self, when):
        """Trays that died when nothing but the program touched them are
        its fault (wmdocker dies of a dock request for a window already
        destroyed); they are started again so that the storm goes on."""
        dead = [n for n in self.trays if not self.d.running(n)]
        for name in dead:
            kind = self.trays.pop(name)
            if name == self._silent:
                self._silent = None
            if not self.trays:
                self._start_tray(self._restartable(kind))
        if dead:
            raise StepFailed(f"{', '.join(dead)} died {when}")

    def _start_sni_host(self):
        sni.start_watcher(self.d, self.bus)
        sni.start_host(self.d, self.bus)

    # The actions.

    def _do(self, step):
        getattr(self, f"_do_{step.action}")(**step.args)

    def _do_kill_tray(self, death, pause, then):
        kinds = list(self.trays.values())
        self._stop_trays(_signal(death))
        time.sleep(pause)  # the desktop without a tray for a while, as drawn
        self._start_tray(then or self._restartable(kinds[-1] if kinds else self.first))

    def _restartable(self, kind):
        """The kind of tray to start again in place of one of kind: the
        same, unless it was the thief, which is the storm's to start."""
        if kind in (*XEMBED_TRAYS, SNI_FALLBACK_TRAY):
            return kind
        return self.first if self.family == "xembed" else SNI_FALLBACK_TRAY

    def _do_race(self, trays):
        self._stop_trays()
        for kind in trays:
            self._start_tray(kind, wait=False)
        wait_until(self.d.x.tray_owner, message="a tray to own the selection")
        # The loser may exit, or stay beside the winner without the
        # selection; one that stays goes, as a user would close a second
        # panel drawn over the first.
        within(ROBBED_TRAY_GOES, lambda: len(self._running_trays()) < len(trays))
        winner = self._owner_pid()
        for name in list(self.trays):
            if self._tray_pids[name] != winner:
                self.d.stop_process(name)
                del self.trays[name]

    def _do_thief(self, silent, then):
        if not self.trays:
            self._start_tray(then)
        before = self.d.x.tray_owner()
        name = self._start_tray("thief_tray", (*THIEF, *(["--silent"] if silent else [])), wait=False)
        owner = wait_until(lambda: not self.d.running(name) or self.d.x.tray_owner() not in (None, before),
                           message="the thief to take the selection")
        if not self.d.running(name):
            raise StepFailed(f"the thief could not take the selection (owner {owner!r})")
        if silent:
            self._silent = name
        # The tray robbed of the selection may go, or stay without it.
        robbed = [n for n in self.trays if n != name]
        within(ROBBED_TRAY_GOES, lambda: not any(self.d.running(n) for n in robbed))
        for n in [n for n in self.trays if not self.d.running(n)]:
            del self.trays[n]

    def _do_bus(self, pause):
        if self.bus is not None:
            self.bus.close()
        self.d.stop_bus()
        time.sleep(pause)
        self.d.start_bus()
        self.bus_restarted = True
        # The manager, the watcher and the host may go with the bus: the
        # session starts again what it lost, as a user logging back would.
        if not self.d.running("openbox"):
            self.d.restart_wm(replace=False)
        if self.family == "sni":
            self.bus = sni.Bus(self.d)
            for name in ("sni-host", "sni-watcher"):
                self.d.stop_process(name)
            self._start_sni_host()
        self._restart_dead_trays()

    def _restart_dead_trays(self):
        """Forgets the trays that died; if none is left, starts one of the
        kind that died last."""
        dead = [self.trays.pop(n) for n in [n for n in self.trays if not self.d.running(n)]]
        if dead and not self.trays:
            self._start_tray(self._restartable(dead[-1]))

    def _do_watcher(self, death, pause):
        # gtk-sni-tray-standalone registers with the watcher only as it
        # starts: it comes back with the watcher, as a panel does.
        self.d.stop_process("sni-host", _signal(death))
        self.d.stop_process("sni-watcher", _signal(death))
        wait_until(lambda: self.bus.owner(sni.WATCHER) is None, message="the watcher to leave the bus")
        time.sleep(pause)
        self._start_sni_host()

    def _do_host(self, death, pause):
        self.d.stop_process("sni-host", _signal(death))
        time.sleep(pause)
        sni.start_host(self.d, self.bus)

    def _do_fallback_tray(self, death, pause):
        self._do_kill_tray(death, pause, SNI_FALLBACK_TRAY)

    def _do_wm(self, replace):
        managed = self._managed()
        self.d.restart_wm(replace=replace)
        # The new manager takes back every window the old one had (the
        # host's bar and the trays among them), unmapping and framing each
        # as it goes: the desktop has settled once it has them all again.
        wait_until(lambda: not {w for w in managed - self._managed() if self.d.x.parent(w) is not None},
                   self.patience, message="the new window manager to take back every window")

    def _managed(self):
        """The windows the window manager lists as its clients."""
        return set(self.d.x.root_property("_NET_CLIENT_LIST") or ())

    def _do_compositor(self):
        if self.compositor:
            self.d.stop_process("compositor")
        else:
            cm = self.d.x.connection.intern_atom("_NET_WM_CM_S0")

            def compositing():
                owner = self.d.x.connection.get_selection_owner(cm)
                return owner.id if hasattr(owner, "id") else owner
            self.d.start_process("compositor", COMPOSITOR, ready=compositing)
        self.compositor = not self.compositor

    def _do_burst(self, clicks, delay_ms):
        args = []
        for k in range(clicks):
            left, top, width, height = BUTTONS["Hide TrayIcon" if k % 2 == 0 else "Show TrayIcon"]
            x, y = client_point(left + width // 2, top + height // 2)
            args += ["mousemove", str(x), str(y), "click", "1", "sleep", f"{delay_ms / 1000:g}"]
        self.d.run(["xdotool", *args], env=self.d.screen_env)
        self.icon_wanted = clicks % 2 == 0

    def _do_window_buttons(self, order):
        for what in order:
            if what == "show":
                self._click("Show TrayIcon")
                self.icon_wanted = True
            elif what == "hide":
                self._click("Hide TrayIcon")
                self.icon_wanted = False
            elif what == "about":
                self._click("About Lunvesk")
                self._close_box(TRAY_ABOUT)
            else:
                self.d.click(*client_point(24 + 6, 176 + 10))

    def _ensure_icon(self):
        """Shows the icon if the schedule left it hidden, and waits for it
        where the user would click it; None where nothing can be clicked."""
        if not self.icon_wanted:
            self._click("Show TrayIcon")
            self.icon_wanted = True
        self._settle(Step("show"), hold=False)
        if self._sni_up():
            return self._sni_drawn()[0].center
        docked = self._docked()
        return docked[0][1].center if docked else None

    def _do_tray_clicks(self, buttons):
        for button in buttons:
            at = self._ensure_icon()
            if at is None:
                return
            # Each is a click of its own: a host takes two clicks closer
            # than its double-click time for a double click, which
            # gtk-sni-tray-standalone answers with a third Activate.
            time.sleep(max(0.0, self._last_icon_click + DOUBLE_CLICK_GAP - time.monotonic()))
            self.d.click(*at, button=button)
            self._last_icon_click = time.monotonic()
            if button == 1:
                self._close_box(TRAY_ABOUT)
            elif button == 3:
                if not self._menu_open():
                    raise StepFailed("no menu opened on a right click on the icon")
                self._close_menu()

    def _do_menus(self, which):
        if which == "window":
            self.d.click(*client_point(60, 100), button=3)
            if not self._menu_open():
                raise StepFailed("no menu opened on a right click in the window")
            self._close_menu()
            return
        at = self._ensure_icon()
        if at is None:
            return
        if which == "tray":
            self.d.click(*at, button=3)
            if not self._menu_open():
                raise StepFailed("no menu opened on a right click on the icon")
            self._close_menu()
        elif which == "tray-about":
            self.d.click(*at, button=3)
            if not self._menu_open():
                raise StepFailed("no menu opened on a right click on the icon")
            self._menu_choose("About")
            self._close_box("TrayIcon-About")
        else:
            self.d.click(*at, button=3)
            if not self._menu_open():
                raise StepFailed("no menu opened on a right click on the icon")
            self._menu_choose("HideWnd")
            if not within(self.patience, lambda: not self._window_shown()):
                raise StepFailed("HideWnd left the window shown")
            at = self._ensure_icon()
            if at is None:
                return
            self.d.click(*at)
            if not within(self.patience, self._window_shown):
                raise StepFailed("a click on the icon did not bring the hidden window back")
            wait_until(lambda: self.d.x.active_window() == self.window, self.patience,
                       message="the window back and active")

    def _do_destroy(self, what):
        docked = self._docked()
        if what == "selection window":
            target = self.d.x.tray_owner()
        elif docked:
            target = docked[0][0] if what == "plug" else self.d.x.parent(docked[0][0])
        else:
            target = None
        if target is None:
            return
        x = self.d.x.connection
        x.create_resource_object("window", target).destroy(onerror=lambda *a: None)
        x.sync()
        # A tray whose own window went may die of it: not the program's
        # doing, so it is started again without a fault.
        within(ROBBED_TRAY_GOES, lambda: len(self._running_trays()) < len(self.trays))
        self._restart_dead_trays()

    # After the storm.

    def finale(self):
        """The final tray, and what a user does with the icon there; then
        Exit from the icon's menu, answered Yes. Returns the exit status,
        or None if the program did not exit."""
        self._step = len(self.steps)
        try:
            if self.family == "xembed":
                self._stop_trays()
                self._start_tray(self.final)
            elif not self._sni_up():
                self._start_sni_host()
            self._trays_alive("as the final tray started")
            at = self._ensure_icon()
            self._close_dialogs_left()
            if at is None:
                raise StepFailed("no icon to click in the final tray")
            self.d.click(*at)
            self._close_box(TRAY_ABOUT)
            self.d.click(*at, button=3)
            if not self._menu_open():
                raise StepFailed("no menu on a right click on the icon")
            names = self._menu_names()
            if names is not None and names != MENU:
                raise StepFailed(f"the menu offers {names}")
            self._close_menu()
            self._menu_item_by_item(at)
        except StepFailed as e:
            self._fault(str(e))
        self._check_quiet()
        if self.app.running:
            self.rss_at_end = resident_kib(self.pid)
        return self._exit()

    def _menu_names(self):
        """The open menu's item names as the user reads them: the host's
        from the menu the program exports, the program's own through the
        accessibility bus, unless the bus restart took that away (the
        items are then tried one by one only)."""
        if self._sni_up():
            (name,) = self.bus.registered_by(self.pid)
            dest = sni.entry_bus_name(name)
            return [label for _, label in self.bus.menu_layout(dest, self.bus.properties(dest)["Menu"])]
        if self.bus_restarted:
            return None
        items = wait_until(lambda: [i for i in self.d.a11y.menu_items(APP_NAME) if i.extents],
                           self.patience, message="the menu's items")
        return [i.name for i in sorted(items, key=lambda i: i.extents.y)]

    def _close_dialogs_left(self):
        for title in (TRAY_ABOUT, "TrayIcon-About"):
            if self._boxes(title):
                self._fault(f"a box titled {title!r} was left open by the storm")
                self._recover_box(self._boxes(title)[0], title)

    def _menu_item_by_item(self, at):
        """HideWnd, ShowWnd and About from the icon's menu do what they say."""
        for item, done in (("HideWnd", lambda: not self._window_shown()), ("ShowWnd", self._window_shown)):
            self.d.click(*at, button=3)
            if not self._menu_open():
                raise StepFailed(f"no menu for {item}")
            self._menu_choose(item)
            if not within(self.patience, done):
                raise StepFailed(f"{item} from the icon's menu did nothing")
        self.d.click(*at, button=3)
        if not self._menu_open():
            raise StepFailed("no menu for About")
        self._menu_choose("About")
        self._close_box("TrayIcon-About")

    def _exit(self):
        if not self.app.running:
            return self.app.returncode
        at = self._any_icon()
        if at is not None:
            self.d.click(*at, button=3)
            if self._menu_open():
                self._menu_choose("Exit")
        else:
            self._fault("no icon to quit from: the window's close button instead")
            self.d.x.close_window(self.window)
        if not within(self.patience, lambda: self._boxes("Confirmation")):
            self._fault("Exit asked no confirmation")
            return None
        self.d.key("Return")  # Yes is the default
        if not within(self.patience * 2, lambda: not self.app.running):
            self._fault("the program did not exit after Yes")
            return None
        return self.app.returncode

    def _any_icon(self):
        """Where the icon shows, wherever that is (the host, or an XEmbed
        tray the storm left it in): the user quits from the icon they see."""
        if not self.icon_wanted:
            self._click("Show TrayIcon")
            self.icon_wanted = True
        within(self.patience, lambda: self._docked() or (self.family == "sni" and self._sni_drawn()))
        drawn = self._sni_drawn() if self.family == "sni" else []
        docked = self._docked()
        return drawn[0].center if drawn else docked[0][1].center if docked else None

    def rss_growth(self):
        """(after the first minute, before the exit) in KiB, or None if
        the storm was shorter than a minute or the program died."""
        if self.rss_after_a_minute is None or self.rss_at_end is None:
            return None
        return self.rss_after_a_minute, self.rss_at_end


def main(argv):
    seed, family = int(argv[1]), argv[2]
    first, steps, final = schedule(seed, family, int(argv[3]) if len(argv) > 3 else None)
    print(f"first tray: {first}")
    for i, step in enumerate(steps):
        print(f"{i:2d} {step}")
    print(f"final tray: {final}")


if __name__ == "__main__":
    main(sys.argv)
