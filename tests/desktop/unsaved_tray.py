"""A system tray for the tests that docks its icons without a save-set.

It docks as the system tray protocol asks (it owns _NET_SYSTEM_TRAY_S0,
reparents each client into a socket of its own mapped window, sends
XEMBED_EMBEDDED_NOTIFY, and maps and unmaps the client as its _XEMBED_INFO
says), but never puts a client into its save-set. When it dies, the X
server destroys its windows and every icon window inside them with them,
instead of handing the icons back to the root window as the trays that use
a save-set (trayer, tint2) do. Some real trays behave so, and a toolkit
that only ever saw its icon's window come back to the root takes the
destruction for a fault of its own.

Run as a script on the display in $DISPLAY; it runs until it is killed or
loses the selection, and reports what it does on stderr. Killed by a
signal that ends it at once (SIGKILL), it leaves the destruction to the
server. With --destroy-on-term, SIGTERM makes it destroy every docked
icon's window itself, wait until the server has done so, and only then
exit, as a tray that tidies up behind it would.
"""

import argparse
import os
import select
import signal
import sys

import Xlib.display
import Xlib.error
import Xlib.protocol.event
from Xlib import X, Xatom

ICON_SIZE = 24
SLOTS = 8

XEMBED_MAPPED = 1 << 0
XEMBED_EMBEDDED_NOTIFY = 0
SYSTEM_TRAY_REQUEST_DOCK = 0


def log(text):
    print(f"unsaved_tray: {text}", file=sys.stderr, flush=True)


class Tray:
    def __init__(self):
        self.d = Xlib.display.Display()
        self.d.set_error_handler(lambda error, request: None)  # clients vanish at any time
        self.root = self.d.screen().root
        self.atom = self.d.intern_atom
        self.xembed_info = self.atom("_XEMBED_INFO")
        self.opcode = self.atom("_NET_SYSTEM_TRAY_OPCODE")
        self.clients = []  # [(client, socket)] in slot order
        g = self.root.get_geometry()
        self.window = self.root.create_window(
            g.width - ICON_SIZE * SLOTS, g.height - ICON_SIZE, ICON_SIZE * SLOTS, ICON_SIZE, 0,
            X.CopyFromParent, X.InputOutput, X.CopyFromParent, background_pixel=0x808080,
            override_redirect=True)
        self.window.set_wm_class("unsaved_tray", "Unsaved_tray")
        self.window.map()
        self.owner = self.root.create_window(-10, -10, 10, 10, 0, X.CopyFromParent, X.InputOnly,
                                             X.CopyFromParent, event_mask=X.PropertyChangeMask)
        self.owner.change_property(self.atom("_NET_SYSTEM_TRAY_ORIENTATION"), Xatom.CARDINAL, 32, [0])

    def take_selection(self):
        selection = self.atom("_NET_SYSTEM_TRAY_S0")
        # A server timestamp for the selection, from a property change.
        self.owner.change_property(self.atom("_UNSAVED_TRAY"), Xatom.CARDINAL, 32, [1])
        while True:
            e = self.d.next_event()
            if e.type == X.PropertyNotify and e.window.id == self.owner.id:
                break
        self.owner.set_selection_owner(selection, e.time)
        if self.d.get_selection_owner(selection).id != self.owner.id:
            sys.exit("unsaved_tray: another tray owns the selection")
        self.root.send_event(
            Xlib.protocol.event.ClientMessage(window=self.root, client_type=self.atom("MANAGER"),
                                              data=(32, [e.time, selection, self.owner.id, 0, 0])),
            event_mask=X.StructureNotifyMask)
        self.d.flush()
        log(f"owns the selection with window {self.owner.id:#x}")

    def run(self, wake):
        """Handles events until a byte arrives on the file descriptor wake."""
        while True:
            self.d.flush()
            if self.d.pending_events():
                self.handle(self.d.next_event())
                continue
            ready, _, _ = select.select([self.d, wake], [], [])
            if wake in ready:
                return

    def handle(self, e):
        if e.type == X.ClientMessage and e.window.id == self.owner.id and e.client_type == self.opcode:
            if e.data[1][1] == SYSTEM_TRAY_REQUEST_DOCK:
                self.dock(e.data[1][2])
        elif e.type == X.SelectionClear:
            sys.exit("unsaved_tray: lost the selection")
        elif e.type == X.PropertyNotify and e.atom == self.xembed_info:
            self.follow(self.d.create_resource_object("window", e.window.id))
        elif e.type in (X.DestroyNotify, X.ReparentNotify):
            socket = e.event.id
            if e.type == X.ReparentNotify and e.parent.id == socket:
                return
            self.forget(socket, e.window.id)

    def dock(self, wid):
        if any(c.id == wid for c, _ in self.clients):
            return
        client = self.d.create_resource_object("window", wid)
        socket = self.window.create_window(ICON_SIZE * len(self.clients), 0, ICON_SIZE, ICON_SIZE, 0,
                                           X.CopyFromParent, X.InputOutput, X.CopyFromParent,
                                           background_pixel=0x808080,
                                           event_mask=X.SubstructureNotifyMask)
        socket.map()
        # Listening before reading the flags: no change is missed between.
        client.change_attributes(event_mask=X.PropertyChangeMask)
        # Where a careful tray would call client.change_save_set(X.SetModeInsert).
        client.reparent(socket, 0, 0)
        client.configure(width=ICON_SIZE, height=ICON_SIZE)
        client.send_event(Xlib.protocol.event.ClientMessage(
            window=client, client_type=self.atom("_XEMBED"),
            data=(32, [X.CurrentTime, XEMBED_EMBEDDED_NOTIFY, 0, socket.id, 0])))
        self.clients.append((client, socket))
        log(f"{wid:#x}: docked, not in the save-set")
        self.follow(client)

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

    def destroy_clients(self):
        for client, _ in self.clients:
            client.destroy()
            log(f"{client.id:#x}: destroyed")
        # The round trip makes sure the server has run the requests before
        # this tray's own windows go with its connection.
        self.d.sync()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--destroy-on-term", action="store_true",
                        help="on SIGTERM, destroy the docked icons' windows before exiting")
    args = parser.parse_args()
    wake, waker = os.pipe()
    os.set_blocking(waker, False)
    signal.set_wakeup_fd(waker)
    # Without a handler of its own, SIGTERM would end the script before
    # the wakeup byte is read.
    signal.signal(signal.SIGTERM, lambda signum, frame: None)
    tray = Tray()
    tray.take_selection()
    tray.run(wake)
    if args.destroy_on_term:
        tray.destroy_clients()
    log("exits")


if __name__ == "__main__":
    main()
