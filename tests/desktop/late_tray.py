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
from Xlib import X
from Xlib.ext import record

from fixture_tray import SYSTEM_TRAY_REQUEST_DOCK, XEMBED_MAPPED, FixtureTray
from processes import deadline

LISTEN_DELAY = 0.05
# How long a dock request may wait for RECORD to report it; far more than
# the server ever takes, so running out is a fault of this tray.
RECORD_WAIT = deadline(5.0)
# The flags of a window whose _XEMBED_INFO RECORD never saw set.
UNKNOWN = "unknown"

DESTROY_WINDOW, CHANGE_PROPERTY, DELETE_PROPERTY, SEND_EVENT = 4, 18, 19, 25
CLIENT_MESSAGE = 33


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


class Tray(FixtureTray):
    def __init__(self):
        super().__init__("late_tray")
        self.flags = DockFlags(self.xembed_info, self.opcode)
        self.listen_at = []  # [(monotonic time, client)]

    def take_selection(self):
        self.flags.owner = self.owner.id
        super().take_selection()

    def run(self):
        while True:
            self.d.flush()
            now = time.monotonic()
            for due in [c for t, c in self.listen_at if t <= now]:
                self.listen_late(due)
            self.listen_at = [(t, c) for t, c in self.listen_at if t > now]
            if self.d.pending_events():
                self.handle(self.d.next_event())
                continue
            timeout = min((t for t, _ in self.listen_at), default=now + 1.0) - now
            select.select([self.d], [], [], max(timeout, 0))

    def dock(self, wid):
        mapped = self.flags.take(wid)
        if mapped is None:
            self.log(f"{wid:#x}: RECORD never saw its dock request; not docked")
            return
        if mapped is UNKNOWN:
            self.log(f"{wid:#x}: its _XEMBED_INFO was set before this tray started; not docked")
            return
        if self.docked(wid):
            return
        # Not listening yet: what the flags say from now on is heard only
        # once LISTEN_DELAY has passed.
        client = self.embed(wid, save_set=True, listen=False)
        if mapped:
            client.map()
        self.listen_at.append((time.monotonic() + LISTEN_DELAY, client))
        self.log(f"{wid:#x}: docked; XEMBED_MAPPED {'set' if mapped else 'clear'} at its dock request"
                 f"{'' if mapped else ', so left unmapped'}")

    def listen_late(self, client):
        if self.docked(client.id):
            self.listen(client)
            self.log(f"{client.id:#x}: following its _XEMBED_INFO from now on")

    def follow(self, client):
        flags = super().follow(client)
        if flags is not None:
            self.log(f"{client.id:#x}: _XEMBED_INFO flags {flags:#x}, "
                     f"{'mapped' if flags & XEMBED_MAPPED else 'unmapped'}")
        return flags


def main():
    tray = Tray()
    tray.flags.record()
    tray.take_selection()
    tray.run()


if __name__ == "__main__":
    main()
