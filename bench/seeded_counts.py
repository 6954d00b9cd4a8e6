#!/usr/bin/env python3
"""Change counts of seeded edits of real documents, pair by pair: ours
beside LibreOffice's and the reviewer's.

Every document of the corpus gets the conformance run's seeded python-docx
edits (a word replaced, a paragraph deleted or inserted, a cell word
replaced, a run made bold; the same edits with the same seed as
bench/conformance.py's `counts` check). Each pair is compared by our engine
(its change list, consecutive changes of one kind read as one, as the
conformance run counts them) and, in the same run, by LibreOffice's
Edit > Track Changes > Compare, headless (the number of tracked changes it
records, through bench/reviewer_counts.py under the system Python). Prints
ours / LibreOffice / reviewer per pair, the totals, and the share of pairs
where ours is no more than LibreOffice's. Run from the project root after
`make build`:

    PYTHONPATH=build/python python3 bench/seeded_counts.py [--corpus DIR]
        [--only NAME ...] [--jobs N] [--cache FILE] [--worst N]

LibreOffice's counts are kept in --cache (by the SHA-256 of both documents)
so that a second run compares only what changed; without soffice or the
system Python's uno only our counts are printed.
"""
import argparse
import concurrent.futures
import hashlib
import json
import os
import pathlib
import random
import shutil
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import conformance  # noqa: E402


def seeded_pairs(corpus, only, seed):
    """(document name, edit kind, original bytes, modified bytes, what) for
    every seeded edit that has a place in its document."""
    for path in sorted(pathlib.Path(corpus).glob("*.docx")):
        if only and path.name not in only:
            continue
        data = path.read_bytes()
        for kind in conformance.EDITS:
            try:
                made = conformance.make_edit(data, kind, random.Random(f"{seed}:{path.name}:{kind}"))
            except Exception:  # python-docx cannot open or save the document
                break
            if made is not None:
                yield path.name, kind, data, made[0], made[1]


def our_count(native, original, modified):
    try:
        redline = native.compare_documents(original, modified, author=conformance.AUTHOR, date=conformance.DATE)
        changes = json.loads(native.list_changes_json(redline))
    except Exception:  # refused: no count
        return None
    return conformance.reviewer_units(conformance.own(changes))


def lo_count(folder, key, original, modified, timeout):
    a, b = folder / (key + ".docx"), folder / (key + ".modified.docx")
    a.write_bytes(original)
    b.write_bytes(modified)
    try:
        done = subprocess.run(["/usr/bin/python3", str(HERE / "reviewer_counts.py"), "--lo", str(a), str(b)],
                              capture_output=True, text=True, timeout=timeout)
        lines = done.stdout.strip().splitlines()
        return json.loads(lines[-1])[0] if done.returncode == 0 and lines else None
    except (subprocess.TimeoutExpired, ValueError, IndexError):
        return None
    finally:
        a.unlink(missing_ok=True)
        b.unlink(missing_ok=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--corpus", default=str(HERE.parent.parent / "shared" / "corpus" / "real"))
    ap.add_argument("--only", nargs="*", default=[])
    ap.add_argument("--jobs", type=int, default=5)
    ap.add_argument("--seed", type=int, default=84)
    ap.add_argument("--timeout", type=float, default=120.0)
    ap.add_argument("--cache", default=str(HERE.parent / "build" / "seeded-counts-lo.json"))
    ap.add_argument("--worst", type=int, default=15, help="how many pairs with the most changes over LibreOffice's")
    o = ap.parse_args()
    from quorvel_redlines import _native

    cache_path = pathlib.Path(o.cache)
    cache = json.loads(cache_path.read_text()) if cache_path.exists() else {}
    office = shutil.which("soffice") and os.path.exists("/usr/bin/python3")
    rows, wanted = [], []
    for name, kind, original, modified, what in seeded_pairs(o.corpus, set(o.only), o.seed):
        key = hashlib.sha256(original).hexdigest()[:20] + "-" + hashlib.sha256(modified).hexdigest()[:20]
        rows.append({"case": f"{name} {kind}", "what": what, "key": key,
                     "ours": our_count(_native, original, modified), "reviewer": conformance.REVIEWER[kind]})
        if office and key not in cache:
            wanted.append((key, original, modified))
    if wanted:
        folder = pathlib.Path(tempfile.mkdtemp(prefix="qrv-seeded-"))
        try:
            with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, o.jobs)) as pool:
                futures = {pool.submit(lo_count, folder, k, a, b, o.timeout): k for k, a, b in wanted}
                for f in concurrent.futures.as_completed(futures):
                    cache[futures[f]] = f.result()
        finally:
            shutil.rmtree(folder, ignore_errors=True)
        cache_path.parent.mkdir(parents=True, exist_ok=True)
        cache_path.write_text(json.dumps(cache, indent=0, sort_keys=True))
    for r in rows:
        r["lo"] = cache.get(r["key"])
    width = max([len(r["case"]) for r in rows] + [4])
    print("%-*s %5s %12s %9s" % (width, "pair", "ours", "LibreOffice", "reviewer"))
    for r in rows:
        print("%-*s %5s %12s %9d" % (width, r["case"], "-" if r["ours"] is None else r["ours"],
                                     "-" if r["lo"] is None else r["lo"], r["reviewer"]))
    both = [r for r in rows if r["ours"] is not None and r["lo"] is not None]
    ours = [r for r in rows if r["ours"] is not None]
    print("\n%d pairs; ours %d changes, reviewer %d over the %d pairs we count" % (
        len(rows), sum(r["ours"] for r in ours), sum(r["reviewer"] for r in ours), len(ours)))
    if both:
        fewer = sum(1 for r in both if r["ours"] <= r["lo"])
        print("over the %d pairs both count: ours %d, LibreOffice %d, reviewer %d; ours <= LibreOffice's on %d "
              "(%.1f%%)" % (len(both), sum(r["ours"] for r in both), sum(r["lo"] for r in both),
                            sum(r["reviewer"] for r in both), fewer, 100.0 * fewer / len(both)))
        recorded = [r for r in both if r["lo"] >= r["reviewer"]]
        if recorded:
            fewer = sum(1 for r in recorded if r["ours"] <= r["lo"])
            print("over the %d pairs where LibreOffice records at least the reviewer's count: ours <= LibreOffice's "
                  "on %d (%.1f%%)" % (len(recorded), fewer, 100.0 * fewer / len(recorded)))
        worst = sorted((r for r in both if r["ours"] > r["lo"]), key=lambda r: (r["lo"] - r["ours"], r["case"]))
        if worst and o.worst:
            print("\nmore changes than LibreOffice's (ours / LibreOffice / reviewer):")
            for r in worst[:o.worst]:
                print("  %s: %d / %d / %d  (%s)" % (r["case"], r["ours"], r["lo"], r["reviewer"], r["what"][:70]))


if __name__ == "__main__":
    main()
