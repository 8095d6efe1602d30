"""A system tray for the tests that records what is asked of it.

It docks as a careful tray does (see fixture_tray.py: a socket of its own
for each client, which it puts in its save-set and follows from before the
reparenting on), and it reports on stderr every dock request it gets, as
"dock request WID", whether or not it docks the window. It sizes each
socket, and the icon in it, SIZE x SIZE once, when it docks it; with
--size-first it sizes the icon's window before it reparents it, as some
trays do.

It takes the selection whether or not another tray holds it (one that
does loses it and may live on); with --silent it takes it without
announcing itself, as a window manager's own tray may when the panel's
tray before it has gone.

Run as a script on the display in $DISPLAY; it runs until it is killed or
loses the selection.
"""

import argparse
import time

import Xlib.protocol.event
from Xlib import X, Xatom

from fixture_tray import ICON_SIZE, SLOTS, XEMBED_EMBEDDED_NOTIFY, FixtureTray

# How long a tray that sizes an icon before it takes it in (--size-first)
# leaves between the two: long enough for the icon to have handled its
# new size before it hears it is embedded.
SIZE_FIRST_PAUSE = 0.3


class Tray(FixtureTray):
    def __init__(self, size, size_first=False):
        super().__init__("recording_tray")
        self.size = size
        self.size_first = size_first
        g = self.root.get_geometry()
        self.window.configure(x=g.width - size * SLOTS, y=g.height - size, width=size * SLOTS,
                              height=size)

    def take_quietly(self, announce):
        """Takes the selection, announcing it only if announce; the base
        class's take_selection always announces."""
        if announce:
            self.take_selection()
            return
        selection = self.atom("_NET_SYSTEM_TRAY_S0")
        self.owner.change_property(self.atom("_RECORDING_TRAY"), Xatom.CARDINAL, 32, [1])
        while True:
            e = self.d.next_event()
            if e.type == X.PropertyNotify and e.window.id == self.owner.id:
                break
        self.owner.set_selection_owner(selection, e.time)
        self.d.sync()
        self.log(f"owns the selection with window {self.owner.id:#x}, unannounced")

    def run(self):
        while True:
            self.handle(self.d.next_event())

    def dock(self, wid):
        self.log(f"dock request {wid:#x}")
        if self.docked(wid):
            return
        client = self.d.create_resource_object("window", wid)
        socket = self.window.create_window(self.size * len(self.clients), 0, self.size, self.size, 0,
                                           X.CopyFromParent, X.InputOutput, X.CopyFromParent,
                                           background_pixel=0x808080,
                                           event_mask=X.SubstructureNotifyMask)
        socket.map()
        self.listen(client)
        client.change_save_set(X.SetModeInsert)
        if self.size_first:
            # The icon hears its new size on its own, well before it is
            # taken in.
            client.configure(width=self.size, height=self.size)
            self.d.sync()
            time.sleep(SIZE_FIRST_PAUSE)
        client.reparent(socket, 0, 0)
        client.configure(width=self.size, height=self.size)
        client.send_event(Xlib.protocol.event.ClientMessage(
            window=client, client_type=self.atom("_XEMBED"),
            data=(32, [X.CurrentTime, XEMBED_EMBEDDED_NOTIFY, 0, socket.id, 0])))
        self.clients.append((client, socket))
        self.log(f"{wid:#x}: docked at {self.size} x {self.size}")
        self.follow(client)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size", type=int, default=ICON_SIZE, help="the side of each icon's slot")
    parser.add_argument("--silent", action="store_true", help="take the selection without announcing it")
    parser.add_argument("--size-first", action="store_true",
                        help="size the icon's window before reparenting it into its socket")
    args = parser.parse_args()
    tray = Tray(args.size, args.size_first)
    tray.take_quietly(announce=not args.silent)
    tray.run()


if __name__ == "__main__":
    main()
