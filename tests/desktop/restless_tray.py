"""A system tray for the tests that destroys every icon it docks and stays.

It docks as the system tray protocol asks (see fixture_tray.py), and a
moment after each dock it destroys the icon's window, as a tray that
cannot draw an icon may, while it keeps the selection. A client that
simply docks again would be destroyed again at once, for as long as the
tray runs. Each icon it destroys is reported on stderr as "destroyed WID
at T", T the system's monotonic clock in seconds, so that a test can read
how often the icon came back. A window already gone by then (an icon
hidden again at once) is not counted.

Run as a script on the display in $DISPLAY; it runs until it is killed or
loses the selection.
"""

import time

import Xlib.error

from fixture_tray import FixtureTray

# How long a docked icon lives here, in seconds.
LIFETIME = 0.05


class Tray(FixtureTray):
    def __init__(self):
        super().__init__("restless_tray")
        self.doomed = []  # [(deadline, client)]

    def run(self):
        while True:
            self.d.flush()
            now = time.monotonic()
            for deadline, client in [c for c in self.doomed if c[0] <= now]:
                self.doomed.remove((deadline, client))
                failed = Xlib.error.CatchError()
                client.destroy(onerror=failed)
                self.d.sync()
                if not failed.get_error():
                    self.log(f"destroyed {client.id:#x} at {time.monotonic():.3f}")
            if self.d.pending_events():
                self.handle(self.d.next_event())
            else:
                time.sleep(0.005)

    def dock(self, wid):
        if self.docked(wid):
            return
        client = self.embed(wid, save_set=False, listen=True)
        self.log(f"{wid:#x}: docked")
        self.follow(client)
        self.doomed.append((time.monotonic() + LIFETIME, client))


def main():
    tray = Tray()
    tray.take_selection()
    tray.run()


if __name__ == "__main__":
    main()
