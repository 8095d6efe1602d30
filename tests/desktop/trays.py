"""The XEmbed trays a desktop can start by kind, and the argv of each.
Each runs on the desktop's screen, along its bottom edge where it has one,
so that a test finds the icon where a user would."""

import os

TRAYER_COMMAND = (
    "trayer", "--edge", "bottom", "--align", "right", "--widthtype", "request",
    "--height", "24", "--SetDockType", "true", "--transparent", "false",
    "--tint", "0x808080",
)
TINT2_COMMAND = ("tint2",)
# A dock application that is a system tray as well; like matchbox-panel it
# docks its icons without a save-set. Of a fixed size (-wmaker, 64 x 64):
# left to grow with its icons, it asks openbox for its new size as it docks
# one, and an icon that docks the moment it starts (as one waiting for the
# tray does) can find its window kept at the 2 x 2 it was mapped at, under
# load, and stay hidden there.
WMDOCKER_COMMAND = ("wmdocker", "-wmaker", "-iconsize", "24", "-color", "#808080")
# Debian 12's matchbox-panel (0.9) is itself the system tray: its applets
# are tray icons. With no session it starts none, and without its menu it
# reads no menu entries.
MATCHBOX_PANEL_COMMAND = (
    "matchbox-panel", "--no-session", "--no-menu", "--orientation", "south", "--size", "24",
)
# A bar along the bottom whose tray holds the icons at its right end; polybar
# starts only with a module, so it gets a label.
POLYBAR_CONFIG = """\
[bar/tray]
bottom = true
width = 100%
height = 24
background = #808080
font-0 = DejaVu Sans:size=10
modules-right = label
tray-position = right
tray-maxsize = 24

[module/label]
type = custom/text
content = tray
"""

TRAY_KINDS = ("trayer", "tint2", "polybar", "matchbox-panel", "wmdocker")


def tray_command(kind, home):
    """The argv that starts a tray of kind (one of TRAY_KINDS) for a user
    whose home is home (where polybar's configuration is written)."""
    if kind == "polybar":
        return _polybar_command(home)
    return {"trayer": TRAYER_COMMAND, "tint2": TINT2_COMMAND,
            "matchbox-panel": MATCHBOX_PANEL_COMMAND, "wmdocker": WMDOCKER_COMMAND}[kind]


def _polybar_command(home):
    config = os.path.join(home, ".config", "polybar", "config.ini")
    os.makedirs(os.path.dirname(config), exist_ok=True)
    with open(config, "w") as f:
        f.write(POLYBAR_CONFIG)
    return ("polybar", f"--config={config}", "tray")
