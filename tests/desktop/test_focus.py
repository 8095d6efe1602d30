"""Who comes to the front when another program has the focus: a click on
the tray icon or a choice in its menu is the user asking for our window or
box, so it must come in front, active, of the program that had the focus
(not open behind it, calling for attention); showing the icon and a tray
coming back are not, so they must leave the other program where it is.
Each case runs on openbox with an XEmbed tray, on openbox with a
StatusNotifierItem host, and on GNOME Shell as an X11 and as a Wayland
session."""

import time

import pytest

import atspi
import desktop as harness
import gnome
import make_icons
import sni
from conftest import keeping_evidence
from focus import OtherProgram
from processes import deadline, wait_until, within
from program import APP_NAME, MENU, Program
from screenshot import Geometry

CLICK_BOX = "关于Korvane"
MENU_BOX = "TrayIcon-About"
# Where the window's own menu is opened to hide it: its right end, which
# the other program does not cover.
UNCOVERED_CLIENT_POINT = (330, 200)
# How long a click on a box's OK may take to close it.
CLICK_TAKEN = deadline(5.0)
# How long a menu closing by itself may take to go.
MENU_GONE = 1.0
# gtk-sni-tray's bar along the top of the screen.
HOST_BAR = Geometry(0, 0, harness.SCREEN_SIZE[0], 60)


class XEmbedTray:
    """openbox with trayer: the icon is a docked X window of ours."""

    def __init__(self, d, bus, p):
        self.d, self.p = d, p

    def wait_shown(self):
        self.p.tray_icon()

    def wait_hidden(self):
        wait_until(lambda: self.p.tray_icons() == [], message="the icon to leave the tray")

    def activate(self):
        self.p.click_tray()

    def menu_shown(self):
        return bool(self.d.x.popup_menus())

    def choose(self, item):
        # The program's own GTK menu: clicked like a user, on the item.
        self.p.click_tray(button=3)
        self.p.wait_for_menu()
        (entry,) = [i for i in self.d.a11y.menu_items(APP_NAME) if i.name == item and i.extents]
        self.d.click(*entry.extents.center)

    def restart(self):
        self.d.stop_tray()
        self.wait_hidden()
        self.d.start_tray("trayer")
        self.wait_shown()


class SniHost:
    """openbox with status-notifier-watcher and gtk-sni-tray-standalone,
    and trayer besides: the icon is the host's, and falls back to trayer
    while the host is away, so a restart switches the route twice."""

    # gtk-sni-tray takes a second press on the item within the toolkit's
    # double-click time for a double click, and activates the item again
    # for it: a user's two separate clicks are further apart.
    DOUBLE_CLICK_TIME = 0.5

    def __init__(self, d, bus, p):
        self.d, self.bus, self.p = d, bus, p
        self.last_click = 0.0

    def click_item(self, button=1):
        where = self.wait_shown()
        time.sleep(max(0.0, self.last_click + self.DOUBLE_CLICK_TIME - time.monotonic()))
        self.d.click(*where.center, button=button)
        self.last_click = time.monotonic()

    def drawn(self):
        found = self.d.pixels(HOST_BAR).bbox(make_icons.TRAYICON_CHOSEN_RGB, tolerance=8)
        return found and Geometry(HOST_BAR.x + found.x, HOST_BAR.y + found.y, found.width, found.height)

    def wait_shown(self):
        wait_until(lambda: self.bus.registered_by(self.p.app.pid), message="the item registered")
        wait_until(lambda: self.p.tray_icons() == [], message="no icon left in the XEmbed tray")
        return wait_until(self.drawn, message="the icon in the host's bar")

    def wait_hidden(self):
        wait_until(lambda: not self.bus.registered_by(self.p.app.pid) and self.drawn() is None,
                   message="the icon to leave the host's bar")

    def activate(self):
        self.click_item()

    def menu_shown(self):
        return bool(self.d.x.popup_menus(wm_class=None))

    def choose(self, item):
        # The host draws the exported menu as a GTK menu of its own, which
        # holds the keyboard while it is open.
        self.click_item(button=3)
        wait_until(lambda: self.d.x.popup_menus(wm_class=None), message="the host's menu")
        self.d.key(*["Down"] * (MENU.index(item) + 1), "Return")

    def restart(self):
        sni.stop_watcher(self.d, self.bus)
        sni.stop_host(self.d)
        self.p.tray_icon()
        sni.start_watcher(self.d, self.bus)
        sni.start_host(self.d, self.bus)
        self.wait_shown()


class GnomeShell:
    """GNOME Shell on X11 with its AppIndicator extension: a single click
    opens the item's menu, a double click activates it."""

    def __init__(self, d, bus, p):
        self.d, self.p = d, p

    def drawn(self):
        items = self.d.top_bar_items(make_icons.TRAYICON_CHOSEN_RGB)
        return items[0] if len(items) == 1 else None

    def wait_shown(self):
        wait_until(lambda: self.d.bus.registered_by(self.p.app.pid), gnome.SHOW_WAIT, message="the item registered")
        return wait_until(self.drawn, gnome.SHOW_WAIT, message="the item in the top bar")

    def wait_hidden(self):
        wait_until(lambda: not self.d.bus.registered_by(self.p.app.pid) and self.drawn() is None,
                   gnome.HIDE_WAIT, message="the item to leave the top bar")

    def activate(self):
        self.d.double_click(*self.wait_shown().center)

    def menu_open(self, at):
        # The shell's menus are drawn in its theme's grey, under the top bar.
        below = Geometry(at.x - 300, gnome.TOP_BAR_HEIGHT, 350, 150)
        return self.d.pixels(below).count(gnome.menu_rgb(), tolerance=4) > 5000

    def menu_shown(self):
        where = self.drawn()
        return where is not None and self.menu_open(where)

    def choose(self, item):
        # The menu is the shell's own, not an X window: it is seen on the
        # screen, and it takes keys once open.
        where = self.wait_shown()
        self.d.click(*where.center)
        wait_until(lambda: self.menu_open(where), message="the item's menu in the shell")
        self.d.key(*["Down"] * (MENU.index(item) + 1), "Return")

    def restart(self):
        self.d.set_extension_enabled(False)
        self.wait_hidden()
        self.d.set_extension_enabled(True)
        self.wait_shown()


TRAYS = {"xembed": XEmbedTray, "sni": SniHost, "gnome-x11": GnomeShell, "gnome-wayland": GnomeShell}


def gnome_session(kind):
    """"x11" or "wayland" for a GNOME desktop, else None."""
    return kind.split("-", 1)[1] if kind.startswith("gnome-") else None


class Scene:
    """The program with its icon shown, on one of the desktops, and the
    other program clicked in front of its window."""

    def __init__(self, d, bus, p, tray):
        self.d, self.bus, self.p, self.tray = d, bus, p, tray
        self.other = OtherProgram(d).start()

    def hide_window(self):
        """HideWnd from the window's own menu, opened where the other
        program leaves it uncovered (which brings it to the front first)."""
        self.p.hide_through_the_menu(at=UNCOVERED_CLIENT_POINT)

    def box(self, title):
        self.p.wait_for_dialog(title)
        return self.d.x.find_window(title)

    def ok_button(self):
        """Where the open box's OK is on the screen; None once no box is."""
        boxes = self.d.a11y.dialogs(APP_NAME)
        if not boxes:
            return None
        (box,) = boxes
        (ok,) = box.accessible.find_all(role=atspi.BUTTON_ROLES, name="OK")
        return ok.extents

    def dismiss(self):
        """Clicks the box's OK, as a user does once the box is in front:
        the click is the program's latest input, which counts for what it
        opens next. A menu of the tray's still open would take the click:
        a user closes it first. A click that misses because the box moved
        after its button was read is made again where the button is now,
        as a user's eye follows it; any other click that leaves the box
        open fails, saying what was on the screen."""
        # A menu on its way out is given a moment; one still open then
        # holds the keyboard, so Escape closes it and not the box.
        menu_was_open = not within(MENU_GONE, lambda: not self.tray.menu_shown())
        if menu_was_open:
            self.d.key("Escape")
            wait_until(lambda: not self.tray.menu_shown(), message="the tray's menu to close")
        read = self.ok_button()
        assert read is not None, "no box open to dismiss"
        self.d.click(*read.center)
        if within(CLICK_TAKEN, self.p.no_dialog):
            return
        now = self.ok_button()
        if now is None:  # it closed just now
            return
        active = self.d.x.active_window()
        seen = (f"OK read at {read}, now at {now}; a menu of the tray's "
                f"{'was' if menu_was_open else 'was not'} open before; active: "
                f"{'the other program' if active == self.other.window else f'{active or 0:#x}'}")
        assert now != read, f"the box stayed open after a click on its OK: {seen}"
        self.d.click(*now.center)
        wait_until(self.p.no_dialog, message=f"the box to close ({seen})")

    def press_unfocused(self, caption):
        # Through the accessibility bus, as a screen reader's user presses
        # it: the button's own handler runs, and no click on our window
        # brings it forward first. A click would, and the window would then
        # be in front for that reason alone.
        self.d.a11y.press_button(caption, APP_NAME, in_dialog=False)


@pytest.fixture(params=list(TRAYS))
def kind(request):
    session = gnome_session(request.param)
    if session and gnome.missing(session):
        pytest.skip(gnome.missing(session))
    return request.param


@pytest.fixture
def any_desktop(request, tmp_path, kind):
    session = gnome_session(kind)
    d = gnome.GnomeDesktop(session=session) if session else harness.Desktop(tray="trayer")
    yield from keeping_evidence(request, tmp_path, d)


@pytest.fixture
def bus(kind, any_desktop):
    if gnome_session(kind):
        yield any_desktop.bus  # the shell's desktop keeps one of its own
        return
    b = sni.Bus(any_desktop)
    try:
        yield b
    finally:
        b.close()


@pytest.fixture
def scene(kind, any_desktop, bus, program, workdir):
    d = any_desktop
    if kind == "sni":
        sni.start_watcher(d, bus)
        sni.start_host(d, bus)
    p = Program.start(d, program, workdir)
    tray = TRAYS[kind](d, bus, p)
    p.click_button("Show TrayIcon")
    tray.wait_shown()
    s = Scene(d, bus, p, tray)
    s.other.focus(over=p.window)
    return s


# --- The user asks for us: we come in front ------------------------------


def test_tray_click_with_the_window_shown_opens_the_box_in_front(scene):
    scene.tray.activate()
    box = scene.box(CLICK_BOX)
    scene.other.wait_ours_in_front(box)
    scene.dismiss()


def test_tray_click_restores_the_hidden_window_in_front(scene):
    scene.hide_window()
    scene.other.focus()
    scene.tray.activate()
    wait_until(scene.p.window_shown, message="the window to come back")
    scene.other.wait_ours_in_front(scene.p.window)
    assert scene.p.no_dialog()


@pytest.mark.parametrize("window", ["shown", "hidden"])
@pytest.mark.parametrize("item", ["About", "ShowWnd"])
def test_tray_menu_item_brings_ours_in_front(scene, item, window):
    if window == "hidden":
        scene.hide_window()
        scene.other.focus()
    scene.tray.choose(item)
    wait_until(scene.p.window_shown, message="the window shown")
    if item == "About":
        scene.other.wait_ours_in_front(scene.box(MENU_BOX))
        scene.dismiss()
    else:
        scene.other.wait_ours_in_front(scene.p.window)
        assert scene.p.no_dialog()


# --- Nothing asked for us: the other program keeps the front -------------


def test_hiding_and_showing_the_icon_leaves_the_other_program_in_front(scene):
    scene.press_unfocused("Hide TrayIcon")
    scene.tray.wait_hidden()
    scene.other.stays_in_front(scene.p.window)
    scene.press_unfocused("Show TrayIcon")
    scene.tray.wait_shown()
    scene.other.stays_in_front(scene.p.window)


@pytest.mark.parametrize("window", ["shown", "hidden"])
def test_tray_restart_leaves_the_other_program_in_front(scene, window):
    # On the StatusNotifierItem desktop the icon moves to trayer while the
    # host is away and back again: two route switches on the way.
    if window == "hidden":
        scene.hide_window()
        scene.other.focus()
    scene.tray.restart()
    if window == "hidden":
        scene.other.stays_in_front(None)
        assert not scene.p.window_shown(), "the tray's return showed the hidden window"
    else:
        scene.other.stays_in_front(scene.p.window)


def test_each_request_in_a_row_comes_in_front(scene):
    # What came in front once must again, with the other program clicked
    # in front in between: a box opened and closed, or the window hidden
    # and shown, leaves nothing behind that keeps the next one back.
    def box_from_the_click():
        scene.tray.activate()
        return scene.box(CLICK_BOX)

    def box_from_the_menu():
        scene.tray.choose("About")
        return scene.box(MENU_BOX)

    def window_from_the_menu():
        scene.tray.choose("ShowWnd")
        return scene.p.window

    def window_restored():
        scene.hide_window()
        scene.other.focus()
        scene.tray.activate()
        wait_until(scene.p.window_shown, message="the window to come back")
        return scene.p.window

    steps = [box_from_the_click, box_from_the_menu, window_from_the_menu, window_restored, box_from_the_click,
             window_from_the_menu, box_from_the_menu]
    for n, step in enumerate(steps, 1):
        if n > 1:
            scene.other.focus(over=scene.p.window)
        wid = step()
        try:
            scene.other.wait_ours_in_front(wid)
        except AssertionError as e:
            done = ", ".join(s.__name__ for s in steps[: n - 1])
            raise AssertionError(f"step {n}, {step.__name__} (after {done or 'nothing'}): {e}") from None
        if wid != scene.p.window:
            scene.dismiss()
