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
from conftest import REPO, hardening_check, run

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


def _appstream_warns_only_of_the_homepage(root):
    """True if appstreamcli, run on the tree as lintian runs it, finds no
    fault but the missing homepage (AppStream 1.0 warns of it)."""
    r = subprocess.run(["appstreamcli", "validate-tree", "--no-net", "--no-color", root],
                       capture_output=True, text=True)
    findings = re.findall(r"^\s*([EW]): \S+ (\S+)", r.stdout, re.M)
    return findings == [("W", "url-homepage-missing")]


def test_lintian_reports_no_error_and_no_warning(package, unpacked):
    deb, _ = package
    r = subprocess.run(["lintian", "--fail-on", "error,warning", deb], capture_output=True,
                       text=True)
    # The project has no web site, so the metadata names no homepage rather
    # than an invented one. lintian 2.12x reports AppStream 1.0's warning of
    # that as a failed validation; an override would not do, since lintian
    # 2.116 (Debian 12) takes an override of a tag it lacks for an error.
    known = ["appstream-metadata-validation-failed"] if _appstream_warns_only_of_the_homepage(unpacked) else []
    # Tags go to stdout; stderr holds lintian's own notes (running as root).
    tags = re.findall(r"^[EW]: trayicontest: (\S+)", r.stdout, re.M)
    assert tags == known and r.stdout.count("\n") == len(known) and r.returncode == (2 if known else 0), (
        f"lintian ended with {r.returncode}:\n{r.stdout}{r.stderr}")


def test_lintian_finds_the_binary_hardened(package):
    deb, _ = package
    r = subprocess.run(["lintian", "--display-info", deb], capture_output=True, text=True)
    assert re.findall(r"\bhardening-\S+", r.stdout) == [], r.stdout


def test_the_installed_binary_passes_hardening_check(unpacked):
    hardening_check(unpacked / "usr" / layout.PROGRAM)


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
    paths = _library_paths()
    needed = _needed_libraries(unpacked / "usr" / layout.PROGRAM)
    # Linked as shared libraries, so that the packages named below (whose
    # names differ by release: Debian 13's carry "t64") include theirs.
    assert {"libgtk-x11-2.0.so.0", "libpng16.so.16"} <= set(needed), needed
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
    assert debian.missing_from(available, trace) == {}
