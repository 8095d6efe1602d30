"""The program under valgrind's memcheck on a private desktop, and what its
log says: the tray-death tests' memcheck rounds, one tray death on each
real tray that takes the icon's window down with it (matchbox-panel,
wmdocker) and on one that hands it back to the root window (trayer). A
freed GTK object can sit unnoticed until the next event reaches it, and
the freed block is soon reused; memcheck sees the first read of it. The
icon is used before the death and after the tray is back, then the
program is quit as a user quits it: no invalid read or write, nothing
definitely lost from the program's own code, and the quit's exit status."""

import re
import signal

import desktop as harness
from dying_trays import assert_fine, trouble, use_the_icon, wait_for_one_icon
from processes import deadline, wait_until
from program import TITLE, Program

# valgrind's exit status when it found an error.
MEMCHECK_ERROR = 99
# Under memcheck the program runs tens of times slower.
SLOW = deadline(60.0)
# A stack frame in the program's own code, as memcheck prints it.
OUR_FRAME = re.compile(r"\b(platform::|TfrmKorvane|main \(main\.cpp)")
LOSS_RECORD = re.compile(r"^==\d+== (\S.*definitely lost in loss record.*)$")


def memcheck_argv(program, log):
    return ["valgrind", "-q", "--num-callers=40", f"--error-exitcode={MEMCHECK_ERROR}",
            "--leak-check=full", "--show-leak-kinds=definite", "--errors-for-leak-kinds=none",
            f"--log-file={log}", str(program)]


def blocks(log_text):
    """memcheck's reports, one string each."""
    out, block = [], []
    for line in log_text.splitlines():
        body = re.sub(r"^==\d+== ?", "", line)
        if body:
            block.append(body)
        elif block:
            out.append("\n".join(block))
            block = []
    if block:
        out.append("\n".join(block))
    return out


def our_losses(log_text):
    """The definite leaks whose allocation runs through the program's code."""
    return [b for b in blocks(log_text) if "definitely lost" in b and OUR_FRAME.search(b)]


# The starts of memcheck's error reports (not its leak records).
ERROR = re.compile(r"(Invalid (read|write|free)|Conditional jump|Use of uninitialised|Syscall param|Mismatched"
                   r"|Source and destination overlap)")


def errors(log_text):
    """memcheck's error reports."""
    return [b for b in blocks(log_text) if ERROR.match(b)]


def exit_status(log_text):
    """The status a program quit as a user quits it ends with under
    memcheck: valgrind's own once it reported anything."""
    return MEMCHECK_ERROR if any(ERROR.match(b) for b in blocks(log_text)) else 0


def one_tray_death(program, workdir, log, tray):
    """Under memcheck (its log at log), the program's icon on tray (a
    harness tray kind) used, the tray killed and started again, the icon
    used again, and the program quit: checks the log and the exit."""
    with harness.Desktop(tray=tray) as d:
        argv = memcheck_argv(program, log)
        app = d.launch(argv[0], workdir, args=argv[1:])
        window = d.x.wait_for_window(TITLE, timeout=SLOW)
        p = Program(d, app, window)
        wait_until(lambda: d.a11y.focused() is not None, SLOW, message="keyboard focus in the program")
        assert d.tray_running(), f"{tray} ended as the program started"
        p.click_button("Show TrayIcon")
        wait_for_one_icon(p, "before the tray's death", SLOW)
        use_the_icon(p, "before the tray's death", SLOW)

        d.stop_tray(signal.SIGKILL)
        wait_until(lambda: not p.tray_icons(), SLOW, message="the icon to go with the tray")
        d.start_tray(tray)
        assert_fine(app, "after the tray's death")
        wait_for_one_icon(p, "after the tray's death", SLOW)
        use_the_icon(p, "after the tray's death", SLOW)

        p.close()
        p.confirm_quit("Yes")
        status = app.wait(timeout=SLOW)
        text = log.read_text()
        assert errors(text) == [], text
        assert status == exit_status(text), f"exit status {status}:\n{text}"
        assert our_losses(text) == [], "\n\n".join(our_losses(text))
        assert trouble(app) == [], app.stderr()
