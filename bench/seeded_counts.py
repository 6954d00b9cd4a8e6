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
        [--only NAME ...] [--jobs N] [--lo-cache DIR] [--worst N] [--json OUT]
        [--lo-only]

LibreOffice's counts (and the kinds of its tracked changes) are kept in
--lo-cache, a file a pair named by the SHA-256 of both documents, beside the
conformance run's LibreOffice outputs, so that a second run compares only
what changed; --lo-only fills that cache without the engine. Without soffice
or the system Python's uno only our counts are printed. --json writes every
pair with the kinds and targets of our changes, for sorting the pairs where
ours are more by cause.
"""
import argparse
import concurrent.futures
import hashlib
import io
import itertools
import json
import os
import pathlib
import random
import shutil
import subprocess
import sys
import tempfile
import zipfile

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import conformance  # noqa: E402


def seeded_pairs(corpus, only, seed):
    """(document name, edit kind, original bytes, modified bytes, what) for
    every seeded edit that has a place in its document."""
    # In an order of the names' hashes, so that a run cut short has counted
    # a sample of every source rather than the first sources whole.
    for path in sorted(pathlib.Path(corpus).glob("*.docx"), key=lambda p: hashlib.sha256(p.name.encode()).digest()):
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


def similar_pairs(corpus, only, limit):
    """(first name, "pair SECOND", first bytes, second bytes, what) for the
    conformance run's pairs of alike documents of one source folder."""
    corpus = pathlib.Path(corpus)
    names = sorted(p.name for p in corpus.glob("*.docx"))
    for a, b, ratio in conformance.similar_pairs(names, conformance.read_sources(corpus), limit):
        if only and a not in only and b not in only:
            continue
        yield a, "pair " + b, (corpus / a).read_bytes(), (corpus / b).read_bytes(), "names alike (%.2f)" % ratio


def our_changes(native, original, modified):
    """Our count of the pair as the conformance run counts it and our
    changes' kinds and targets (kind/target: n, the list's length as
    "entries", and as "body_text" the count of the body's changes other than
    formatting, what LibreOffice's comparison looks at), or (None, None)
    where the comparison refuses the pair."""
    try:
        redline = native.compare_documents(original, modified, author=conformance.AUTHOR, date=conformance.DATE)
        changes = conformance.own(json.loads(native.list_changes_json(redline)))
    except Exception:  # refused: no count
        return None, None
    kinds = {"entries": len(changes), "body_text": conformance.reviewer_units(
        [c for c in changes if c["id"].startswith("body:") and c.get("kind") != "formatting"])}
    for c in changes:
        key = "%s/%s" % (c.get("kind"), c.get("target"))
        kinds[key] = kinds.get(key, 0) + 1
    return conformance.reviewer_units(changes), kinds


def content_digest(docx):
    """The SHA-256 of a package's parts, names and uncompressed bytes in
    name order: python-docx stamps every save with the time, so the bytes of
    one edit differ from run to run while its parts do not."""
    h = hashlib.sha256()
    try:
        with zipfile.ZipFile(io.BytesIO(docx)) as z:
            for name in sorted(z.namelist()):
                h.update(name.encode() + b"\0" + hashlib.sha256(z.read(name)).digest())
    except (zipfile.BadZipFile, OSError, RuntimeError, ValueError):
        return hashlib.sha256(docx).hexdigest()
    return h.hexdigest()


def pair_key(original, modified):
    return content_digest(original)[:32] + content_digest(modified)[:32]


def lo_cached(cache, key):
    path = cache / (key + ".lo-compare.json")
    return json.loads(path.read_text()) if path.exists() else None


def lo_compare(cache, folder, key, original, modified, timeout):
    """LibreOffice's comparison of one pair, kept in the cache: {"count": n,
    "kinds": {...}}, or {"count": null, "error": ...} where it fails."""
    a, b = folder / (key + ".docx"), folder / (key + ".modified.docx")
    a.write_bytes(original)
    b.write_bytes(modified)
    try:
        done = subprocess.run(["/usr/bin/python3", str(HERE / "reviewer_counts.py"), "--lo-kinds", str(a), str(b)],
                              capture_output=True, text=True, timeout=timeout)
        lines = done.stdout.strip().splitlines()
        got = json.loads(lines[-1])[0] if done.returncode == 0 and lines else {
            "count": None, "error": "exit %d: %s" % (done.returncode, done.stderr.strip()[-200:])}
    except subprocess.TimeoutExpired:
        got = {"count": None, "error": "timed out"}
    except (ValueError, IndexError) as e:
        got = {"count": None, "error": "%s: %s" % (type(e).__name__, e)}
    finally:
        a.unlink(missing_ok=True)
        b.unlink(missing_ok=True)
    conformance.store(cache / (key + ".lo-compare.json"), json.dumps(got).encode())
    return got


def cause(row):
    """Why a pair has more of our changes than LibreOffice's: LibreOffice
    records less than the edit (our count at most the reviewer's), or the
    kinds of ours beyond it."""
    lo_kinds = row.get("lo_kinds") or {}
    ours = row.get("our_kinds") or {}
    if row["reviewer"] is None and ours.get("body_text", row["ours"]) <= row["lo"]:
        return "formatting, headers, footers or notes, which LibreOffice does not compare"
    if row["reviewer"] is not None and row["ours"] <= row["reviewer"]:
        kind = row["case"].rsplit(" ", 1)[-1]
        if kind == "bold" and not any(k in lo_kinds for k in ("Format", "ParagraphFormat", "Attributes")):
            return "LibreOffice records no formatting change"
        return "LibreOffice records less than the edit (%s)" % kind
    kinds = {k: v for k, v in ours.items() if "/" in k}
    targets = sorted({k.split("/", 1)[1] for k in kinds})
    if row["reviewer"] is None:
        return "more of ours in the body's text: " + ", ".join(targets)
    return "ours over the reviewer's: " + ", ".join(targets)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--corpus", default=str(HERE.parent.parent / "shared" / "corpus" / "real"))
    ap.add_argument("--only", nargs="*", default=[])
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--seed", type=int, default=84)
    ap.add_argument("--timeout", type=float, default=180.0)
    ap.add_argument("--lo-cache", default=str(HERE.parent / "build" / "conformance" / "lo-cache"))
    ap.add_argument("--lo-only", action="store_true", help="fill LibreOffice's cache, count nothing of ours")
    ap.add_argument("--similar", type=int, default=0, metavar="N",
                    help="also the conformance run's first N pairs of alike documents (no reviewer's count)")
    ap.add_argument("--json", help="every pair with our changes' kinds and LibreOffice's")
    ap.add_argument("--worst", type=int, default=15, help="how many pairs with the most changes over LibreOffice's")
    o = ap.parse_args()
    cache = pathlib.Path(o.lo_cache)
    cache.mkdir(parents=True, exist_ok=True)
    # --jobs 0: LibreOffice's counts from the cache alone.
    office = o.jobs > 0 and shutil.which("soffice") and os.path.exists("/usr/bin/python3")
    native = None
    if not o.lo_only:
        from quorvel_redlines import _native as native
    rows, futures = [], {}
    folder = pathlib.Path(tempfile.mkdtemp(prefix="qrv-seeded-"))
    try:
        # LibreOffice works on the pairs in threads while ours are counted here.
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, o.jobs)) as pool:
            made = seeded_pairs(o.corpus, set(o.only), o.seed)
            if o.similar:
                made = itertools.chain(similar_pairs(o.corpus, set(o.only), o.similar), made)
            for name, kind, original, modified, what in made:
                key = pair_key(original, modified)
                row = {"case": f"{name} {kind}", "what": what, "key": key,
                       "reviewer": conformance.REVIEWER.get(kind), "lo": lo_cached(cache, key)}
                if office and row["lo"] is None:
                    futures[pool.submit(lo_compare, cache, folder, key, original, modified, o.timeout)] = row
                if native is not None:
                    row["ours"], row["our_kinds"] = our_changes(native, original, modified)
                rows.append(row)
            for f in concurrent.futures.as_completed(futures):
                futures[f]["lo"] = f.result()
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    for r in rows:
        lo = r.pop("lo") or {}
        r["lo"], r["lo_kinds"] = lo.get("count"), lo.get("kinds")
    if o.lo_only:
        print("%d pairs; LibreOffice counts %d of them" % (len(rows), sum(1 for r in rows if r["lo"] is not None)))
        return
    rows.sort(key=lambda r: (r["reviewer"] is not None, r["case"]))
    if o.json:
        pathlib.Path(o.json).write_text(json.dumps(rows, indent=1))
    width = max([len(r["case"]) for r in rows] + [4])
    print("%-*s %5s %12s %9s" % (width, "pair", "ours", "LibreOffice", "reviewer"))
    for r in rows:
        print("%-*s %5s %12s %9s" % (width, r["case"], "-" if r["ours"] is None else r["ours"],
                                     "-" if r["lo"] is None else r["lo"], r["reviewer"] or "-"))
    alike = [r for r in rows if r["reviewer"] is None and r["ours"] is not None and r["lo"] is not None]
    if alike:
        print("\n%d pairs of alike documents: ours %d, LibreOffice %d; ours <= LibreOffice's on %d" % (
            len(alike), sum(r["ours"] for r in alike), sum(r["lo"] for r in alike),
            sum(1 for r in alike if r["ours"] <= r["lo"])))
    rows = [r for r in rows if r["reviewer"] is not None]
    both = [r for r in rows if r["ours"] is not None and r["lo"] is not None]
    ours = [r for r in rows if r["ours"] is not None]
    print("\n%d pairs; ours %d changes, reviewer %d over the %d pairs we count" % (
        len(rows), sum(r["ours"] for r in ours), sum(r["reviewer"] for r in ours), len(ours)))
    if both:
        fewer = sum(1 for r in both if r["ours"] <= r["lo"])
        strictly = sum(1 for r in both if r["ours"] < r["lo"])
        print("over the %d pairs both count: ours %d, LibreOffice %d, reviewer %d; ours <= LibreOffice's on %d "
              "(%.1f%%), ours < LibreOffice's on %d (%.1f%%)" % (
                  len(both), sum(r["ours"] for r in both), sum(r["lo"] for r in both),
                  sum(r["reviewer"] for r in both), fewer, 100.0 * fewer / len(both),
                  strictly, 100.0 * strictly / len(both)))
        recorded = [r for r in both if r["lo"] >= r["reviewer"]]
        if recorded:
            fewer = sum(1 for r in recorded if r["ours"] <= r["lo"])
            print("over the %d pairs where LibreOffice records at least the reviewer's count: ours <= LibreOffice's "
                  "on %d (%.1f%%)" % (len(recorded), fewer, 100.0 * fewer / len(recorded)))
        over = sum(1 for r in ours if r["ours"] > 2 * r["reviewer"])
        print("pairs where ours are more than twice the reviewer's: %d" % over)
        causes = {}
        for r in both + alike:
            if r["ours"] > r["lo"]:
                c = causes.setdefault(cause(r), [0, 0, 0])
                c[0] += 1
                c[1] += r["ours"]
                c[2] += r["lo"]
        if causes:
            print("\npairs where ours are more than LibreOffice's, by cause (pairs, ours, LibreOffice's):")
            for c, (n, a, b) in sorted(causes.items(), key=lambda x: -x[1][0]):
                print("  %4d %5d %5d  %s" % (n, a, b, c))
        worst = sorted((r for r in both if r["ours"] > r["lo"]), key=lambda r: (r["lo"] - r["ours"], r["case"]))
        if worst and o.worst:
            print("\nmore changes than LibreOffice's (ours / LibreOffice / reviewer):")
            for r in worst[:o.worst]:
                print("  %s: %d / %d / %d  (%s)" % (r["case"], r["ours"], r["lo"], r["reviewer"], r["what"][:70]))


if __name__ == "__main__":
    main()
