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

The same file may order the stages of one module, earliest first:

    stage NAME PATH...

A path is a folder under SRC_DIR or a file pair (named without its suffix);
a file belongs to the stage of its longest path, and a file under the folder
of a staged module must belong to one. A file may include files of its own
stage and of the stages before it; an include of a later stage fails the
check unless the pair is allowed, as above.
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
    stages, order = {}, 0
    for number, line in enumerate(pathlib.Path(path).read_text().splitlines(), 1):
        words = line.split()
        if not words or words[0].startswith("#"):
            continue
        if words[0] == "layer" and len(words) >= 2:
            for module in words[2:]:
                rank[module] = (level, words[1])
            level += 1
        elif words[0] == "stage" and len(words) >= 3:
            for place in words[2:]:
                stages[place.rstrip("/")] = (order, words[1])
            order += 1
        elif words[0] == "allow" and len(words) == 3:
            allowed.add((words[1], words[2]))
        else:
            raise SystemExit(f"{path}:{number}: cannot read '{line}'")
    return rank, allowed, stages


def module_of(rel):
    parts = rel.split("/")
    return parts[0] if len(parts) > 1 else parts[0].rsplit(".", 1)[0]


def staged_modules(stages):
    return {place.split("/")[0] for place in stages}


def stage_of(rel, stages):
    """The (order, name) of the stage rel belongs to, or None."""
    stem = rel.rsplit(".", 1)[0]
    best = None
    for place, stage in stages.items():
        if stem == place or rel.startswith(place + "/"):
            if best is None or len(place) > len(best[0]):
                best = (place, stage)
    return best[1] if best else None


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
    rank, allowed, stages = read_layers(layers_file)
    staged = staged_modules(stages)
    faults, used = [], set()
    for path in sorted(src.rglob("*")):
        if path.suffix not in SOURCES or not path.is_file():
            continue
        rel = path.relative_to(src).as_posix()
        own = rank.get(module_of(rel))
        if own is None:
            faults.append(f"{rel}: module '{module_of(rel)}' is in no layer")
            continue
        own_stage = None
        if module_of(rel) in staged and len(rel.split("/")) > 1:
            own_stage = stage_of(rel, stages)
            if own_stage is None:
                faults.append(f"{rel}: file of module '{module_of(rel)}' is in no stage")
        text = path.read_text(errors="replace").splitlines()
        for number, line in enumerate(text, 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            target = resolve(src, rel, m.group(1))
            if target is None:
                continue
            if own_stage is not None and module_of(target) == module_of(rel):
                later = stage_of(target, stages)
                if later is not None and later[0] > own_stage[0]:
                    if (rel, target) in allowed:
                        used.add((rel, target))
                    else:
                        faults.append(f"{rel}:{number}: includes {target} of stage '{later[1]}' "
                                      f"after its own stage '{own_stage[1]}'")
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
        faults.append(f"allowed include {rel} -> {target} no longer runs up a layer "
                      f"or back a stage; drop it from the list")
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
