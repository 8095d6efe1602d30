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

from fixture_tray import FixtureTray


class Tray(FixtureTray):
    def __init__(self):
        super().__init__("unsaved_tray")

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

    def dock(self, wid):
        if self.docked(wid):
            return
        # Listening before reading the flags: no change is missed between.
        # Where a careful tray would put the client in its save-set, this
        # one does not.
        client = self.embed(wid, save_set=False, listen=True)
        self.log(f"{wid:#x}: docked, not in the save-set")
        self.follow(client)

    def destroy_clients(self):
        for client, _ in self.clients:
            client.destroy()
            self.log(f"{client.id:#x}: destroyed")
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
    tray.log("exits")


if __name__ == "__main__":
    main()
