"""A StatusNotifierWatcher that misbehaves on purpose, for the tests of how
the program keeps its item registered. Run as a program on a desktop's
session bus:

    fickle_watcher.py MODE RECORD

It owns org.kde.StatusNotifierWatcher and says a host is registered. Every
registration it gets is appended to RECORD as one line: the argument as
sent, the sender, and "taken" or "refused". MODE says what it does then:

  drop-once    the first item taken is dropped 0.3 s later, as GNOME
               Shell's extension does when its reads race; later ones stay
  drop-always  every item taken is dropped 0.3 s later
  names-only   a registration by object path is refused (the form of the
               protocol's first version); bus names are taken

Dropping is what a real watcher does: the item leaves the list, and
StatusNotifierItemUnregistered names it as listed. As real watchers do, it
also forgets an item whose bus name leaves the bus.
"""

import sys

from gi.repository import Gio, GLib

from sni import WATCHER, WATCHER_PATH, watcher_xml

PATH = WATCHER_PATH
XML = watcher_xml()


def main(mode, record):
    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    items = []
    taken = [0]

    def emit(signal, entry):
        bus.emit_signal(None, PATH, WATCHER, signal, GLib.Variant("(s)", (entry,)))
        bus.emit_signal(None, PATH, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                        GLib.Variant("(sa{sv}as)", (WATCHER, {"RegisteredStatusNotifierItems":
                                                              GLib.Variant("as", items)}, [])))

    def drop(entry):
        if entry in items:
            items.remove(entry)
            emit("StatusNotifierItemUnregistered", entry)
        return GLib.SOURCE_REMOVE

    def method(_bus, sender, _path, _iface, name, args, invocation):
        if name != "RegisterStatusNotifierItem":
            invocation.return_value(None)
            return
        service = args.unpack()[0]
        by_path = service.startswith("/")
        refused = mode == "names-only" and by_path
        with open(record, "a") as f:
            f.write(f"{service} {sender} {'refused' if refused else 'taken'}\n")
        if refused:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.InvalidArgs", "not a bus name")
            return
        entry = f"{sender}{service}" if by_path else service
        invocation.return_value(None)
        items.append(entry)
        emit("StatusNotifierItemRegistered", entry)
        taken[0] += 1
        if mode == "drop-always" or (mode == "drop-once" and taken[0] == 1):
            GLib.timeout_add(300, drop, entry)

    def prop(_bus, _sender, _path, _iface, name):
        return {"RegisteredStatusNotifierItems": GLib.Variant("as", items),
                "IsStatusNotifierHostRegistered": GLib.Variant("b", True),
                "ProtocolVersion": GLib.Variant("i", 0)}[name]

    def name_owner_changed(_bus, _sender, _path, _iface, _signal, args):
        name, _old, new = args.unpack()
        if not new:
            for entry in [e for e in items if e == name or e.startswith(name + "/")]:
                drop(entry)

    bus.signal_subscribe("org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                         "/org/freedesktop/DBus", None, Gio.DBusSignalFlags.NONE, name_owner_changed)
    info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
    bus.register_object(PATH, info, method, prop, None)
    Gio.bus_own_name_on_connection(bus, WATCHER, Gio.BusNameOwnerFlags.DO_NOT_QUEUE, None,
                                   lambda *_: sys.exit("the watcher name is taken"))
    GLib.MainLoop().run()


if __name__ == "__main__":
    main(*sys.argv[1:])
