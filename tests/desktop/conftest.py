"""Fixtures for the user-level tests: a fresh private desktop per test, the
program under test, and a working directory holding the sample icons.

When a test fails, its desktop's last screenshot and the logs of everything
that ran on it are kept in the test's tmp_path and named in the report.
"""

import os
import shutil
from pathlib import Path

import desktop as harness
import pytest

REPO = Path(__file__).resolve().parents[2]
RESOURCES = REPO / "resources"


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    setattr(item, f"report_{report.when}", report)


def keep_evidence(d, where):
    """Saves a screenshot of desktop d, its window tree, every log it wrote
    and how each program it launched stands into where."""
    where.mkdir(parents=True, exist_ok=True)
    try:
        d.screenshot().save_png(where / "screen.png")
        (where / "windows.txt").write_text(d.x.window_listing())
    except Exception as e:  # the X server may be what failed
        print(f"no screenshot: {e}")
    for name, text in d.logs().items():
        (where / name).write_text(text)
    # A program that died by a signal says nothing on stderr: its status does.
    (where / "programs.txt").write_text("".join(
        f"{app.pid} {' '.join(app.argv)}: "
        f"{'running' if app.running else f'ended with status {app.returncode}'}\n" for app in d.apps))
    print(f"desktop screenshot and logs kept in {where}")


def keeping_evidence(request, tmp_path, desktop):
    """Enters desktop (a Desktop not yet started) for a fixture, and keeps
    its evidence when the test fails."""
    with desktop as d:
        yield d
        report = getattr(request.node, "report_call", None)
        if report is not None and report.failed:
            keep_evidence(d, tmp_path / "desktop")


def _desktop(request, tmp_path, tray):
    yield from keeping_evidence(request, tmp_path, harness.Desktop(tray=tray))


@pytest.fixture
def desktop(request, tmp_path):
    """A private desktop with openbox and trayer."""
    yield from _desktop(request, tmp_path, "trayer")


@pytest.fixture
def desktop_no_tray(request, tmp_path):
    """A private desktop with openbox and no notification area."""
    yield from _desktop(request, tmp_path, None)


@pytest.fixture(scope="session")
def program():
    """The program under test: $TRAYICONTEST_BINARY, else build/trayicontest."""
    path = Path(os.environ.get("TRAYICONTEST_BINARY") or REPO / "build" / "trayicontest").resolve()
    if not os.access(path, os.X_OK):
        pytest.fail(f"{path} is not an executable: build the program first "
                    f"or set TRAYICONTEST_BINARY", pytrace=False)
    return path


@pytest.fixture(scope="session")
def bare_status_icon():
    """The bare GTK 2 status icon program: $BARE_STATUS_ICON_BINARY, else
    the one in build/."""
    path = Path(os.environ.get("BARE_STATUS_ICON_BINARY")
                or REPO / "build" / "tests" / "desktop" / "bare_status_icon").resolve()
    if not os.access(path, os.X_OK):
        pytest.fail(f"{path} is not an executable: build the tests first "
                    f"or set BARE_STATUS_ICON_BINARY", pytrace=False)
    return path


@pytest.fixture
def workdir(tmp_path):
    """An empty working directory with the sample icons copied in."""
    work = tmp_path / "work"
    work.mkdir()
    for icon in sorted((RESOURCES / "samples").glob("*.ico")):
        shutil.copy(icon, work / icon.name)
    return work
