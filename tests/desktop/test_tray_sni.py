"""The tray icon on a StatusNotifierItem host: the item on the session bus,
its image and tooltip as a host reads them, its clicks and its exported
menu, and the live choice between the host and an XEmbed tray as either
comes and goes. The hosts are real (status-notifier-watcher with
gtk-sni-tray-standalone, and xfce4-panel) on the desktop's private bus;
what the program does to files is recorded with strace."""

import contextlib
import re
import time
from dataclasses import dataclass
from pathlib import Path

import pytest

import desktop as harness
import file_changes
import make_icons
import processes
import sni
from processes import holds_for, wait_until
from program import APP_NAME, MENU, Program
from sni import GLib


@dataclass
class Item:
    """The program with its would-be item name and a bus to look at it."""

    p: Program
    bus: sni.Bus
    pid: int = 0  # the program's, when it is not what was launched

    def __post_init__(self):
        self.pid = self.pid or self.p.app.pid

    @property
    def name(self):
        """The unique bus name of the item's connection: the one the program
        exports an item on."""
        names = self.bus.item_names(self.pid)
        assert len(names) == 1, f"the program exports {len(names)} items: {names}"
        return names[0]

    @property
    def desktop(self):
        return self.p.desktop

    def registered(self):
        """The program's entries among the watcher's registered items."""
        return [n for n in self.bus.registered_items() if self.bus.connection_pid(n) == self.pid]

    def wait_registered(self):
        def one_registered():
            names = self.bus.item_names(self.pid)
            return len(names) == 1 and self.registered() == names
        wait_until(one_registered, message="the item to register with the watcher")

    def wait_gone(self):
        wait_until(lambda: not self.bus.item_names(self.pid), message="the item to leave the bus")
        wait_until(lambda: not self.registered(), message="the watcher to forget the item")

    def show(self):
        self.p.click_button("Show TrayIcon")
        self.wait_registered()

    def properties(self):
        return self.bus.properties(self.name)

    def call(self, method, signature="(ii)", *args):
        self.bus.item_call(self.name, method, signature, *(args or (0, 0)))


@pytest.fixture
def bus(desktop):
    with sni.open_bus(desktop) as b:
        yield b


@pytest.fixture
def bus_no_tray(desktop_no_tray):
    with sni.open_bus(desktop_no_tray) as b:
        yield b


@pytest.fixture
def item(desktop, bus, program, workdir):
    """The program on a desktop with trayer and an SNI host: both areas."""
    sni.start_watcher(desktop, bus)
    sni.start_host(desktop, bus)
    return Item(Program.start(desktop, program, workdir), bus)


@pytest.fixture
def item_only(desktop_no_tray, bus_no_tray, program, workdir):
    """The program on a desktop whose only area is the SNI host."""
    sni.start_watcher(desktop_no_tray, bus_no_tray)
    sni.start_host(desktop_no_tray, bus_no_tray)
    return Item(Program.start(desktop_no_tray, program, workdir), bus_no_tray)


def wait_docked_with_the_chosen_image(p):
    p.tray_icon()
    wait_until(lambda: p.docked_colours() == {"chosen"}, message="the chosen image in the XEmbed tray")


def between(rgb, a, b, tolerance=2):
    """True if rgb lies on the straight line from colour a to colour b (a
    blend of the two), within tolerance on each channel."""
    span = max(range(3), key=lambda k: abs(b[k] - a[k]))
    t = (rgb[span] - a[span]) / (b[span] - a[span])
    return -0.01 <= t <= 1.01 and all(abs(rgb[k] - (a[k] + t * (b[k] - a[k]))) <= tolerance for k in range(3))


# --- The item on the bus ---------------------------------------------------


def test_show_registers_one_item_and_hide_takes_it_away(item):
    item.show()
    # trayer is there too, but the icon is shown once: on the SNI host.
    assert item.p.tray_icons() == []
    assert item.properties()["Status"] == "Active"
    item.show()  # a second Show reloads the image and adds nothing
    assert item.registered() == [item.name]
    item.p.click_button("Hide TrayIcon")
    item.wait_gone()

    def turned_passive():
        item.bus.pump()
        return [s[4] for s in item.bus.signals if s[3] == "NewStatus"] == [("Passive",)]

    wait_until(turned_passive, message="NewStatus Passive before the item left")
    item.p.click_button("Hide TrayIcon")
    item.show()
    assert item.p.tray_icons() == []


def test_item_properties_carry_the_chosen_image_as_pixels_and_the_hint(item):
    item.show()
    props = item.properties()
    assert {k: props[k] for k in ("Category", "Id", "Title", "IconName", "ItemIsMenu")} == {
        "Category": "ApplicationStatus", "Id": APP_NAME, "Title": APP_NAME, "IconName": "",
        "ItemIsMenu": False}
    # Read by hosts although the image comes as pixels; a missing one is an
    # error in their logs at every read.
    assert {k: props[k] for k in ("IconThemePath", "AttentionMovieName")} == {
        "IconThemePath": "", "AttentionMovieName": ""}
    # No text label, not even an empty one: MATE's notification area puts
    # any label it finds in place of the image.
    assert not {"XAyatanaLabel", "XAyatanaLabelGuide"} & props.keys()
    assert props["ToolTip"] == ("", [], "my tool tip", "")

    full, *smaller = sni.pixmaps(props)
    size = make_icons.TRAYICON_CHOSEN_SIZE
    assert full[:2] == (size, size)
    green = (255, *make_icons.TRAYICON_CHOSEN_RGB)
    white = (255, *make_icons.TRAYICON_MARK_RGB)
    pixels = [sni.argb_at(full, x, y) for y in range(size) for x in range(size)]
    assert sni.argb_at(full, 0, 0)[0] == 0 and sni.argb_at(full, size - 1, size - 1)[0] == 0
    assert pixels.count(green) > size * size // 3
    assert pixels.count(white) > 0
    # Straight alpha: the disc's soft edge keeps its colour (premultiplied
    # pixels would be darker), and nothing but green and white is drawn:
    # every pixel that shows is green, white or a blend of the two.
    edge = [px for px in pixels if 0 < px[0] < 255]
    assert edge and all(px[2] >= 195 for px in edge), edge[:10]
    off = [px for px in pixels if px[0] and not between(px[1:], green[1:], white[1:])]
    assert off == [], off[:10]
    for w, h, _ in smaller:
        assert w <= 32 and h <= 32

    item.bus.pump()
    seen = len(item.bus.signals)
    item.p.click_button("Show TrayIcon")
    item.p.click_check_box()  # the paint handler sets the hint to the icon path
    wait_until(lambda: item.properties()["ToolTip"] == ("", [], "trayicon.ico", ""),
               message="the new hint in the tooltip")

    def signalled():
        item.bus.pump()
        return {s[3] for s in item.bus.signals[seen:]} >= {"NewIcon", "NewToolTip"}

    wait_until(signalled, message="NewIcon and NewToolTip")


def test_activate_does_what_a_click_does(item_only):
    it, p = item_only, item_only.p
    it.show()
    it.call("Activate", "(ii)", 100, 100)
    box = p.wait_for_dialog("关于Korvane")
    assert box.labels == ["trayicon.ico"] and box.buttons == ["OK"]
    p.answer("OK")
    wait_until(p.no_dialog, message="the box to close")
    # The SNI host counts as a notification area: HideWnd hides the window
    # rather than minimising it.
    p.hide_through_the_menu()
    assert "_NET_WM_STATE_HIDDEN" not in p.desktop.x.net_wm_state(p.window), "minimised, not hidden"
    # Calls that mean nothing to the icon change nothing; other objects
    # are not there to call.
    it.call("SecondaryActivate", "(ii)", 5, 5)
    it.call("Scroll", "(is)", 120, "vertical")
    for path in ("/", "/StatusNotifierItem/Other", "/StatusNotifierItem/Menu"):
        with pytest.raises(GLib.Error):
            it.bus.call(it.name, path, sni.ITEM_INTERFACE, "Activate", GLib.Variant("(ii)", (0, 0)))
    assert not p.window_shown()
    it.call("Activate", "(ii)", 0, 0)
    wait_until(p.window_shown, message="the window to come back")
    assert p.no_dialog()


def test_exported_menu_lists_the_items_and_runs_them(item):
    item.show()
    menu = item.properties()["Menu"]
    layout = item.bus.menu_layout(item.name, menu)
    assert [label for _, label in layout] == MENU
    ids = {label: i for i, label in layout}
    item.bus.menu_event(item.name, menu, ids["About"], "hovered")  # not a choice
    item.bus.menu_event(item.name, menu, ids["HideWnd"])
    wait_until(lambda: not item.p.window_shown(), message="HideWnd to hide the window")
    assert item.p.no_dialog()
    item.bus.menu_event(item.name, menu, ids["ShowWnd"])
    wait_until(item.p.window_shown, message="ShowWnd to show the window")


def test_context_menu_call_opens_the_menu_where_the_host_asks(item):
    item.show()
    item.call("ContextMenu", "(ii)", 900, 500)
    assert item.p.wait_for_menu() == MENU
    (_, where), = item.desktop.x.popup_menus()
    assert (where.x, where.y) == (900, 500)
    item.p.choose("About")
    assert item.p.wait_for_dialog("TrayIcon-About").labels == ["trayicon.ico"]


def test_nothing_is_written_to_disk(desktop, bus, program, workdir, tmp_path):
    # The program runs under strace, which records what it (and anything it
    # starts) does to files anywhere; the desktop's own dirs are compared
    # as well. Other runs may write to /tmp meanwhile, so /tmp as a whole
    # cannot be compared; the logs are the desktop's record of the
    # program's output, and the runtime dir holds the buses' sockets.
    sni.start_watcher(desktop, bus)
    sni.start_host(desktop, bus)
    trace = tmp_path / "files.trace"
    skip = [desktop.log_dir, desktop.runtime_dir]
    before = file_changes.files_under(desktop.dir, workdir, skip=skip)
    app = file_changes.launch_traced(desktop, program, workdir, trace)
    p = Program(desktop, app, desktop.x.wait_for_window("TTrayIcon test application"))
    it = Item(p, bus, pid=desktop.x.window_pid(p.window))
    it.show()
    it.properties()
    p.click_check_box()  # paints laza.ico in the window too
    wait_until(lambda: it.properties()["ToolTip"][2] == "trayicon.ico", message="the new hint")
    p.click_button("Hide TrayIcon")
    it.wait_gone()
    it.show()
    p.close()
    p.confirm_quit("Yes")
    assert app.wait() == 0
    assert file_changes.files_changed(trace, desktop.runtime_dir) == []
    assert file_changes.files_under(desktop.dir, workdir, skip=skip) == before


# --- Choosing the route ----------------------------------------------------


def test_icon_follows_the_sni_host_and_the_xembed_tray_as_they_come_and_go(desktop, bus, program, workdir):
    it = Item(Program.start(desktop, program, workdir), bus)
    it.p.click_button("Show TrayIcon")
    wait_docked_with_the_chosen_image(it.p)
    assert it.bus.item_names(it.pid) == []

    sni.start_watcher(desktop, bus)
    sni.start_host(desktop, bus)
    it.wait_registered()
    wait_until(lambda: it.p.tray_icons() == [], message="the icon to leave the XEmbed tray")
    assert sni.pixmaps(it.properties())[0][:2] == (128, 128)

    sni.stop_host(desktop)
    wait_docked_with_the_chosen_image(it.p)
    it.wait_gone()
    sni.start_host(desktop, bus)
    it.wait_registered()
    wait_until(lambda: it.p.tray_icons() == [], message="the icon to leave the XEmbed tray again")
    assert it.properties()["ToolTip"][2] == "my tool tip"


@pytest.mark.parametrize("tray", ["trayer", None])
def test_watcher_restart_brings_the_item_back_once(program, workdir, tray):
    with harness.Desktop(tray=tray) as d, sni.open_bus(d) as bus:
        sni.start_watcher(d, bus)
        sni.start_host(d, bus)
        it = Item(Program.start(d, program, workdir), bus)
        it.show()
        sni.stop_watcher(d, bus)
        it.wait_gone()
        if tray:
            wait_docked_with_the_chosen_image(it.p)
        # This host registers only when it starts: it comes back with
        # the new watcher, as a panel restarting does.
        sni.stop_host(d)
        sni.start_watcher(d, bus)
        sni.start_host(d, bus)
        it.wait_registered()
        wait_until(lambda: it.p.tray_icons() == [], message="no icon left in the XEmbed tray")
        assert it.properties()["Status"] == "Active"


def test_hidden_icon_stays_hidden_through_route_changes(item):
    d = item.desktop
    item.show()
    item.p.click_button("Hide TrayIcon")
    item.wait_gone()
    sni.stop_watcher(d, item.bus)
    sni.stop_host(d)
    item.p.click_button("About Lunvesk")  # a handler to wait on: the switch has been made
    item.p.wait_for_dialog("关于Korvane")
    item.p.answer("OK")
    assert item.p.tray_icons() == []
    sni.start_watcher(d, item.bus)
    sni.start_host(d, item.bus)
    item.p.click_button("About Lunvesk")
    item.p.wait_for_dialog("关于Korvane")
    item.p.answer("OK")
    assert item.bus.item_names(item.pid) == [] and item.p.tray_icons() == []
    item.show()


def test_without_a_session_bus_the_icon_docks_in_the_xembed_tray(desktop, bus, program, workdir, tmp_path):
    sni.start_watcher(desktop, bus)
    sni.start_host(desktop, bus)
    # The program's runtime dir is its own: whatever it starts inherits
    # that, and nothing else on the machine carries it.
    runtime = tmp_path / "runtime"
    runtime.mkdir(mode=0o700)
    app = desktop.launch(program, workdir, env={"DBUS_SESSION_BUS_ADDRESS": None,
                                                "XDG_RUNTIME_DIR": str(runtime), "GTK_MODULES": None})
    window = desktop.x.wait_for_window("TTrayIcon test application")
    p = Program(desktop, app, window)
    p.click_button("Show TrayIcon")
    wait_docked_with_the_chosen_image(p)
    assert bus.item_names(app.pid) == []
    # The program did not start a bus of its own to publish on.
    started = [(pid, _comm(pid)) for pid in processes.processes_with_env([f"XDG_RUNTIME_DIR={runtime}"])]
    assert [(pid, comm) for pid, comm in started if pid != app.pid] == []


def test_losing_the_session_bus_moves_the_icon_to_the_xembed_tray(item):
    item.show()
    assert item.p.tray_icons() == []
    item.desktop.stop_bus()
    wait_docked_with_the_chosen_image(item.p)
    # Still working, with the tray it has left.
    item.p.click_button("Hide TrayIcon")
    wait_until(lambda: item.p.tray_icons() == [], message="the icon to leave the XEmbed tray")
    item.p.click_button("Show TrayIcon")
    wait_docked_with_the_chosen_image(item.p)
    assert len(item.p.tray_icons()) == 1 and item.p.app.running


def _comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return None


# --- Watchers that drop the item ------------------------------------------

FICKLE_WATCHER = Path(__file__).with_name("fickle_watcher.py")


def start_fickle_watcher(d, bus, mode, tmp_path):
    """Starts fickle_watcher.py in `mode`; returns a function that reads
    back the registrations it got: [(argument, sender, "taken"/"refused")]."""
    record = tmp_path / f"registrations-{mode}"
    record.write_text("")
    d.start_process("sni-watcher", (processes.SYSTEM_PYTHON, str(FICKLE_WATCHER), mode, str(record)),
                    ready=lambda: bus.owner(sni.WATCHER))
    return lambda: [tuple(line.split()) for line in record.read_text().splitlines()]


# Longer than any pause the program takes before registering again.
QUIET_SPELL = 3.0


def test_item_the_watcher_drops_registers_again_once(desktop, bus, program, workdir, tmp_path):
    registrations = start_fickle_watcher(desktop, bus, "drop-once", tmp_path)
    it = Item(Program.start(desktop, program, workdir), bus)
    it.p.click_button("Show TrayIcon")
    wait_until(lambda: len(registrations()) == 2, message="a registration again after the drop")
    it.wait_registered()
    holds_for(QUIET_SPELL, lambda: len(registrations()) == 2)
    sender = registrations()[0][1]
    assert registrations() == [("/StatusNotifierItem", sender, "taken")] * 2
    assert it.registered() == [it.name] == [sender]
    assert it.p.tray_icons() == []


def test_watcher_that_keeps_dropping_the_item_is_given_up_for_the_xembed_tray(desktop, bus, program, workdir,
                                                                              tmp_path):
    registrations = start_fickle_watcher(desktop, bus, "drop-always", tmp_path)
    it = Item(Program.start(desktop, program, workdir), bus)
    it.p.click_button("Show TrayIcon")
    wait_docked_with_the_chosen_image(it.p)
    it.wait_gone()
    count = len(registrations())
    holds_for(QUIET_SPELL, lambda: len(registrations()) == count)
    # The first registration and four more, then no more: no loop.
    assert count == 5 and len(registrations()) == count
    # Hiding and showing again stays with the tray while this watcher runs.
    it.p.click_button("Hide TrayIcon")
    wait_until(lambda: it.p.tray_icons() == [], message="the icon to leave the XEmbed tray")
    it.p.click_button("Show TrayIcon")
    wait_docked_with_the_chosen_image(it.p)
    assert len(registrations()) == count
    # A new watcher gets a fresh chance.
    sni.stop_watcher(desktop, bus)
    registrations = start_fickle_watcher(desktop, bus, "drop-once", tmp_path)
    it.wait_registered()
    wait_until(lambda: it.p.tray_icons() == [], message="the icon to leave the XEmbed tray for the new watcher")


def test_watcher_that_takes_only_bus_names_gets_one(desktop_no_tray, bus_no_tray, program, workdir, tmp_path):
    d, bus = desktop_no_tray, bus_no_tray
    registrations = start_fickle_watcher(d, bus, "names-only", tmp_path)
    it = Item(Program.start(d, program, workdir), bus)
    for showing in (1, 2):
        it.p.click_button("Show TrayIcon")
        (path, sender, refused), (name, sender_again, taken) = wait_until(
            lambda: registrations()[-2:] if len(registrations()) == 2 * showing else None,
            message="a registration by name after the path was refused")
        assert (path, refused, taken, sender_again) == ("/StatusNotifierItem", "refused", "taken", sender)
        assert re.fullmatch(rf"org\.kde\.StatusNotifierItem-{it.pid}-\d+", name), name
        wait_until(lambda: it.registered() == [name], message="the name among the registered items")
        assert bus.owner(name) == it.name == sender
        it.p.click_button("Hide TrayIcon")
        it.wait_gone()
        wait_until(lambda: bus.owner(name) is None, message="the name to be let go")


# --- Real hosts ------------------------------------------------------------


HOSTS = {
    "gtk-sni-tray": sni.GtkSniTray,
    "xfce4-panel": sni.XfcePanel,
    "mate-panel": sni.MatePanel,
}


@pytest.fixture(params=list(HOSTS))
def host(request, desktop_no_tray, bus_no_tray):
    """A real host, the desktop's only notification area; stopped before
    the desktop goes down, since MATE's applet is not the desktop's child."""
    h = HOSTS[request.param](desktop_no_tray, bus_no_tray)
    h.start()
    yield h
    h.stop()


@pytest.fixture
def calls(desktop_no_tray, bus_no_tray):
    watch = sni.CallWatch(desktop_no_tray, bus_no_tray)
    yield watch
    watch.close()


def drawn(host):
    """Each patch of the chosen image where the host draws items."""
    return host.desktop.screenshot().patches(make_icons.TRAYICON_CHOSEN_RGB, tolerance=8, region=host.bar)


def wait_drawn_once(it, host):
    """The one icon the host draws for the item, once it is drawn: the
    chosen image, at an icon's size. xfce4-panel and mate-panel are XEmbed
    trays too, and a restarted one may take docked icons a moment before
    items: the icon counts once the item is registered and nothing is
    docked. A panel that has just started may be caught drawing the icon
    (a patch a few rows high): the icon counts once it is drawn whole."""
    def icon_sized(g):
        return 8 <= g.width <= 40 and 8 <= g.height <= 40

    def shown():
        icons = drawn(host)
        whole = icons and all(icon_sized(g) for g in icons)
        return icons if whole and len(it.registered()) == 1 and it.p.tray_icons() == [] else None

    icons = wait_until(shown, message="the icon drawn whole in the host's bar, and nothing docked")
    assert len(icons) == 1, icons
    (icon,) = icons
    assert icon_sized(icon), icon
    return icon


def assert_every_call_answered(calls):
    """The host read the item, and no call to the item or its menu was left
    waiting for an answer."""
    assert any(path == sni.ITEM_PATH and interface == sni.PROPERTIES for _, _, path, interface, _ in calls.calls)
    with contextlib.suppress(AssertionError):
        wait_until(lambda: not calls.unanswered())
    assert calls.unanswered() == []


def test_host_shows_one_icon_with_its_clicks_and_its_menu(host, calls, program, workdir):
    d = host.desktop
    it = Item(Program.start(d, program, workdir), host.bus)
    p = it.p
    it.show()
    icon = wait_drawn_once(it, host)
    d.click(*icon.center, button=3)
    # The host draws the menu from the exported layout, complete at the
    # first right click; choosing an item runs it in the program.
    menus = wait_until(lambda: d.x.popup_menus(wm_class=None), message="the host's menu")
    assert len(menus) == 1 and not d.x.popup_menus()  # the host's, not the program's own
    d.key(*["Down"] * (MENU.index("About") + 1), "Return")
    assert p.wait_for_dialog("TrayIcon-About").labels == ["trayicon.ico"]
    p.answer("OK")
    wait_until(p.no_dialog, message="the box to close")
    d.click(*icon.center)
    assert p.wait_for_dialog("关于Korvane").labels == ["trayicon.ico"]
    # Both clicks went to the program as calls, the menu's through its relay.
    called = calls.members()
    assert (sni.ITEM_INTERFACE, "Activate") in called
    assert called & {(sni.MENU_INTERFACE, "Event"), (sni.MENU_INTERFACE, "EventGroup")}, called
    assert_every_call_answered(calls)


ROUNDS = 5


def test_every_show_is_drawn_once_through_hide_show_rounds_and_a_host_restart(host, calls, program, workdir):
    # A host that takes the registration and then ignores the item draws
    # nothing: each showing counts only once its pixels are there.
    it = Item(Program.start(host.desktop, program, workdir), host.bus)
    waits = []

    def show():
        started = time.monotonic()
        it.p.click_button("Show TrayIcon")
        wait_drawn_once(it, host)
        waits.append(time.monotonic() - started)

    def hide():
        it.p.click_button("Hide TrayIcon")
        it.wait_gone()
        wait_until(lambda: not drawn(host), message="the icon to leave the host's bar")

    show()
    for _ in range(ROUNDS):
        hide()
        show()
    if host.draws_twice_while_starting:
        # A restart of this host is its own race to lose, not the item's:
        # see Host.draws_twice_while_starting.
        print(f"{type(host).__name__}: drawn {len(waits)} times, "
              f"after {min(waits):.2f} s to {max(waits):.2f} s; not restarted")
        assert_every_call_answered(calls)
        return
    host.stop()
    host.start()
    started = time.monotonic()
    wait_drawn_once(it, host)
    waits.append(time.monotonic() - started)
    hide()
    show()
    print(f"{type(host).__name__}: drawn {len(waits)} times, "
          f"after {min(waits):.2f} s to {max(waits):.2f} s")
    assert_every_call_answered(calls)


@pytest.mark.parametrize("area", ["host", "tray"])
def test_hidewnd_before_any_show_hides_and_a_click_on_the_icon_brings_the_window_back(
        area, desktop_no_tray, bus_no_tray, program, workdir):
    """HideWnd is the first Show, which asks the desktop for an area then:
    the window hides once the host has answered, as it does at once with an
    XEmbed tray, rather than being minimised."""
    d = desktop_no_tray
    host = sni.GtkSniTray(d, bus_no_tray)
    if area == "host":
        host.start()
    else:
        d.start_tray("trayer")
    p = Program.start(d, program, workdir)
    p.hide_through_the_menu()
    assert "_NET_WM_STATE_HIDDEN" not in d.x.net_wm_state(p.window), "minimised, not hidden"
    if area == "host":
        # HideWnd shows the built-in image, violet and yellow.
        patches = wait_until(
            lambda: d.screenshot().patches(make_icons.TRAYIMAGE_VIOLET_RGB, tolerance=8, region=host.bar),
            message="the built-in image drawn in the host's bar")
        d.click(*patches[0].center)
    else:
        p.click_tray()
    wait_until(p.window_shown, message="the window to come back")
    assert p.no_dialog()
