"""A system tray for the tests that follows its icons' _XEMBED_INFO late.

It docks as the system tray protocol asks (it owns _NET_SYSTEM_TRAY_S0,
reparents each client into a socket of its own mapped window and sends
XEMBED_EMBEDDED_NOTIFY), maps a client at once only if XEMBED_MAPPED was set
when the client sent its dock request, and starts listening to the client's
property changes only 50 ms after docking it; from then on it maps and
unmaps the client as _XEMBED_INFO changes, as XEmbed asks. It never reads
the property again on its own. So a client that sets XEMBED_MAPPED just
after asking to dock, as GTK's plug does, stays unmapped unless it says its
flags again once the tray listens.

"When the client sent its dock request" is taken exactly, not from when
this tray gets round to the request: reading the property while handling
the request would usually already see the flag GTK sets a moment later. An
X RECORD context on a connection of its own sees every client's
ChangeProperty, DeleteProperty and SendEvent requests, with their data, in
the order the server runs them. Replaying the _XEMBED_INFO changes up to the
SendEvent that carries the dock request gives the value the property had
when the server delivered that request. The RECORD context is enabled
before the selection is taken, so no dock request can come before it; a
client whose _XEMBED_INFO was last set before that (one started before
this tray) is refused, as its flags at the request are not known.

Run as a script on the display in $DISPLAY; it runs until it is killed or
loses the selection, and reports what it does on stderr.
"""

import select
import struct
import sys
import threading
import time

import Xlib.display
import Xlib.error
import Xlib.protocol.event
from Xlib import X, Xatom
from Xlib.ext import record

ICON_SIZE = 24
SLOTS = 8
LISTEN_DELAY = 0.05
# How long a dock request may wait for RECORD to report it; far more than
# the server ever takes, so running out is a fault of this tray.
RECORD_WAIT = 5.0
# The flags of a window whose _XEMBED_INFO RECORD never saw set.
UNKNOWN = "unknown"

XEMBED_MAPPED = 1 << 0
XEMBED_EMBEDDED_NOTIFY = 0
SYSTEM_TRAY_REQUEST_DOCK = 0

DESTROY_WINDOW, CHANGE_PROPERTY, DELETE_PROPERTY, SEND_EVENT = 4, 18, 19, 25
CLIENT_MESSAGE = 33


def log(text):
    print(f"late_tray: {text}", file=sys.stderr, flush=True)


class DockFlags:
    """_XEMBED_INFO of every window as the server's requests leave it, and
    whether XEMBED_MAPPED was set (True, False or UNKNOWN) when each dock
    request was sent to `owner`; fed from the RECORD thread, read by the
    tray."""

    def __init__(self, xembed_info, opcode):
        self.xembed_info = xembed_info
        self.opcode = opcode
        self.owner = None
        self.values = {}  # window -> list of CARD32
        self.docks = {}  # window -> [mapped at each dock request, oldest first]
        self.started = threading.Event()
        self.changed = threading.Condition()
        self.connections = ()

    def record(self):
        """Starts following every client's requests; returns once RECORD
        reports data from the server."""
        control = Xlib.display.Display()
        if not control.has_extension("RECORD"):
            sys.exit("late_tray: the X server has no RECORD extension")
        ranges = [(DESTROY_WINDOW, DESTROY_WINDOW), (CHANGE_PROPERTY, DELETE_PROPERTY),
                  (SEND_EVENT, SEND_EVENT)]
        context = control.record_create_context(0, [record.AllClients], [{
            "core_requests": r, "core_replies": (0, 0), "ext_requests": (0, 0, 0, 0),
            "ext_replies": (0, 0, 0, 0), "delivered_events": (0, 0), "device_events": (0, 0),
            "errors": (0, 0), "client_started": False, "client_died": False,
        } for r in ranges])
        control.sync()
        data = Xlib.display.Display()
        threading.Thread(target=data.record_enable_context, args=(context, self.recorded),
                         daemon=True).start()
        if not self.started.wait(RECORD_WAIT):
            sys.exit("late_tray: RECORD did not start")
        self.connections = (control, data)  # open for as long as the tray runs

    def take(self, window):
        """The flag at window's oldest dock request not taken yet, or None
        if RECORD never reported the request."""
        with self.changed:
            if not self.changed.wait_for(lambda: self.docks.get(window), RECORD_WAIT):
                return None
            return self.docks[window].pop(0)

    def recorded(self, reply):
        if reply.category == record.StartOfData:
            self.started.set()
        if reply.category != record.FromClient:
            return
        little = (sys.byteorder == "little") != bool(reply.client_swapped)
        order = "<" if little else ">"
        data = bytes(reply.data)
        with self.changed:
            while len(data) >= 4:
                length = struct.unpack_from(order + "H", data, 2)[0] * 4
                request = data[:length]
                if length == 0:  # BIG-REQUESTS: the real length follows, ahead of the fields
                    length = struct.unpack_from(order + "I", data, 4)[0] * 4
                    request = data[:4] + data[8:length]
                if length == 0:
                    break
                self._request(order, request)
                data = data[length:]
            self.changed.notify_all()

    def _request(self, order, r):
        opcode = r[0]
        if opcode == DESTROY_WINDOW:
            (window,) = struct.unpack_from(order + "I", r, 4)
            self.values.pop(window, None)
        elif opcode == DELETE_PROPERTY:
            window, prop = struct.unpack_from(order + "II", r, 4)
            if prop == self.xembed_info:
                self.values[window] = []
        elif opcode == CHANGE_PROPERTY:
            window, prop, _type, fmt, n = struct.unpack_from(order + "IIIB3xI", r, 4)
            if prop != self.xembed_info or fmt != 32:
                return
            items = list(struct.unpack_from(order + f"{n}I", r, 24))
            mode = r[1]
            if mode == X.PropModeReplace:
                self.values[window] = items
            elif window in self.values:  # what it adds to is known
                old = self.values[window]
                self.values[window] = old + items if mode == X.PropModeAppend else items + old
        elif opcode == SEND_EVENT:
            (destination,) = struct.unpack_from(order + "I", r, 4)
            event = r[12:44]
            if destination != self.owner or event[0] & 0x7F != CLIENT_MESSAGE or event[1] != 32:
                return
            _window, message_type = struct.unpack_from(order + "II", event, 4)
            data = struct.unpack_from(order + "5I", event, 12)
            if message_type == self.opcode and data[1] == SYSTEM_TRAY_REQUEST_DOCK:
                value = self.values.get(data[2])
                mapped = UNKNOWN if value is None else len(value) >= 2 and bool(value[1] & XEMBED_MAPPED)
                self.docks.setdefault(data[2], []).append(mapped)


class Tray:
    def __init__(self):
        self.d = Xlib.display.Display()
        self.d.set_error_handler(lambda error, request: None)  # clients vanish at any time
        self.root = self.d.screen().root
        self.atom = self.d.intern_atom
        self.xembed_info = self.atom("_XEMBED_INFO")
        self.opcode = self.atom("_NET_SYSTEM_TRAY_OPCODE")
        self.flags = DockFlags(self.xembed_info, self.opcode)
        self.clients = []  # [(client, socket)] in slot order
        self.listen_at = []  # [(monotonic time, client)]
        g = self.root.get_geometry()
        self.window = self.root.create_window(
            g.width - ICON_SIZE * SLOTS, g.height - ICON_SIZE, ICON_SIZE * SLOTS, ICON_SIZE, 0,
            X.CopyFromParent, X.InputOutput, X.CopyFromParent, background_pixel=0x808080,
            override_redirect=True)
        self.window.set_wm_class("late_tray", "Late_tray")
        self.window.map()
        self.owner = self.root.create_window(-10, -10, 10, 10, 0, X.CopyFromParent, X.InputOnly,
                                             X.CopyFromParent, event_mask=X.PropertyChangeMask)
        self.owner.change_property(self.atom("_NET_SYSTEM_TRAY_ORIENTATION"), Xatom.CARDINAL, 32, [0])

    def take_selection(self):
        self.flags.owner = self.owner.id
        selection = self.atom("_NET_SYSTEM_TRAY_S0")
        # A server timestamp for the selection, from a property change.
        self.owner.change_property(self.atom("_LATE_TRAY"), Xatom.CARDINAL, 32, [1])
        while True:
            e = self.d.next_event()
            if e.type == X.PropertyNotify and e.window.id == self.owner.id:
                break
        self.owner.set_selection_owner(selection, e.time)
        if self.d.get_selection_owner(selection).id != self.owner.id:
            sys.exit("late_tray: another tray owns the selection")
        self.root.send_event(
            Xlib.protocol.event.ClientMessage(window=self.root, client_type=self.atom("MANAGER"),
                                              data=(32, [e.time, selection, self.owner.id, 0, 0])),
            event_mask=X.StructureNotifyMask)
        self.d.flush()
        log(f"owns the selection with window {self.owner.id:#x}")

    def run(self):
        while True:
            self.d.flush()
            now = time.monotonic()
            for due in [c for t, c in self.listen_at if t <= now]:
                self.listen(due)
            self.listen_at = [(t, c) for t, c in self.listen_at if t > now]
            if self.d.pending_events():
                self.handle(self.d.next_event())
                continue
            timeout = min((t for t, _ in self.listen_at), default=now + 1.0) - now
            select.select([self.d], [], [], max(timeout, 0))

    def handle(self, e):
        if e.type == X.ClientMessage and e.window.id == self.owner.id and e.client_type == self.opcode:
            if e.data[1][1] == SYSTEM_TRAY_REQUEST_DOCK:
                self.dock(e.data[1][2])
        elif e.type == X.SelectionClear:
            sys.exit("late_tray: lost the selection")
        elif e.type == X.PropertyNotify and e.atom == self.xembed_info:
            self.follow(e.window)
        elif e.type in (X.DestroyNotify, X.ReparentNotify):
            socket = e.event.id
            if e.type == X.ReparentNotify and e.parent.id == socket:
                return
            self.forget(socket, e.window.id)

    def dock(self, wid):
        mapped = self.flags.take(wid)
        if mapped is None:
            log(f"{wid:#x}: RECORD never saw its dock request; not docked")
            return
        if mapped is UNKNOWN:
            log(f"{wid:#x}: its _XEMBED_INFO was set before this tray started; not docked")
            return
        if any(c.id == wid for c, _ in self.clients):
            return
        client = self.d.create_resource_object("window", wid)
        socket = self.window.create_window(ICON_SIZE * len(self.clients), 0, ICON_SIZE, ICON_SIZE, 0,
                                           X.CopyFromParent, X.InputOutput, X.CopyFromParent,
                                           background_pixel=0x808080,
                                           event_mask=X.SubstructureNotifyMask)
        socket.map()
        client.change_save_set(X.SetModeInsert)
        client.reparent(socket, 0, 0)
        client.configure(width=ICON_SIZE, height=ICON_SIZE)
        client.send_event(Xlib.protocol.event.ClientMessage(
            window=client, client_type=self.atom("_XEMBED"),
            data=(32, [X.CurrentTime, XEMBED_EMBEDDED_NOTIFY, 0, socket.id, 0])))
        if mapped:
            client.map()
        self.clients.append((client, socket))
        self.listen_at.append((time.monotonic() + LISTEN_DELAY, client))
        log(f"{wid:#x}: docked; XEMBED_MAPPED {'set' if mapped else 'clear'} at its dock request"
            f"{'' if mapped else ', so left unmapped'}")

    def listen(self, client):
        if any(c.id == client.id for c, _ in self.clients):
            client.change_attributes(event_mask=X.PropertyChangeMask)
            log(f"{client.id:#x}: following its _XEMBED_INFO from now on")

    def follow(self, client):
        try:
            p = client.get_full_property(self.xembed_info, X.AnyPropertyType)
        except Xlib.error.XError:
            return
        if p is None or len(p.value) < 2:
            return
        if p.value[1] & XEMBED_MAPPED:
            client.map()
        else:
            client.unmap()
        log(f"{client.id:#x}: _XEMBED_INFO flags {p.value[1]:#x}, "
            f"{'mapped' if p.value[1] & XEMBED_MAPPED else 'unmapped'}")

    def forget(self, socket_id, wid):
        kept = [(c, s) for c, s in self.clients if not (s.id == socket_id and c.id == wid)]
        if len(kept) == len(self.clients):
            return
        for c, s in self.clients:
            if s.id == socket_id:
                s.destroy()
        self.clients = kept
        for slot, (_, s) in enumerate(self.clients):
            s.configure(x=ICON_SIZE * slot)
        log(f"{wid:#x}: gone")


def main():
    tray = Tray()
    tray.flags.record()
    tray.take_selection()
    tray.run()


if __name__ == "__main__":
    main()
