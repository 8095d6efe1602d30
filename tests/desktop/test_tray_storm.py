"""A storm of trays, buses and window managers (storm.py) with the
program's icon in it, one entry a tray family: the XEmbed trays, and a
StatusNotifierItem host with an XEmbed tray beside it. Afterwards the user
finds one icon in the final tray, its left click opens the About box and OK
closes it, its menu offers Exit, HideWnd, ShowWnd and About and each does
what it says, Exit answered Yes ends the program with 0, and the program is
no bigger than after the storm's first minute.

Fixed seeds run by default. STORM_SEED=N runs seed N instead, and
STORM_SEED=random a new one (printed); STORM_STEPS=N changes the number
of steps:

    STORM_SEED=random /usr/bin/python3 -m pytest tests/desktop/test_tray_storm.py -k xembed
"""

import os

import pytest

import desktop as harness
import storm

SEEDS = {"xembed": (1,), "sni": (1,)}
# The growth allowed from the first minute to the end: the storm keeps
# making and dropping icons, menus and boxes, and the allocator keeps some
# of what they used.
RSS_MARGIN_KIB = 3 * 1024


def cases():
    chosen = storm.seed_from(os.environ)
    for family in storm.FAMILIES:
        for seed in (chosen,) if chosen is not None else SEEDS[family]:
            yield pytest.param(family, seed, id=f"{family}-seed{seed}")


def steps():
    return int(os.environ.get("STORM_STEPS") or 0) or None


def keep_logs(d, where):
    where.mkdir(parents=True, exist_ok=True)
    for name, text in d.logs().items():
        (where / name).write_text(text)


def report(capsys, text):
    with capsys.disabled():
        print(text, flush=True)


@pytest.mark.parametrize("family,seed", list(cases()))
def test_after_a_storm_the_icon_works_and_the_program_quits(program, workdir, tmp_path, capsys, family, seed):
    with harness.Desktop(tray=None) as d:
        s = storm.Storm(d, lambda d: d.launch(program, workdir), seed, family, steps(),
                        log=lambda text: report(capsys, text), evidence=tmp_path)
        try:
            s.run()
            status = s.finale()
            growth = s.rss_growth()
        except BaseException:
            keep_logs(d, tmp_path / "logs")
            raise
        finally:
            s.close()
        if s.faults or status != 0:
            keep_logs(d, tmp_path / "logs")
    rerun = (f"run it alone: STORM_SEED={seed} /usr/bin/python3 -m pytest tests/desktop/test_tray_storm.py "
             f"-k {family}; screens and logs in {tmp_path}")
    report(capsys, f"seed {seed} ({family}): exit status {status}, resident KiB after a minute and "
                   f"at the end {growth}" + (f"\n{s.report()}" if s.faults else ""))
    assert not s.faults, f"{len(s.faults)} faults ({rerun}):\n{s.report()}"
    assert status == 0, rerun
    if growth is not None and not storm.sanitized(program):
        assert growth[1] - growth[0] <= RSS_MARGIN_KIB, f"grew from {growth[0]} to {growth[1]} KiB ({rerun})"
