"""Fixtures for the installation tests: the build under test, its install
into a scratch DESTDIR, and a private desktop (tests/desktop's harness) to
start the installed program on.

The build directory and its configured prefix come from ctest
(TRAYICONTEST_BUILD_DIR, TRAYICONTEST_INSTALL_PREFIX); run by hand they
default to build/ and /usr/local.
"""

import os
import subprocess
from pathlib import Path

import desktop as harness
import pytest

REPO = Path(__file__).resolve().parents[2]


def run(argv, **kwargs):
    """Runs a command to completion; its output, with stderr, in the failure."""
    r = subprocess.run([os.fspath(a) for a in argv], capture_output=True, text=True, **kwargs)
    if r.returncode != 0:
        raise AssertionError(f"{' '.join(map(str, argv))} ended with {r.returncode}:\n"
                             f"{r.stdout}{r.stderr}")
    return r


def hardening_check(binary, *skipped):
    """hardening-check on a binary, but for what no binary built here can
    show: control-flow protection (Debian 12's C start files carry no
    IBT/SHSTK note, so nothing linked there has one) and, where this
    hardening-check looks for it, branch protection, which is AArch64's."""
    usage = subprocess.run(["hardening-check", "--help"], capture_output=True, text=True)
    skipped = ["--nocfprotection", *skipped]
    if "--nobranchprotection" in usage.stdout + usage.stderr:
        skipped.append("--nobranchprotection")
    return run(["hardening-check", *skipped, binary])


@pytest.fixture(scope="session")
def build_dir():
    path = Path(os.environ.get("TRAYICONTEST_BUILD_DIR") or REPO / "build")
    if not (path / "CMakeCache.txt").is_file():
        pytest.fail(f"{path} is no configured build directory", pytrace=False)
    return path


@pytest.fixture(scope="session")
def prefix():
    return Path(os.environ.get("TRAYICONTEST_INSTALL_PREFIX") or "/usr/local")


@pytest.fixture(scope="session")
def destdir(build_dir, tmp_path_factory):
    """The build installed with `DESTDIR=... cmake --install`, as a packager does."""
    root = tmp_path_factory.mktemp("destdir")
    run(["cmake", "--install", build_dir], env={**os.environ, "DESTDIR": str(root)})
    return root


@pytest.fixture(scope="session")
def installed(destdir, prefix):
    """The install prefix inside the scratch DESTDIR."""
    return destdir / prefix.relative_to("/")


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    setattr(item, f"report_{report.when}", report)


@pytest.fixture
def desktop(request, tmp_path):
    """A private desktop with openbox and trayer; when the test fails, its
    last screenshot and logs are kept in the test's tmp_path."""
    with harness.Desktop(tray="trayer") as d:
        yield d
        report = getattr(request.node, "report_call", None)
        if report is not None and report.failed:
            where = tmp_path / "desktop"
            where.mkdir()
            d.screenshot().save_png(where / "screen.png")
            for name, text in d.logs().items():
                (where / name).write_text(text)
            print(f"desktop screenshot and logs kept in {where}")
