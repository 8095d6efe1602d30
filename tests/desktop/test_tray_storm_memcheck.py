"""A short XEmbed storm (storm.py) with the program under valgrind's
memcheck (memcheck.py): the storm's checks, then no invalid read or write,
nothing definitely lost through the program's own code, and the quit's exit
status. STORM_SEED picks another seed, as in test_tray_storm.py."""

import os
import re

import desktop as harness
import storm
from memcheck import MEMCHECK_ERROR, SLOW, blocks, memcheck_argv, our_losses

SEED = 1
# The program's work under memcheck is slower, its waits are not: each
# step takes little longer than in the plain build, and 30 of them keep
# the entry near a minute.
STEPS = 30


# The accessibility bridge (GTK_MODULES=gail:atk-bridge, for the harness's
# AT-SPI queries) reads its own freed listener list when a query's client
# leaves while a key event runs through gail's key snooper: an invalid read
# that is the bridge's own, with no frame of the program or of GTK between
# the read and the free. Any other invalid read or write counts.
BRIDGE = re.compile(r"\(in [^)]*/(libgail\.so|libatk-bridge-2\.0\.so)[^)]*\)")


# The starts of memcheck's error reports (not its leak records).
ERROR = re.compile(r"(Invalid (read|write|free)|Conditional jump|Use of uninitialised|Syscall param|Mismatched"
                   r"|Source and destination overlap)")


def bridges_own(block):
    """Whether the access and the free both come from the bridge: its
    first frame, and the first of the free's frames that is not the
    allocator's or GLib's list code."""
    lines = [line.strip() for line in block.splitlines()]
    access = lines[1] if len(lines) > 1 else ""
    freed = next((i for i, line in enumerate(lines) if "free'd" in line), None)
    if freed is None:
        return False
    callers = [line for line in lines[freed + 1:] if line.startswith(("at ", "by "))
               and "vgpreload_memcheck" not in line and "libglib-2.0.so" not in line]
    return bool(BRIDGE.search(access)) and bool(callers) and bool(BRIDGE.search(callers[0]))


def invalid_accesses(text):
    return [b for b in blocks(text) if b.startswith(("Invalid read", "Invalid write")) and not bridges_own(b)]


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
    errors = [b for b in blocks(text) if ERROR.match(b)]
    set_aside = [b for b in errors if bridges_own(b)]
    if set_aside:
        report(f"set aside, the accessibility bridge's own: {len(set_aside)} invalid reads")
    assert invalid_accesses(text) == [], f"{rerun}\n\n" + "\n\n".join(invalid_accesses(text))
    assert [b for b in errors if not bridges_own(b)] == [], f"{rerun}\n{text}"
    assert not s.faults, f"{len(s.faults)} faults ({rerun}):\n{s.report()}"
    # memcheck ends with its own status when it reported anything, the
    # bridge's read included; what the program said is seen without it.
    assert status == (MEMCHECK_ERROR if errors else 0), f"exit status {status} ({rerun}):\n{text}"
    assert our_losses(text) == [], "\n\n".join(our_losses(text))
