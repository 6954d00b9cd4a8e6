#!/usr/bin/env python3
"""Compares two folders written by bench/write_redlines.py part by part:

    python3 bench/same_redlines.py REFERENCE_DIR OUT_DIR

A .docx is the same when it holds the same entry names in the same order,
each with the same uncompressed bytes (its Deflate streams may differ); any
other file must be the same byte for byte. Prints every difference and exits
non-zero when there is any.
"""
import pathlib
import sys
import zipfile


def entries(path):
    with zipfile.ZipFile(path) as z:
        return [(info.filename, z.read(info)) for info in z.infolist()]


def docx_differences(a, b):
    try:
        left, right = entries(a), entries(b)
    except (zipfile.BadZipFile, OSError, RuntimeError) as e:
        return [f"cannot read: {e}"]
    names_a, names_b = [n for n, _ in left], [n for n, _ in right]
    if names_a != names_b:
        return [f"entries differ: {names_a} against {names_b}"]
    return [f"entry {n} differs" for (n, x), (_, y) in zip(left, right) if x != y]


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    ref, out = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    names_ref = {p.name for p in ref.iterdir() if p.is_file()}
    names_out = {p.name for p in out.iterdir() if p.is_file()}
    problems = [f"only in {ref}: {n}" for n in sorted(names_ref - names_out)]
    problems += [f"only in {out}: {n}" for n in sorted(names_out - names_ref)]
    same = 0
    for name in sorted(names_ref & names_out):
        a, b = ref / name, out / name
        if name.endswith(".docx"):
            found = docx_differences(a, b)
        else:
            found = [] if a.read_bytes() == b.read_bytes() else ["bytes differ"]
        problems += [f"{name}: {p}" for p in found]
        same += not found
    for p in problems:
        print(p)
    print(f"{same} files the same, {len(problems)} differences")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
