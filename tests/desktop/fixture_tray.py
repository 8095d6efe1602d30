"""What the tests' own system trays share: owning _NET_SYSTEM_TRAY_S0,
docking a client into a socket of its own in a mapped window of the tray's,
following a client's _XEMBED_INFO, and letting a client go when it leaves.
Each fixture tray (late_tray.py, unsaved_tray.py) differs from a careful
tray in one way, which it says in its own dock().
"""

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


class FixtureTray:
    """The tray's windows and its docked clients. A subclass's dock(wid)
    is called for each dock request."""

    def __init__(self, name):
        self.name = name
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
        self.window.set_wm_class(name, name.capitalize())
        self.window.map()
        self.owner = self.root.create_window(-10, -10, 10, 10, 0, X.CopyFromParent, X.InputOnly,
                                             X.CopyFromParent, event_mask=X.PropertyChangeMask)
        self.owner.change_property(self.atom("_NET_SYSTEM_TRAY_ORIENTATION"), Xatom.CARDINAL, 32, [0])

    def log(self, text):
        print(f"{self.name}: {text}", file=sys.stderr, flush=True)

    def take_selection(self, announce=True):
        """Takes the selection (from its owner too, if there is one); with
        announce, tells the screen's clients as the protocol asks."""
        selection = self.atom("_NET_SYSTEM_TRAY_S0")
        # A server timestamp for the selection, from a property change.
        self.owner.change_property(self.atom(f"_{self.name.upper()}"), Xatom.CARDINAL, 32, [1])
        while True:
            e = self.d.next_event()
            if e.type == X.PropertyNotify and e.window.id == self.owner.id:
                break
        self.owner.set_selection_owner(selection, e.time)
        if self.d.get_selection_owner(selection).id != self.owner.id:
            sys.exit(f"{self.name}: another tray owns the selection")
        if not announce:
            self.d.flush()
            self.log(f"owns the selection with window {self.owner.id:#x}, unannounced")
            return
        self.root.send_event(
            Xlib.protocol.event.ClientMessage(window=self.root, client_type=self.atom("MANAGER"),
                                              data=(32, [e.time, selection, self.owner.id, 0, 0])),
            event_mask=X.StructureNotifyMask)
        self.d.flush()
        self.log(f"owns the selection with window {self.owner.id:#x}")

    def handle(self, e):
        if e.type == X.ClientMessage and e.window.id == self.owner.id and e.client_type == self.opcode:
            if e.data[1][1] == SYSTEM_TRAY_REQUEST_DOCK:
                self.dock(e.data[1][2])
        elif e.type == X.SelectionClear:
            sys.exit(f"{self.name}: lost the selection")
        elif e.type == X.PropertyNotify and e.atom == self.xembed_info:
            self.follow(self.d.create_resource_object("window", e.window.id))
        elif e.type in (X.DestroyNotify, X.ReparentNotify):
            socket = e.event.id
            if e.type == X.ReparentNotify and e.parent.id == socket:
                return
            self.forget(socket, e.window.id)

    def dock(self, wid):
        raise NotImplementedError

    def docked(self, wid):
        return any(c.id == wid for c, _ in self.clients)

    def embed(self, wid, save_set, listen):
        """Reparents the client into a new socket and tells it so; with
        save_set, the client goes back to the root if this tray dies; with
        listen, its _XEMBED_INFO changes are heard from before the
        reparenting on. Returns the client."""
        client = self.d.create_resource_object("window", wid)
        socket = self.window.create_window(ICON_SIZE * len(self.clients), 0, ICON_SIZE, ICON_SIZE, 0,
                                           X.CopyFromParent, X.InputOutput, X.CopyFromParent,
                                           background_pixel=0x808080,
                                           event_mask=X.SubstructureNotifyMask)
        socket.map()
        if listen:
            self.listen(client)
        if save_set:
            client.change_save_set(X.SetModeInsert)
        client.reparent(socket, 0, 0)
        client.configure(width=ICON_SIZE, height=ICON_SIZE)
        client.send_event(Xlib.protocol.event.ClientMessage(
            window=client, client_type=self.atom("_XEMBED"),
            data=(32, [X.CurrentTime, XEMBED_EMBEDDED_NOTIFY, 0, socket.id, 0])))
        self.clients.append((client, socket))
        return client

    def listen(self, client):
        client.change_attributes(event_mask=X.PropertyChangeMask)

    def follow(self, client):
        """Maps or unmaps the client as its _XEMBED_INFO says; returns its
        flags, or None when it has none to say."""
        try:
            p = client.get_full_property(self.xembed_info, X.AnyPropertyType)
        except Xlib.error.XError:
            return None
        if p is None or len(p.value) < 2:
            return None
        if p.value[1] & XEMBED_MAPPED:
            client.map()
        else:
            client.unmap()
        return p.value[1]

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
        self.log(f"{wid:#x}: gone")
