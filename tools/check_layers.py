#!/usr/bin/python3
"""Checks that the program's includes run one way, down the layers.

A module is a header with its source file (platform/forms.h and forms.cpp
are one). Each module sits in a layer; an include may stay in its layer or
go down, never up, and no chain of includes may come back to where it
started. Some layers also keep away from the toolkit altogether. Run from
anywhere; prints each fault and exits 1 when there is one.
"""

import fnmatch
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent

# Top to bottom. A module is in the layer of the most specific (longest)
# pattern it matches.
LAYERS = [
    ("app", ["app/*"]),
    ("frmtest", ["frmtest/*"]),
    ("application", ["platform/application"]),
    ("components", ["platform/*", "platform/graphics/*", "platform/tray/*"]),
    ("event-loop services",
     ["platform/event_loop", "platform/first_paint", "platform/services", "platform/user_request"]),
    ("gtkx", ["platform/gtkx/*"]),
    ("decoder", ["platform/graphics/ico_decoder"]),
]

# What a layer must not include from the system, and why.
TOOLKIT = re.compile(r"^(gtk|gdk|gdk-pixbuf|glib|gio|cairo|X11|libdbusmenu[^/]*)/|^glib")
KEEPS_AWAY = {
    "decoder": "the decoder is pure code, tested and fuzzed without the toolkit",
    "frmtest": "the main window module knows nothing of the toolkit",
}

SOURCE_DIRS = ["app", "frmtest", "platform"]
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def layer_of(module):
    matches = [(len(pattern), name) for name, patterns in LAYERS for pattern in patterns
               if fnmatch.fnmatchcase(module, pattern)]
    return max(matches)[1]


def rank(layer):
    return [name for name, _ in LAYERS].index(layer)


def modules(root):
    """{module: [(line number, file, kind, target)]} for every source file."""
    found = {}
    for top in SOURCE_DIRS:
        for path in sorted((root / top).rglob("*")):
            if path.suffix not in (".h", ".cpp") or not path.is_file():
                continue
            relative = path.relative_to(root).as_posix()
            module = relative.rsplit(".", 1)[0]
            includes = found.setdefault(module, [])
            for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
                match = INCLUDE.match(line)
                if match:
                    includes.append((number, relative, match.group(1), match.group(2)))
    return found


def find_cycles(graph):
    """Each strongly connected set of two or more modules, or one that
    includes itself, as one cycle through it."""
    index, low, stack, on_stack, cycles = {}, {}, [], set(), []
    counter = [0]

    def visit(node):
        index[node] = low[node] = counter[0]
        counter[0] += 1
        stack.append(node)
        on_stack.add(node)
        for target in sorted(graph.get(node, ())):
            if target not in index:
                visit(target)
                low[node] = min(low[node], low[target])
            elif target in on_stack:
                low[node] = min(low[node], index[target])
        if low[node] == index[node]:
            members = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                members.append(member)
                if member == node:
                    break
            if len(members) > 1 or node in graph.get(node, ()):
                cycles.append(path_through(graph, set(members), min(members)))

    for node in sorted(graph):
        if node not in index:
            visit(node)
    return cycles


def path_through(graph, members, start):
    """A shortest cycle from start back to it, inside members."""
    paths = {start: [start]}
    queue = [start]
    while queue:
        node = queue.pop(0)
        for target in sorted(graph.get(node, ())):
            if target == start:
                return paths[node] + [start]
            if target in members and target not in paths:
                paths[target] = paths[node] + [target]
                queue.append(target)
    return [start, start]


def check(root):
    faults = []
    found = modules(root)
    graph = {}
    for module, includes in found.items():
        layer = layer_of(module)
        for number, file, kind, target in includes:
            if kind == "<":
                if layer in KEEPS_AWAY and TOOLKIT.match(target):
                    faults.append(f"{file}:{number}: includes <{target}>, but "
                                  f"{KEEPS_AWAY[layer]}")
                continue
            included = target.rsplit(".", 1)[0]
            if included not in found or included == module:
                continue
            graph.setdefault(module, set()).add(included)
            target_layer = layer_of(included)
            if rank(target_layer) < rank(layer):
                faults.append(f"{file}:{number}: includes {target}, which is above it "
                              f"({layer} -> {target_layer})")
    for cycle in find_cycles(graph):
        faults.append("include cycle: " + " -> ".join(cycle))
    return faults


def main():
    root = pathlib.Path(sys.argv[1]).resolve() if len(sys.argv) > 1 else ROOT
    faults = check(root)
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
