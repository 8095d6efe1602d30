"""A system tray for the tests that takes the selection from the tray that
holds it, while that one still runs.

It docks as a careful tray does (a save-set, so that its icons go back to
the root if it dies; listening to _XEMBED_INFO before it reads it). What
it does differently is arrive: it takes _NET_SYSTEM_TRAY_S0 from a live
owner, as a second panel started on a desktop that has one does, and with
--silent it does not announce itself with the MANAGER message, as a window
manager with a tray of its own may when it takes the selection over.

Run as a script on the display in $DISPLAY; it runs until it is killed or
loses the selection, and reports what it does on stderr.
"""

import argparse

from fixture_tray import FixtureTray


class Tray(FixtureTray):
    def __init__(self):
        super().__init__("thief_tray")
        # At the left, clear of the trays it robs, which may keep what they
        # docked: the bars along the bottom, and wmdocker at the top left.
        self.window.configure(x=0, y=400)

    def run(self):
        while True:
            self.handle(self.d.next_event())

    def dock(self, wid):
        if self.docked(wid):
            return
        client = self.embed(wid, save_set=True, listen=True)
        self.log(f"{wid:#x}: docked")
        self.follow(client)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--silent", action="store_true", help="take the selection without the MANAGER message")
    args = parser.parse_args()
    tray = Tray()
    tray.take_selection(announce=not args.silent)
    tray.run()


if __name__ == "__main__":
    main()
