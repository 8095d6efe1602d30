"""The installed program started as a menu starts it: the command line and
working directory from the installed desktop entry, on a private desktop
with a tray. The entry names the prefix; the files are under the scratch
DESTDIR, so both paths are looked up there."""

import desktop_entry
import layout
import make_icons
from processes import wait_until
from program import Program
from test_window_behaviour import laza_block_pixels


def under_destdir(destdir, path, prefix):
    assert path.startswith(f"{prefix}/"), f"{path} is outside the prefix {prefix}"
    return destdir / path.lstrip("/")


def test_started_from_the_menu_it_finds_both_sample_icons(desktop, destdir, installed, prefix):
    app = layout.app_id(installed)
    entry = desktop_entry.read(installed / "share" / "applications" / f"{app}.desktop")
    program, *args = desktop_entry.exec_argv(entry["Exec"])
    assert args == []
    p = Program.start(desktop, under_destdir(destdir, program, prefix),
                      under_destdir(destdir, entry["Path"], prefix))
    p.click_button("Show TrayIcon")
    wait_until(lambda: p.docked_colours() == {"chosen"}, message="trayicon.ico's image docked")
    assert len(p.tray_icons()) == 1
    p.click_check_box()
    x, y, w, h = make_icons.LAZA_BLOCK
    wait_until(lambda: laza_block_pixels(p) == w * h, message="laza.ico drawn on the window")
    assert p.no_dialog() and p.app.running
    p.close()
    p.confirm_quit("Yes")
    assert p.app.wait() == 0
