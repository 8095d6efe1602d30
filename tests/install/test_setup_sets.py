"""The package sets of ./dev, against a fresh machine of this release (see
debian.py).

Installing the run set on a fresh chroot and building there takes longer
than a test run should; instead, a fresh build and a headless run of the
program on tools/private-desktop happen here under strace, and every
system file they open or run must come from a package that the set brings.
A build dependency missing from the set shows as a header, a library or a
tool that would not be there."""

import os
import re
import shutil
import signal
import subprocess
import time
from pathlib import Path

import pytest

import debian
import layout
from conftest import REPO, run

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


@pytest.fixture(scope="module")
def status(tmp_path_factory):
    return debian.minbase_status(tmp_path_factory.mktemp("apt"))


@pytest.fixture(scope="module")
def run_set(status):
    return debian.installed_after(debian.dev_packages("run", env=HEADLESS), status)


@pytest.fixture(scope="module")
def fresh_build(tmp_path_factory):
    """A new build directory built as `./dev build` builds one, under strace."""
    where = tmp_path_factory.mktemp("fresh")
    logs = where / "trace"
    logs.mkdir()
    build = where / "build"
    # With as many jobs as ./dev gives it: the build sets the pace of the
    # plain build's tests, which run beside it.
    script = (f'cmake -S "{REPO}" -B "{build}" -DBUILD_TESTING=OFF >/dev/null && '
              f'cmake --build "{build}" -j{len(os.sched_getaffinity(0))} >/dev/null')
    run(debian.strace_argv(logs, ["sh", "-c", script]))
    return build, debian.read_trace(logs)


def test_no_test_tool_comes_with_the_build_or_run_sets(status, run_set):
    assert TEST_TOOLS <= set(debian.dev_packages("test"))
    assert not run_set & TEST_TOOLS
    with_display = debian.installed_after(
        debian.dev_packages("run", env={**HEADLESS, "DISPLAY": ":0"}), status)
    assert with_display == debian.installed_after(debian.dev_packages("build"), status)
    assert not with_display & {"xvfb", "openbox", "trayer"}


def test_the_build_set_has_everything_a_fresh_build_uses(status, fresh_build):
    build_set = debian.installed_after(debian.dev_packages("build"), status)
    build, trace = fresh_build
    assert (build / "trayicontest").is_file()
    assert any(f.endswith("/gtk-2.0/gtk/gtk.h") for f in trace.used), "no GTK header in the trace"
    assert debian.missing_from(build_set, trace, status) == {}


def _descendant_running(root, program):
    """The pid of a process below root that runs program, or None."""
    children = {}
    for entry in Path("/proc").iterdir():
        try:
            ppid = int((entry / "stat").read_text().rsplit(")", 1)[1].split()[1])
            children.setdefault(ppid, []).append(int(entry.name))
        except (OSError, ValueError, IndexError):
            continue
    todo = list(children.get(root, []))
    while todo:
        pid = todo.pop()
        try:
            if os.readlink(f"/proc/{pid}/exe") == str(program):
                return pid
        except OSError:
            pass
        todo += children.get(pid, [])
    return None


def test_the_run_set_has_everything_a_headless_run_uses(status, run_set, fresh_build, tmp_path):
    build, _ = fresh_build
    work = tmp_path / "work"
    work.mkdir()
    for name in layout.SAMPLES:
        (work / name).write_bytes((REPO / "resources" / "samples" / name).read_bytes())
    logs = tmp_path / "trace"
    logs.mkdir()
    program = (build / "trayicontest").resolve()
    argv = debian.strace_argv(logs, [REPO / "tools" / "private-desktop", work, program])
    output = tmp_path / "private-desktop.out"
    with open(output, "wb") as out:
        tracer = subprocess.Popen(argv, env=HEADLESS, stdin=subprocess.DEVNULL, stdout=out,
                                  stderr=subprocess.STDOUT, start_new_session=True)
    try:
        # The screenshot comes last, once the program's window is up.
        deadline = time.monotonic() + 60
        while "Screenshot saved" not in output.read_text():
            assert tracer.poll() is None and time.monotonic() < deadline, output.read_text()
            time.sleep(0.1)
        pid = _descendant_running(tracer.pid, program)
        assert pid is not None, "the program is not running"
        os.kill(pid, signal.SIGTERM)
        tracer.wait(timeout=30)
    finally:
        if tracer.poll() is None:
            # private-desktop ends what it started when it is told to stop.
            desktop = _descendant_running(tracer.pid, "/usr/bin/bash")
            if desktop:
                os.kill(desktop, signal.SIGTERM)
            try:
                tracer.wait(timeout=30)
            except subprocess.TimeoutExpired:
                os.killpg(tracer.pid, signal.SIGKILL)
                tracer.wait()
    output = output.read_text()
    trace = debian.read_trace(logs)
    assert any(f.endswith("/Xvfb") for f in trace.used), output
    assert any(f.endswith("/libgtk-x11-2.0.so.0") for f in trace.loaded), output
    missing, set_aside = debian.sort_out(run_set, trace, status)
    print(_set_aside_note(set_aside))
    assert missing == {}


def _set_aside_note(set_aside):
    if not set_aside:
        return "Nothing set aside: no plug-in from outside the run set was used."
    lines = [f"Set aside, as plug-ins from outside the run set and what they brought ({len(set_aside)}):"]
    lines += [f"  {path} ({', '.join(sorted(found))})" for path, found in sorted(set_aside.items())]
    return "\n".join(lines)


def _module_outside(run_set):
    """(a plug-in installed here that the run set does not bring, a library
    it links that the run set does not bring either), or None."""
    folders = ["/usr/lib/x86_64-linux-gnu/gio/modules", "/usr/lib/x86_64-linux-gnu/gtk-2.0/modules",
               "/usr/lib/x86_64-linux-gnu/gtk-2.0/2.10.0/immodules"]
    plugins = sorted(str(p) for folder in folders for p in Path(folder).glob("*.so"))
    for plugin, found in sorted(debian.owners(plugins).items()):
        if found & run_set:
            continue
        linked = re.findall(r"=> (/\S+)", run(["ldd", plugin]).stdout)
        outside = [lib for lib, packages in sorted(debian.owners(linked).items()) if not packages & run_set]
        if outside:
            return plugin, os.path.realpath(outside[0])
    return None


def _egl_outside(run_set):
    """(glvnd's libEGL, the Mesa vendor library its package brings), when
    neither comes with the run set, or None."""
    egl, vendor = "/usr/lib/x86_64-linux-gnu/libEGL.so.1", "/usr/lib/x86_64-linux-gnu/libEGL_mesa.so.0"
    found = debian.owners([egl, vendor])
    if len(found) < 2 or any(packages & run_set for packages in found.values()):
        return None
    return egl, os.path.realpath(vendor)


@pytest.mark.parametrize("find", [_module_outside, _egl_outside], ids=["module", "libEGL"])
def test_a_plug_in_from_outside_the_run_set_is_set_aside_with_what_it_brings(status, run_set, tmp_path,
                                                                             find):
    # A run on a desktop that has more installed (gvfs, input methods,
    # sound for GTK, EGL), as strace records it: what plugs into GIO, GTK
    # or Mesa's DRI loader from outside the run set, the libraries it
    # brings and the files of its package are set aside; a tool the run
    # itself took from outside the set is still missing.
    found = find(run_set)
    if found is None:
        pytest.skip("no such plug-in here comes from outside the run set with a library of its own")
    plugin, library = found
    (package,) = debian.owners([plugin])[plugin]
    data = f"/usr/share/doc/{package}/copyright"
    tool = shutil.which("strace")
    (tmp_path / "trace.1").write_text(
        f'execve("{tool}", ["strace"], 0x7ffc /* 9 vars */) = 0\n'
        + "".join(f'openat(AT_FDCWD, "{path}", O_RDONLY|O_CLOEXEC) = 3\n' for path in (plugin, library))
        + f'openat(AT_FDCWD, "{data}", O_RDONLY) = 3\n')
    missing, set_aside = debian.sort_out(run_set, debian.read_trace(tmp_path), status)
    print(_set_aside_note(set_aside))
    assert set(missing) == {tool}
    assert set(set_aside) == {plugin, library, data}


def test_a_font_setting_linked_from_etc_is_configuration_whatever_package_ships_it(status, run_set, tmp_path):
    # fontconfig 2.15 opens each link in /etc/fonts/conf.d by its target
    # (Debian 13's packages link into /usr/share, some of Debian 12's into
    # /etc); either way it is the machine's configuration, as /etc is, even
    # when a package from outside the run set installed it. The same
    # package's other files still count.
    linked = sorted(os.path.realpath(p) for p in Path("/etc/fonts/conf.d").iterdir() if p.is_symlink())
    outside = sorted((path, packages) for path, packages in debian.owners(linked).items()
                     if not packages & run_set)
    if not outside:
        pytest.skip("no font setting here comes from outside the run set")
    setting, packages = outside[0]
    other = f"/usr/share/doc/{sorted(packages)[0]}/copyright"
    (tmp_path / "trace.1").write_text(
        "".join(f'openat(AT_FDCWD, "{path}", O_RDONLY|O_CLOEXEC) = 4\n' for path in (setting, other)))
    missing, set_aside = debian.sort_out(run_set, debian.read_trace(tmp_path), status)
    assert set(missing) == {other}
    assert set_aside == {}
