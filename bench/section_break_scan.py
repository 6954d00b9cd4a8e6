"""Scans built bodies whose paragraphs end sections at various places,
breaks near the body's opening most of all: each original is a few
paragraphs (some ending a page or continuous section), each modified the
same after one to three edits (words replaced, a break added, removed,
moved or turned to the other kind, a paragraph put in or taken out). Each
pair is compared both ways; a pair fails when accepting the redline does
not give the modified's paragraphs and where each ends a section (or
rejecting the original's), or when comparing that reading with its
document lists any change.

    PYTHONPATH=build/python python3 bench/section_break_scan.py [--shapes N] [--seed S]

Prints each failing pair as (text, break) lists, "p" a page break and "c"
a continuous one, and the count at the end."""
import argparse
import io
import json
import pathlib
import random
import sys
import zipfile

from lxml import etree

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests" / "python"))
from builders import build, with_body  # noqa: E402
from quorvel_redlines import _native  # noqa: E402

W = "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}"
AUTHOR = "quorvel"
WORDS = ("Alpha", "Beta", "Gamma", "Delta", "Omega", "", "Alpha beta gamma.")


def section(kind):
    kind_xml = '<w:type w:val="continuous"/>' if kind == "c" else ""
    return (f'<w:sectPr>{kind_xml}<w:pgSz w:w="12240" w:h="15840"/><w:pgMar w:top="1440" w:right="1440" '
            'w:bottom="1440" w:left="1440" w:header="720" w:footer="720" w:gutter="0"/></w:sectPr>')


def paragraph(text, kind):
    props = f"<w:pPr>{section(kind)}</w:pPr>" if kind else ""
    run = f"<w:r><w:t>{text}</w:t></w:r>" if text else ""
    return f"<w:p>{props}{run}</w:p>"


def document(paragraphs):
    return with_body(build(), "".join(paragraph(text, kind) for text, kind in paragraphs))


def shown(data):
    """Each body paragraph's text and whether it ends a section."""
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        body = etree.fromstring(z.read("word/document.xml")).find(W + "body")
    return [("".join(t.text or "" for t in p.iter(W + "t")), p.find(f"{W}pPr/{W}sectPr") is not None)
            for p in body.iter(W + "p")]


def edited(rng, paragraphs):
    out = list(paragraphs)
    for _ in range(rng.randint(1, 3)):
        edit = rng.choice(("words", "toggle", "move", "insert", "remove", "kind"))
        at = min(rng.choice((0, 0, 1, rng.randrange(len(out)))), len(out) - 1)
        text, kind = out[at]
        if edit == "insert":
            out.insert(at, (rng.choice(WORDS), rng.choice((None, None, "p", "c"))))
        elif edit == "words":
            out[at] = (rng.choice(WORDS), kind)
        elif edit == "toggle":
            out[at] = (text, None if kind else rng.choice("pc"))
        elif edit == "kind":
            out[at] = (text, {"p": "c", "c": "p", None: None}[kind])
        elif edit == "remove" and len(out) > 1:
            del out[at]
        elif edit == "move":
            ends = [k for k, (_, kd) in enumerate(out) if kd]
            if ends:
                k = rng.choice(ends)
                moved = out[k][1]
                out[k] = (out[k][0], None)
                to = rng.randrange(len(out))
                out[to] = (out[to][0], moved)
    return out


def shapes(count, seed):
    rng = random.Random(seed)
    out = []
    for _ in range(count):
        original = [(rng.choice(WORDS), rng.choice((None, None, None, "p", "c"))) for _ in range(rng.randint(3, 8))]
        if rng.random() < 0.6:
            original[0] = (original[0][0], rng.choice("pc"))
        modified = edited(rng, original)
        if modified != original:
            out.append((original, modified))
    return out


def faults(original, modified):
    """What fails of the pair's redline: none when both readings hold."""
    a, b = document(original), document(modified)
    redline = _native.compare_documents(a, b, AUTHOR)
    out = []
    for side, reading, source in (("accept", _native.accept_revisions(redline), b),
                                  ("reject", _native.reject_revisions(redline), a)):
        if shown(reading) != shown(source):
            out.append(f"{side} shown")
        elif json.loads(_native.list_changes_json(_native.compare_documents(source, reading, AUTHOR))):
            out.append(f"{side} listed")
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--shapes", type=int, default=300)
    ap.add_argument("--seed", type=int, default=7)
    args = ap.parse_args()
    failed = total = 0
    for original, modified in shapes(args.shapes, args.seed):
        for pair in ((original, modified), (modified, original)):
            total += 1
            found = faults(*pair)
            if found:
                failed += 1
                print(found, pair[0], "->", pair[1])
    print(f"{total} pairs, {failed} faults")


if __name__ == "__main__":
    main()
