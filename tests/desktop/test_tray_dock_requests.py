"""The program asks a tray to dock its icon only when the user shows it.
A tray that is there before the program (as on a user's desktop) hears
nothing while the icon is hidden: not as the program starts, not after
Hide, not when it starts again while the icon is hidden. Show makes one
dock request, for the window that is then docked and mapped. wmdocker,
which has no X error handler and dies of a dock request for a window
destroyed before it looked, outlives start after start of the program."""

import signal

import desktop as harness
from dying_trays import assert_fine, wait_for_one_icon
from processes import holds_for, wait_until
from program import Program
from tray_requests import dock_requests, plug_windows, recording_tray

# How long a tray is given to hear of a dock request that should not come.
QUIET = 1.5
STARTS = 20


def assert_docked_once(d, p, requests, when):
    """requests (one tray's log) holds exactly one dock request, for the
    icon docked and mapped now."""
    icon, _ = d.x.wait_for_tray_icon()
    assert requests == [icon], f"dock requests {when}: {[hex(w) for w in requests]}, icon {icon:#x}"
    assert d.x.parent(icon) not in (None, d.x.root.id), f"the icon is not docked {when}"
    assert plug_windows(d) == [icon], f"the program's XEmbed windows {when}: {plug_windows(d)}"


def test_no_dock_request_while_hidden_and_exactly_one_per_show(program, workdir):
    with harness.Desktop(tray=None) as d:
        d.start_tray("recording_tray", recording_tray())
        p = Program.start(d, program, workdir)
        holds_for(QUIET, lambda: dock_requests(d) == [[]])
        assert dock_requests(d) == [[]], "dock requests as the program started"
        assert plug_windows(d) == [], "XEmbed windows of the program's before Show"

        p.click_button("Show TrayIcon")
        wait_for_one_icon(p, "after Show")
        assert_docked_once(d, p, dock_requests(d)[0], "after the first Show")

        p.click_button("Hide TrayIcon")
        wait_until(lambda: not p.tray_icons(), message="the icon to hide")
        d.stop_tray(signal.SIGKILL)
        d.start_tray("recording_tray", recording_tray())
        holds_for(QUIET, lambda: dock_requests(d)[1:] == [[]] and plug_windows(d) == [])
        assert dock_requests(d)[1] == [], "dock requests to the tray that started while the icon was hidden"
        assert plug_windows(d) == [], "XEmbed windows of the program's while hidden"

        p.click_button("Show TrayIcon")
        wait_for_one_icon(p, "shown in the new tray")
        assert_docked_once(d, p, dock_requests(d)[1], "after Show in the new tray")
        holds_for(QUIET, lambda: len(dock_requests(d)[1]) == 1)
        assert dock_requests(d)[1] == [d.x.wait_for_tray_icon()[0]], "a dock request after the icon docked"
        assert_fine(p.app, "after the shows")


def test_wmdocker_there_first_outlives_every_start_of_the_program_and_docks_its_icon(program, workdir):
    with harness.Desktop(tray="wmdocker") as d:
        for start in range(STARTS):
            when = f"at start {start}"
            p = Program.start(d, program, workdir)
            holds_for(0.3, d.tray_running)
            assert d.tray_running(), f"wmdocker died {when}"
            p.click_button("Show TrayIcon")
            wait_for_one_icon(p, when)
            assert d.tray_running(), f"wmdocker died {when}, after Show"
            assert_fine(p.app, when)
            p.close()
            p.confirm_quit("Yes")
            assert p.app.wait() == 0, when
            wait_until(lambda: not p.tray_icons(), message=f"the icon to go with the program {when}")
        assert d.tray_running(), f"wmdocker died after {STARTS} starts"
