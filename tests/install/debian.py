"""What a set of Debian packages brings to a fresh machine, and which
packages the files a command used belong to.

The package sets' check runs on tools/fresh-machine's chroot: this release
as `debootstrap --variant=minbase` leaves it. apt's simulation there says
what a set adds to it; strace's record of what ran there says what was
used, and that machine's own dpkg database whose package each file is.
Run as a program, `debian.py ROOT TRACE_DIR...` reads each folder of
strace -ff logs as the chroot at ROOT sees it and writes TRACE_DIR.json:
the files used, the shared objects loaded, and the packages each file
belongs to there.

The Debian package's check asks only which programs the packaging runs,
on this machine: against a copy of this machine's dpkg status that holds
only the minbase packages (minbase-CODENAME.txt, `debootstrap --print-debs`
for Debian 13), apt works out what its set adds.
"""

import json
import os
import re
import subprocess
import sys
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


def installed(status):
    """The packages a dpkg status file says are installed."""
    return {fields["Package"] for fields, _ in _stanzas(Path(status).read_text())
            if fields.get("Status", "").endswith(" installed")}


def simulated(simulation, status):
    """Every package installed once the `apt-get -s install` whose output is
    simulation has run for real on the machine that status describes."""
    added = {line.split()[1] for line in simulation.splitlines() if line.startswith("Inst ")}
    return installed(status) | added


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
    PACKAGES` has run on the machine that status describes, as apt here
    works it out."""
    r = subprocess.run(
        ["apt-get", "-s", "-q", "--no-install-recommends", "-o", f"Dir::State::status={status}",
         "-o", "Debug::NoLocking=1", "install", *packages],
        capture_output=True, text=True, env={**os.environ, "LC_ALL": "C"})
    assert r.returncode == 0, r.stdout + r.stderr
    return simulated(r.stdout, status)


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
_CHROOT = re.compile(r'^chroot\(.*\) = 0$')
_SHARED_OBJECT = re.compile(r"\.so(\.[0-9.]+)?$")
# The kernel's files, which no package ships.
_KERNEL_FILES = re.compile(r"^/(proc|sys|dev)/")


@dataclass
class Trace:
    """What the processes in strace -ff logs used (successful calls only).

    used: files opened or run, other than folders and the kernel's.
    loaded: the shared objects among used that the dynamic loader mapped.
    """

    used: set = field(default_factory=set)
    loaded: set = field(default_factory=set)


def read_trace(log_dir):
    """The trace of the logs in log_dir. A log that shows a chroot call
    counts from there on: what came before it was the traced machine's."""
    trace = Trace()
    for log in Path(log_dir).iterdir():
        lines = log.read_text(errors="replace").splitlines()
        entered = [i for i, line in enumerate(lines) if _CHROOT.match(line)]
        for line in lines[entered[0] + 1:] if entered else lines:
            m = _CALL.match(line)
            if not m or not m.group(2).startswith("/") or "O_DIRECTORY" in m.group(3):
                continue
            call, path, flags = m.group(1), os.path.normpath(m.group(2)), m.group(3)
            if _KERNEL_FILES.match(path) or os.path.isdir(path):  # fontconfig opens its font folders as files
                continue
            trace.used.add(path)
            if call != "execve" and "O_CLOEXEC" in flags and _SHARED_OBJECT.search(path):
                trace.loaded.add(path)
    return trace


def strace_argv(log_dir, argv, calls="open,openat,execve,chroot"):
    return ["strace", "-f", "-ff", "-qq", "--seccomp-bpf", "-s", "4096", "-e", f"trace={calls}",
            "-o", str(Path(log_dir) / "trace"), "--", *map(str, argv)]


@dataclass
class Used:
    """A trace as debian.py ROOT wrote it, with the packages of its files."""

    used: set
    loaded: set
    owners: dict

    @classmethod
    def load(cls, path):
        data = json.loads(Path(path).read_text())
        return cls(set(data["used"]), set(data["loaded"]),
                   {name: set(found) for name, found in data["owners"].items()})


def outside(available, owned):
    """{file: its packages} for the files of owned ({file: its packages})
    whose packages are none of `available`."""
    return {path: found for path, found in owned.items() if not found & available}


# Files from the system's own package tree, for a trace taken on this
# machine: configuration under /etc is left out, since programs read the
# drop-ins of whatever happens to be installed here.
SYSTEM_FILES = re.compile(r"^/(usr|s?bin|lib[^/]*)/")


def missing_from(available, trace):
    """The system files a trace taken on this machine used that no package
    in `available` ships."""
    return outside(available, owners({f for f in trace.used if SYSTEM_FILES.match(f)}))


def _write_traces(root, log_dirs):
    os.chroot(root)
    os.chdir("/")
    for log_dir in log_dirs:
        trace = read_trace(log_dir)
        found = owners(trace.used)
        Path(f"{log_dir}.json").write_text(json.dumps({
            "used": sorted(trace.used), "loaded": sorted(trace.loaded),
            "owners": {path: sorted(packages) for path, packages in sorted(found.items())}}))


if __name__ == "__main__":
    _write_traces(sys.argv[1], sys.argv[2:])
