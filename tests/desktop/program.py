"""The program under test as a user sees it: where its controls are, its
menu, its tray icon and its dialogs, on top of the desktop harness."""

from dataclasses import dataclass

import atspi
import desktop as harness
import make_icons
import processes
from processes import wait_until
from screenshot import Geometry

# The name the program registers under with the accessibility bus.
APP_NAME = "trayicontest"
TITLE = "TTrayIcon test application"
CLIENT_LEFT, CLIENT_TOP = 1391, 210
CLIENT_SIZE = (374, 238)

# Client-area rectangles (left, top, width, height) as designed.
BUTTONS = {
    "Show TrayIcon": (208, 72, 136, 33),
    "Hide TrayIcon": (208, 32, 136, 33),
    "About Lunvesk": (208, 120, 136, 33),
}
# The client area's own colour, as GTK paints it, and two points of it that
# no control covers.
CLIENT_BACKGROUND = (220, 218, 213)
BARE_CLIENT_POINTS = ((5, 5), (CLIENT_SIZE[0] - 5, CLIENT_SIZE[1] - 5))
CHECK_BOX = "Show myTrayIcon in  frame"
CHECK_BOX_AT = (24, 176)
MENU = ["Exit", "HideWnd", "ShowWnd", "About"]
ERROR_TAIL = "\n\nPress OK to ignore and risk data corruption.\nPress Abort to kill the program."


def client_point(x, y):
    return CLIENT_LEFT + x, CLIENT_TOP + y


@dataclass
class Program:
    desktop: harness.Desktop
    app: processes.App
    window: int

    @classmethod
    def start(cls, desktop, binary, workdir):
        app = desktop.launch(binary, workdir)
        window = desktop.x.wait_for_window(TITLE)
        wait_until(lambda: desktop.a11y.focused() is not None, message="keyboard focus in the program")
        # A user clicks once the window is there to see: a compositor (GNOME
        # on Wayland) may show a mapped window some time later, and a click
        # before that lands on whatever lies below.
        wait_until(lambda: all(desktop.pixels(Geometry(*client_point(*at), 1, 1)).pixel(0, 0)
                               == CLIENT_BACKGROUND for at in BARE_CLIENT_POINTS),
                   message="the window drawn on the screen")
        return cls(desktop, app, window)

    # The window and its controls.

    def click_button(self, caption):
        left, top, width, height = BUTTONS[caption]
        self.desktop.click(*client_point(left + width // 2, top + height // 2))

    def click_check_box(self):
        self.desktop.click(*client_point(CHECK_BOX_AT[0] + 6, CHECK_BOX_AT[1] + 10))

    def window_shown(self):
        return self.desktop.x.is_mapped(self.window)

    def close(self):
        """Asks to close the main window, as its title bar's close button does."""
        self.desktop.x.close_window(self.window)

    # Menus.

    def open_context_menu(self, x, y):
        self.desktop.click(*client_point(x, y), button=3)
        return self.wait_for_menu()

    def wait_for_menu(self):
        """The names of the open popup menu's items, top to bottom."""
        def open_items():
            items = [i for i in self.desktop.a11y.menu_items(APP_NAME) if i.extents]
            return sorted(items, key=lambda i: i.extents.y) if len(items) == len(MENU) else None
        items = wait_until(open_items, message="the popup menu")
        return [i.name for i in items]

    def choose(self, item):
        self.desktop.a11y.activate(item, atspi.MENU_ITEM_ROLES, APP_NAME)

    # The tray icon.

    def tray_icon(self):
        return self.desktop.x.wait_for_tray_icon()

    def tray_icons(self):
        return self.desktop.x.tray_icons()

    def docked_colours(self):
        """Which sample images' colours show inside the docked icon, by name."""
        _, where = self.tray_icon()
        shot = self.desktop.screenshot()
        region = (where.x, where.y, where.width, where.height)
        colours = {"chosen": make_icons.TRAYICON_CHOSEN_RGB,
                   **{f"{size} px": rgb for size, rgb in make_icons.TRAYICON_OTHER_RGB.items()},
                   "built-in violet": make_icons.TRAYIMAGE_VIOLET_RGB}
        return {name for name, rgb in colours.items()
                if shot.count(rgb, tolerance=8, region=region) > 4}

    def hide_through_the_menu(self, at=(60, 100)):
        """HideWnd from the window's own context menu, opened at client
        point `at`; waits until the window is hidden (with a notification
        area to come back from)."""
        self.open_context_menu(*at)
        self.choose("HideWnd")
        wait_until(lambda: not self.window_shown(), message="the window to hide")

    def hide_and_restore_through_the_tray(self):
        """HideWnd from the window's menu, then a click on the tray icon
        brings the window back."""
        self.hide_through_the_menu()
        self.click_tray()
        wait_until(self.window_shown, message="the window to return")

    def click_tray(self, button=1):
        _, where = self.tray_icon()
        self.desktop.click(*where.center, button=button)

    # Dialogs.

    def wait_for_dialog(self, title):
        """The one showing dialog, after its window with this title appears
        (the docked tray icon's window has a title too: the program's name)."""
        d = self.desktop
        wait_until(lambda: [w for w in d.x.find_windows(title=title)
                            if "_NET_WM_WINDOW_TYPE_DIALOG" in d.x.window_types(w)],
                   message=f"a dialog titled {title!r}")
        return d.a11y.wait_for_dialog(APP_NAME)

    def answer(self, button):
        self.desktop.a11y.press_button(button, APP_NAME)

    def no_dialog(self):
        return not self.desktop.a11y.dialogs(APP_NAME)

    def wait_for_error_box(self, message):
        """The error box, checked to show message with the standard advice."""
        box = self.wait_for_dialog("trayicontest")
        assert "\n".join(box.labels) == message + ERROR_TAIL, box.labels
        assert sorted(box.buttons) == ["Abort", "OK"]
        return box

    def confirm_quit(self, answer):
        dialog = self.wait_for_dialog("Confirmation")
        assert dialog.labels == ["Are you sure to quit? "]
        assert sorted(dialog.buttons) == ["Cancel", "No", "Yes"]
        self.answer(answer)
