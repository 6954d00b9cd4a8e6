#!/usr/bin/env python3
"""Changes our redline lists between a document and the same document opened
and saved again by LibreOffice, with no edit. Every one is noise.

Takes every fifth document of ../shared/corpus/real plus the two
office-resave fault documents, re-saves each with headless LibreOffice
(soffice --convert-to docx, kept in a cache folder so later runs reuse them),
compares original against re-save and prints, per pair and in total, the
change-list entries, the revisions and the pairs with no entry. Run from the
project root after `make build`:

    PYTHONPATH=build/python python3 bench/resave_noise.py [--cache DIR]
        [--every N | --word-documents] [--only NAME...] [--json OUT]
        [--compare EARLIER.json] [--kinds]

--word-documents takes instead every corpus document whose docProps/app.xml
names Microsoft Word as the application that wrote it. --only keeps the
named documents (file stems) of the sample.

--compare prints the pairs whose counts moved against an earlier --json.
--kinds adds each redline's change marks by part and element.
"""

import argparse
import collections
import io
import json
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile

HERE = pathlib.Path(__file__).resolve().parent
SHARED = HERE.parents[1] / "shared"


def sample(every):
    corpus = sorted((SHARED / "corpus" / "real").glob("*.docx"))[::every]
    faults = [SHARED / "fixtures" / "faults" / n for n in ("office-resave.docx", "office-resave.modified.docx")]
    return [p for p in corpus + faults if p.exists()]


APPLICATION = re.compile(rb"<(?:\w+:)?Application>([^<]*)<")


def written_by_word(path):
    """True where the document's docProps/app.xml names Microsoft Word."""
    try:
        with zipfile.ZipFile(path) as z:
            app = z.read("docProps/app.xml")
    except (KeyError, OSError, zipfile.BadZipFile):
        return False
    m = APPLICATION.search(app)
    return bool(m) and b"Microsoft" in m.group(1) and b"Word" in m.group(1)


def word_documents():
    return [p for p in sorted((SHARED / "corpus" / "real").glob("*.docx")) if written_by_word(p)]


def resave_all(paths, cache):
    """Writes cache/NAME.libreoffice.docx for every path not yet there."""
    cache.mkdir(parents=True, exist_ok=True)
    todo = [p for p in paths if not (cache / f"{p.stem}.libreoffice.docx").exists()]
    if not todo:
        return
    profile = tempfile.mkdtemp(prefix="qrv-lo-resave-")
    out = tempfile.mkdtemp(prefix="qrv-lo-resave-out-")
    try:
        for path in todo:
            try:
                subprocess.run(["soffice", "--headless", "--norestore", "-env:UserInstallation=file://" + profile,
                                "--convert-to", "docx:MS Word 2007 XML", "--outdir", out, str(path)],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=180)
            except subprocess.TimeoutExpired:
                continue
            made = pathlib.Path(out) / f"{path.stem}.docx"
            if made.exists():
                shutil.move(str(made), cache / f"{path.stem}.libreoffice.docx")
    finally:
        shutil.rmtree(profile, ignore_errors=True)
        shutil.rmtree(out, ignore_errors=True)


CHANGE = re.compile(rb"<w:(\w+Change|ins|del|moveFrom|moveTo)[ >/]")


def marks(redline):
    """The change elements of the redline's XML parts, by part and name."""
    out = collections.Counter()
    with zipfile.ZipFile(io.BytesIO(redline)) as z:
        for name in z.namelist():
            if name.endswith(".xml"):
                for m in CHANGE.finditer(z.read(name)):
                    out[f"{name.rsplit('/', 1)[-1]} {m.group(1).decode()}"] += 1
    return out


def measure(paths, cache, kinds):
    from quorvel_redlines import _native

    rows = {}
    for path in paths:
        resaved = cache / f"{path.stem}.libreoffice.docx"
        if not resaved.exists():
            continue
        try:
            redline = _native.compare_documents(path.read_bytes(), resaved.read_bytes())
        except Exception as e:  # a refused pair is reported, not counted
            rows[path.stem] = {"refused": str(e)[:80]}
            continue
        entries = json.loads(_native.list_changes_json(redline))
        revisions = json.loads(_native.get_revisions_json(redline))
        row = {"entries": len(entries), "revisions": len(revisions)}
        if kinds:
            row["kinds"] = dict(marks(redline).most_common())
        rows[path.stem] = row
    return rows


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--cache", default=str(HERE.parent / "build" / "resaves"))
    ap.add_argument("--every", type=int, default=5)
    ap.add_argument("--word-documents", action="store_true")
    ap.add_argument("--only", nargs="+")
    ap.add_argument("--json")
    ap.add_argument("--compare")
    ap.add_argument("--kinds", action="store_true")
    args = ap.parse_args()

    paths = word_documents() if args.word_documents else sample(args.every)
    if args.only:
        paths = [p for p in paths if p.stem in set(args.only)]
    cache = pathlib.Path(args.cache)
    resave_all(paths, cache)
    rows = measure(paths, cache, args.kinds)
    counted = {k: v for k, v in rows.items() if "entries" in v}
    for name, row in rows.items():
        print(f"{name:60} {row.get('entries', '-'):>6} {row.get('revisions', '-'):>5} {row.get('refused', '')}")
        for k, n in row.get("kinds", {}).items():
            print(f"    {n:6} {k}")
    total = {"pairs": len(counted), "entries": sum(v["entries"] for v in counted.values()),
             "revisions": sum(v["revisions"] for v in counted.values()),
             "clean": sum(1 for v in counted.values() if v["entries"] == 0)}
    print(f"pairs {total['pairs']}  entries {total['entries']}  revisions {total['revisions']}  "
          f"pairs with no entry {total['clean']}")
    if args.compare:
        earlier = json.loads(pathlib.Path(args.compare).read_text())["pairs"]
        for name, row in counted.items():
            was = earlier.get(name, {})
            if (was.get("entries"), was.get("revisions")) != (row["entries"], row["revisions"]):
                print(f"moved {name}: entries {was.get('entries')} -> {row['entries']}, "
                      f"revisions {was.get('revisions')} -> {row['revisions']}")
    if args.json:
        pathlib.Path(args.json).write_text(json.dumps({"total": total, "pairs": rows}, indent=1, sort_keys=True))
    return 0


if __name__ == "__main__":
    sys.exit(main())
