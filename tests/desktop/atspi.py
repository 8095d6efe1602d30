"""What the accessibility bus says of the programs on a desktop: snapshots
of their accessible trees (Accessible), the dialogs showing (Dialog), the
focus and menu items, and actions such as pressing a button. pyatspi binds
to one session bus per process and every Desktop has its own, so each query
runs in a short subprocess of Debian's python with the desktop's
environment, and what comes back is plain data.

Roles are named by pyatspi's table of role numbers (43 is "push button"),
which every release here keeps, not by libatspi's own role names, which
at-spi2-core 2.56 (Debian 13) changed: its push button is a "button".
"""

import json
import select
import subprocess
from dataclasses import dataclass, field

from processes import COMMAND_TIMEOUT, SYSTEM_PYTHON, TIMEOUT, wait_until
from screenshot import Geometry


@dataclass
class Accessible:
    """A snapshot of one AT-SPI object (taken in a subprocess, so it is
    plain data: acting on it goes through Accessibility methods)."""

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


# A client that stays on the accessibility bus for the desktop's whole
# life, as a screen reader does on a user's desktop. The bridge in each
# program (at-spi2-atk) drops its key listener when its last client leaves,
# and it may hear of that inside that very listener, which waits for the
# registry with a main loop of its own: gail's key snooper then goes on
# through the list node just freed, and the program crashes (a segfault in
# libgail.so), or memcheck reports the read. Every query below is a client
# that comes and goes; with this one registered first, the last client
# never leaves while the desktop runs. The event it listens for is one no
# GTK 2 program sends.
_RESIDENT_SCRIPT = r"""
import pyatspi
pyatspi.Registry.registerEventListener(lambda event: None, "document:load-complete")
print("registered", flush=True)
pyatspi.Registry.start()
"""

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

ROLE_NAMES = {int(role): name for role, name in pyatspi.ROLE_NAMES.items()}

def role_of(acc):
    role = safe(lambda: int(acc.getRole()))
    return ROLE_NAMES.get(role) or safe(acc.getRoleName, "")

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
    node = {"role": role_of(acc), "name": safe(lambda: acc.name, "") or "",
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
    role = role_of(acc)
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


class Accessibility:
    """The AT-SPI queries of one desktop. environment() gives the
    environment each query runs in (asked each time: the desktop may point
    its programs at another display meanwhile); cwd is where it runs.
    start_resident(argv) starts the resident client (_RESIDENT_SCRIPT) as a
    process of the desktop, its stdout a pipe, and returns (Popen, path of
    its stderr log); it runs from the first query on."""

    def __init__(self, environment, cwd, start_resident):
        self._environment = environment
        self._cwd = cwd
        self._start_resident = start_resident
        self._resident = None  # Popen; the desktop stops it

    def _ensure_resident(self):
        # Started again if it is not running: the desktop ends it before its
        # session bus goes and for the endurance sessions' loops
        # (Desktop.stop_atspi_client), and the next query brings it back.
        if self._resident is not None and self._resident.poll() is None:
            return
        self._resident, err_path = self._start_resident([SYSTEM_PYTHON, "-I", "-c", _RESIDENT_SCRIPT])
        ready, _, _ = select.select([self._resident.stdout], [], [], COMMAND_TIMEOUT)
        if not ready or self._resident.stdout.readline().strip() != b"registered":
            with open(err_path, errors="replace") as f:
                raise AssertionError(f"the resident AT-SPI client did not register: {f.read()[-2000:]}")

    def _atspi(self, request):
        self._ensure_resident()
        r = subprocess.run([SYSTEM_PYTHON, "-I", "-c", _ATSPI_SCRIPT, json.dumps(request)], env=self._environment(),
                           cwd=self._cwd, capture_output=True, timeout=COMMAND_TIMEOUT)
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
