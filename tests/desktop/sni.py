"""StatusNotifierItem hosts on a private desktop, and a D-Bus view of what
the program publishes there.

The watcher (status-notifier-watcher) and the host (gtk-sni-tray-standalone)
are the real programs, started on the desktop's own session bus. Tests read
the item the way a host does: over that bus, with GDBus (python-gi), so
property values arrive as Python values rather than text to parse.
"""

import os
import re

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

from processes import wait_until  # noqa: E402

WATCHER = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
ITEM_INTERFACE = "org.kde.StatusNotifierItem"
ITEM_PATH = "/StatusNotifierItem"
MENU_INTERFACE = "com.canonical.dbusmenu"
PROPERTIES = "org.freedesktop.DBus.Properties"
CALL_TIMEOUT_MS = 5000

WATCHER_COMMAND = ("status-notifier-watcher",)
HOST_COMMAND = ("gtk-sni-tray-standalone", "--top", "--end", "--size", "32")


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
        self._sub = self._c.signal_subscribe(None, ITEM_INTERFACE, None, ITEM_PATH, None,
                                             Gio.DBusSignalFlags.NONE, self._on_signal)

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
            if not name.startswith(":") or self.connection_pid(name) != pid:
                continue
            try:
                self.call(name, ITEM_PATH, PROPERTIES, "Get", GLib.Variant("(ss)", (ITEM_INTERFACE, "Id")), "(v)")
            except GLib.Error:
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
                          ready=lambda: desktop.tray_owner() and bus.host_registered())


def stop_host(desktop):
    desktop.stop_process("sni-host")


def pixmaps(props):
    """[(width, height, ARGB bytes)] of IconPixmap, largest first."""
    return sorted(((w, h, bytes(data)) for w, h, data in props["IconPixmap"]), key=lambda p: -p[0] * p[1])


def argb_at(pixmap, x, y):
    w, _, data = pixmap
    i = (y * w + x) * 4
    return tuple(data[i : i + 4])


