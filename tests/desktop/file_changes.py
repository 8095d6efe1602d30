"""What a program did to files, read from outside: it runs under strace,
which records every file and descriptor call of it and of anything it
starts, and one set of rules turns that record into the files it created,
wrote, truncated, renamed, linked, removed or changed the metadata of. A
list of what is on disk before and after backs the record up. The few
things tolerated are written down below with their reasons.
"""

import os
import re

# Every call that names a path or descriptor; strace's own classes, so a
# call added to the kernel is not missed.
TRACE = "trace=%file,%desc"

# Calls that change a file whatever their arguments (when they succeed).
CHANGING_CALLS = frozenset((
    "creat", "mkdir", "mkdirat", "rmdir", "mknod", "mknodat",
    "rename", "renameat", "renameat2", "link", "linkat", "symlink", "symlinkat", "unlink", "unlinkat",
    "truncate", "truncate64", "ftruncate", "ftruncate64", "fallocate",
    "chmod", "fchmod", "fchmodat", "chown", "fchown", "lchown", "fchownat",
    "utime", "utimes", "futimesat", "utimensat",
    "setxattr", "lsetxattr", "fsetxattr", "removexattr", "lremovexattr", "fremovexattr",
))
# Opening calls, which change a file only when they open it for writing.
OPENING_CALLS = frozenset(("open", "openat", "openat2"))
WRITE_FLAGS = re.compile(r"\bO_(WRONLY|RDWR|CREAT|TRUNC|APPEND)\b")

# "PID call(args" of a line, unfinished or not; "<... call resumed>" lines
# carry only the result of a call already seen.
_CALL = re.compile(r"\d+\s+(\w+)\((.*)")
_FAILED = re.compile(r"\) = -1 E|\) = \? ERESTART")
_PATH = re.compile(r'"((?:[^"\\]|\\.)*)"')


def launch_traced(desktop, binary, workdir, trace):
    """Starts binary on desktop under strace, recording into trace; the
    program is a child of the returned App's, known by its window's
    _NET_WM_PID (strace may start other children of its own first)."""
    return desktop.launch("strace", workdir, ["-f", "-qq", "-o", trace, "-e", TRACE, binary])


def _tolerated(path, runtime_dir):
    # Devices, such as /dev/null opened for writing, are not files; shared
    # memory files under /dev/shm are.
    if path.startswith("/dev/") and not path.startswith("/dev/shm/"):
        return True
    # The accessibility bridge removes its socket in the runtime dir; it is
    # there only because the desktop loads that module into every program.
    return re.fullmatch(re.escape(os.fspath(runtime_dir)) + r"/at-spi2-socket-\d+", path) is not None


def files_changed(trace, runtime_dir):
    """[(call, path)] of every successful call in the strace record `trace`
    that made, changed or removed a file, minus what _tolerated lets pass.
    path is the call's first quoted argument, or all its arguments for a
    call on a descriptor."""
    changed = []
    with open(trace, errors="replace") as f:
        for line in f:
            m = _CALL.match(line)
            if not m or _FAILED.search(line):
                continue
            call, args = m.groups()
            if call in OPENING_CALLS:
                if not WRITE_FLAGS.search(args):
                    continue
            elif call not in CHANGING_CALLS:
                continue
            path = _PATH.search(args)
            path = path.group(1) if path else args.rsplit(") =", 1)[0].strip()
            if not _tolerated(path, runtime_dir):
                changed.append((call, path))
    return changed


def files_under(*roots, skip=()):
    """Every path below the roots (not following links), minus those below
    the paths in skip."""
    skip = tuple(os.path.join(s, "") for s in skip)
    found = set()
    for root in roots:
        for top, dirs, files in os.walk(root, onerror=lambda e: None):
            dirs[:] = [d for d in dirs if not os.path.join(top, d, "").startswith(skip)]
            found.update(os.path.join(top, f) for f in files)
    return found
