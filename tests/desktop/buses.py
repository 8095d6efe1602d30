"""A desktop's D-Bus daemons: the session bus, and for desktops that will
not start without one a private system bus, each on a socket in the
desktop's runtime dir."""

import select


def bus_address(runtime_dir, socket):
    # Without the daemon's guid, as a session's bus address is: a new daemon
    # on the same socket is the same address.
    return f"unix:path={runtime_dir}/{socket}"


def bus_daemon_argv(address):
    # A session-type daemon will do for the system bus too: nothing here
    # needs a real system service, only a bus that answers instead of the
    # host's.
    return ["dbus-daemon", "--session", "--nofork", "--nopidfile", f"--address={address}",
            "--print-address=1"]


def listening(proc, timeout):
    """Whether the daemon proc (its stdout a pipe, closed here) says within
    timeout seconds that it listens: the address line comes once it does."""
    ready, _, _ = select.select([proc.stdout], [], [], timeout)
    line = proc.stdout.readline().decode().strip() if ready else ""
    proc.stdout.close()
    return bool(line)
