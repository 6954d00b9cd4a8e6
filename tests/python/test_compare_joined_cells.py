"""Rows whose cells were merged (a w:gridSpan grows, a cell fewer) or split
(a cell more): the row stays paired with its cells, the cell that went is
marked deleted (w:cellDel) or the one that came inserted (w:cellIns), the
widened or narrowed cell keeps its original span and width in a
w:tcPrChange, and the row's other cells stay unmarked. Each pair pins the
changes a reviewer counts, both readings' paragraphs and both readings'
cells (span and width of every cell, row by row), both ways round."""
import io
import json
import zipfile
import xml.etree.ElementTree as ET

import pathlib
import random
import sys

import docx
import pytest

from quorvel_redlines import _native

from builders import W, body_paragraphs, package, sound_redline

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "bench"))
import invariant_edits  # noqa: E402

REAL = pathlib.Path(__file__).resolve().parents[3] / "shared" / "corpus" / "real"

COLUMN = 2000


def cell(spec):
    """A cell: a text, or (texts, span) with its paragraphs and the number of
    grid columns it spans; its width is that many columns."""
    texts, span = ([spec], 1) if isinstance(spec, str) else spec
    span_el = f'<w:gridSpan w:val="{span}"/>' if span > 1 else ""
    pr = f'<w:tcPr><w:tcW w:w="{COLUMN * span}" w:type="dxa"/>{span_el}</w:tcPr>'
    body = "".join(f"<w:p><w:r><w:t>{t}</w:t></w:r></w:p>" if t else "<w:p/>" for t in texts)
    return f"<w:tc>{pr}{body}</w:tc>"


def document(rows):
    grid = "<w:tblGrid>" + f'<w:gridCol w:w="{COLUMN}"/>' * 3 + "</w:tblGrid>"
    table = ('<w:tbl><w:tblPr><w:tblW w:w="0" w:type="auto"/></w:tblPr>' + grid +
             "".join("<w:tr>" + "".join(cell(c) for c in r) + "</w:tr>" for r in rows) + "</w:tbl>")
    return package("<w:p><w:r><w:t>Before the table.</w:t></w:r></w:p>" + table + "<w:p/>")


def merged_by_python_docx(rows, row, first, last):
    """A python-docx table of the rows, and the same table with the cells
    first..last of one row merged by python-docx."""
    out = []
    for merge in (False, True):
        d = docx.Document()
        t = d.add_table(rows=len(rows), cols=len(rows[0]))
        for r, texts in enumerate(rows):
            for c, text in enumerate(texts):
                t.cell(r, c).text = text
        if merge:
            t.cell(row, first).merge(t.cell(row, last))
        data = io.BytesIO()
        d.save(data)
        out.append(data.getvalue())
    return out


def cells(data):
    """Each row's cells as (span, width) pairs."""
    root = ET.fromstring(zipfile.ZipFile(io.BytesIO(data)).read("word/document.xml"))
    w = "{%s}" % W
    out = []
    for tr in root.iter(w + "tr"):
        row = []
        for tc in tr.findall(w + "tc"):
            span = tc.find(f"{w}tcPr/{w}gridSpan")
            width = tc.find(f"{w}tcPr/{w}tcW")
            row.append((span.get(w + "val") if span is not None else "1",
                        width.get(w + "w") if width is not None else None))
        out.append(row)
    return out


def marked_texts(redline):
    """The texts the redline marks inserted or deleted, run by run."""
    root = ET.fromstring(zipfile.ZipFile(io.BytesIO(redline)).read("word/document.xml"))
    w = "{%s}" % W
    out = {t.text for t in root.iter(w + "delText")}
    for ins in root.iter(w + "ins"):
        out.update(t.text for t in ins.iter(w + "t"))
    return out


ROWS = [["h1", "h2", "h3"], ["a", "b", "c"], ["d", "e", "f"]]


def rows_with(row, k=1, rows=ROWS):
    return rows[:k] + [row] + rows[k + 1:]


# name: (original rows, modified rows, changes a reviewer counts, texts
# of the rows that must stay unmarked; the count a pair (forward,
# backward) where the two ways differ). A merge lists the widened cell's
# width, the paragraphs it gained (mark and text) and each cell that went
# with its text; a split the narrowed cell's width and each new cell.
CASES = {
    # Merged as Word merges: the second cell's paragraph below the first's.
    "two cells merged": (ROWS, rows_with([(["a", "b"], 2), "c"]), 4, {"a", "c"}),
    "last two cells merged": (ROWS, rows_with(["a", (["b", "c"], 2)]), 4, {"a", "b"}),
    "three cells merged": (ROWS, rows_with([(["a", "b", "c"], 3)]), 7, {"a"}),
    # A cell really deleted: its neighbour takes its columns, its text goes.
    "a cell deleted, its neighbour widened": (ROWS, rows_with([(["a"], 2), "c"]), 2, {"a", "c"}),
    # A spanned cell split: the new cell holds one empty paragraph.
    "a spanned cell split": (rows_with([(["a"], 2), "c"]), rows_with(["a", "", "c"]), 2, {"a", "c"}),
    "a wide cell split in three": (rows_with([(["a"], 3)]), rows_with(["a", "", ""]), 3, {"a"}),
    # Real changes beside the merge stay marked.
    "two cells merged and a cell edited in another row": (
        ROWS, rows_with(["d", "changed", "f"], 2, rows_with([(["a", "b"], 2), "c"])), 6, {"a", "c", "d", "f"}),
    "two cells merged and the third cell edited": (ROWS, rows_with([(["a", "b"], 2), "changed"]), 6, {"a"}),
    # A cell of two columns merged away: accepting a deleted cell widens its
    # neighbour by one column only, so the row is replaced; the other way
    # round it is a split like any other.
    "a cell of two columns merged into the one before": (
        [["h1", (["h2"], 2)], ["a", (["b"], 2)]], [["h1", (["h2"], 2)], [(["a", "b"], 3)]], (2, 4), {"h1", "h2"}),
}


@pytest.mark.parametrize("name", list(CASES))
@pytest.mark.parametrize("direction", ["forward", "backward"])
def test_merged_and_split_cells_keep_their_row(name, direction):
    before, after, count, unmarked = CASES[name]
    if not isinstance(count, int):
        count = count[direction == "backward"]
    original, modified = document(before), document(after)
    if direction == "backward":
        original, modified = modified, original
    redline = _native.compare_documents(original, modified)
    changes = json.loads(_native.list_changes_json(redline))
    assert len(changes) == count, changes
    assert not marked_texts(redline) & unmarked, changes
    accepted, rejected = _native.accept_revisions(redline), _native.reject_revisions(redline)
    assert body_paragraphs(accepted) == body_paragraphs(modified)
    assert body_paragraphs(rejected) == body_paragraphs(original)
    assert cells(accepted) == cells(modified)
    assert cells(rejected) == cells(original)
    # Each reading compares as the document it gives.
    for reading, document_read in ((accepted, modified), (rejected, original)):
        again = _native.compare_documents(document_read, reading)
        assert json.loads(_native.list_changes_json(again)) == []


@pytest.mark.parametrize("row, first, last", [(1, 0, 1), (1, 1, 2), (0, 0, 2)])
@pytest.mark.parametrize("direction", ["forward", "backward"])
def test_cells_merged_by_python_docx_keep_their_row(row, first, last, direction):
    rows = [["h1", "h2", "h3"], ["a", "b", "c"], ["d", "e", "f"]]
    original, modified = merged_by_python_docx(rows, row, first, last)
    if direction == "backward":
        original, modified = modified, original
    redline = _native.compare_documents(original, modified)
    changes = json.loads(_native.list_changes_json(redline))
    untouched = {t for r, texts in enumerate(rows) for c, t in enumerate(texts) if r != row or c == first
                 or c > last}
    assert not marked_texts(redline) & untouched, changes
    assert len(changes) == 3 * (last - first) + 1, changes
    accepted, rejected = _native.accept_revisions(redline), _native.reject_revisions(redline)
    assert body_paragraphs(accepted) == body_paragraphs(modified)
    assert body_paragraphs(rejected) == body_paragraphs(original)
    assert cells(accepted) == cells(modified)
    assert cells(rejected) == cells(original)


# Real documents with the scan's seeded merge or split: (document, edit,
# whether the row stays paired with a cell marked deleted or inserted,
# forward and backward).
REAL_CASES = [
    # The merged-away cell spans two columns: the row is replaced; the
    # other way round, a split, it stays paired.
    ("poi-form_footnotes", "cell-merge", (False, True)),
    # The merged-away cell's text reads as moved into the cell it joined.
    ("poi-bib-chernigovka.netdo.ru_download_docs_17459", "cell-merge", (True, True)),
]


@pytest.mark.parametrize("name, kind, paired", REAL_CASES)
@pytest.mark.parametrize("direction", ["forward", "backward"])
def test_real_documents_with_a_merge_or_split(name, kind, paired, direction):
    path = REAL / f"{name}.docx"
    if not path.exists():
        pytest.skip(f"{path} is not here")
    original = path.read_bytes()
    modified = invariant_edits.edit(original, kind, random.Random(f"{name}:{kind}"))[0]
    if direction == "backward":
        original, modified = modified, original
    redline = sound_redline(original, modified, body_paragraphs, "quorvel")
    xml = zipfile.ZipFile(io.BytesIO(redline)).read("word/document.xml")
    assert (b"<w:cellDel " in xml or b"<w:cellIns " in xml) == paired[direction == "backward"]
