"""The screen a user sees and works on: a desktop's Xvfb, read as pixels
and driven through XTEST (xdotool) like a real keyboard and mouse. On GNOME's
Wayland session this stays the Xvfb while the programs' windows live on
the shell's Xwayland."""

from Xlib import X

from screenshot import Screenshot

# How many times a screenshot is taken before a failure counts.
SCREENSHOT_TRIES = 3


class Screen:
    """x_on_screen() gives the XWindows on the screen (not owned: the
    desktop connects and closes it); run(argv) runs a command with DISPLAY
    the screen and returns its stdout."""

    def __init__(self, x_on_screen, run):
        self._x = x_on_screen
        self._run = run

    def screenshot(self):
        """The whole screen as it is now."""
        # xwd reads each window of a visual other than the root's on its own
        # (mate-panel's are 32-bit), and fails when one is destroyed between
        # its listing and its look at it (X_GetWindowAttributes) or its read
        # (X_GetImage): the screen is read again then.
        for _ in range(SCREENSHOT_TRIES - 1):
            try:
                return Screenshot.from_xwd(self._run(["xwd", "-root", "-silent"]))
            except AssertionError as e:
                if not any(request in str(e) for request in ("X_GetImage", "X_GetWindowAttributes")):
                    raise
        return Screenshot.from_xwd(self._run(["xwd", "-root", "-silent"]))

    def pixels(self, region):
        """The screen's pixels in region (a Geometry), read from the root of
        the display the user sees. Unlike xwd, which walks every window for
        its visuals, this survives windows being destroyed meanwhile."""
        x_screen = self._x()
        screen = x_screen.connection.screen()
        x, y = max(region.x, 0), max(region.y, 0)
        w = min(region.x + region.width, screen.width_in_pixels) - x
        h = min(region.y + region.height, screen.height_in_pixels) - y
        if w <= 0 or h <= 0:
            return Screenshot(0, 0, b"")
        image = x_screen.root.get_image(x, y, w, h, X.ZPixmap, 0xFFFFFFFF)
        data = image.data if isinstance(image.data, bytes) else image.data.encode("latin-1")
        if len(data) != w * h * 4:
            raise AssertionError(f"unexpected image of the root: depth {image.depth}, {len(data)} bytes")
        # 24-bit TrueColor in 32-bit pixels, least significant byte first.
        rgb = bytearray(w * h * 3)
        rgb[0::3], rgb[1::3], rgb[2::3] = data[2::4], data[1::4], data[0::4]
        return Screenshot(w, h, bytes(rgb))

    def pointer(self):
        """(x, y) of the pointer on the screen."""
        p = self._x().root.query_pointer()
        return (p.root_x, p.root_y)

    def _xdotool(self, *args):
        self._run(["xdotool", *args])

    def _move_args(self, x, y):
        # xdotool's --sync waits for a motion event, which never comes (it
        # hangs for about 15 s) when the pointer already sits there.
        if self.pointer() == (x, y):
            return []
        return ["mousemove", "--sync", str(x), str(y)]

    def move_pointer(self, x, y):
        args = self._move_args(x, y)
        if args:
            self._xdotool(*args)

    def click(self, x, y, button=1):
        self._xdotool(*self._move_args(x, y), "click", str(button))

    def double_click(self, x, y, button=1):
        self._xdotool(*self._move_args(x, y), "click", "--repeat", "2", "--delay", "80", str(button))

    def key(self, *keysyms):
        """Presses and releases each key in turn, e.g. key("Down", "Return")
        or key("alt+F4"), on whatever has the keyboard focus."""
        self._xdotool("key", "--delay", "30", "--", *keysyms)

    def type_text(self, text):
        self._xdotool("type", "--delay", "30", "--", text)
