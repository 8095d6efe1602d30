"""The icon follows whoever owns the system tray selection. A tray that
takes the selection from a live one gets the icon, whether it announces
itself or not, as does a tray that takes it silently once the panel's
tray has died (a window manager's own tray waiting behind the panel's).
Afterwards there is one icon, in the new owner's tray, which works, and
Hide and Show bring it back there, once."""

import signal

import pytest

import desktop as harness
import sni
from dying_trays import TRAY_ABOUT, assert_fine, wait_for_one_icon
from processes import wait_until
from program import Program
from tray_requests import dock_requests, take_the_selection, tray_of

RECORDING = "recording_tray"


def assert_in_the_taker(d, p, shows, when):
    """One icon, in the recording tray, which was asked to dock once for
    each of shows shows, the last time for this icon."""
    wait_for_one_icon(p, when)
    (icon, _), = p.tray_icons()
    assert tray_of(d, icon) == RECORDING, f"the icon sits in {tray_of(d, icon)} {when}"
    requests = dock_requests(d)[-1]
    assert len(requests) == shows and requests[-1] == icon, \
        f"dock requests {when}: {[hex(w) for w in requests]}, icon {icon:#x}"


def use_in_the_taker(d, p, when):
    p.click_tray()
    box = p.wait_for_dialog(TRAY_ABOUT)
    assert box.labels == ["trayicon.ico"], when
    p.answer("OK")
    wait_until(p.no_dialog, message=f"the About box to close {when}")
    p.click_button("Hide TrayIcon")
    wait_until(lambda: not p.tray_icons(), message=f"the icon to hide {when}")
    p.click_button("Show TrayIcon")
    assert_in_the_taker(d, p, 2, f"shown again {when}")
    assert_fine(p.app, when)


@pytest.mark.parametrize("first", ["polybar", "trayer"])
@pytest.mark.parametrize("silent", [False, True], ids=["announced", "silent"])
def test_a_tray_taking_the_selection_from_a_live_one_gets_the_icon(program, workdir, first, silent):
    with harness.Desktop(tray=first) as d:
        p = Program.start(d, program, workdir)
        p.click_button("Show TrayIcon")
        wait_for_one_icon(p, f"in {first}")
        take_the_selection(d, silent=silent)
        assert d.tray_running(), f"{first} ended when it lost the selection"
        assert_in_the_taker(d, p, 1, f"after the selection moved from {first}")
        use_in_the_taker(d, p, f"after the selection moved from {first}")


@pytest.mark.parametrize("panel", ["trayer", "matchbox-panel"])
def test_a_tray_taking_the_selection_silently_after_the_panels_death_gets_the_icon(program, workdir, panel):
    with harness.Desktop(tray=panel) as d:
        p = Program.start(d, program, workdir)
        p.click_button("Show TrayIcon")
        wait_for_one_icon(p, f"in {panel}")
        d.stop_tray(signal.SIGKILL)
        take_the_selection(d, silent=True)
        assert_in_the_taker(d, p, 1, f"after {panel} died")
        use_in_the_taker(d, p, f"after {panel} died")


def test_the_icon_leaving_a_host_goes_to_the_tray_that_took_the_selection_meanwhile(program, workdir):
    with harness.Desktop(tray="trayer") as d:
        bus = sni.Bus(d)
        try:
            sni.start_watcher(d, bus)
            sni.start_host(d, bus)
            p = Program.start(d, program, workdir)
            p.click_button("Show TrayIcon")
            wait_until(lambda: bus.registered_by(p.app.pid), message="the item on the host")
            assert p.tray_icons() == []
            take_the_selection(d, silent=True)
            assert d.tray_running(), "trayer ended when it lost the selection"
            sni.stop_host(d)
            assert_in_the_taker(d, p, 1, "after the host stopped")
            use_in_the_taker(d, p, "after the host stopped")
        finally:
            bus.close()
