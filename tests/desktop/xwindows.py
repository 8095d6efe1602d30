"""The X side of a desktop, read through one python-xlib connection: the
window tree, window properties (titles, classes, types, states, icons),
geometry, the stacking order and the active window, the screen's pixels,
close requests, and the XEmbed tray: its selection owner, the
icons docked in it wherever it put them, and popup menus. Windows are
plain ints; one that vanishes mid-query reads as absent.
"""

import contextlib
import os

import Xlib.display
import Xlib.error
import Xlib.protocol.event
from Xlib import X, Xatom

from processes import TIMEOUT, wait_until
from screenshot import Geometry, Icon

# GTK derives WM_CLASS from the program name: res_name "trayicontest",
# res_class "Trayicontest". Helpers taking wm_class match either field.
PROGRAM_WM_CLASS = "Trayicontest"
MAP_STATES = {X.IsUnmapped: "unmapped", X.IsUnviewable: "unviewable", X.IsViewable: "viewable"}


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


class _CoreDisplay(Xlib.display.Display):
    """A python-xlib connection speaking only the core protocol, which is all
    these queries need. python-xlib keeps the extensions' opcodes and event
    codes in tables shared by every connection of the process, so servers
    numbering them differently (an Xvfb and a compositor's Xwayland) would
    overwrite each other's entries, and loading RANDR then fails outright."""

    def list_extensions(self):
        return []


@contextlib.contextmanager
def _authority(path):
    # python-xlib reads the cookie from the file $XAUTHORITY names, and from
    # nowhere else, while it connects.
    if path is None:
        yield
        return
    saved = os.environ.get("XAUTHORITY")
    os.environ["XAUTHORITY"] = path
    try:
        yield
    finally:
        if saved is None:
            del os.environ["XAUTHORITY"]
        else:
            os.environ["XAUTHORITY"] = saved


class XWindows:
    """X queries over one connection: connect() opens one of its own, the
    constructor takes one already open (with extensions or event masks the
    caller needs)."""

    def __init__(self, connection):
        self.connection = connection
        self.root = connection.screen().root
        self._atoms = {}

    @classmethod
    def connect(cls, display_name, xauthority=None):
        """A connection to display_name, with the cookie from the authority
        file xauthority if given; raises Xlib.error.DisplayError (or an
        OSError) while the server does not answer yet."""
        with _authority(xauthority):
            return cls(_CoreDisplay(display_name))

    def close(self):
        try:
            self.connection.close()
        except Exception:
            pass

    def _atom(self, name):
        if name not in self._atoms:
            self._atoms[name] = self.connection.intern_atom(name)
        return self._atoms[name]

    def _atom_name(self, atom):
        try:
            return self.connection.get_atom_name(atom)
        except Xlib.error.XError:
            return None

    def _win(self, wid):
        return self.connection.create_resource_object("window", wid)

    def _property(self, wid, name, type_=X.AnyPropertyType):
        try:
            p = self._win(wid).get_full_property(self._atom(name), type_)
        except Xlib.error.XError:
            return None
        return p

    def root_property(self, name):
        p = self._property(self.root.id, name)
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
        return list(dict.fromkeys(w.id for w in descendants(self.root)))

    def _attributes(self, wid):
        try:
            return self._win(wid).get_attributes()
        except Xlib.error.XError:
            return None

    def parent(self, wid):
        """The window's parent, or None once it is gone."""
        try:
            return self._win(wid).query_tree().parent.id
        except Xlib.error.XError:
            return None

    def is_xembed_client(self, wid):
        """True if the window carries _XEMBED_INFO: it asks to be embedded."""
        return self._property(wid, "_XEMBED_INFO") is not None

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

    def _ancestors(self, wid):
        found = []
        while (wid := self.parent(wid)) is not None and wid != self.root.id:
            found.append(wid)
        return found

    def _is_mutter_frame(self, wid):
        """True if the window is a frame that mutter-x11-frames made: it
        names the window it is for in _MUTTER_FRAME_FOR."""
        return self._property(wid, "_MUTTER_FRAME_FOR") is not None

    def find_windows(self, title=None, wm_class=None, pid=None, mapped=True):
        """Windows (client windows, not frames) matching every given filter;
        title is compared exactly. A frame that holds a matching window is
        not one: mutter 48 draws its X11 frames as windows of a client of its
        own (mutter-x11-frames) that carry the framed window's title. mutter
        maps such a frame before the window in it, and a frame found alone
        in that moment would be taken for the window: it is known by its
        _MUTTER_FRAME_FOR as well."""
        found = []
        for wid in self._all_windows():
            if title is not None and self.window_title(wid) != title:
                continue
            if self._is_mutter_frame(wid):
                continue
            if pid is not None and self.window_pid(wid) != pid:
                continue
            if not self._class_matches(wid, wm_class):
                continue
            if mapped and not self.is_mapped(wid):
                continue
            found.append(wid)
        frames = {a for wid in found for a in self._ancestors(wid)}
        return [wid for wid in found if wid not in frames]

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
            t = self.root.translate_coords(wid, 0, 0)
        except Xlib.error.XError:
            return None
        return Geometry(t.x, t.y, g.width, g.height)

    def top_level(self, wid):
        """The child of the root holding the window: its frame, or the
        window itself if the manager gave it none; None once it is gone."""
        top = wid
        while True:
            parent = self.parent(top)
            if parent is None:
                return None
            if parent == self.root.id:
                return top
            top = parent

    def frame_geometry(self, wid):
        """The window with the window manager's frame around it."""
        top = self.top_level(wid)
        return self.geometry(top) if top is not None else None

    def stacking_order(self):
        """The root's children bottom to top, as the X server stacks them:
        what is drawn over what, whatever the manager's lists say."""
        return [w.id for w in self.root.query_tree().children]

    def client_stacking(self):
        """_NET_CLIENT_LIST_STACKING: the manager's client windows, bottom
        to top."""
        v = self.root_property("_NET_CLIENT_LIST_STACKING")
        return [int(w) for w in v] if v is not None else []

    def is_above(self, a, b):
        """True if window a's frame is stacked above window b's."""
        order = self.stacking_order()
        fa, fb = self.top_level(a), self.top_level(b)
        if fa is None or fb is None or fa not in order or fb not in order:
            return False
        return order.index(fa) > order.index(fb)

    def window_listing(self):
        """The window tree as text, one window a line, indented under its
        parent: id, map state, geometry, WM_CLASS, title and
        _NET_WM_STATE; then the root's current desktop and active window.
        Kept with a failed test's screenshot, which shows where windows are
        not, but not why."""
        lines = []

        def walk(wid, depth):
            try:
                children = self._win(wid).query_tree().children
            except Xlib.error.XError:
                return
            for child in children:
                w = child.id
                g = self.geometry(w)
                where = f"{g.width}x{g.height}+{g.x}+{g.y}" if g is not None else "gone"
                a = self._attributes(w)
                mapped = MAP_STATES.get(a.map_state, "?") if a is not None else "gone"
                state = " ".join(s.removeprefix("_NET_WM_STATE_") for s in self.net_wm_state(w))
                lines.append(f"{'  ' * depth}0x{w:x} {mapped} "
                             f"{where} {self.wm_class(w)} {self.window_title(w)!r} {state}".rstrip())
                walk(w, depth + 1)

        walk(self.root.id, 0)
        lines.append(f"_NET_CURRENT_DESKTOP {self.root_property('_NET_CURRENT_DESKTOP')}")
        lines.append(f"_NET_ACTIVE_WINDOW {self.root_property('_NET_ACTIVE_WINDOW')}")
        return "\n".join(lines) + "\n"

    def demands_attention(self, wid):
        """True if the manager (or the program) marked the window as wanting
        attention: what a manager does to a window it refused to raise."""
        return "_NET_WM_STATE_DEMANDS_ATTENTION" in self.net_wm_state(wid)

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
        v = self.root_property("_NET_ACTIVE_WINDOW")
        return int(v[0]) if v is not None and len(v) and v[0] else None

    def close_window(self, wid):
        """Asks the window to close with WM_DELETE_WINDOW, as a window
        manager's close button does (the program sees a close request)."""
        ev = Xlib.protocol.event.ClientMessage(
            window=self._win(wid), client_type=self._atom("WM_PROTOCOLS"),
            data=(32, [self._atom("WM_DELETE_WINDOW"), X.CurrentTime, 0, 0, 0]))
        self._win(wid).send_event(ev, event_mask=0)
        self.connection.sync()

    def tray_owner(self):
        """The window owning _NET_SYSTEM_TRAY_S0, or None."""
        owner = self.connection.get_selection_owner(self._atom("_NET_SYSTEM_TRAY_S0"))
        wid = owner.id if hasattr(owner, "id") else int(owner)
        return wid or None

    def tray_icons(self, wm_class=PROGRAM_WM_CLASS):
        """[(window, Geometry)] of docked icons: mapped XEmbed clients of the
        given WM_CLASS (None: any), wherever the tray put them."""
        icons = []
        for wid in self._all_windows():
            if (self.is_xembed_client(wid) and self.is_mapped(wid)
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
            if (a is None or a.map_state != X.IsUnmapped or not self.is_xembed_client(wid)
                    or not self._class_matches(wid, wm_class)):
                continue
            parent = self.parent(wid)
            if parent is not None and parent != self.root.id:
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
