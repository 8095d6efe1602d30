"""A short XEmbed storm (storm.py) with the program under valgrind's
memcheck (memcheck.py): the storm's checks, then no invalid read or write,
nothing definitely lost through the program's own code, and the quit's exit
status. STORM_SEED picks another seed, as in test_tray_storm.py."""

import os

import desktop as harness
import storm
from memcheck import SLOW, errors, exit_status, memcheck_argv, our_losses

SEED = 1
# The program's work under memcheck is slower, its waits are not: each
# step takes little longer than in the plain build, and 30 of them keep
# the entry near a minute.
STEPS = 30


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
        try:
            s.run()
            status = s.finale()
        finally:
            s.close()
    text = log.read_text()
    rerun = f"run it alone: STORM_SEED={seed} /usr/bin/python3 -m pytest {__file__}; screens in {tmp_path}"
    assert errors(text) == [], f"{rerun}\n\n" + "\n\n".join(errors(text))
    assert not s.faults, f"{len(s.faults)} faults ({rerun}):\n{s.report()}"
    # memcheck ends with its own status when it reported anything; what the
    # program said is seen without it.
    assert status == exit_status(text), f"exit status {status} ({rerun}):\n{text}"
    assert our_losses(text) == [], "\n\n".join(our_losses(text))
