#!/usr/bin/env python3
"""Holds the includes of src/ to the layer order of src/CMakeLists.txt.

    check_layers.py SRC_DIR LAYERS_FILE [STAMP]

LAYERS_FILE, written by the configure step, has one line a layer, lowest
first, and one line an allowed exception:

    layer NAME MODULE...
    allow FROM_FILE INCLUDED_FILE

A module is a folder under SRC_DIR or a file pair in it (named by its stem).
A file may include files of its own layer and of the layers below it; an
include of a higher layer fails the check unless the pair is allowed. Paths
are relative to SRC_DIR, as the `#include "module/file.h"` lines write them.
On success STAMP, when given, is touched, so that the build can depend on it.
"""
import os
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCES = (".h", ".hpp", ".cpp", ".cc", ".inc")


def read_layers(path):
    rank, allowed, level = {}, set(), 0
    for number, line in enumerate(pathlib.Path(path).read_text().splitlines(), 1):
        words = line.split()
        if not words or words[0].startswith("#"):
            continue
        if words[0] == "layer" and len(words) >= 2:
            for module in words[2:]:
                rank[module] = (level, words[1])
            level += 1
        elif words[0] == "allow" and len(words) == 3:
            allowed.add((words[1], words[2]))
        else:
            raise SystemExit(f"{path}:{number}: cannot read '{line}'")
    return rank, allowed


def module_of(rel):
    parts = rel.split("/")
    return parts[0] if len(parts) > 1 else parts[0].rsplit(".", 1)[0]


def resolve(src, including, target):
    """The include's path relative to SRC_DIR, or None when it is not a file of it."""
    beside = os.path.normpath(os.path.join(os.path.dirname(including), target))
    if not beside.startswith("..") and (src / beside).is_file():
        return beside.replace(os.sep, "/")
    rooted = os.path.normpath(target)
    if not rooted.startswith("..") and (src / rooted).is_file():
        return rooted.replace(os.sep, "/")
    return None


def check(src, layers_file):
    src = pathlib.Path(src)
    rank, allowed = read_layers(layers_file)
    faults, used = [], set()
    for path in sorted(src.rglob("*")):
        if path.suffix not in SOURCES or not path.is_file():
            continue
        rel = path.relative_to(src).as_posix()
        own = rank.get(module_of(rel))
        if own is None:
            faults.append(f"{rel}: module '{module_of(rel)}' is in no layer")
            continue
        text = path.read_text(errors="replace").splitlines()
        for number, line in enumerate(text, 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            target = resolve(src, rel, m.group(1))
            if target is None:
                continue
            theirs = rank.get(module_of(target))
            if theirs is None or theirs[0] <= own[0]:
                continue
            if (rel, target) in allowed:
                used.add((rel, target))
                continue
            faults.append(f"{rel}:{number}: includes {target} of layer '{theirs[1]}' "
                          f"above its own layer '{own[1]}'")
    for rel, target in sorted(allowed - used):
        faults.append(f"allowed include {rel} -> {target} no longer runs up a layer; "
                      f"drop it from the list")
    return faults


def main(argv):
    if len(argv) not in (3, 4):
        print(__doc__, file=sys.stderr)
        return 2
    faults = check(argv[1], argv[2])
    for fault in faults:
        print(f"layer check: {fault}", file=sys.stderr)
    if faults:
        return 1
    if len(argv) == 4:
        pathlib.Path(argv[3]).touch()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
