"""The tray icon on an XEmbed system tray: showing and hiding it, its image
and tooltip, its clicks and menu, its coming back when trays come and go,
and how a bad "trayicon.ico" reaches the user."""

import pytest

import desktop as harness
from processes import wait_until
from program import ERROR_TAIL, MENU, Program


@pytest.fixture
def shown(desktop, program, workdir):
    return Program.start(desktop, program, workdir)


def show_tray_icon(p):
    p.click_button("Show TrayIcon")
    return p.tray_icon()


@pytest.mark.parametrize("tray", ["trayer", "tint2"])
def test_show_docks_one_icon_with_the_chosen_image_and_hide_removes_it(program, workdir, tray):
    with harness.Desktop(tray=tray) as d:
        p = Program.start(d, program, workdir)
        show_tray_icon(p)
        wait_until(lambda: p.docked_colours() == {"chosen"}, message="the chosen image in the tray")
        p.click_button("Show TrayIcon")
        wait_until(lambda: p.docked_colours() == {"chosen"}, message="the image after a reload")
        assert len(p.tray_icons()) == 1
        p.click_button("Hide TrayIcon")
        wait_until(lambda: p.tray_icons() == [], message="the icon to leave the tray")
        p.click_button("Hide TrayIcon")
        p.click_button("Show TrayIcon")
        p.tray_icon()
        assert p.app.running and p.no_dialog()


def test_hide_without_an_icon_changes_nothing(shown):
    shown.click_button("Hide TrayIcon")
    shown.click_button("About Lunvesk")  # a handler that runs after it, to wait on
    shown.wait_for_dialog("关于Korvane")
    assert shown.tray_icons() == []


def test_tooltip_appears_over_the_icon(shown):
    # The tooltip window is not exposed through the accessibility bus, so its
    # text is read on the D-Bus route; here it must appear, next to the icon,
    # with text drawn in it.
    d = shown.desktop
    _, where = show_tray_icon(shown)
    d.move_pointer(where.x + 2, where.y + 2)
    d.move_pointer(*where.center)
    tips = wait_until(lambda: [w for w in d.x.find_windows(wm_class="Trayicontest")
                               if "_NET_WM_WINDOW_TYPE_TOOLTIP" in d.x.window_types(w)],
                      message="the tooltip window")
    tip = d.x.geometry(tips[0])
    assert abs(tip.y + tip.height - where.y) < 40 and tip.x <= where.x + where.width
    shot = d.screenshot()
    dark = shot.count((0, 0, 0), tolerance=90, region=(tip.x, tip.y, tip.width, tip.height))
    assert dark > 20, "no text drawn in the tooltip"


def test_left_click_with_the_window_shown_opens_the_about_box(shown):
    show_tray_icon(shown)
    shown.click_tray()
    box = shown.wait_for_dialog("关于Korvane")
    assert box.labels == ["trayicon.ico"] and box.buttons == ["OK"]
    shown.answer("OK")
    wait_until(shown.no_dialog, message="the box to close")
    assert shown.window_shown()


def test_right_click_opens_the_shared_menu_at_the_pointer(shown):
    show_tray_icon(shown)
    shown.click_tray(button=3)
    assert shown.wait_for_menu() == MENU
    (_, menu), = shown.desktop.x.popup_menus()
    _, icon = shown.tray_icon()
    # Next to the icon, at the bottom of the screen.
    assert abs(menu.x - icon.x) < 200 and menu.y + menu.height <= icon.y + icon.height + 2


@pytest.mark.parametrize("how, caption", [("button", "关于Korvane"), ("menu item", "TrayIcon-About")])
def test_about_opens_its_box(shown, how, caption):
    if how == "button":
        shown.click_button("About Lunvesk")
    else:
        show_tray_icon(shown)
        shown.click_tray(button=3)
        shown.wait_for_menu()
        shown.choose("About")
    box = shown.wait_for_dialog(caption)
    assert box.labels == ["trayicon.ico"]
    shown.answer("OK")
    wait_until(shown.no_dialog, message="the box to close")


def test_about_item_while_hidden_restores_the_window_first(shown):
    show_tray_icon(shown)
    shown.hide_through_the_menu()
    shown.click_tray(button=3)
    shown.wait_for_menu()
    shown.choose("About")
    shown.wait_for_dialog("TrayIcon-About")
    assert shown.window_shown()
    assert shown.desktop.x.active_window() in (shown.window, shown.desktop.x.find_window("TrayIcon-About"))


def test_double_click_while_hidden_restores_then_opens_the_box(shown):
    show_tray_icon(shown)
    shown.hide_through_the_menu()
    _, where = shown.tray_icon()
    shown.desktop.double_click(*where.center)
    box = shown.wait_for_dialog("关于Korvane")
    assert box.labels == ["trayicon.ico"]
    assert shown.window_shown()


def test_icon_comes_back_when_the_tray_is_replaced(shown):
    d = shown.desktop
    show_tray_icon(shown)
    d.stop_tray()
    wait_until(lambda: shown.tray_icons() == [], message="the icon to go with its tray")
    d.start_tray("tint2")
    shown.tray_icon()
    wait_until(lambda: shown.docked_colours() == {"chosen"}, message="the image in the new tray")


def test_icon_shown_before_any_tray_appears_when_one_starts(desktop_no_tray, program, workdir):
    p = Program.start(desktop_no_tray, program, workdir)
    p.click_button("Show TrayIcon")
    p.click_button("About Lunvesk")  # proves the press above has been handled
    p.wait_for_dialog("关于Korvane")
    p.answer("OK")
    assert p.no_dialog()
    desktop_no_tray.start_tray("trayer")
    p.tray_icon()
    wait_until(lambda: p.docked_colours() == {"chosen"}, message="the image in the late tray")


BAD_FILES = {
    "missing": (None, 'Unable to open file "trayicon.ico".'),
    "a directory": ("dir", 'Unable to open file "trayicon.ico".'),
    "not an icon": (b"GIF89a, not an icon at all", "Stream is not an Icon type."),
    "empty": (b"", "Stream is not an Icon type."),
    "damaged": (None, None),  # a real icon cut short: filled in below
}


def make_bad_file(workdir, kind):
    path = workdir / "trayicon.ico"
    content, message = BAD_FILES[kind]
    good = path.read_bytes()
    path.unlink()
    if kind == "damaged":
        path.write_bytes(good[: len(good) // 2])
        return None
    if content == "dir":
        path.mkdir()
    elif content is not None:
        path.write_bytes(content)
    return message


@pytest.mark.parametrize("kind", list(BAD_FILES))
@pytest.mark.parametrize("already_shown", [False, True], ids=["hidden", "shown"])
def test_bad_tray_file_reports_and_leaves_the_tray_as_it_was(shown, workdir, kind, already_shown):
    if already_shown:
        show_tray_icon(shown)
        wait_until(lambda: shown.docked_colours() == {"chosen"}, message="the first image")
    message = make_bad_file(workdir, kind)
    shown.click_button("Show TrayIcon")
    if message is None:
        box = shown.wait_for_dialog("trayicontest")
        text = "\n".join(box.labels)
        assert text.startswith("The icon data is damaged") and text.endswith(ERROR_TAIL), text
    else:
        shown.wait_for_error_box(message)
    shown.answer("OK")
    wait_until(shown.no_dialog, message="the error box to close")
    if already_shown:
        assert len(shown.tray_icons()) == 1 and shown.docked_colours() == {"chosen"}
    else:
        assert shown.tray_icons() == []
    # Still working: the About button answers.
    shown.click_button("About Lunvesk")
    shown.wait_for_dialog("关于Korvane")


def test_abort_in_the_error_box_ends_with_status_one(shown, workdir):
    (workdir / "trayicon.ico").unlink()
    shown.click_button("Show TrayIcon")
    shown.wait_for_error_box('Unable to open file "trayicon.ico".')
    shown.answer("Abort")
    assert shown.app.wait() == 1


@pytest.mark.parametrize("dismiss", ["Escape", "close"])
def test_dismissing_the_error_box_counts_as_ok(shown, workdir, dismiss):
    d = shown.desktop
    (workdir / "trayicon.ico").unlink()
    shown.click_button("Show TrayIcon")
    shown.wait_for_error_box('Unable to open file "trayicon.ico".')
    if dismiss == "Escape":
        d.key("Escape")
    else:
        box, = [w for w in d.x.find_windows(title="trayicontest")
                if "_NET_WM_WINDOW_TYPE_DIALOG" in d.x.window_types(w)]
        d.x.close_window(box)
    wait_until(shown.no_dialog, message="the error box to close")
    assert shown.app.running and shown.tray_icons() == []
