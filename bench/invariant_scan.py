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
        [--documents 80] [--others 4] [--offset 0] [--jobs 4] [--only NAME...]
    PYTHONPATH=build/python python3 bench/invariant_scan.py --seeded
        [--edits KIND...] [--work DIR] [--documents N] [--jobs 4]

`--offset K` shifts every document's partners K places along the list, so
runs with other offsets pair other documents. `--seeded` pairs each document
with edited copies of itself instead (bench/invariant_edits.py: cells, rows,
content controls, text boxes, notes, lists, section and page breaks, the
first and last paragraph, joins and splits, and the conformance run's own
edits), both ways; there the notes, headers and footers are read too. The
edited copies stay in --work so a failing pair can be run again with --pair.

A pair the engine refuses (an error with a code) is counted apart, not as a
failure; a crash or a hang of the engine is a failure.

`--round-trip` checks further, as a reviewer would: the modified document
compared with the accepted redline, and the original with the rejected one,
must list no change (formatting, styles, lists, tables, notes, headers and
footers included). Each pair prints the change kinds those comparisons list
(`story kind/target xN`, and "itself: N" where the document compared with
itself lists changes too), and the run ends with a tally per kind.
"""
import argparse
import io
import json
import os
import pathlib
import re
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


def change_kind(change):
    """A listed change as `story kind/target`: `body formatting/properties`."""
    return f"{change['id'].split(':')[0]} {change['kind']}/{change['target']}"


def round_trip(native, side, expected, got):
    """The changes a second comparison lists between a document and the
    redline's reading that should equal it, as problems: one line naming
    the change kinds and counts, one with the first changes' texts."""
    try:
        listed = json.loads(native.list_changes_json(native.compare_documents(expected, got, AUTHOR)))
    except native.QuorvelError as e:
        return [f"round-trip {side}: refused: {str(e).splitlines()[0][:100]}"]
    if not listed:
        return []
    kinds = {}
    for change in listed:
        kinds[change_kind(change)] = kinds.get(change_kind(change), 0) + 1
    texts = "; ".join(repr(c.get("text", "")[:30]) for c in listed[:3])
    # Where the document against itself lists changes too, the comparison
    # is what sees a change, not accepting or rejecting.
    itself = len(json.loads(native.list_changes_json(native.compare_documents(expected, expected, AUTHOR))))
    return [f"round-trip {side}: {len(listed)} changes: "
            + ", ".join(f"{k} x{n}" for k, n in sorted(kinds.items())) + f"  [{texts}]"
            + (f" (itself: {itself})" if itself else "")]


def check_pair(original_path, modified_path, stories=False, trip=False):
    """The problems of one pair, or ["refused: ..."] where the engine refuses it.
    With `stories` the notes, headers and footers are read as well; with
    `trip` the modified is compared with the accepted redline and the original
    with the rejected one, and every change those list is a problem."""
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
    if stories:
        for side, expected, got in (("accept", conformance_read.stories(modified),
                                     conformance_read.stories(redline)),
                                    ("reject", conformance_read.stories(original),
                                     conformance_read.stories(redline, reject=AUTHOR))):
            for story in sorted(set(expected) | set(got)):
                if story == "body":
                    continue
                diff = first_difference(expected.get(story, []), got.get(story, []))
                if diff:
                    problems.append(f"own reading {side} {story}: {diff}")
    if trip:
        problems += round_trip(_native, "accept", modified, accepted)
        problems += round_trip(_native, "reject", original, rejected)
    return problems


def seeded_pair(document, kind, work, trip=False):
    """One document against its edit of `kind`, both ways: {"what", "edited",
    "forward", "backward"}, or {} where the document has no place for it."""
    import random

    sys.path.insert(0, str(HERE))
    import invariant_edits

    document = pathlib.Path(document)
    data = document.read_bytes()
    try:
        made = invariant_edits.edit(data, kind, random.Random(f"{document.name}:{kind}"))
    except Exception as e:  # the edit itself cannot read the document
        return {"skipped": f"{type(e).__name__}: {str(e)[:80]}"}
    if made is None:
        return {}
    edited = pathlib.Path(work) / f"{document.stem}~{kind}.docx"
    edited.write_bytes(made[0])
    return {"what": made[1], "edited": str(edited),
            "forward": check_pair(document, edited, stories=True, trip=trip),
            "backward": check_pair(edited, document, stories=True, trip=trip)}


def round_trip_tally(problems):
    """Prints, per side and change kind, the pairs whose round trip lists it
    and the changes listed in all."""
    tally = {}
    for problem in problems:
        m = re.match(r"round-trip (\w+): \d+ changes: (.*?)  \[", problem)
        if not m:
            continue
        for item in m.group(2).split(", "):
            kind, n = item.rsplit(" x", 1)
            entry = tally.setdefault((m.group(1), kind), [0, 0])
            entry[0] += 1
            entry[1] += int(n)
    if tally:
        print(f"{'round trip':8} {'change kind':48} pairs changes")
        for (side, kind), (n, total) in sorted(tally.items()):
            print(f"{side:8} {kind:48} {n:5} {total:7}")


def pairs(documents, others, offset=0):
    """Each document against `others` documents spread over the list (shifted
    `offset` places), and each such pair both ways, in a fixed order."""
    n = len(documents)
    seen, out = set(), []
    for i, a in enumerate(documents):
        for k in range(1, others + 1):
            b = documents[(i + offset + k * max(1, n // (others + 1))) % n]
            for pair in ((a, b), (b, a)):
                if pair[0] != pair[1] and pair not in seen:
                    seen.add(pair)
                    out.append(pair)
    return out


def run_all(todo, argv, jobs, timeout, on_failure):
    """Runs this script once per item of `todo` (`argv(item)` its arguments),
    `jobs` at a time, each in a process of its own: {item: its JSON result},
    or `on_failure(text)` where the process crashed or hung."""
    import time

    results, running, queue = {}, [], list(todo)
    while queue or running:
        while queue and len(running) < jobs:
            item = queue.pop(0)
            p = subprocess.Popen([sys.executable, __file__] + argv(item),
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            running.append((item, p, time.monotonic()))
        time.sleep(0.05)
        for entry in list(running):
            item, p, began = entry
            if p.poll() is None and time.monotonic() - began < timeout:
                continue
            if p.poll() is None:
                p.kill()
                p.communicate()
                results[item] = on_failure(f"timed out after {timeout:.0f} s")
            else:
                out, err = p.communicate()
                if p.returncode != 0:
                    last = err.strip().splitlines()[-1][:100] if err.strip() else ""
                    results[item] = on_failure(f"exit {p.returncode}: {last}")
                else:
                    results[item] = json.loads(out.strip().splitlines()[-1])
            running.remove(entry)
    return results


def seeded_main(args, corpus):
    import zipfile

    sys.path.insert(0, str(HERE))
    import invariant_edits

    kinds = args.edits or list(invariant_edits.KINDS)
    unknown = [k for k in kinds if k not in invariant_edits.KINDS]
    if unknown:
        raise SystemExit(f"unknown edits {unknown}; known: {' '.join(invariant_edits.KINDS)}")
    work = pathlib.Path(args.work)
    work.mkdir(parents=True, exist_ok=True)
    if args.only:
        documents = [corpus / f"{n}.docx" for n in args.only]
    else:
        documents = sorted((p for p in corpus.glob("*.docx") if zipfile.is_zipfile(p)),
                           key=lambda p: (p.stat().st_size, p.name))[:args.documents]
    todo = [(d, k) for d in documents for k in kinds]
    # Two comparisons per item, each given the whole timeout.
    trip = ["--round-trip"] if args.round_trip else []
    results = run_all(todo, lambda item: ["--seeded-pair", str(item[0]), item[1], str(work)] + trip, args.jobs,
                      2 * args.timeout, lambda problem: {"what": "?", "forward": [problem], "backward": []})
    tally = {k: [0, 0, 0, 0] for k in kinds}  # pairs, hold, fail, refused
    for document, kind in todo:
        res = results[(document, kind)]
        if "forward" not in res:
            continue
        for direction in ("forward", "backward"):
            problems = res[direction]
            tally[kind][0] += 1
            if problems and problems[0].startswith("refused"):
                tally[kind][3] += 1
            elif problems:
                tally[kind][2] += 1
                a, b = (document.stem, kind) if direction == "forward" else (kind, document.stem)
                print(f"{a} -> {b}  ({res['what']})")
                for problem in problems:
                    print("    " + problem)
            else:
                tally[kind][1] += 1
    print(f"{'edit':28} pairs  hold  fail  refused")
    for kind, (n, hold, fail, refused) in tally.items():
        print(f"{kind:28} {n:5} {hold:5} {fail:5} {refused:8}")
    total = [sum(v[i] for v in tally.values()) for i in range(4)]
    print(f"{total[0]} pairs: {total[1]} hold, {total[2]} fail, {total[3]} refused")
    round_trip_tally([p for res in results.values() for d in ("forward", "backward") for p in res.get(d, [])])
    if args.json:
        pathlib.Path(args.json).write_text(json.dumps(
            {f"{d.stem}:{k}": results[(d, k)] for d, k in todo}, indent=1))
    return 1 if total[2] else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--corpus", default=str(CORPUS))
    parser.add_argument("--documents", type=int, default=80)
    parser.add_argument("--others", type=int, default=4)
    parser.add_argument("--offset", type=int, default=0)
    parser.add_argument("--seeded", action="store_true", help="pair each document with edited copies of itself")
    parser.add_argument("--edits", nargs="*", help="the seeded edits to make (default: all)")
    parser.add_argument("--work", default="/tmp/invariant-scan", help="where the edited copies go")
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--timeout", type=float, default=120)
    parser.add_argument("--only", nargs="*", help="ORIGINAL:MODIFIED names (no .docx) to check alone")
    parser.add_argument("--json", help="write every pair's problems here")
    parser.add_argument("--round-trip", action="store_true",
                        help="also compare the modified with the accepted redline and the original with the "
                             "rejected one: each change listed there fails the pair")
    parser.add_argument("--pair", nargs=2, help=argparse.SUPPRESS)
    parser.add_argument("--stories", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--seeded-pair", nargs=3, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.pair:
        print(json.dumps(check_pair(*args.pair, stories=args.stories, trip=args.round_trip)))
        return 0
    if args.seeded_pair:
        print(json.dumps(seeded_pair(*args.seeded_pair, trip=args.round_trip)))
        return 0
    corpus = pathlib.Path(args.corpus)
    if args.seeded:
        return seeded_main(args, corpus)
    if args.only:
        todo = [tuple(corpus / f"{n}.docx" for n in item.split(":")) for item in args.only]
    else:
        import zipfile

        # Files that are no package at all are refused before any comparison.
        documents = sorted((p for p in corpus.glob("*.docx") if zipfile.is_zipfile(p)),
                           key=lambda p: (p.stat().st_size, p.name))[:args.documents]
        todo = pairs(documents, args.others, args.offset)
    trip = ["--round-trip"] if args.round_trip else []
    # With the round trip, three comparisons per pair.
    results = run_all(todo, lambda pair: ["--pair", str(pair[0]), str(pair[1])] + trip, args.jobs,
                      args.timeout * (3 if trip else 1), lambda problem: [problem])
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
    round_trip_tally([p for problems in results.values() for p in problems])
    if args.json:
        pathlib.Path(args.json).write_text(json.dumps({f"{a.stem}:{b.stem}": results[(a, b)] for a, b in todo},
                                                      indent=1))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
