"""A short XEmbed storm (storm.py) with the program under valgrind's
memcheck (memcheck.py): the storm's checks, then no invalid read or write,
nothing definitely lost through the program's own code, and the quit's exit
status. STORM_SEED picks another seed, as in test_tray_storm.py."""

import os

import desktop as harness
import storm
from memcheck import SLOW, memcheck_argv, our_losses

SEED = 1
# Under memcheck each step takes several times as long: a short storm
# keeps the entry within a few minutes.
STEPS = 12


def test_a_short_storm_runs_clean_under_memcheck(program, workdir, tmp_path, capsys):
    seed = storm.seed_from(os.environ) or SEED
    log = tmp_path / "memcheck.log"
    argv = memcheck_argv(program, log)

    def report(text):
        with capsys.disabled():
            print(text, flush=True)

    with harness.Desktop(tray=None) as d:
        s = storm.Storm(d, lambda d: d.launch(argv[0], workdir, args=argv[1:]), seed, "xembed",
                        int(os.environ.get("STORM_STEPS") or STEPS), patience=SLOW, log=report,
                        evidence=tmp_path)
        s.run()
        status = s.finale()
    text = log.read_text()
    rerun = f"run it alone: STORM_SEED={seed} /usr/bin/python3 -m pytest {__file__}; screens in {tmp_path}"
    assert "Invalid read" not in text and "Invalid write" not in text, f"{rerun}\n{text}"
    assert not s.faults, f"{len(s.faults)} faults ({rerun}):\n{s.report()}"
    assert status == 0, f"exit status {status} ({rerun}):\n{text}"
    assert our_losses(text) == [], "\n\n".join(our_losses(text))
