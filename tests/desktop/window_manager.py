"""The desktop's window manager, openbox: how it starts, and when it has
announced itself, manages what maps, or has taken over from the one before
it."""

from Xlib import X

from processes import wait_until, within


def openbox_argv(replace=False):
    return ["openbox", "--sm-disable", *(["--replace"] if replace else [])]


def announced(x):
    """Whether a window manager has announced itself on x (an XWindows)."""
    return x.root_property("_NET_SUPPORTING_WM_CHECK")


def took_over(x, old):
    """Whether a new manager has announced itself on x after old (the Popen
    of the one before it, or None) has gone."""
    # The old manager's check window goes with it, though the root's
    # property may still name it; the new one's may even have the same id,
    # as the server gives a new client the ids of one gone.
    if old is not None and old.poll() is None:
        return False
    check = x.root_property("_NET_SUPPORTING_WM_CHECK")
    return check is not None and len(check) and x.parent(int(check[0])) is not None


def wait_managing(x):
    """Returns once the window manager on x (an XWindows) frames a window
    of the harness's own. openbox announces itself a moment before it
    manages what maps, and a window mapped in that moment stays unmapped
    for good: the program, started at once and without the accessibility
    bridge that slows its start elsewhere, had its window so in one start
    of five. A probe that is not framed in a while is mapped again."""
    conn = x.connection
    probe = x.root.create_window(0, 0, 10, 10, 0, X.CopyFromParent)
    try:
        def framed():
            probe.map()
            if within(0.5, lambda: x.parent(probe.id) not in (None, x.root.id)):
                return True
            probe.unmap()
            return False

        wait_until(framed, message="the window manager to frame a window")
    finally:
        probe.destroy()
        conn.sync()
