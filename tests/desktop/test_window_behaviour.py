"""What the main window does on its own commands: the confirmation before
quitting, hiding to the tray and coming back, and drawing "laza.ico" while
the check box is ticked."""

import threading

import pytest
import Xlib.display
from Xlib import X

import make_icons
from processes import wait_until
from program import CLIENT_LEFT, CLIENT_SIZE, CLIENT_TOP, Program


@pytest.fixture
def shown(desktop, program, workdir):
    return Program.start(desktop, program, workdir)


@pytest.mark.parametrize("answer", ["No", "Cancel", "Escape"])
def test_any_answer_but_yes_keeps_everything(shown, answer):
    shown.close()
    if answer == "Escape":
        shown.wait_for_dialog("Confirmation")
        shown.desktop.key("Escape")
    else:
        shown.confirm_quit(answer)
    wait_until(shown.no_dialog, message="the confirmation to close")
    assert shown.app.running and shown.window_shown() and shown.tray_icons() == []
    # The next close asks again.
    shown.open_context_menu(60, 100)
    shown.choose("Exit")
    shown.confirm_quit("Yes")
    assert shown.app.wait() == 0


class NewWindowsOf:
    """Records the top-level windows one X client creates from now on."""

    def __init__(self, display_name, sample_window):
        self._display = Xlib.display.Display(display_name)
        self._client = sample_window & ~self._display.display.info.resource_id_mask
        self._display.screen().root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self._display.sync()
        self.created = []
        self._stop = False
        self._thread = threading.Thread(target=self._watch, daemon=True)
        self._thread.start()

    def _watch(self):
        while not self._stop:
            self._take_pending()
            threading.Event().wait(0.01)

    def _take_pending(self):
        mask = self._display.display.info.resource_id_mask
        while self._display.pending_events():
            e = self._display.next_event()
            if e.type == X.CreateNotify and e.window.id & ~mask == self._client:
                self.created.append(e.window.id)

    def stop(self):
        self._stop = True
        self._thread.join()
        # What the server sent before this round trip is read too: a window
        # made just before the client quit is not lost with the thread.
        self._display.sync()
        self._take_pending()
        self._display.close()


def test_yes_shows_the_tray_icon_hides_the_window_and_ends_with_zero(shown):
    shown.close()
    shown.wait_for_dialog("Confirmation")
    watcher = NewWindowsOf(shown.desktop.display, shown.window)
    try:
        shown.answer("Yes")
        assert shown.app.wait() == 0
    finally:
        watcher.stop()
    # The only window made after the answer is the tray icon's.
    assert len(watcher.created) == 1, [hex(w) for w in watcher.created]


def test_exit_from_the_tray_menu_while_hidden_asks_first(shown):
    shown.hide_through_the_menu()
    shown.click_tray(button=3)
    shown.wait_for_menu()
    shown.choose("Exit")
    shown.confirm_quit("No")
    wait_until(shown.no_dialog, message="the confirmation to close")
    assert not shown.window_shown() and shown.app.running
    shown.click_tray(button=3)
    shown.wait_for_menu()
    shown.choose("Exit")
    shown.confirm_quit("Yes")
    assert shown.app.wait() == 0


def test_hidewnd_docks_the_built_in_image_and_a_tray_click_brings_the_window_back(shown):
    shown.hide_through_the_menu()
    _, where = shown.tray_icon()
    region = (where.x, where.y, where.width, where.height)

    def drawn():
        # The icon is drawn once the tray has sized it, a moment after it docks.
        shot = shown.desktop.screenshot()
        return all(shot.count(rgb, tolerance=4, region=region) > 50
                   for rgb in (make_icons.TRAYIMAGE_VIOLET_RGB, make_icons.TRAYIMAGE_YELLOW_RGB))

    wait_until(drawn, message="the built-in image drawn in the docked icon")
    shown.click_tray()
    wait_until(shown.window_shown, message="the window to come back")
    wait_until(lambda: shown.desktop.x.active_window() == shown.window, message="the window in front")
    assert shown.no_dialog()
    g = shown.desktop.x.geometry(shown.window)
    assert (g.x, g.y, g.width, g.height) == (CLIENT_LEFT, CLIENT_TOP, *CLIENT_SIZE)


def test_showwnd_brings_a_shown_window_to_the_front(shown, workdir):
    d = shown.desktop
    shown.click_button("Show TrayIcon")
    shown.tray_icon()
    other = d.launch("xmessage", workdir, ["-title", "in front", "-geometry", "600x400+1300+150", "x"])
    in_front = d.x.wait_for_window("in front")
    wait_until(lambda: d.x.active_window() == in_front, message="the other window in front")
    shown.click_tray(button=3)
    shown.wait_for_menu()
    shown.choose("ShowWnd")
    wait_until(lambda: d.x.active_window() == shown.window, message="the main window in front")
    assert shown.window_shown() and shown.no_dialog()
    other.kill()


def laza_block_pixels(p):
    x, y, w, h = make_icons.LAZA_BLOCK
    shot = p.desktop.screenshot()
    return shot.count(make_icons.LAZA_BLOCK_RGB, tolerance=4,
                      region=(CLIENT_LEFT + x, CLIENT_TOP + y, w, h))


def test_ticking_draws_laza_at_the_top_left_and_unticking_clears_it(shown):
    x, y, w, h = make_icons.LAZA_BLOCK
    assert laza_block_pixels(shown) == 0
    shown.click_check_box()
    wait_until(lambda: laza_block_pixels(shown) == w * h, message="laza.ico drawn at 0, 0")
    shot = shown.desktop.screenshot()
    bx, by, _, _ = make_icons.LAZA_SQUARE
    assert shot.pixel(CLIENT_LEFT + bx, CLIENT_TOP + by) == make_icons.LAZA_BORDER_RGB
    shown.click_check_box()
    wait_until(lambda: laza_block_pixels(shown) == 0, message="the drawing to go")


def test_missing_laza_reports_and_abort_ends_with_one(shown, workdir):
    (workdir / "laza.ico").unlink()
    shown.click_check_box()
    shown.wait_for_error_box('Unable to open file "laza.ico".')
    shown.answer("Abort")
    assert shown.app.wait() == 1


def test_ok_carries_on_once_laza_is_back(shown, workdir):
    laza = workdir / "laza.ico"
    content = laza.read_bytes()
    laza.unlink()
    shown.click_check_box()
    shown.wait_for_error_box('Unable to open file "laza.ico".')
    laza.write_bytes(content)
    shown.answer("OK")
    # The window repaints where the box was, and this time the paint succeeds.
    wait_until(shown.no_dialog, message="the error box to close")
    shown.click_check_box()
    shown.click_check_box()
    x, y, w, h = make_icons.LAZA_BLOCK
    wait_until(lambda: laza_block_pixels(shown) == w * h, message="laza.ico drawn after OK")
    assert shown.no_dialog() and shown.app.running


def test_without_a_notification_area_hidewnd_minimises(desktop_no_tray, program, workdir):
    p = Program.start(desktop_no_tray, program, workdir)
    p.open_context_menu(60, 100)
    p.choose("HideWnd")
    wait_until(lambda: "_NET_WM_STATE_HIDDEN" in desktop_no_tray.x.net_wm_state(p.window),
               message="the window to be minimised")
    assert p.app.running
    # The icon waits for a tray and appears when one comes.
    desktop_no_tray.start_tray("trayer")
    p.tray_icon()


def test_a_paint_failing_while_the_error_box_is_open_ends_with_one(shown, workdir):
    d = shown.desktop
    (workdir / "laza.ico").unlink()
    shown.click_check_box()
    shown.wait_for_error_box('Unable to open file "laza.ico".')
    # Another window passing over the main window makes it paint again.
    cover = d.launch("xmessage", workdir, ["-title", "cover", "-geometry", "200x150+1395+250", "x"])
    d.x.wait_for_window("cover")
    cover.kill()
    assert shown.app.wait() == 1
