"""Checks the desktop harness itself, against clients that are not ours:
xmessage and a small GTK 2 client written below, so that a failure in the
program's own tests can be trusted to be the program's."""

import os
import re

import pytest
from Xlib import X, Xatom

from desktop import Desktop
from focus import OTHER_TITLE, OtherProgram
from processes import SYSTEM_PYTHON, processes_with_env, wait_until
from xwindows import XWindows

# A GTK 2 client with what the program has too: a UTF-8 title, window icons,
# two buttons for Tab, a tray icon of one solid colour with a popup menu, and
# a close request that asks for confirmation. gtk_menu_popup and
# gtk_window_set_icon_list are not introspectable in GTK 2, hence ctypes.
GTK_CLIENT = r'''
import ctypes, sys
import gi
gi.require_version("Gtk", "2.0")
from gi.repository import GdkPixbuf, Gtk

def solid(size, rgba):
    pb = GdkPixbuf.Pixbuf.new(GdkPixbuf.Colorspace.RGB, True, 8, size, size)
    pb.fill(rgba)
    return pb

gtk = ctypes.CDLL("libgtk-x11-2.0.so.0")
glib = ctypes.CDLL("libglib-2.0.so.0")
pointer = ctypes.pythonapi.PyCapsule_GetPointer
pointer.restype, pointer.argtypes = ctypes.c_void_p, [ctypes.py_object, ctypes.c_char_p]
ptr = lambda obj: pointer(obj.__gpointer__, None)

window = Gtk.Window(title=sys.argv[1])
glib.g_list_append.restype = ctypes.c_void_p
glib.g_list_append.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
gtk.gtk_window_set_icon_list.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
icons = [solid(16, 0x0000FFFF), solid(32, 0xFF0000FF)]
icon_list = None
for pb in icons:
    icon_list = glib.g_list_append(icon_list, ptr(pb))
gtk.gtk_window_set_icon_list(ptr(window), icon_list)
box = Gtk.VBox()
for label in ("First", "Second"):
    box.pack_start(Gtk.Button(label=label), False, False, 0)
window.add(box)

menu = Gtk.Menu()
for label, action in (("Show", lambda *_: window.set_title("shown")), ("Quit", lambda *_: Gtk.main_quit())):
    item = Gtk.MenuItem(label=label)
    item.connect("activate", action)
    menu.append(item)
menu.show_all()
gtk.gtk_menu_popup.argtypes = [ctypes.c_void_p] * 5 + [ctypes.c_uint, ctypes.c_uint32]
icon = Gtk.StatusIcon()
icon.set_from_pixbuf(solid(22, int(sys.argv[2], 16) << 8 | 0xFF))
icon.connect("popup-menu", lambda _, button, time: gtk.gtk_menu_popup(
    ptr(menu), None, None, None, None, button, time))

def on_delete(*_):
    # Properties: PyGObject 3.50 dropped the old keywords and format_secondary_text.
    dialog = Gtk.MessageDialog(transient_for=window, modal=True, message_type=Gtk.MessageType.QUESTION,
                               buttons=Gtk.ButtonsType.YES_NO, text="Really close?",
                               secondary_text="Unsaved work is lost.")
    answer = dialog.run()
    dialog.destroy()
    if answer == Gtk.ResponseType.YES:
        Gtk.main_quit()
        sys.exit(3)
    return True

window.connect("delete-event", on_delete)
window.show_all()
Gtk.main()
'''

TRAY_RGB = (230, 0, 120)
GTK_TITLE = "检查窗口"


def wm_class(desktop, wid):
    return desktop.x.wm_class(wid)[1]


def test_window_found_measured_and_closed_like_a_user(desktop):
    app = desktop.launch("xmessage", desktop.home, ["-title", "harness check", "hello"])
    wid = desktop.x.wait_for_window("harness check")

    # Geometry agrees with an independent tool, and the frame encloses it.
    info = desktop.run(["xwininfo", "-id", str(wid)]).decode()
    field = lambda name: int(re.search(rf"{name}:\s+(-?\d+)", info).group(1))  # noqa: E731
    g = desktop.x.geometry(wid)
    assert (g.x, g.y, g.width, g.height) == (field("Absolute upper-left X"), field("Absolute upper-left Y"),
                                             field("Width"), field("Height"))
    f = desktop.x.frame_geometry(wid)
    assert f.contains(g.x, g.y) and f.contains(g.x + g.width - 1, g.y + g.height - 1) and f != g
    wait_until(lambda: desktop.x.active_window() == wid, message="the new window to become active")

    desktop.x.close_window(wid)
    # xmessage ends with status 1 when its window is closed, with or without
    # buttons; a negative status would be a kill, not the close request.
    assert app.wait() == 1
    assert not desktop.x.find_windows(title="harness check", mapped=False)


def test_a_mutter_frame_mapped_before_its_window_is_not_taken_for_it(desktop):
    # mutter 48 maps the frame that mutter-x11-frames drew, titled like the
    # window it holds and naming it in _MUTTER_FRAME_FOR, before it maps
    # that window: meanwhile the frame is the one viewable window of that
    # title. A stand-in of such a frame (override-redirect, so that openbox
    # leaves it as it is) and of its window, on a connection of the test's.
    x = XWindows.connect(desktop.display, desktop.xauthority)
    try:
        c = x.connection
        frame = c.screen().root.create_window(100, 100, 300, 200, 0, X.CopyFromParent, override_redirect=True)
        window = frame.create_window(0, 30, 300, 170, 0, X.CopyFromParent)
        for w in (frame, window):
            w.change_property(c.intern_atom("_NET_WM_NAME"), c.intern_atom("UTF8_STRING"), 8, b"framed")
        frame.change_property(c.intern_atom("_MUTTER_FRAME_FOR"), Xatom.WINDOW, 32, [window.id])
        frame.map()
        c.sync()
        wait_until(lambda: desktop.x.is_mapped(frame.id), message="the frame mapped")
        assert desktop.x.find_window("framed") is None
        window.map()
        c.sync()
        assert desktop.x.wait_for_window("framed") == window.id
    finally:
        x.close()


def test_user_like_pass_over_a_gtk_client(desktop, tmp_path):
    client = tmp_path / "client.py"
    client.write_text(GTK_CLIENT)
    app = desktop.launch(SYSTEM_PYTHON, tmp_path, ["-I", "-W", "ignore", client, GTK_TITLE,
                                                   "%02x%02x%02x" % TRAY_RGB])
    wid = desktop.x.wait_for_window(GTK_TITLE)
    icons = desktop.x.window_icons(wid)
    assert [(i.width, i.height) for i in icons] == [(16, 16), (32, 32)]
    assert icons[0].rgba(3, 5) == (0, 0, 255, 255) and icons[1].rgba(31, 0) == (255, 0, 0, 255)

    icon_wid, icon = desktop.x.wait_for_tray_icon(wm_class(desktop, wid))
    w, h = desktop.screen_size
    assert icon.y + icon.height <= h and icon.y >= h - 24, "trayer sits at the bottom edge"
    shot = desktop.screenshot()
    found = shot.bbox(TRAY_RGB)
    assert found is not None and icon.contains(found.x, found.y) and \
        icon.contains(found.x + found.width - 1, found.y + found.height - 1)
    assert shot.pixel(*found.center) == TRAY_RGB

    assert desktop.a11y.focused() == ("First", "push button")
    desktop.key("Tab")
    wait_until(lambda: desktop.a11y.focused() == ("Second", "push button"), message="Tab to move the focus")

    desktop.click(*icon.center, button=3)
    menus = wait_until(lambda: desktop.x.popup_menus(wm_class(desktop, wid)), message="the tray menu")
    assert len(menus) == 1
    items = desktop.a11y.menu_items()
    assert [(i.name, i.role) for i in items] == [("Show", "menu item"), ("Quit", "menu item")]
    assert all(menus[0][1].contains(*i.extents.center) for i in items)
    desktop.click(*items[0].extents.center)
    wait_until(lambda: desktop.x.window_title(wid) == "shown", message="the Show item to act")
    assert not desktop.x.popup_menus(None)

    desktop.x.close_window(wid)
    dialog = desktop.a11y.wait_for_dialog()
    assert (dialog.role, dialog.name) == ("alert", "Question")
    assert dialog.labels == ["Really close?", "Unsaved work is lost."]
    assert sorted(dialog.buttons) == ["No", "Yes"]
    desktop.a11y.press_button("No")
    wait_until(lambda: not desktop.a11y.dialogs(), message="the dialog to go")
    assert app.running and desktop.x.is_mapped(wid)

    desktop.x.close_window(wid)
    desktop.a11y.wait_for_dialog()
    with pytest.raises(AssertionError, match="cannot press button 'Maybe'"):
        desktop.a11y.press_button("Maybe")
    desktop.a11y.press_button("Yes")
    assert app.wait() == 3


def test_teardown_leaves_no_process_behind():
    with Desktop(tray="trayer", kill_grace=0.3) as d:
        # Accessibility helpers the bus activates, a process that ignores
        # SIGTERM, and one that left our process group.
        d.a11y.accessibles()
        d.launch("sh", d.home, ["-c", "trap '' TERM; sleep 60"])
        d.launch("setsid", d.home, ["-f", "sleep", "61"])
        # The display's number is free again once its server is gone, and a
        # desktop starting beside this test may take it at once: after the
        # teardown only the marks no other desktop has are looked for, and
        # the processes seen before by their pid and start time.
        unique = [f"DBUS_SESSION_BUS_ADDRESS={d.bus_address}", f"XDG_RUNTIME_DIR={d.runtime_dir}"]
        marks = [f"DISPLAY={d.display}", *unique]
        wait_until(lambda: len(processes_with_env(marks)) >= 8, message="the helpers to start")
        seen = {pid: _started(pid) for pid in processes_with_env(marks)}
        names = {open(f"/proc/{pid}/comm").read().strip() for pid in seen}
        assert {"Xvfb", "dbus-daemon", "openbox", "trayer", "at-spi-bus-laun", "sleep"} <= names
        display, home = d.display, d.dir
    assert processes_with_env(unique) == []
    assert [pid for pid, started in seen.items() if _started(pid) == started] == []
    assert not os.path.exists(f"/tmp/.X{display[1:]}-lock") and not os.path.exists(home)
    me = str(os.getpid())
    zombies = [p for p in os.listdir("/proc") if p.isdigit() and _is_zombie_child(p, me)]
    assert zombies == []


def test_a_helper_stopped_mid_session_leaves_no_zombie():
    # A leader that dies before a member of its group, as xfce4-panel does
    # before its plugins' wrappers: the member is left to this process.
    with Desktop(tray=None) as d:
        proc = d.start_process("leader", ("sh", "-c", "(trap '' TERM; sleep 60) & wait"))
        member = int(wait_until(lambda: open(f"/proc/{proc.pid}/task/{proc.pid}/children").read().split(),
                                message="the member to start")[0])
        d.stop_process("leader")
        assert not os.path.exists(f"/proc/{member}")


def _started(pid):
    """When the live process with this pid started (clock ticks after boot),
    or None once there is none, or only its zombie."""
    try:
        stat = open(f"/proc/{pid}/stat").read()
    except OSError:
        return None
    fields = stat[stat.rfind(")") + 2 :].split()
    return None if fields[0] == "Z" else int(fields[19])


def _is_zombie_child(pid, parent):
    try:
        stat = open(f"/proc/{pid}/stat").read()
    except OSError:
        return False
    fields = stat[stat.rfind(")") + 2 :].split()
    return fields[0] == "Z" and fields[1] == parent


def test_two_desktops_share_nothing():
    with Desktop(tray=None) as a, Desktop(tray=None) as b:
        assert len({a.display, b.display}) == 2
        assert len({a.bus_address, b.bus_address}) == 2
        assert len({a.runtime_dir, b.runtime_dir}) == 2
        assert oct(os.stat(a.runtime_dir).st_mode & 0o777) == "0o700"
        a.launch("xmessage", a.home, ["-title", "only on a", "hi"])
        a.x.wait_for_window("only on a")
        assert b.x.find_windows(title="only on a", mapped=False) == []


def test_tray_starts_and_stops_on_demand(desktop_no_tray):
    d = desktop_no_tray
    assert d.x.tray_owner() is None
    for kind in ("tint2", "trayer", "matchbox-panel"):
        d.start_tray(kind)
        assert d.x.tray_owner() is not None
        d.stop_tray()
        assert d.x.tray_owner() is None


def test_timeout_names_what_was_awaited():
    with pytest.raises(AssertionError, match=r"timed out after 0.05 s waiting for the sky to fall \(last value: 0\)"):
        wait_until(lambda: 0, 0.05, message="the sky to fall")


def test_other_program_in_front_is_seen_and_so_is_its_losing_the_front(desktop):
    # A plain client standing where the main window stands, in its default
    # colours, takes our window's part.
    stand_in = desktop.launch("xmessage", desktop.home, ["-geometry", "374x238+1391+210", "-title", "stand-in",
                                                         "ours"])
    ours = desktop.x.wait_for_window("stand-in")
    other = OtherProgram(desktop).start()
    other.focus(over=ours)
    assert other.state(ours).ours_drawn_on_top is False and desktop.x.is_above(other.window, ours)
    other.stays_in_front(ours, spell=0.5)
    desktop.run(["xdotool", "windowactivate", "--sync", str(ours)])
    other.wait_ours_in_front(ours)
    with pytest.raises(AssertionError, match="lost the front"):
        other.stays_in_front(ours, spell=0.5)
    other.stop()
    desktop.x.wait_for_no_window(OTHER_TITLE)
    assert stand_in.running
