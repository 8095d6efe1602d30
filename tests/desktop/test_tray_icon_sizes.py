"""The docked icon shows the chosen image scaled to the tray's slot, at
every size a tray may give it: the whole green disc, centred, not the
corner of the 128 px image. The trays differ in how they size an icon:
trayer follows the icon's size as it changes, the recording tray and
wmdocker size it once, as they dock it, and keep that size, and a tray may
size the icon's window before it reparents it."""

import pytest

import desktop as harness
import make_icons
import trays
from dying_trays import wait_for_one_icon
from program import Program
from tray_requests import recording_tray

SIZES = (16, 24, 32, 48, 56)
# The chosen image's disc spans 0.9 of the image's side.
DISC_SPAN = 0.75


def trayer(size):
    command = list(trays.TRAYER_COMMAND)
    command[command.index("--height") + 1] = str(size)
    return tuple(command)


def wmdocker(size):
    command = list(trays.WMDOCKER_COMMAND)
    command[command.index("-iconsize") + 1] = str(size)
    return tuple(command)


TRAYS = {
    "trayer": ("trayer", trayer),
    "recording tray": ("recording_tray", lambda size: recording_tray(size=size)),
    # Sizing the icon's window before taking it in, as polybar may: the
    # icon hears its size before it knows it is docked.
    "a tray that sizes first": ("recording_tray", lambda size: recording_tray(size=size, size_first=True)),
    "wmdocker": ("wmdocker", wmdocker),
}


@pytest.mark.parametrize("size", SIZES)
@pytest.mark.parametrize("tray", list(TRAYS))
def test_the_docked_icon_shows_the_whole_chosen_image_at_the_slots_size(program, workdir, tray, size):
    kind, command = TRAYS[tray]
    with harness.Desktop(tray=None) as d:
        d.start_tray(kind, command(size))
        p = Program.start(d, program, workdir)
        p.click_button("Show TrayIcon")
        wait_for_one_icon(p, f"in {tray} at {size} px")
        (_, icon), = p.tray_icons()
        side = min(icon.width, icon.height)
        assert abs(side - size) <= 2 and abs(icon.width - icon.height) <= 2, f"the icon's window: {icon}"
        disc = d.screenshot().bbox(make_icons.TRAYICON_CHOSEN_RGB, tolerance=8,
                                   region=(icon.x, icon.y, icon.width, icon.height))
        assert disc is not None, f"no green in the icon at {icon}"
        assert disc.width >= DISC_SPAN * side and disc.height >= DISC_SPAN * side, \
            f"the disc {disc} in the icon {icon}"
        cx, cy = icon.center
        dx, dy = disc.center
        assert abs(dx - cx) <= 2 and abs(dy - cy) <= 2, f"the disc {disc} off the icon's centre {icon}"
