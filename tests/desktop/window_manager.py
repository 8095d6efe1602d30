"""The desktop's window manager, openbox: how it starts, and when it has
announced itself or taken over from the one before it."""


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
