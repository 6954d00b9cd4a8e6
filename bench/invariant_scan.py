#!/usr/bin/env python3
"""The redline invariant over pairs of unrelated real documents: each of the
N smallest documents of a folder against M others spread over the list, both
directions. For every pair the engine compares, accepts and rejects; the
accepted redline must read as the modified document and the rejected one as
the original (the inputs' own tracked changes accepted on every side),
both in python-docx's reading (every w:p of the body) and in
the independent reading of the conformance run (bench/conformance_read.py,
changes resolved on the redline itself). Prints the pairs that fail.

    PYTHONPATH=build/python python3 bench/invariant_scan.py [--corpus DIR]
        [--documents 80] [--others 4] [--jobs 4] [--only NAME...]

A pair the engine refuses (an error with a code) is counted apart, not as a
failure; a crash or a hang of the engine is a failure.
"""
import argparse
import io
import json
import os
import pathlib
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent
CORPUS = HERE.parent.parent / "shared" / "corpus" / "real"
AUTHOR = "quorvel"


def python_docx_paragraphs(data):
    import docx

    w = "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}"
    body = docx.Document(io.BytesIO(data)).element.body
    # A body without a paragraph shows one empty paragraph, as Word shows it
    # (and as resolving writes it).
    return ["".join(t.text or "" for t in p.iter(w + "t")) for p in body.iter(w + "p")] or [""]


def first_difference(expected, got):
    if list(expected) == list(got):
        return None
    for i, (a, b) in enumerate(zip(expected, got)):
        if a != b:
            return f"paragraph {i}: {b[:50]!r} where {a[:50]!r} expected ({len(got)} of {len(expected)})"
    return f"{len(got)} paragraphs where {len(expected)} expected"


def check_pair(original_path, modified_path):
    """The problems of one pair, or ["refused: ..."] where the engine refuses it."""
    sys.path.insert(0, str(HERE))
    import conformance_read
    from quorvel_redlines import _native

    original, modified = pathlib.Path(original_path).read_bytes(), pathlib.Path(modified_path).read_bytes()
    try:
        redline = _native.compare_documents(original, modified, AUTHOR)
    except _native.QuorvelError as e:
        return ["refused: " + str(e).splitlines()[0][:100]]
    problems = []
    try:
        # The inputs' own tracked changes stand accepted on both sides, as
        # the comparison reads them (python-docx reads inserted and deleted
        # paragraph marks alike): rejecting rejects the comparison's changes.
        ours = json.dumps({"authors": [AUTHOR]})
        accepted = _native.accept_revisions(redline)
        rejected = _native.accept_revisions(_native.reject_changes(redline, ours))
        sides = (_native.accept_revisions(modified), _native.accept_revisions(original))
    except _native.QuorvelError as e:
        return ["resolving failed: " + str(e)[:100]]
    try:
        for side, expected, got in (("accept", sides[0], accepted), ("reject", sides[1], rejected)):
            diff = first_difference(python_docx_paragraphs(expected), python_docx_paragraphs(got))
            if diff:
                problems.append(f"python-docx {side}: {diff}")
    except Exception as e:  # python-docx cannot open one of them
        problems.append(f"python-docx: {type(e).__name__}: {str(e)[:80]}")
    for side, expected, got in (("accept", conformance_read.paragraphs(modified),
                                 conformance_read.paragraphs(redline)),
                                ("reject", conformance_read.paragraphs(original),
                                 conformance_read.paragraphs(redline, reject=AUTHOR))):
        diff = first_difference(expected, got)
        if diff:
            problems.append(f"own reading {side}: {diff}")
    return problems


def pairs(documents, others):
    """Each document against `others` documents spread over the list, and
    each such pair both ways, in a fixed order."""
    n = len(documents)
    seen, out = set(), []
    for i, a in enumerate(documents):
        for k in range(1, others + 1):
            b = documents[(i + k * max(1, n // (others + 1))) % n]
            for pair in ((a, b), (b, a)):
                if pair[0] != pair[1] and pair not in seen:
                    seen.add(pair)
                    out.append(pair)
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--corpus", default=str(CORPUS))
    parser.add_argument("--documents", type=int, default=80)
    parser.add_argument("--others", type=int, default=4)
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--timeout", type=float, default=120)
    parser.add_argument("--only", nargs="*", help="ORIGINAL:MODIFIED names (no .docx) to check alone")
    parser.add_argument("--json", help="write every pair's problems here")
    parser.add_argument("--pair", nargs=2, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.pair:
        print(json.dumps(check_pair(*args.pair)))
        return 0
    corpus = pathlib.Path(args.corpus)
    if args.only:
        todo = [tuple(corpus / f"{n}.docx" for n in item.split(":")) for item in args.only]
    else:
        import zipfile

        # Files that are no package at all are refused before any comparison.
        documents = sorted((p for p in corpus.glob("*.docx") if zipfile.is_zipfile(p)),
                           key=lambda p: (p.stat().st_size, p.name))[:args.documents]
        todo = pairs(documents, args.others)
    results, running = {}, []
    queue = list(todo)

    def start(pair):
        p = subprocess.Popen([sys.executable, __file__, "--pair", str(pair[0]), str(pair[1])],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        return pair, p

    import time
    while queue or running:
        while queue and len(running) < args.jobs:
            running.append(start(queue.pop(0)) + (time.monotonic(),))
        time.sleep(0.05)
        for item in list(running):
            pair, p, began = item
            if p.poll() is None and time.monotonic() - began < args.timeout:
                continue
            if p.poll() is None:
                p.kill()
                out, err = p.communicate()
                problems = [f"timed out after {args.timeout:.0f} s"]
            else:
                out, err = p.communicate()
                if p.returncode != 0:
                    problems = [f"exit {p.returncode}: {err.strip().splitlines()[-1][:100] if err.strip() else ''}"]
                else:
                    problems = json.loads(out.strip().splitlines()[-1])
            results[pair] = problems
            running.remove(item)
    refused = failed = 0
    for pair in todo:
        problems = results[pair]
        name = f"{pair[0].stem} -> {pair[1].stem}"
        if problems and problems[0].startswith("refused"):
            refused += 1
        elif problems:
            failed += 1
            print(name)
            for problem in problems:
                print("    " + problem)
    print(f"{len(todo)} pairs: {len(todo) - refused - failed} hold, {failed} fail, {refused} refused")
    if args.json:
        pathlib.Path(args.json).write_text(json.dumps({f"{a.stem}:{b.stem}": results[(a, b)] for a, b in todo},
                                                      indent=1))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
