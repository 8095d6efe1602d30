"""The tray icon on a StatusNotifierItem host whose session falls apart and
comes back: a watcher that has its bus name before it serves (when the
first Show asks it, and restarted beside the old one while the icon is
shown), and the session bus itself killed and started again. The watcher
that is slow to serve is a fixture (slow_watcher.py); the host
(gtk-sni-tray-standalone), the XEmbed tray (trayer), the bus daemon and the
window manager are the real programs."""

import contextlib
import time
from pathlib import Path

import make_icons
import pytest
import processes
import sni
from processes import wait_until
from program import MENU, Program
from screenshot import Geometry

SLOW_WATCHER = Path(__file__).with_name("slow_watcher.py")
ABOUT_BOX = "关于Korvane"


def start_slow_watcher(d, bus, delay, not_ready, tmp_path, ready=True):
    """Starts slow_watcher.py; with ready, waits until it serves. Returns a
    function that reads back its record: [(time, sender, what, answer)],
    the line "serving" as (time, "serving", "", "")."""
    record = tmp_path / f"watcher-{delay}-{not_ready}-{time.monotonic()}"
    record.write_text("")

    def lines():
        return [tuple((line.split() + ["", ""])[:4]) for line in record.read_text().splitlines()]

    d.start_process("slow-watcher", (processes.SYSTEM_PYTHON, str(SLOW_WATCHER), str(delay), str(not_ready),
                                     str(record)),
                    ready=(lambda: any(line[1] == "serving" for line in lines())) if ready else None)
    return lines


@pytest.fixture
def session(program, workdir):
    """Opens what these tests start from, in the order of a user's desktop:
    the session bus, the watcher that start_watcher(d, bus) starts, the host,
    then the program. A context manager that yields the bus, what
    start_watcher returned and the program."""
    @contextlib.contextmanager
    def opened(d, start_watcher=sni.start_watcher):
        with sni.open_bus(d) as bus:
            watcher = start_watcher(d, bus)
            sni.start_host(d, bus)
            yield bus, watcher, Program.start(d, program, workdir)

    return opened


def drawn(d):
    """Each patch of the chosen image in gtk-sni-tray's bar along the top
    (read from the root, since windows come and go meanwhile)."""
    bar = Geometry(0, 0, d.screen_size[0], sni.GtkSniTray.bar_height)
    return d.pixels(bar).patches(make_icons.TRAYICON_CHOSEN_RGB, tolerance=8)


def wait_drawn_while_nothing_docks(p, bus, pid, until=None, copies=1):
    """Waits until the host draws the item (and until() holds, if given),
    checking all along that no icon of the program docks in the XEmbed
    tray; returns the drawn icon (the last of `copies` at most)."""
    def shown():
        assert p.tray_icons() == [], "an icon docked in the XEmbed tray"
        if until is not None and not until():
            return None
        icons = drawn(p.desktop)
        return icons if icons and bus.registered_by(pid) else None

    icons = wait_until(shown, message="the item drawn by the host")
    assert len(icons) <= copies, icons
    return icons[-1]


def assert_left_click_opens_the_about_box(p, icon):
    """A left click on the host's icon opens the About box; it is closed
    again with the keyboard, as the box has the focus."""
    d = p.desktop
    d.click(*icon.center)
    box = wait_until(lambda: [w for w in d.x.find_windows(title=ABOUT_BOX)
                              if "_NET_WM_WINDOW_TYPE_DIALOG" in d.x.window_types(w)],
                     message="the About box")
    assert len(box) == 1
    d.key("Return")
    wait_until(lambda: not d.x.find_windows(title=ABOUT_BOX), message="the About box to close")


def answers_to(record, pid, bus, *answers):
    """The watcher's record of calls from the program answered so."""
    return [line for line in record() if line[3] in answers and bus.connection_pid(line[1]) == pid]


def queued_watchers(bus):
    return bus.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                    "ListQueuedOwners", sni.GLib.Variant("(s)", (sni.WATCHER,)), "(as)")[0]


def drawn_and_undocked(p, bus):
    """The host draws the item and no icon of the program's is docked: the
    icon has come from the XEmbed tray, where the first Show puts it until
    the watcher has answered."""
    return drawn(p.desktop) and bus.registered_by(p.app.pid) and p.tray_icons() == []


def test_watcher_not_ready_at_the_first_show_is_asked_again_and_gets_the_icon(desktop, session, tmp_path):
    d = desktop  # trayer is there
    with session(d, lambda d, bus: start_slow_watcher(d, bus, 0.3, 3, tmp_path)) as (bus, record, p):
        # The first Show asks the watcher. Until it answers, the XEmbed tray
        # is where the icon goes, as before any watcher is known.
        p.click_button("Show TrayIcon")
        wait_until(lambda: [line for line in answers_to(record, p.app.pid, bus, "answered")
                            if line[2] == "IsStatusNotifierHostRegistered"],
                   message="the program to ask the watcher again until it answers")
        assert len([line for line in answers_to(record, p.app.pid, bus, "not-ready")
                    if line[2] == "IsStatusNotifierHostRegistered"]) == 3, record()
        wait_until(lambda: drawn_and_undocked(p, bus), message="the icon to move to the host")
        # Shown again once the answer is in, it goes to the host alone.
        p.click_button("Hide TrayIcon")
        wait_until(lambda: not bus.registered_by(p.app.pid) and not drawn(d), message="the icon to go")
        p.click_button("Show TrayIcon")
        icon = wait_drawn_while_nothing_docks(p, bus, p.app.pid)
        assert_left_click_opens_the_about_box(p, icon)
        assert p.tray_icons() == []


def test_watcher_restarted_while_shown_keeps_the_icon_on_the_host(desktop, session, tmp_path):
    d = desktop  # trayer is there
    with session(d) as (bus, _, p):
        pid = p.app.pid
        p.click_button("Show TrayIcon")
        wait_drawn_while_nothing_docks(p, bus, pid)
        # The new watcher waits behind the old one and has the name the
        # moment the old one ends: a restart with no gap.
        record = start_slow_watcher(d, bus, 0.3, 0, tmp_path, ready=False)
        wait_until(lambda: len(queued_watchers(bus)) == 2, message="the new watcher queued behind the old")
        d.stop_process("sni-watcher")

        def registered_with_the_new_one():
            return answers_to(record, pid, bus, "answered") and any(line[1] == "serving" for line in record())

        # gtk-sni-tray-standalone keeps drawing what the old watcher listed
        # and draws the new watcher's registration beside it.
        icon = wait_drawn_while_nothing_docks(p, bus, pid, until=registered_with_the_new_one, copies=2)
        assert answers_to(record, pid, bus, "early"), record()
        assert_left_click_opens_the_about_box(p, icon)
        assert p.tray_icons() == []


def test_session_bus_restarted_brings_the_icon_back_on_the_host(desktop_no_tray, session):
    d = desktop_no_tray
    with session(d) as (bus, _, p):
        pid = p.app.pid
        p.click_button("Show TrayIcon")
        wait_drawn_while_nothing_docks(p, bus, pid)
        d.stop_process("sni-host")
        d.stop_process("sni-watcher")
    d.restart_session_bus()
    with sni.open_bus(d) as bus, contextlib.closing(sni.CallWatch(d, bus, sni.WATCHER_PATH)) as to_watcher:

        def registrations():
            return to_watcher.callers_of("RegisterStatusNotifierItem")

        sni.start_watcher(d, bus)
        sni.start_host(d, bus)
        # The program, running all along, registers the item as soon as it
        # hears of the host, which is before the host has built its bar: the
        # host may draw it twice (GtkSniTray.draws_twice_while_starting).
        # The program told the watcher of it once, and the watcher lists it
        # once.
        icon = wait_drawn_while_nothing_docks(p, bus, pid, copies=2)
        assert_left_click_opens_the_about_box(p, icon)
        assert [bus.connection_pid(caller) for caller in registrations()] == [pid]
        assert len(bus.registered_by(pid)) == 1
        # The menu is served on the new bus too, where the item points.
        (name,) = bus.item_names(pid)
        assert [label for _, label in bus.menu_layout(name, bus.properties(name)["Menu"])] == MENU
        # Of an item drawn twice, the host forgets one copy, which stays
        # after the item has gone; the other goes, and the next show draws
        # one again.
        stale = len(drawn(d)) - 1
        assert stale in (0, 1), drawn(d)
        p.click_button("Hide TrayIcon")
        wait_until(lambda: not bus.registered_by(pid) and len(drawn(d)) == stale, message="the icon to go")
        p.click_button("Show TrayIcon")
        wait_drawn_while_nothing_docks(p, bus, pid, until=lambda: len(drawn(d)) > stale, copies=stale + 1)
        assert len(registrations()) == 2 and bus.connection_pid(registrations()[-1]) == pid, registrations()
        assert p.app.running
        assert "CRITICAL" not in p.app.stderr(), p.app.stderr()


def test_no_item_is_registered_while_hidden_and_one_per_show(desktop, session, tmp_path):
    d = desktop  # trayer is there
    with session(d, lambda d, bus: start_slow_watcher(d, bus, 0, 0, tmp_path)) as (bus, record, p):
        pid = p.app.pid

        def asked_for_a_host(record):
            return [line for line in answers_to(record, pid, bus, "answered")
                    if line[2] == "IsStatusNotifierHostRegistered"]

        def registrations(record):
            return [line for line in answers_to(record, pid, bus, "answered", "not-ready", "early")
                    if line[2] == "RegisterStatusNotifierItem"]

        # An icon never shown is nobody's business: the watcher is not even
        # asked for a host.
        def asked():
            return answers_to(record, pid, bus, "answered", "not-ready", "early")

        assert processes.holds_for(1.0, lambda: asked() == []), asked()
        p.click_button("Show TrayIcon")
        wait_until(lambda: drawn_and_undocked(p, bus), message="the icon on the host")
        assert asked_for_a_host(record) and len(registrations(record)) == 1, record()
        p.click_button("Hide TrayIcon")
        wait_until(lambda: not bus.registered_by(pid) and not drawn(d), message="the icon to go")

        # A watcher that starts while the icon is hidden hears nothing of it
        # either, until the icon is shown.
        d.stop_process("slow-watcher")
        record = start_slow_watcher(d, bus, 0, 0, tmp_path)
        wait_until(lambda: asked_for_a_host(record), message="the program to ask the new watcher for a host")
        assert registrations(record) == [], record()
        p.click_button("Show TrayIcon")
        wait_until(lambda: bus.registered_by(pid), message="the item registered with the new watcher")
        assert len(registrations(record)) == 1, record()
        assert p.tray_icons() == []
