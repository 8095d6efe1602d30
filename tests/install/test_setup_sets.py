"""The package sets of ./dev, on a fresh machine of this release: a pristine
copy of tools/fresh-machine's minbase chroot, without network, where
`./dev setup build` and `./dev build`, then `./dev setup run` and `./dev
run` with no DISPLAY must bring up the window and its screenshot. The
builds and the run are recorded by strace, and every file they use that a
package ships there must come from the set; what else this machine has
installed plays no part. `./dev setup test` makes the chroot and fills its
apt cache with the run set's packages, once."""

import os
import shlex
import signal
import struct
import subprocess
from pathlib import Path

import pytest

import debian
from conftest import REPO

FRESH_MACHINE = REPO / "tools" / "fresh-machine"
# The clang each release builds the fuzzers and lints with.
CLANG = {"bookworm": "clang-14", "trixie": "clang-19"}[debian.release_codename()]
# Packages only the tests, checks and benchmarks use, named here apart from
# ./dev so that moving one into the run set is caught.
TEST_TOOLS = {
    "python3-pytest", "python3-xlib", "python3-pyatspi", "libgtest-dev", "libbenchmark-dev",
    CLANG, "clang-format", "clang-tidy", "valgrind", "strace", "tint2", "xfce4-panel",
    "gnome-shell", "xwayland", "polybar", "matchbox-panel", "haskell-gtk-sni-tray-utils", "at-spi2-core",
    "libatk-adaptor", "desktop-file-utils", "appstream", "lintian", "python3-flake8",
}
HEADLESS = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
AS_ROOT = [] if os.geteuid() == 0 else ["sudo", "-n"]

# Runs beside the chroot, with $out its /mnt/out (tools/fresh-machine run).
# Each step's output goes to STEP.log and its status to STEP.status; a step
# whose earlier steps failed does not run. The program is ended once its
# screenshot is saved, as a user closes it; the whole run ends with the
# chroot's namespaces however it goes.
SCRIPT = r"""
out=$FRESH_ROOT/mnt/out
in_project() { "$FRESH_ENTER" sh -c "cd /root/trayicontest && $1"; }
step() {
  local name=$1
  shift
  "$@" >"$out/$name.log" 2>&1 && echo 0 >"$out/$name.status" || { echo $? >"$out/$name.status"; exit 0; }
}
simulate() { in_project "LC_ALL=C apt-get -s -q --no-install-recommends install \$($1)"; }
traced() {
  mkdir "$out/trace-$1"
  strace -f -ff -qq --seccomp-bpf -s 4096 -e trace=open,openat,execve,chroot \
    -o "$out/trace-$1/trace" -- "$FRESH_ENTER" sh -c "cd /root/trayicontest && exec $2"
}
cp "$FRESH_ROOT/var/lib/dpkg/status" "$out/minbase.dpkg-status"
step build.sim simulate "./dev packages build"
step run.sim simulate "./dev packages run"
step run-display.sim simulate "DISPLAY=:0 ./dev packages run"
step setup-build in_project "./dev setup build"
cp "$FRESH_ROOT/var/lib/dpkg/status" "$out/build.dpkg-status"
step build traced build "./dev build"
step built in_project "test -x build/trayicontest"
step setup-run in_project "./dev setup run"
cp "$FRESH_ROOT/var/lib/dpkg/status" "$out/run.dpkg-status"
traced run "./dev run" >"$out/run.log" 2>&1 &
tracer=$!
for _ in $(seq 600); do
  grep -q "Screenshot saved" "$out/run.log" && break
  kill -0 "$tracer" 2>/dev/null || break
  sleep 0.1
done
for process in "$FRESH_ROOT"/proc/[0-9]*; do
  if [ "$(readlink "$process/exe" 2>/dev/null)" = "$FRESH_ROOT/root/trayicontest/build/trayicontest" ]; then
    kill -TERM "${process##*/}"
  fi
done
for _ in $(seq 300); do kill -0 "$tracer" 2>/dev/null || break; sleep 0.1; done
shot=$(sed -n 's/^Screenshot saved to //p' "$out/run.log")
[ -z "$shot" ] || cp "$FRESH_ROOT$shot" "$out/screenshot.png"
/usr/bin/python3 {debian} "$FRESH_ROOT" /mnt/out/trace-build /mnt/out/trace-run
"""


class Fresh:
    """What the run on the fresh machine left in its folder."""

    def __init__(self, out):
        self.out = out

    def step(self, name):
        """Asserts that step `name` ran and succeeded."""
        status = self.out / f"{name}.status"
        log = self.out / f"{name}.log"
        assert status.is_file(), f"{name} did not run, since an earlier step failed"
        assert status.read_text().strip() == "0", f"{name} failed:\n{log.read_text()[-6000:]}"
        return log.read_text()

    def packages(self, which):
        """What apt's simulation there says `./dev setup` of which installs."""
        return debian.simulated(self.step(f"{which}.sim"), self.out / "minbase.dpkg-status")

    def installed(self, which):
        """What is installed there once `./dev setup which` has run."""
        return debian.installed(self.out / f"{which}.dpkg-status")

    def used(self, which):
        return debian.Used.load(self.out / f"trace-{which}.json")


@pytest.fixture(scope="module")
def fresh(tmp_path_factory):
    run_set = debian.dev_packages("run", env=HEADLESS)
    prepared = subprocess.run([*AS_ROOT, FRESH_MACHINE, "prepared", *run_set])
    if prepared.returncode != 0:
        pytest.fail(f"no fresh machine is prepared for the run set: ./dev setup test prepares it "
                    f"({FRESH_MACHINE.name})", pytrace=False)
    out = tmp_path_factory.mktemp("fresh")
    script = SCRIPT.replace("{debian}", shlex.quote(str(Path(debian.__file__).resolve())))
    # In a session of its own, so that the run and its namespaces are
    # stopped as one when the test is stopped or runs out of time, before
    # ctest's time is up.
    runner = subprocess.Popen([*AS_ROOT, FRESH_MACHINE, "run", out, script], stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                              start_new_session=True)
    try:
        output, _ = runner.communicate(timeout=840)
    finally:
        if runner.poll() is None:
            os.killpg(runner.pid, signal.SIGTERM)
            try:
                runner.wait(timeout=30)
            except subprocess.TimeoutExpired:
                os.killpg(runner.pid, signal.SIGKILL)
                runner.wait()
    assert runner.returncode == 0, f"{FRESH_MACHINE.name} run ended with {runner.returncode}:\n{output}"
    return Fresh(out)


def test_no_test_tool_comes_with_the_build_or_run_sets(fresh):
    assert TEST_TOOLS <= set(debian.dev_packages("test"))
    assert not fresh.packages("run") & TEST_TOOLS
    with_display = fresh.packages("run-display")
    assert with_display == fresh.packages("build")
    assert not with_display & {"xvfb", "openbox", "trayer"}


@pytest.mark.parametrize("which", ["build", "run"])
def test_setup_installs_the_set_and_nothing_more(fresh, which):
    fresh.step(f"setup-{which}")
    assert fresh.installed(which) == fresh.packages(which)


def test_the_build_set_has_everything_a_fresh_build_uses(fresh):
    fresh.step("setup-build")
    fresh.step("build")
    fresh.step("built")
    used = fresh.used("build")
    assert any(f.endswith("/gtk-2.0/gtk/gtk.h") for f in used.used), "no GTK header in the trace"
    assert debian.outside(fresh.packages("build"), used.owners) == {}


def _png_size(path):
    data = path.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", f"{path} is no PNG"
    return struct.unpack(">II", data[16:24])


def test_the_run_set_has_everything_a_headless_run_uses(fresh):
    fresh.step("setup-run")
    output = (fresh.out / "run.log").read_text()
    assert "Screenshot saved to" in output, output
    assert _png_size(fresh.out / "screenshot.png") == (1920, 1080)
    used = fresh.used("run")
    assert any(f.endswith("/Xvfb") for f in used.used), output
    assert any(f.endswith("/libgtk-x11-2.0.so.0") for f in used.loaded), output
    assert debian.outside(fresh.packages("run"), used.owners) == {}
