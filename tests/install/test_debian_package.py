"""`./dev package`: the Debian package's fields as dpkg reads them, its
dependencies against what the binary links, its files against the
install tree under /usr, and Debian's own package checker on it."""

import re
import subprocess

import pytest

import debian
import desktop_entry
import icons
import layout
from conftest import REPO, run

MAINICON = icons.ico_images((REPO / "resources" / "mainicon.ico").read_bytes())


@pytest.fixture(scope="module")
def package(tmp_path_factory):
    """The .deb that ./dev package makes; the programs it ran, traced."""
    logs = tmp_path_factory.mktemp("trace")
    r = run(debian.strace_argv(logs, [REPO / "dev", "package"], calls="execve"), cwd=REPO)
    made = re.findall(r"^CPack: - package: (.*\.deb) generated\.$", r.stdout, re.M)
    assert len(made) == 1, r.stdout
    return made[0], debian.read_trace(logs)


@pytest.fixture(scope="module")
def unpacked(package, tmp_path_factory):
    """The package's files, as dpkg-deb -x leaves them."""
    deb, _ = package
    root = tmp_path_factory.mktemp("unpacked")
    run(["dpkg-deb", "-x", deb, root])
    return root


def field(deb, name):
    return run(["dpkg-deb", "--field", deb, name]).stdout.rstrip("\n")


def test_the_control_fields_are_filled(package):
    deb, _ = package
    assert field(deb, "Package") == "trayicontest"
    assert field(deb, "Section") in ("x11", "utils")
    assert re.match(r"^[^<>]+ <[^@<>\s]+@[^@<>\s]+>$", field(deb, "Maintainer"))
    summary, *long = field(deb, "Description").split("\n")
    assert summary and len(summary) <= 80
    assert len(long) >= 2 and all(line.startswith(" ") for line in long)
    run(["dpkg-deb", "--info", deb])


def test_lintian_reports_no_error_and_no_warning(package):
    deb, _ = package
    r = subprocess.run(["lintian", "--fail-on", "error,warning", deb], capture_output=True,
                       text=True)
    # Tags go to stdout; stderr holds lintian's own notes (running as root).
    assert r.returncode == 0 and r.stdout == "", (
        f"lintian ended with {r.returncode}:\n{r.stdout}{r.stderr}")


def test_lintian_finds_the_binary_hardened(package):
    deb, _ = package
    r = subprocess.run(["lintian", "--display-info", deb], capture_output=True, text=True)
    assert re.findall(r"\bhardening-\S+", r.stdout) == [], r.stdout


def test_the_installed_binary_passes_hardening_check(unpacked):
    # Every check but control-flow protection, which Debian 12 builds no
    # package with: its C start files carry no IBT/SHSTK note, so no binary
    # linked there has one.
    run(["hardening-check", "--nocfprotection", unpacked / "usr" / layout.PROGRAM])


def _needed_libraries(binary):
    out = run(["objdump", "-p", binary]).stdout
    return re.findall(r"^\s*NEEDED\s+(\S+)$", out, re.M)


def _library_paths():
    """{soname: path} from the dynamic loader's cache."""
    out = run(["ldconfig", "-p"]).stdout
    found = {}
    for name, path in re.findall(r"^\s*(\S+) \(libc6,x86-64[^)]*\) => (\S+)$", out, re.M):
        found.setdefault(name, path)
    return found


def test_depends_names_the_package_of_every_library_the_binary_links(package, unpacked):
    deb, _ = package
    depends = {re.match(r"[^\s(]+", d.strip()).group(0)
               for d in field(deb, "Depends").split(",")}
    assert {"libgtk2.0-0", "libpng16-16"} <= depends
    paths = _library_paths()
    needed = _needed_libraries(unpacked / "usr" / layout.PROGRAM)
    owners = debian.owners([paths[name] for name in needed])
    for name in needed:
        assert owners[paths[name]] & depends, f"{name} ({owners[paths[name]]}) not in {depends}"


def test_the_files_are_the_install_tree_under_usr(package, unpacked):
    deb, _ = package
    listing = run(["dpkg-deb", "--contents", deb]).stdout.splitlines()
    files, dirs = {}, set()
    for line in listing:
        mode, owner, _, _, _, path = line.split(None, 5)
        path = path.removeprefix("./")
        assert owner == "root/root", line
        if mode.startswith("d"):
            dirs.add(path.rstrip("/"))
        else:
            files[path] = mode
    app = layout.app_id(unpacked / "usr")
    expected = {f"usr/{p}" for p in layout.expected_files(app, MAINICON)}
    assert set(files) == expected
    assert files["usr/" + layout.PROGRAM] == "-rwxr-xr-x"
    others = {mode for path, mode in files.items() if path != "usr/" + layout.PROGRAM}
    assert others == {"-rw-r--r--"}
    # Every directory holds something the package installs.
    parents = {"/".join(p.split("/")[:n]) for p in expected for n in range(1, p.count("/") + 1)}
    assert dirs == parents


def test_the_packaged_entry_runs_usr_bin(unpacked):
    root = unpacked / "usr"
    app = layout.app_id(root)
    entry = desktop_entry.read(root / "share" / "applications" / f"{app}.desktop")
    assert desktop_entry.exec_argv(entry["Exec"]) == ["/usr/bin/trayicontest"]
    assert entry["Path"] == "/usr/share/trayicontest"


def test_the_package_set_has_every_program_the_packaging_runs(package, tmp_path):
    _, trace = package
    status = debian.minbase_status(tmp_path)
    available = debian.installed_after(debian.dev_packages("package"), status)
    assert any(f.endswith("/dpkg-shlibdeps") for f in trace.used), "dpkg-shlibdeps never ran"
    assert debian.missing_from(available, trace, status) == {}
