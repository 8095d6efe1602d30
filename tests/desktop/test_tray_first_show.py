"""Nothing of the tray before the first Show TrayIcon. The program, started
on a desktop with no notification area, has made no X window beyond the
toolkit's own, holds no connection to the session bus and runs no GDBus
thread, for as long as the icon is not shown, whether the bus ran from the
start or came after the program. The first Show then brings the icon at
once to whichever area is there by then: an XEmbed tray or a
StatusNotifierItem host started after the program.

The program runs without the accessibility bridge here: that module
connects to the session bus itself, and is not the tray's."""

import os

import pytest

import make_icons
import sni
from processes import holds_for, wait_until
from program import BARE_CLIENT_POINTS, CLIENT_BACKGROUND, TITLE, Program, client_point
from screenshot import Geometry
from window_manager import wait_managing
from xwindows import descendants

# How long the untouched program is watched: long enough for what waits for
# the window's first paint to have run, and GLib's idle threads to have gone.
QUIET_SPELL = 1.5
MAIN_THREAD = "trayicontest"
# The toolkit's own: Debian 13's pango reads the font configuration in a
# thread of its own.
TOOLKIT_THREADS = {"[pango] fontcon"}


def thread_names(pid):
    """The names of the process's threads but the toolkit's."""
    tasks = f"/proc/{pid}/task"
    names = []
    for tid in sorted(os.listdir(tasks)):
        try:
            with open(f"{tasks}/{tid}/comm") as f:
                name = f.read().strip()
        except FileNotFoundError:  # a thread that ended as it was listed
            continue
        if name not in TOOLKIT_THREADS:
            names.append(name)
    return names


def foreign_windows(x, window):
    """The windows of the program's X connection (its id range, as the main
    window's id shows it) that are neither the main window's nor the
    toolkit's own: GDK's client leader (WM_CLIENT_LEADER) with its user
    time window, and the one window that cairo makes at the first paint
    (1x1, unmapped, on the root, with no properties). Each as (id,
    WM_CLASS, mapped)."""
    conn = x.connection
    mask = conn.display.info.resource_id_mask
    ours = [w for w in descendants(x.root) if w.id & ~mask == window & ~mask]
    leader = conn.create_resource_object("window", window).get_full_property(
        conn.intern_atom("WM_CLIENT_LEADER"), 0)
    known = {window} | ({leader.value[0]} if leader else set())
    for top in list(known):
        known |= {w.id for w in descendants(conn.create_resource_object("window", top))}

    def cairos(w):
        geometry = w.get_geometry()
        return (w.query_tree().parent.id == x.root.id and (geometry.width, geometry.height) == (1, 1)
                and not w.list_properties() and not x.is_mapped(w.id))

    known |= {w.id for w in [w for w in ours if w.id not in known and cairos(w)][:1]}
    return [(hex(w.id), x.wm_class(w.id), x.is_mapped(w.id)) for w in ours if w.id not in known]


def start_xembed_tray(desktop, _bus):
    desktop.start_tray("trayer")


def shown_in_the_xembed_tray(p, _bus):
    return p.tray_icons() and p.docked_colours() == {"chosen"}


def start_sni_host(desktop, bus):
    sni.start_watcher(desktop, bus)
    sni.start_host(desktop, bus)


def shown_on_the_sni_host(p, bus):
    """One item of the program's registered, and the chosen image drawn in
    the host's bar, gtk-sni-tray-standalone's along the top of the screen.
    That host, started a moment before an item registers, may draw the one
    item twice (sni.GtkSniTray.draws_twice_while_starting): the watcher's
    list says how many items there are."""
    if len([n for n in bus.registered_items() if bus.connection_pid(n) == p.app.pid]) != 1:
        return False
    bar = (0, 0, p.desktop.screen_size[0], sni.Host.bar_height)
    return p.desktop.screenshot().patches(make_icons.TRAYICON_CHOSEN_RGB, tolerance=8, region=bar)


AREAS = {
    "xembed-tray": (start_xembed_tray, shown_in_the_xembed_tray),
    "sni-host": (start_sni_host, shown_on_the_sni_host),
}


@pytest.mark.parametrize("bus_from_start", [True, False], ids=["bus-from-start", "bus-later"])
@pytest.mark.parametrize("area", list(AREAS))
def test_nothing_of_the_tray_before_the_first_show_then_the_icon_at_once(
        desktop_no_tray, program, workdir, area, bus_from_start):
    d = desktop_no_tray
    start_area, shown = AREAS[area]
    if not bus_from_start:
        d.stop_bus()
        # openbox may end with its bus: a new one, on no bus.
        d.restart_wm(replace=False)
    wait_managing(d.x)
    app = d.launch(program, workdir, env={"GTK_MODULES": None})
    window = d.x.wait_for_window(TITLE)
    p = Program(d, app, window)
    # As Program.start waits, less the accessibility bridge's focus.
    wait_until(lambda: all(d.pixels(Geometry(*client_point(*at), 1, 1)).pixel(0, 0) == CLIENT_BACKGROUND
                           for at in BARE_CLIENT_POINTS), message="the window drawn on the screen")
    if not bus_from_start:
        d.start_bus()
    with sni.open_bus(d) as bus:
        def untouched():
            return {"windows": foreign_windows(d.x, window), "threads": thread_names(app.pid),
                    "connections": [n for n in bus.names() if n.startswith(":")
                                    and bus.connection_pid(n) == app.pid]}

        expected = {"windows": [], "threads": [MAIN_THREAD], "connections": []}
        assert holds_for(QUIET_SPELL, lambda: untouched() == expected), untouched()

        start_area(d, bus)
        assert untouched() == expected, "the area's arrival woke the program"
        p.click_button("Show TrayIcon")
        wait_until(lambda: shown(p, bus), message=f"the icon on the {area}")
        assert app.running
