"""A StatusNotifierWatcher that is slow to serve, as a watcher starting up
is, for the tests of how the program treats one that is not ready. Run as a
program on a desktop's session bus:

    slow_watcher.py DELAY NOT_READY RECORD

It asks for org.kde.StatusNotifierWatcher, queueing behind a watcher that
holds the name already, as a watcher restarted beside the old one does;
once the name is its own it waits DELAY seconds before it serves
/StatusNotifierWatcher (until then the bus library answers every call
there with an error, as any watcher's does). From then on it answers the
first NOT_READY reads of a property and registrations of items from each
connection with org.freedesktop.DBus.Error.UnknownObject, as a watcher does
whose object the library has not taken yet; hosts register and read their
items unhindered.

Otherwise it is a plain watcher that says a host is registered: it takes
items by object path or bus name, lists them by bus name, says so in its
signals, tells a host the path of an item it names (as
status-notifier-watcher does, whose host gtk-sni-tray-standalone asks), and
forgets an item whose connection leaves the bus. Every call to its object
is appended to RECORD as one line: the time (CLOCK_MONOTONIC), the sender,
the method (the property for a read) and the answer: "answered",
"not-ready", or "early" for a call that came before it served. The line
"serving" marks when it began to serve.
"""

import sys
import time

from gi.repository import Gio, GLib

from sni import PROPERTIES, WATCHER, WATCHER_PATH, watcher_xml

PATH = WATCHER_PATH
XML = watcher_xml("""
  <method name="GetObjectPathForItemName">
    <arg name="name" type="s" direction="in"/><arg name="path" type="s" direction="out"/>
  </method>""")


def main(delay, not_ready, record):
    delay, not_ready = float(delay), int(not_ready)
    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    items = {}  # bus name -> object path, in the order registered
    unanswered = {}  # sender -> how many of its calls have been answered "not ready"
    serving = []  # [True] once the object is served

    def log(line):
        with open(record, "a") as f:
            f.write(f"{time.monotonic():.3f} {line}\n")

    def emit(signal, args):
        bus.emit_signal(None, PATH, WATCHER, signal, args)

    def list_changed():
        bus.emit_signal(None, PATH, PROPERTIES, "PropertiesChanged",
                        GLib.Variant("(sa{sv}as)", (WATCHER, {"RegisteredStatusNotifierItems":
                                                              GLib.Variant("as", list(items))}, [])))

    def value(name):
        return {"RegisteredStatusNotifierItems": GLib.Variant("as", list(items)),
                "IsStatusNotifierHostRegistered": GLib.Variant("b", True),
                "ProtocolVersion": GLib.Variant("i", 0)}[name]

    def method(_bus, sender, _path, interface, name, args, invocation):
        what = name
        if interface == PROPERTIES and name == "Get":
            what = args.unpack()[1]
        host_call = what in ("RegisterStatusNotifierHost", "GetObjectPathForItemName",
                             "RegisteredStatusNotifierItems")
        if not host_call and unanswered.get(sender, 0) < not_ready:
            unanswered[sender] = unanswered.get(sender, 0) + 1
            log(f"{sender} {what} not-ready")
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownObject",
                                         f"No such object path '{PATH}'")
            return
        log(f"{sender} {what} answered")
        if interface == PROPERTIES:
            if name == "Get":
                invocation.return_value(GLib.Variant("(v)", (value(what),)))
            elif name == "GetAll":
                invocation.return_value(GLib.Variant("(a{sv})", ({k: value(k) for k in (
                    "RegisteredStatusNotifierItems", "IsStatusNotifierHostRegistered", "ProtocolVersion")},)))
            else:
                invocation.return_dbus_error("org.freedesktop.DBus.Error.PropertyReadOnly", "read-only")
            return
        if name == "GetObjectPathForItemName":
            item = args.unpack()[0]
            if item in items:
                invocation.return_value(GLib.Variant("(s)", (items[item],)))
            else:
                invocation.return_dbus_error("org.freedesktop.DBus.Error.InvalidArgs", "no such item")
            return
        invocation.return_value(None)
        if name == "RegisterStatusNotifierHost":
            emit("StatusNotifierHostRegistered", None)
        elif name == "RegisterStatusNotifierItem":
            service = args.unpack()[0]
            item, path = (sender, service) if service.startswith("/") else (service, "/StatusNotifierItem")
            items[item] = path
            emit("StatusNotifierItemRegistered", GLib.Variant("(s)", (item,)))
            list_changed()

    def name_owner_changed(_bus, _sender, _path, _iface, _signal, args):
        name, _old, new = args.unpack()
        if new:
            return
        if name in items:
            del items[name]
            emit("StatusNotifierItemUnregistered", GLib.Variant("(s)", (name,)))
            list_changed()

    def serve():
        # No property getter: GDBus hands Get and GetAll to method() too.
        info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
        bus.register_object(PATH, info, method, None, None)
        serving.append(True)
        log("serving")
        return GLib.SOURCE_REMOVE

    def early(_connection, message, incoming):
        # Runs on GDBus's worker thread, for every message; it only looks.
        if (incoming and not serving and message.get_message_type() == Gio.DBusMessageType.METHOD_CALL
                and message.get_path() == PATH):
            log(f"{message.get_sender()} {message.get_member()} early")
        return message

    def acquired(*_):
        GLib.timeout_add(int(delay * 1000), serve)

    bus.add_filter(early)
    bus.signal_subscribe("org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                         "/org/freedesktop/DBus", None, Gio.DBusSignalFlags.NONE, name_owner_changed)
    # GLib reports a request that is queued as a loss; the name is acquired
    # once the owner before leaves.
    Gio.bus_own_name_on_connection(bus, WATCHER, Gio.BusNameOwnerFlags.NONE, acquired,
                                   lambda *_: log("queued"))
    GLib.MainLoop().run()


if __name__ == "__main__":
    main(*sys.argv[1:])
