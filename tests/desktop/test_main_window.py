"""The main window as a user first meets it: its title, place and size,
icon, keyboard focus, context menu, and how closing it ends the program."""

import pytest

import make_icons
from processes import wait_until
from program import APP_NAME, BUTTONS, CHECK_BOX, CLIENT_LEFT, CLIENT_SIZE, CLIENT_TOP, MENU, Program


@pytest.fixture
def program_on_desktop(desktop, program, workdir):
    return Program.start(desktop, program, workdir)


def test_window_opens_as_designed(program_on_desktop):
    p = program_on_desktop
    d = p.desktop
    g = d.x.geometry(p.window)
    assert (g.x, g.y, g.width, g.height) == (CLIENT_LEFT, CLIENT_TOP, *CLIENT_SIZE)
    assert d.x.window_title(p.window) == "TTrayIcon test application"
    # The icons follow the window's first paint.
    wait_until(lambda: sorted(d.x.icon_sizes(p.window)) == sorted((s, s) for s in (256, 128, 64, 48, 32, 16)),
               message="the window's six icons")
    assert d.x.active_window() == p.window
    assert p.tray_icons() == []


def straight_rgba(icon):
    """The icon's pixels as the icon file's bytes, R, G, B, A each; a fully
    transparent pixel as 0, 0, 0, 0, since its colour means nothing."""
    out = bytearray()
    for y in range(icon.height):
        for x in range(icon.width):
            r, g, b, a = icon.rgba(x, y)
            out += bytes((r, g, b, a) if a else (0, 0, 0, 0))
    return bytes(out)


def test_every_icon_image_reaches_the_window_and_its_boxes_unchanged(program_on_desktop):
    p = program_on_desktop
    d = p.desktop
    wait_until(lambda: len(d.x.window_icons(p.window)) == len(make_icons.MAINICON_SIZES),
               message="the window's six icons")
    icons = d.x.window_icons(p.window)
    for icon in icons:
        assert icon.width == icon.height
        expected = make_icons._mainicon_pixels(icon.width)
        expected = b"".join(expected[i:i + 4] if expected[i + 3] else bytes(4) for i in range(0, len(expected), 4))
        assert straight_rgba(icon) == expected, f"the {icon.width} px image"
    # A box on top of the window shows the window's icons.
    p.click_button("About Lunvesk")
    p.wait_for_dialog("关于Korvane")
    (box,) = [w for w in d.x.find_windows(title="关于Korvane") if "_NET_WM_WINDOW_TYPE_DIALOG" in d.x.window_types(w)]
    assert d.x.window_icons(box) == icons
    p.answer("OK")


def test_controls_sit_where_designed(program_on_desktop):
    p = program_on_desktop
    controls = {a.name: a.extents for a in p.desktop.a11y.accessibles(APP_NAME)[0].walk()
                if a.role in ("push button", "check box") and a.showing}
    for caption, (left, top, width, height) in BUTTONS.items():
        e = controls[caption]
        assert (e.x, e.y, e.width, e.height) == (CLIENT_LEFT + left, CLIENT_TOP + top, width, height)
    box = controls[CHECK_BOX]
    assert (box.x, box.y) == (CLIENT_LEFT + 24, CLIENT_TOP + 176)
    # It fits its caption rather than keeping the designed 201 x 23.
    assert 0 < box.width < 374 - 24 and box.height > 0


def test_focus_starts_on_show_and_tab_follows_tab_order(program_on_desktop):
    p = program_on_desktop
    d = p.desktop
    expected = ["Show TrayIcon", "Hide TrayIcon", "About Lunvesk", CHECK_BOX, "Show TrayIcon"]
    assert d.a11y.focused(APP_NAME) == (expected[0], "push button")
    for name in expected[1:]:
        d.key("Tab")
        wait_until(lambda: (d.a11y.focused(APP_NAME) or ("",))[0] == name,
                   message=f"focus on {name!r} after Tab")


@pytest.mark.parametrize("where", [(60, 100), (20, 20), (208 + 60, 72 + 15), (30, 186)],
                         ids=["client area", "corner", "Show button", "check box"])
def test_right_click_opens_the_four_item_menu(program_on_desktop, where):
    p = program_on_desktop
    assert p.open_context_menu(*where) == MENU
    p.desktop.key("Escape")
    wait_until(lambda: not p.desktop.x.popup_menus(), message="the menu to close")
    assert p.app.running


def test_confirmed_close_ends_with_status_zero(program_on_desktop):
    p = program_on_desktop
    p.close()
    p.confirm_quit("Yes")
    assert p.app.wait() == 0
