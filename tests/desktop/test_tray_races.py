"""The tray icon on trays that read its XEmbed flags too early. GTK's plug
asks to dock with XEMBED_MAPPED still clear and sets it a moment later; a
tray that reads the flags at once and follows their changes only later
leaves the icon docked but unmapped. polybar does that now and then, more
often on a busy machine; late_tray.py, a tray of the tests' own, does it
every time. Every Show of the program must end with its icon mapped; the
bare GTK 2 status icon beside it, on the same tray, shows what the toolkit
alone does."""

import contextlib
import enum
from pathlib import Path

import desktop as harness
from processes import SYSTEM_PYTHON, deadline, wait_until, within
from side_by_side import BARE_WM_CLASS, start_both

HERE = Path(__file__).resolve().parent

# An icon of ours that has not appeared this long after Show is lost.
LOST_AFTER = deadline(5.0)
# The bare status icon loses shows to the races these tests run, so its
# losses are counted after a spell as long as on a busy eight-CPU machine,
# not after a deadline that every lost show would wait out.
BARE_LOST_AFTER = 5.0


class Outcome(enum.Enum):
    SHOWN = "shown"
    DOCKED_UNMAPPED = "docked but never mapped"
    NOT_DOCKED = "never docked"


def show_and_hide(user):
    """Shows user's icon, gives it LOST_AFTER seconds to appear (the bare
    one BARE_LOST_AFTER), hides it again and says how the Show went."""
    d = user.desktop
    lost_after = BARE_LOST_AFTER if user.wm_class == BARE_WM_CLASS else LOST_AFTER
    user.click("Show TrayIcon")
    if within(lost_after, user.icons):
        outcome = Outcome.SHOWN
        assert len(user.icons()) == 1, f"two icons of {user.wm_class}"
    elif d.x.unmapped_tray_clients(user.wm_class):
        outcome = Outcome.DOCKED_UNMAPPED
    else:
        outcome = Outcome.NOT_DOCKED
    user.click("Hide TrayIcon")
    wait_until(lambda: not user.icons() and not d.x.unmapped_tray_clients(user.wm_class),
               message=f"the icon of {user.wm_class} to leave the tray")
    return outcome


def take_turns(users, rounds):
    """Each user shows and hides its icon once a round, in turn; returns
    {user: [Outcome of each Show]}. A user listed twice goes twice a round."""
    outcomes = {u: [] for u in users}
    for _ in range(rounds):
        for u in users:
            outcomes[u].append(show_and_hide(u))
    return outcomes


def losses(outcomes):
    return sum(o is not Outcome.SHOWN for o in outcomes)


def named(outcomes):
    return ", ".join(o.value for o in outcomes)


@contextlib.contextmanager
def busy_cpus(d, count=2):
    """Keeps count CPUs busy with processes of the desktop's own."""
    names = [f"busy-{i}" for i in range(count)]
    for name in names:
        d.start_process(name, [SYSTEM_PYTHON, "-c", "while 1: pass"])
    try:
        yield
    finally:
        for name in names:
            d.stop_process(name)


def report(capsys, text):
    with capsys.disabled():
        print(f"\n{text}")


def test_a_tray_that_listens_late_maps_every_show_of_ours_and_none_of_the_bare_ones(
        program, bare_status_icon, workdir, capsys):
    with harness.Desktop(tray=None) as d:
        d.start_process("late_tray", [SYSTEM_PYTHON, HERE / "late_tray.py"], ready=d.x.tray_owner)
        ours, bare = start_both(d, program, bare_status_icon, workdir)
        outcomes = take_turns([ours, ours, bare], rounds=5)
        report(capsys, f"late tray: bare GtkStatusIcon lost {losses(outcomes[bare])} of "
                       f"{len(outcomes[bare])} shows, trayicontest {losses(outcomes[ours])} of "
                       f"{len(outcomes[ours])}")
        # Lost to the race, not to a dock that failed.
        assert outcomes[bare] == [Outcome.DOCKED_UNMAPPED] * 5, named(outcomes[bare])
        assert outcomes[ours] == [Outcome.SHOWN] * 10, named(outcomes[ours])


def test_polybar_under_load_maps_every_show_of_ours(program, bare_status_icon, workdir, capsys):
    with harness.Desktop(tray="polybar") as d:
        ours, bare = start_both(d, program, bare_status_icon, workdir)
        with busy_cpus(d):
            outcomes = take_turns([ours, bare], rounds=20)
        report(capsys, f"polybar: bare GtkStatusIcon lost {losses(outcomes[bare])} of "
                       f"{len(outcomes[bare])} shows, trayicontest {losses(outcomes[ours])} of "
                       f"{len(outcomes[ours])}")
        # The bare icon's losses come and go with the machine's load.
        assert outcomes[ours] == [Outcome.SHOWN] * 20, named(outcomes[ours])
