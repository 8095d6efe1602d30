"""Long sessions: thousands of Show/Hide cycles and ticked repaints keep the
program's memory flat, and a scripted session under LeakSanitizer leaks
nothing that our code allocated.

The sessions are driven by keys, and dialogs are found by their X titles:
clicks cost a pointer round trip each, and every AT-SPI client makes the
accessibility bridge inside the program keep more objects, which would be
measured as the program's growth; the desktop's resident client leaves once
the program has the focus.
"""

import re
import subprocess
from pathlib import Path
from dataclasses import dataclass

import pytest

from processes import deadline, wait_until
from program import TITLE, Program


@dataclass
class Drill:
    keys: list  # one cycle, starting and ending on the same control
    from_about: list  # keys that bring the focus there from the About button


# The tab order is Show, Hide, About, the check box.
# The focus starts on Show.
SHOW_HIDE = Drill(["space", "Tab", "space", "shift+Tab"], ["shift+Tab", "shift+Tab"])
TICK_UNTICK = Drill(["space", "space"], ["Tab"])
BATCH = 500  # keys per xdotool run, short enough for its command line
KEY_DELAY_MS = "1"


def sanitized(binary):
    return "libasan" in subprocess.run(["ldd", binary], capture_output=True, text=True).stdout


def resident_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        return int(re.search(r"^VmRSS:\s+(\d+) kB", status.read(), re.M).group(1))


class Session:
    """The program, started under strace when given a trace file: strace then
    reports only its opens of laza.ico, one per ticked repaint."""

    def __init__(self, desktop, program, workdir, trace=None, env=None):
        self.desktop = desktop
        self.trace = trace
        if trace:
            self.app = desktop.launch("strace", workdir, [
                "-f", "-qq", "--seccomp-bpf", "-e", "trace=openat", "-P", "laza.ico",
                "-o", trace, program], env=env)
        else:
            self.app = desktop.launch(program, workdir, env=env)
        self.window = desktop.x.wait_for_window(TITLE)
        # The window names the process that made it. strace's first child
        # may be a probe of the kernel's ptrace that it starts and ends
        # before it starts the program.
        self.pid = desktop.x.window_pid(self.window)
        self.program = Program(desktop, self.app, self.window)
        wait_until(lambda: desktop.a11y.focused() is not None, message="keyboard focus in the program")
        desktop.stop_atspi_client()

    def press(self, drill, times):
        keys = drill.keys * (BATCH // len(drill.keys))
        for _ in range(times * len(drill.keys) // BATCH):
            self.desktop.run(["xdotool", "key", "--delay", KEY_DELAY_MS, *keys], timeout=600)
        # The About box opens only after every key before it has been
        # handled, so once it is up the program has caught up.
        self.program.click_button("About Lunvesk")
        self.desktop.x.wait_for_window("关于Korvane")
        self.desktop.key("Return")
        self.desktop.x.wait_for_no_window("关于Korvane")
        self.desktop.key(*drill.from_about)

    def ticked_repaints(self):
        return sum("laza.ico" in line and "= -1" not in line
                   for line in self.trace.read_text().splitlines())

    def quit(self):
        self.program.close()
        self.desktop.x.wait_for_window("Confirmation")
        self.desktop.key("Return")  # Yes is the default
        return self.app.wait(deadline(60.0))


@pytest.fixture
def unsanitized(program):
    if sanitized(program):
        pytest.skip("AddressSanitizer's quarantine holds freed memory on purpose")
    return program


def test_ten_thousand_show_hides_keep_memory_flat(desktop, unsanitized, workdir, tmp_path):
    s = Session(desktop, unsanitized, workdir, tmp_path / "laza.trace")
    s.press(SHOW_HIDE, 500)  # caches warm up before the baseline
    before = resident_kib(s.pid)
    s.press(SHOW_HIDE, 10_000)
    after = resident_kib(s.pid)
    print(f"10,000 Show/Hide cycles: resident {before} KiB before, {after} KiB after")
    assert s.program.tray_icons() == []
    assert after - before < 1024, f"Show/Hide: grew from {before} KiB to {after} KiB"


def test_a_thousand_ticked_repaints_keep_memory_flat(desktop, unsanitized, workdir, tmp_path):
    s = Session(desktop, unsanitized, workdir, tmp_path / "laza.trace")
    s.desktop.key("Tab", "Tab", "Tab")  # from Show, where the focus starts, to the check box
    s.press(TICK_UNTICK, 100)
    before, painted_before = resident_kib(s.pid), s.ticked_repaints()
    # Ticks that come faster than the program paints share one repaint.
    for _ in range(8):
        s.press(TICK_UNTICK, 250)
        if s.ticked_repaints() - painted_before >= 1000:
            break
    after, painted = resident_kib(s.pid), s.ticked_repaints() - painted_before
    print(f"{painted} ticked repaints: resident {before} KiB before, {after} KiB after")
    assert painted >= 1000
    assert after - before < 1024, f"ticked repaints: grew from {before} KiB to {after} KiB"
    assert s.quit() == 0


SUPPRESSIONS = Path(__file__).with_name("lsan.supp")


def test_a_scripted_session_leaks_nothing(desktop, program, workdir, tmp_path):
    if not sanitized(program):
        pytest.skip("needs the AddressSanitizer build, whose LeakSanitizer checks the exit")
    log = tmp_path / "leaks"
    # No strace here: LeakSanitizer cannot stop the threads of a traced
    # process. The slow unwinder gives whole stacks, so that the
    # suppressions see every library a leak came through.
    s = Session(desktop, program, workdir, env={
        "ASAN_OPTIONS": f"detect_leaks=1:fast_unwind_on_malloc=0:log_path={log}",
        "LSAN_OPTIONS": f"suppressions={SUPPRESSIONS}"})
    s.press(SHOW_HIDE, 300)
    p = s.program
    p.click_button("Show TrayIcon")
    p.tray_icon()
    p.hide_and_restore_through_the_tray()
    p.click_check_box()
    s.press(TICK_UNTICK, 100)
    status = s.quit()
    reports = "".join(path.read_text() for path in tmp_path.glob("leaks.*"))
    leaks = [block for block in reports.split("\n\n")
             if block.lstrip().startswith(("Direct leak", "Indirect leak"))]
    assert leaks == [], "\n\n".join(leaks)
    assert status == 0  # LeakSanitizer ends with 23 when it found anything
