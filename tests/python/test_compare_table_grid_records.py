"""A table's grid record (w:tblGridChange) carries no author or date: it is
taken or left with the table's property record. Rejecting or accepting the
comparison's changes by author, or the table's record by its id, gives the
original's or the modified's grid; the change list lists the table's
record alone, and a table whose grid is the same records no grid."""
import io
import json
import zipfile

import docx
import docx.shared
import pytest
from lxml import etree

from quorvel_redlines import _native

W = "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}"
AUTHOR = "quorvel"
OURS = json.dumps({"authors": [AUTHOR]})


def table_document(widths, texts, style=None, bare=False):
    """A paragraph, a table of one row per list of texts with grid columns
    of the widths (inches), and a closing paragraph; a bare table writes no
    table properties (w:tblPr)."""
    d = docx.Document()
    d.add_paragraph("Before the table.")
    t = d.add_table(rows=len(texts), cols=len(widths))
    if style:
        t.style = style
    t.autofit = False
    for r, row in enumerate(texts):
        for c, text in enumerate(row):
            t.cell(r, c).text = text
    for c, width in enumerate(widths):
        t.columns[c].width = docx.shared.Inches(width)
        for cell in t.columns[c].cells:
            cell.width = docx.shared.Inches(width)
    if bare:
        t._tbl.remove(t._tbl.tblPr)
    d.add_paragraph("After the table.")
    out = io.BytesIO()
    d.save(out)
    return out.getvalue()


def body(data):
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        return etree.fromstring(z.read("word/document.xml")).find(W + "body")


def grids(data):
    """Each table's grid column widths, the table's own grid only."""
    return [[g.get(W + "w") for g in t.find(W + "tblGrid").findall(W + "gridCol")] for t in body(data).iter(W + "tbl")]


def paragraphs(data):
    return ["".join(t.text or "" for t in p.iter(W + "t")) for p in body(data).iter(W + "p")]


TEXTS = [["Name", "Value"], ["alpha", "one"], ["beta", "two"]]
REWORDED = [["Name", "Value"], ["alpha", "uno"], ["gamma", "two"]]

# Original, modified, and whether the redline records the grid.
CASES = {
    # Only the column widths change (the table's properties are the same).
    "widths": (table_document([1.5, 4.5], TEXTS), table_document([3.0, 3.0], TEXTS), True),
    # Widths and words change.
    "widths and words": (table_document([1.5, 4.5], TEXTS), table_document([3.0, 3.0], REWORDED), True),
    # Widths and the table's style change.
    "widths and style": (table_document([1.5, 4.5], TEXTS),
                         table_document([3.0, 3.0], TEXTS, style="Table Grid"), True),
    # A column fewer, every row rewritten: the deleted rows span more
    # columns than the modified grid holds, and accepting gives that grid.
    "a column fewer": (table_document([2.0, 2.0, 2.0], [["one", "two", "three"], ["four", "five", "six"]]),
                       table_document([1.5, 4.5], [["seven", "eight"], ["nine", "ten"]]), True),
    "a column more": (table_document([1.5, 4.5], [["seven", "eight"], ["nine", "ten"]]),
                      table_document([2.0, 2.0, 2.0], [["one", "two", "three"], ["four", "five", "six"]]), True),
    # One table writes no properties: the record holds the original's, or
    # none, and the table of none keeps none in its reading.
    "widths, the modified table bare": (table_document([1.5, 4.5], TEXTS, style="Table Grid"),
                                        table_document([3.0, 3.0], REWORDED, bare=True), True),
    "widths, the original table bare": (table_document([1.5, 4.5], TEXTS, bare=True),
                                        table_document([3.0, 3.0], REWORDED, style="Table Grid"), True),
    # Words change, the grid stays: no grid record.
    "words": (table_document([1.5, 4.5], TEXTS), table_document([1.5, 4.5], REWORDED), False),
}


@pytest.mark.parametrize("name", list(CASES))
def test_the_grid_goes_with_the_table_record(name):
    original, modified, recorded = CASES[name]
    redline = _native.compare_documents(original, modified, AUTHOR)
    records = list(body(redline).iter(W + "tblGridChange"))
    assert bool(records) == recorded
    for side, resolved, expected in (
        ("reject all", _native.reject_revisions(redline), original),
        ("accept all", _native.accept_revisions(redline), modified),
        ("reject ours", _native.accept_revisions(_native.reject_changes(redline, OURS)), original),
        ("accept ours", _native.reject_revisions(_native.accept_changes(redline, OURS)), modified),
    ):
        assert grids(resolved) == grids(expected), side
        # Compared with its document again, the reading lists nothing: the
        # table's properties came back with its grid.
        assert json.loads(_native.list_changes_json(_native.compare_documents(expected, resolved))) == [], side
        assert paragraphs(resolved) == paragraphs(expected), side
        assert not list(body(resolved).iter(W + "tblGridChange")), side
    listed = json.loads(_native.list_changes_json(redline))
    grid_ids = {f"body:rev:{g.get(W + 'id')}" for g in records}
    assert not grid_ids & {c["id"] for c in listed}
    if recorded:
        # The table's own record, chosen by its id, takes the grid with it.
        table_record = body(redline).find(f"{W}tbl/{W}tblPr/{W}tblPrChange")
        assert table_record is not None and table_record.get(W + "author") == AUTHOR
        chosen = json.dumps({"ids": [f"body:rev:{table_record.get(W + 'id')}"]})
        assert grids(_native.reject_changes(redline, chosen)) == grids(original)
        assert grids(_native.accept_changes(redline, chosen)) == grids(modified)
