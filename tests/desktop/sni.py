"""StatusNotifierItem hosts on a private desktop, and a D-Bus view of what
the program publishes there.

The watchers and hosts are the real programs (status-notifier-watcher with
gtk-sni-tray-standalone, xfce4-panel, mate-panel), started on the desktop's
own session bus. Tests read the item the way a host does: over that bus,
with GDBus (python-gi), so property values arrive as Python values rather
than text to parse. CallWatch sees every call made to an item (or to the
watcher), and whether it was answered.
"""

import contextlib
import os
import re
import threading

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

from processes import deadline, kill_process, wait_until  # noqa: E402

WATCHER = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
ITEM_INTERFACE = "org.kde.StatusNotifierItem"
ITEM_PATH = "/StatusNotifierItem"
MENU_INTERFACE = "com.canonical.dbusmenu"
PROPERTIES = "org.freedesktop.DBus.Properties"
CALL_TIMEOUT_MS = int(deadline(5.0) * 1000)

WATCHER_COMMAND = ("status-notifier-watcher",)
HOST_COMMAND = ("gtk-sni-tray-standalone", "--top", "--end", "--size", "32")


def watcher_xml(extra=""):
    """The watcher's interface as the test watchers serve it, with extra
    (methods of one watcher's own) added."""
    return f"""<node><interface name="{WATCHER}">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>{extra}
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
</interface></node>"""


def entry_bus_name(entry):
    """The bus name in an entry of a watcher's list of items."""
    return re.split("[/@]", entry, maxsplit=1)[0]


class Bus:
    """A client connection to a desktop's session bus."""

    def __init__(self, desktop):
        self.desktop = desktop
        self._c = Gio.DBusConnection.new_for_address_sync(
            desktop.bus_address,
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None)
        self.signals = []  # (sender, path, interface, member, args) of every item signal seen
        self._mute = set()  # connections that answer no call
        self._sub = self._c.signal_subscribe(None, ITEM_INTERFACE, None, ITEM_PATH, None,
                                             Gio.DBusSignalFlags.NONE, self._on_signal)

    @property
    def unique_name(self):
        return self._c.get_unique_name()

    def close(self):
        self._c.signal_unsubscribe(self._sub)
        try:
            self._c.close_sync(None)
        except GLib.Error:  # the bus is gone already
            pass

    def _on_signal(self, _c, sender, path, interface, member, args):
        self.signals.append((sender, path, interface, member, args.unpack()))

    def pump(self):
        """Delivers the signals that have arrived."""
        context = GLib.MainContext.default()
        while context.pending():
            context.iteration(False)

    def call(self, dest, path, interface, method, args=None, reply_type=None):
        """Calls a method; returns the unpacked reply tuple (GLib.Error on
        failure)."""
        reply = self._c.call_sync(dest, path, interface, method, args,
                                  GLib.VariantType(reply_type) if reply_type else None,
                                  Gio.DBusCallFlags.NONE, CALL_TIMEOUT_MS, None)
        return reply.unpack() if reply is not None else None

    def owner(self, name):
        """The unique name owning `name`, or None."""
        try:
            return self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                             "GetNameOwner", GLib.Variant("(s)", (name,)), "(s)")[0]
        except GLib.Error:
            return None

    def names(self):
        return self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "ListNames", None, "(as)")[0]

    def connection_pid(self, name):
        """The process id of the connection owning `name`, or None."""
        try:
            return self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                             "GetConnectionUnixProcessID", GLib.Variant("(s)", (name,)), "(u)")[0]
        except GLib.Error:
            return None

    def item_names(self, pid):
        """Unique bus names of the program's connections that export an
        item now, whether registered or not."""
        found = []
        for name in self.names():
            if not name.startswith(":") or name in self._mute or self.connection_pid(name) != pid:
                continue
            try:
                self.call(name, ITEM_PATH, PROPERTIES, "Get", GLib.Variant("(ss)", (ITEM_INTERFACE, "Id")), "(v)")
            except GLib.Error as e:
                # The accessibility module's connection never reads what it
                # is sent: asked once, it is not asked again (a unique name
                # is never given to another connection).
                if e.matches(Gio.io_error_quark(), Gio.IOErrorEnum.TIMED_OUT):
                    self._mute.add(name)
                continue
            found.append(name)
        return sorted(found)

    def watcher_property(self, name):
        return self.call(WATCHER, WATCHER_PATH, PROPERTIES, "Get",
                         GLib.Variant("(ss)", (WATCHER, name)), "(v)")[0]

    def registered_entries(self):
        """RegisteredStatusNotifierItems as the watcher spells its entries:
        "name", "name/path" or "name@path", by well-known or unique name;
        [] without a watcher."""
        if self.owner(WATCHER) is None:
            return []
        try:
            return list(self.watcher_property("RegisteredStatusNotifierItems"))
        except GLib.Error:
            return []

    def registered_items(self):
        """The bus names of the watcher's registered items."""
        return [entry_bus_name(entry) for entry in self.registered_entries()]

    def registered_by(self, pid):
        """The watcher's entries for items of process pid."""
        return [e for e in self.registered_entries() if self.connection_pid(entry_bus_name(e)) == pid]

    def host_registered(self):
        try:
            return bool(self.watcher_property("IsStatusNotifierHostRegistered"))
        except GLib.Error:
            return False

    def properties(self, dest):
        """GetAll of the item, as a dict of Python values."""
        return self.call(dest, ITEM_PATH, PROPERTIES, "GetAll", GLib.Variant("(s)", (ITEM_INTERFACE,)),
                         "(a{sv})")[0]

    def item_call(self, dest, method, signature, *args):
        return self.call(dest, ITEM_PATH, ITEM_INTERFACE, method, GLib.Variant(signature, args))

    def menu_layout(self, dest, menu_path):
        """[(id, label)] of the menu's top-level items, in order."""
        _, (_, _, children) = self.call(dest, menu_path, MENU_INTERFACE, "GetLayout",
                                        GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
        return [(child[0], child[1].get("label")) for child in children]

    def menu_event(self, dest, menu_path, item_id, event="clicked"):
        self.call(dest, menu_path, MENU_INTERFACE, "Event",
                  GLib.Variant("(isvu)", (item_id, event, GLib.Variant("i", 0), 0)))


@contextlib.contextmanager
def open_bus(desktop):
    """A Bus on the desktop's session bus, closed when the block ends."""
    bus = Bus(desktop)
    try:
        yield bus
    finally:
        bus.close()


def start_watcher(desktop, bus):
    desktop.start_process("sni-watcher", WATCHER_COMMAND, ready=lambda: bus.owner(WATCHER))


def stop_watcher(desktop, bus):
    desktop.stop_process("sni-watcher")
    wait_until(lambda: bus.owner(WATCHER) is None, message="the watcher to leave the bus")


def start_host(desktop, bus):
    desktop.start_process("sni-host", HOST_COMMAND, ready=bus.host_registered)


# One panel along the top holding only the notification area plugin, which
# in 4.18 is an XEmbed tray, a watcher and a host at once. Given a config,
# the panel asks no first-start questions.
XFCE_PANEL_CONFIG = """<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="32"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
"""


def start_xfce_panel(desktop, bus):
    """xfce4-panel, configured in the desktop's HOME (xfconfd, which the
    bus activates, reads it from there)."""
    conf = os.path.join(desktop.home, ".config", "xfce4", "xfconf", "xfce-perchannel-xml")
    os.makedirs(conf, exist_ok=True)
    with open(os.path.join(conf, "xfce4-panel.xml"), "w") as f:
        f.write(XFCE_PANEL_CONFIG)
    desktop.start_process("xfce4-panel", ("xfce4-panel", "--disable-wm-check"),
                          ready=lambda: desktop.x.tray_owner() and bus.host_registered())


def stop_host(desktop):
    desktop.stop_process("sni-host")


# One panel along the top holding only the notification area applet: an
# XEmbed tray, a watcher and a host at once. The panel reads its layout from
# dconf, under the desktop's HOME; given one, it does not lay out its
# default panels.
MATE_TOPLEVEL = "org.mate.panel.toplevel:/org/mate/panel/toplevels/top/"
MATE_APPLET = "org.mate.panel.object:/org/mate/panel/objects/notification-area/"
MATE_PANEL_SETTINGS = (
    (MATE_TOPLEVEL, "orientation", "'top'"),
    (MATE_TOPLEVEL, "size", "24"),
    (MATE_TOPLEVEL, "expand", "true"),
    (MATE_APPLET, "object-type", "'applet'"),
    (MATE_APPLET, "applet-iid", "'NotificationAreaAppletFactory::NotificationArea'"),
    (MATE_APPLET, "toplevel-id", "'top'"),
    (MATE_APPLET, "position", "0"),
    (MATE_APPLET, "locked", "true"),
    ("org.mate.panel", "toplevel-id-list", "['top']"),
    ("org.mate.panel", "object-id-list", "['notification-area']"),
)


class Host:
    """A notification area that shows items, started and stopped as a
    session does; the only one on its desktop. It draws items in `bar`, a
    strip along the top of the screen (x, y, width, height)."""

    bar_height = 32
    # Whether the host, as it starts, may draw an item twice that registers
    # while it does, and keep one copy after the item has gone.
    draws_twice_while_starting = False

    def __init__(self, desktop, bus):
        self.desktop = desktop
        self.bus = bus
        self.running = False

    @property
    def bar(self):
        return (0, 0, self.desktop.screen_size[0], self.bar_height)

    def start(self):
        self._start()
        self.running = True

    def stop(self):
        """Stops the host; returns once its watcher has left the bus."""
        if self.running:
            self._stop()
            self.running = False
        wait_until(lambda: self.bus.owner(WATCHER) is None, message="the watcher to leave the bus")


class GtkSniTray(Host):
    """status-notifier-watcher and gtk-sni-tray-standalone."""

    # gtk-sni-tray-standalone registers as a host before it builds its bar.
    # An item that registers meanwhile (as soon as it hears of a host, as
    # the program's does) reaches the bar twice if the bar subscribes while
    # the host still reads the item's properties: once as news of the item,
    # once in the list of items the host replays to a new subscriber. The
    # bar keeps one widget per item name, so the item's going takes one copy
    # and the other stays. Seen on the bus then: one
    # RegisterStatusNotifierItem, one StatusNotifierItemRegistered, one
    # entry listed; in the host's own log (--log-level INFO), ItemAdded sent
    # twice to its one bar.
    draws_twice_while_starting = True

    def _start(self):
        start_watcher(self.desktop, self.bus)
        start_host(self.desktop, self.bus)

    def _stop(self):
        stop_host(self.desktop)
        stop_watcher(self.desktop, self.bus)


class XfcePanel(Host):
    """xfce4-panel with its notification area plugin."""

    def _start(self):
        start_xfce_panel(self.desktop, self.bus)

    def _stop(self):
        self.desktop.stop_process("xfce4-panel")


class MatePanel(Host):
    """mate-panel with its notification area applet. The bus starts the
    applet for the panel, so it is not the desktop's child: it is ended by
    its PID."""

    bar_height = 24

    def __init__(self, desktop, bus):
        super().__init__(desktop, bus)
        self.applet_pid = None

    def _start(self):
        for schema, key, value in MATE_PANEL_SETTINGS:
            self.desktop.run(["gsettings", "set", schema, key, value])
        self.desktop.start_process("mate-panel", ("mate-panel",),
                                   ready=lambda: self.desktop.x.tray_owner() and self.bus.host_registered())
        # The applet is the watcher (and the host).
        self.applet_pid = self.bus.connection_pid(self.bus.owner(WATCHER))
        assert self.applet_pid, "the notification area applet's process"

    def _stop(self):
        self.desktop.stop_process("mate-panel")
        kill_process(self.applet_pid)
        self.applet_pid = None


class CallWatch:
    """Every method call on the bus to the objects at `path` and under it
    (by default an item and its menu), by anyone but the test's own Bus,
    and whether it has been answered: a monitor connection of its own sees
    each message the bus routes. A call counts as answered by a reply or an
    error from anyone (the bus answers for a connection that left), or once
    its caller has left the bus. (The test's Bus looks for items on every
    connection of the program, some of which answer nothing.)"""

    def __init__(self, desktop, bus, path=ITEM_PATH):
        self._lock = threading.Lock()
        self._test = bus.unique_name
        self._path = path
        self._waiting = {}  # (caller, serial) -> what was called
        self.calls = []  # (caller, destination, path, interface, member) of every call seen
        self._c = Gio.DBusConnection.new_for_address_sync(
            desktop.bus_address,
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None)
        self._me = self._c.get_unique_name()
        self._filter = self._c.add_filter(self._seen)
        self._c.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.Monitoring",
                          "BecomeMonitor", GLib.Variant("(asu)", ([], 0)), None, Gio.DBusCallFlags.NONE,
                          CALL_TIMEOUT_MS, None)

    def close(self):
        self._c.remove_filter(self._filter)
        try:
            self._c.close_sync(None)
        except GLib.Error:  # the bus is gone already
            pass

    def _seen(self, _connection, message, incoming):
        # Runs on GDBus's worker thread. Only what is addressed to this
        # connection goes on to it: a monitor must not answer what it sees.
        if not incoming or message.get_destination() == self._me:
            return message
        kind = message.get_message_type()
        with self._lock:
            if kind == Gio.DBusMessageType.METHOD_CALL:
                path = message.get_path() or ""
                if message.get_sender() != self._test and (path == self._path or path.startswith(self._path + "/")):
                    call = (message.get_sender(), message.get_destination(), path, message.get_interface(),
                            message.get_member())
                    self.calls.append(call)
                    if not message.get_flags() & Gio.DBusMessageFlags.NO_REPLY_EXPECTED:
                        self._waiting[(message.get_sender(), message.get_serial())] = call
            elif kind in (Gio.DBusMessageType.METHOD_RETURN, Gio.DBusMessageType.ERROR):
                self._waiting.pop((message.get_destination(), message.get_reply_serial()), None)
            elif message.get_member() == "NameOwnerChanged" and message.get_sender() == "org.freedesktop.DBus":
                name, _, new_owner = message.get_body().unpack()
                if name.startswith(":") and not new_owner:
                    for key in [k for k in self._waiting if k[0] == name]:
                        del self._waiting[key]
        return None

    def unanswered(self):
        """The calls still waiting for an answer."""
        with self._lock:
            return list(self._waiting.values())

    def members(self):
        """The set of (interface, member) called."""
        with self._lock:
            return {(call[3], call[4]) for call in self.calls}

    def callers_of(self, member):
        """The caller of each call of member, in order."""
        with self._lock:
            return [call[0] for call in self.calls if call[4] == member]


def pixmaps(props):
    """[(width, height, ARGB bytes)] of IconPixmap, largest first."""
    return sorted(((w, h, bytes(data)) for w, h, data in props["IconPixmap"]), key=lambda p: -p[0] * p[1])


def argb_at(pixmap, x, y):
    w, _, data = pixmap
    i = (y * w + x) * 4
    return tuple(data[i : i + 4])
