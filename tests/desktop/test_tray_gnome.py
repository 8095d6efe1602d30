"""The tray icon on GNOME Shell 43 with the AppIndicator extension, Debian's
default desktop, as an X11 and as a Wayland session (the program on the
shell's Xwayland): the item is registered once and drawn once in the top
bar after every Show, through Hide and Show over and over, the extension
turning off and on, and (X11 only: a Wayland session ends with its shell)
the shell restarting. The extension reads an item in steps, and a step
that goes wrong makes it drop the item a second later: each Show is
watched for a while after the item appears."""

import re

import pytest

import gnome
import make_icons
from conftest import keeping_evidence
from processes import wait_until
from program import Program

ROUNDS = 20
EXTENSION_CYCLES = 3
SHELL_RESTARTS = 2


def session(name):
    """The session as a parameter of the shell fixture, skipped where it
    cannot run."""
    why = gnome.missing(name)
    return pytest.param(name, marks=pytest.mark.skipif(why is not None, reason=why or ""))


@pytest.fixture(params=[session(name) for name in gnome.SESSIONS])
def shell(request, tmp_path):
    yield from keeping_evidence(request, tmp_path, gnome.GnomeDesktop(session=request.param))


class Shown:
    """The program on GNOME Shell, its item as the shell shows it, and
    every time the item was not there exactly once when it should have
    been (or was there when it should not), with what the extension said
    about it."""

    def __init__(self, d, program, workdir):
        self.d = d
        self.p = Program.start(d, program, workdir)
        self.item = gnome.TopBarItem(d, self.p.app.pid, make_icons.TRAYICON_CHOSEN_RGB)
        self.losses = []  # (kind, number, fault, the extension's messages)
        self._log_seen = 0

    def note(self, kind, n, fault):
        """Records a fault of step n of kind ("round", "shell restart");
        True if there was none."""
        if fault is None:
            return True
        log = self.d.shell_log()
        said, self._log_seen = gnome.extension_lines(log[self._log_seen :]), len(log)
        self.losses.append((kind, n, fault, said))
        return False

    def show(self, kind, n):
        self.p.click_button("Show TrayIcon")
        return self.note(kind, n, self.item.check_shown())

    def hide(self, kind, n):
        self.p.click_button("Hide TrayIcon")
        return self.note(kind, n, self.item.check_hidden())

    def show_first(self, tries=3):
        # A lost first Show is counted, and shown again, so that the test
        # still gets to what it is about.
        for n in range(1, tries + 1):
            if self.show("first Show", n):
                return
            self.hide("first Show", n)
        pytest.fail(self.report("first Show", tries), pytrace=False)

    def report(self, kind, done):
        """The figures for steps of this kind, then each loss in full."""
        lost = {n for k, n, _, _ in self.losses if k == kind}
        lines = [f"GNOME: {len(lost)} of {done} {kind}s lost"]
        first = {n for k, n, _, _ in self.losses if k == "first Show"}
        if kind != "first Show" and first:
            times = "once" if len(first) == 1 else f"{len(first)} times"
            lines.append(f"GNOME: and the first Show was lost {times} before one held")
        for k, n, fault, said in self.losses:
            lines.append(f"  {k} {n}: {fault}")
            lines.extend(f"      {line}" for line in said)
        return "\n".join(lines)

    def check(self, kind, done):
        """Prints the figures; fails with every loss if there was one."""
        report = self.report(kind, done)
        if self.losses:
            pytest.fail(report, pytrace=False)
        print(report)


@pytest.fixture
def shown(shell, program, workdir):
    return Shown(shell, program, workdir)


def test_show_draws_one_item_in_the_top_bar_and_a_double_click_activates_it(shown):
    if not shown.show("first Show", 1):
        pytest.fail(shown.report("first Show", 1), pytrace=False)
    entries, (drawn,) = shown.item.seen()
    # Registered by its object path, on a connection of the program's: no
    # well-known name for the extension to watch out of step.
    (entry,) = entries
    assert re.fullmatch(r":\d+\.\d+@/StatusNotifierItem", entry), entry
    # The extension is an XEmbed tray too, drawing docked icons in the same
    # place: the one drawn is the item, not a docked icon.
    assert shown.p.tray_icons() == []
    width = shown.d.screen_size[0]
    assert drawn.x > width // 2 and drawn.y + drawn.height <= gnome.TOP_BAR_HEIGHT, drawn
    # The item's own image at the bar's size, not a stand-in icon.
    assert gnome.ITEM_SIZE // 2 <= drawn.width <= gnome.ITEM_SIZE, drawn
    assert gnome.ITEM_SIZE // 2 <= drawn.height <= gnome.ITEM_SIZE, drawn
    assert shown.p.window_shown()
    shown.d.double_click(*drawn.center)
    box = shown.p.wait_for_dialog("关于Korvane")
    assert box.labels == ["trayicon.ico"] and box.buttons == ["OK"]
    shown.p.answer("OK")
    wait_until(shown.p.no_dialog, message="the box to close")
    assert shown.item.check_shown(wait=0) is None, "the item left after Activate"


def test_every_show_of_twenty_hide_show_rounds_draws_one_item(shown):
    shown.show_first()
    for n in range(1, ROUNDS + 1):
        shown.hide("round", n)
        shown.show("round", n)
    shown.check("round", ROUNDS)


def test_the_item_comes_back_once_when_the_extension_is_turned_off_and_on(shown):
    shown.show_first()
    for n in range(1, EXTENSION_CYCLES + 1):
        shown.d.set_extension_enabled(False)
        shown.note("extension restart", n, shown.item.check_hidden())
        shown.d.set_extension_enabled(True)
        shown.note("extension restart", n, shown.item.check_shown())
    shown.check("extension restart", EXTENSION_CYCLES)


# Only X11: a Wayland session ends with its shell.
@pytest.mark.parametrize("shell", [session("x11")], indirect=True)
def test_the_item_comes_back_once_when_the_shell_is_restarted(shown):
    shown.show_first()
    for n in range(1, SHELL_RESTARTS + 1):
        shown.d.restart_shell()
        shown.note("shell restart", n, shown.item.check_shown())
    assert shown.p.app.running
    shown.check("shell restart", SHELL_RESTARTS)
