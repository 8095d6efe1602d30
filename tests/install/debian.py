"""What a set of Debian packages brings to a fresh machine, and which
packages the files a command used belong to.

A fresh machine is this machine's release as `debootstrap --variant=minbase
CODENAME` leaves it: minbase-CODENAME.txt lists the packages it installs
(`debootstrap --print-debs` for Debian 13). apt works out what a set adds to
that base from a copy of this machine's dpkg status that holds only those
packages, so no chroot is needed for it.
"""

import os
import re
import subprocess
from dataclasses import dataclass, field
from pathlib import Path

HERE = Path(__file__).resolve().parent
DEV = HERE.parents[1] / "dev"
STATUS = Path("/var/lib/dpkg/status")


def dev_packages(which, env=None):
    """The packages `./dev packages WHICH` prints."""
    r = subprocess.run([DEV, "packages", which], capture_output=True, text=True, check=True,
                       env=env)
    return r.stdout.split()


def _stanzas(text):
    for block in text.split("\n\n"):
        if block.strip():
            fields = dict(line.split(":", 1) for line in block.splitlines()
                          if line[:1] not in (" ", "\t") and ":" in line)
            yield {k: v.strip() for k, v in fields.items()}, block


def release_codename(os_release=Path("/etc/os-release")):
    """This machine's Debian release, e.g. "bookworm"."""
    fields = dict(line.split("=", 1) for line in os_release.read_text().splitlines() if "=" in line)
    return fields["VERSION_CODENAME"].strip().strip('"')


def minbase_status(where):
    """A dpkg status file that holds the minbase packages, as installed here."""
    names = set((HERE / f"minbase-{release_codename()}.txt").read_text().split())
    kept = [block for fields, block in _stanzas(STATUS.read_text())
            if fields.get("Package") in names and fields.get("Status", "").endswith(" installed")]
    path = Path(where) / "status"
    path.write_text("\n\n".join(kept) + "\n")
    return path


def installed_after(packages, status):
    """Every package installed once `apt-get install --no-install-recommends
    PACKAGES` has run on the machine that status describes."""
    r = subprocess.run(
        ["apt-get", "-s", "-q", "--no-install-recommends", "-o", f"Dir::State::status={status}",
         "-o", "Debug::NoLocking=1", "install", *packages],
        capture_output=True, text=True, env={**os.environ, "LC_ALL": "C"})
    assert r.returncode == 0, r.stdout + r.stderr
    base = {fields["Package"] for fields, _ in _stanzas(Path(status).read_text())}
    added = {line.split()[1] for line in r.stdout.splitlines() if line.startswith("Inst ")}
    return base | added


def _variants(path):
    """The names dpkg may know a used file by: as used, resolved, and on
    either side of the merged /usr."""
    names = {os.path.normpath(path), os.path.realpath(path)}
    for name in list(names):
        if name.startswith("/usr/"):
            names.add(name[len("/usr"):])
        elif re.match(r"^/(s?bin|lib[^/]*)/", name):
            names.add("/usr" + name)
    return names


def owners(paths):
    """{path: {packages}} for the paths some package ships; the rest (caches,
    files made at install time) are left out."""
    variants = {path: _variants(path) for path in paths}
    asked = sorted(set().union(*variants.values())) if variants else []
    owned = {}
    for start in range(0, len(asked), 2000):
        r = subprocess.run(["dpkg-query", "-S", *asked[start:start + 2000]],
                           capture_output=True, text=True, env={**os.environ, "LC_ALL": "C"})
        for line in r.stdout.splitlines():
            if line.startswith("diversion "):
                continue
            packages, _, name = line.partition(": ")
            owned.setdefault(name, set()).update(p.strip().split(":")[0]
                                                 for p in packages.split(","))
    out = {}
    for path, names in variants.items():
        found = set().union(*(owned.get(name, set()) for name in names))
        if found:
            out[path] = found
    return out


_CALL = re.compile(r'^(openat|open|execve)\((?:AT_FDCWD, )?"((?:[^"\\]|\\.)*)", ([^)]*)\) = (\d+)')
_SHARED_OBJECT = re.compile(r"\.so(\.[0-9.]+)?$")


# Folders whose every file a program takes when it is there and does without
# otherwise: the linker's plug-ins, python's .pth files, the bus's service
# files, and what other packages plug into the libraries a GTK program
# links: GIO's modules (gvfs, dconf, TLS, proxies), GTK 2's modules, input
# methods, theme engines and print back-ends, and gdk-pixbuf's loaders.
# Likewise glvnd's libEGL: Mesa 25's DRI loader (Xvfb's GLX on Debian 13)
# opens it when it is installed and does without it otherwise.
PLUGIN_FILES = re.compile(r"/bfd-plugins/[^/]+$|/(dist|site)-packages/[^/]+\.pth$"
                          r"|^/usr/share/dbus-1/services/[^/]+$"
                          r"|/gio/modules/[^/]+\.so$"
                          r"|/gtk-2\.0/(modules|[0-9.]+/(immodules|engines|printbackends))/[^/]+\.so$"
                          r"|/gdk-pixbuf-2\.0/[0-9.]+/loaders/[^/]+\.so$"
                          r"|/libEGL\.so\.1$")


@dataclass
class Trace:
    """What the processes in strace -ff logs used (successful calls only).

    used: files opened or run, other than folders and plug-ins.
    plugins: files of PLUGIN_FILES that were opened.
    loaded: the shared objects among used that the dynamic loader mapped.
    """

    used: set = field(default_factory=set)
    plugins: set = field(default_factory=set)
    loaded: set = field(default_factory=set)


def read_trace(log_dir):
    trace = Trace()
    for log in Path(log_dir).iterdir():
        for line in log.read_text(errors="replace").splitlines():
            m = _CALL.match(line)
            if not m or not m.group(2).startswith("/") or "O_DIRECTORY" in m.group(3):
                continue
            call, path, flags = m.group(1), os.path.normpath(m.group(2)), m.group(3)
            if os.path.isdir(path):  # fontconfig opens its font folders as files
                continue
            if PLUGIN_FILES.search(path):
                trace.plugins.add(path)
                continue
            trace.used.add(path)
            if call != "execve" and "O_CLOEXEC" in flags and _SHARED_OBJECT.search(path):
                trace.loaded.add(path)
    return trace


def strace_argv(log_dir, argv, calls="open,openat,execve"):
    return ["strace", "-f", "-ff", "-qq", "--seccomp-bpf", "-s", "4096", "-e", f"trace={calls}",
            "-o", str(Path(log_dir) / "trace"), "--", *map(str, argv)]


# Files from the system's own package tree; configuration under /etc is left
# out, since programs read the drop-ins of whatever happens to be installed.
SYSTEM_FILES = re.compile(r"^/(usr|s?bin|lib[^/]*)/")
# Drop-ins that /etc links to, opened by the link's target: fontconfig 2.15
# (Debian 13) opens each link in /etc/fonts/conf.d by the name it points to.
ETC_LINK_TARGETS = re.compile(r"^/usr/share/fontconfig/conf\.avail/[^/]+$")
# Read when present, by name: glibc's locale aliases (package locales), and
# the name-service modules that /etc/nsswitch.conf names once a package has
# added them there.
OPTIONAL_FILES = re.compile(r"^(/usr)?(/share/locale/locale\.alias|/lib/[^/]+/libnss_[^/]+)$")


def sort_out(available, trace, status):
    """({file: its packages} for the system files the trace used that no
    package in `available` ships, {file: its packages} set aside).

    A plug-in that `available` does not bring is set aside, and so is what
    it brought along: a file is not missing when its package comes with the
    plug-ins' packages (the libraries they link, the data they read, the
    helpers they start), since a machine without the plug-ins would not
    have used it."""
    wanted = {f for f in trace.used if SYSTEM_FILES.match(f)
              and not OPTIONAL_FILES.match(f) and not ETC_LINK_TARGETS.match(f)}
    missing = {path: found for path, found in owners(wanted).items() if not found & available}
    plugins = owners({f for f in trace.plugins if _SHARED_OBJECT.search(f)})
    set_aside = {path: found for path, found in plugins.items() if not found & available}
    if missing and set_aside:
        brought = installed_after(set().union(*set_aside.values()), status)
        set_aside.update({path: found for path, found in missing.items() if found & brought})
        missing = {path: found for path, found in missing.items() if path not in set_aside}
    return missing, set_aside


def missing_from(available, trace, status):
    """The first half of sort_out: the files missing from `available`."""
    return sort_out(available, trace, status)[0]
