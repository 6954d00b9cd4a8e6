"""Rows inserted or deleted in tables with merged cells: each pair pins the
changes a reviewer counts, both readings' paragraphs, and both readings'
merges (each row's cells with their spans and vertical merges) as the two
documents hold them."""
import io
import json
import zipfile
import xml.etree.ElementTree as ET

import pytest

from quorvel_redlines import _native

from builders import W, body_paragraphs, package


def cell(spec):
    """A cell: a text, or (text, vertical merge) with "restart" or "continue",
    or (text, span) with a number of grid columns."""
    text, merge = (spec, None) if isinstance(spec, str) else spec
    pr = ""
    if isinstance(merge, int):
        pr = f'<w:tcPr><w:gridSpan w:val="{merge}"/></w:tcPr>'
    elif merge == "restart":
        pr = '<w:tcPr><w:vMerge w:val="restart"/></w:tcPr>'
    elif merge == "continue":
        pr = "<w:tcPr><w:vMerge/></w:tcPr>"
    body = f"<w:p><w:r><w:t>{text}</w:t></w:r></w:p>" if text else "<w:p/>"
    return f"<w:tc>{pr}{body}</w:tc>"


def document(rows):
    grid = "<w:tblGrid>" + '<w:gridCol w:w="2000"/>' * 3 + "</w:tblGrid>"
    table = ('<w:tbl><w:tblPr><w:tblW w:w="0" w:type="auto"/></w:tblPr>' + grid +
             "".join("<w:tr>" + "".join(cell(c) for c in r) + "</w:tr>" for r in rows) + "</w:tbl>")
    return package("<w:p><w:r><w:t>Before the table.</w:t></w:r></w:p>" + table + "<w:p/>")


def merges(data):
    """Each row's cells as (span, vertical merge) pairs."""
    root = ET.fromstring(zipfile.ZipFile(io.BytesIO(data)).read("word/document.xml"))
    w = "{%s}" % W
    out = []
    for tr in root.iter(w + "tr"):
        row = []
        for tc in tr.findall(w + "tc"):
            span = tc.find(f"{w}tcPr/{w}gridSpan")
            merge = tc.find(f"{w}tcPr/{w}vMerge")
            row.append((span.get(w + "val") if span is not None else "1",
                        None if merge is None else merge.get(w + "val", "continue")))
        out.append(row)
    return out


def plain(i):
    return [f"a{i}", f"b{i}", f"c{i}"]


MERGE = [[("M", "restart"), "x1", "y1"], [("", "continue"), "x2", "y2"], [("", "continue"), "x3", "y3"]]
MERGED = [["h1", "h2", "h3"]] + [plain(i) for i in (1, 2, 3)] + MERGE + [plain(i) for i in (4, 5, 6, 7)]
SPANNED = [[("Title", 3)]] + [plain(i) for i in range(1, 9)] + [[("Total", 2), "t"]]


def without(rows, k):
    return rows[:k] + rows[k + 1:]


def edited(rows, k, row):
    return rows[:k] + [row] + rows[k + 1:]


# name: (original rows, modified rows, changes a reviewer counts)
CASES = {
    # Deleting the row that starts a merge moves the merged text to the
    # row after, which starts the merge then: one row deleted, the text and
    # the merge's start given to the next row.
    "row starting a merge deleted": (MERGED, MERGED[:4] + [[("M", "restart"), "x2", "y2"], MERGE[2]] + MERGED[7:], 3),
    "row starting a merge of no text deleted": (
        [r if r is not MERGE[0] else [("", "restart"), "x1", "y1"] for r in MERGED],
        MERGED[:4] + [[("", "restart"), "x2", "y2"], MERGE[2]] + MERGED[7:], 2),
    "row inside a merge deleted": (MERGED, without(MERGED, 5), 1),
    "row before a merge deleted": (MERGED, without(MERGED, 2), 1),
    "row after a merge deleted": (MERGED, without(MERGED, 8), 1),
    "row before a merge inserted": (MERGED, MERGED[:2] + [["new", "n2", "n3"]] + MERGED[2:], 1),
    "row appended after a merge": (MERGED, MERGED + [["new", "n2", "n3"]], 1),
    # Real changes beside the deleted row stay marked.
    "row deleted and a cell edited after it": (
        MERGED, edited(without(MERGED, 2), 7, ["a5", "changed", "c5"]), 3),
    "row deleted above a spanned total": (SPANNED, without(SPANNED, 3), 1),
    "row inserted under a spanned title": (SPANNED, SPANNED[:1] + [["new", "n2", "n3"]] + SPANNED[1:], 1),
    "two rows deleted from a spanned table": (SPANNED, without(without(SPANNED, 6), 2), 2),
}


@pytest.mark.parametrize("name", list(CASES))
@pytest.mark.parametrize("direction", ["forward", "backward"])
def test_rows_of_merged_tables_align_by_their_cells(name, direction):
    before, after, count = CASES[name]
    original, modified = document(before), document(after)
    if direction == "backward":
        original, modified = modified, original
    redline = _native.compare_documents(original, modified)
    changes = json.loads(_native.list_changes_json(redline))
    assert len(changes) == count, changes
    accepted, rejected = _native.accept_revisions(redline), _native.reject_revisions(redline)
    assert body_paragraphs(accepted) == body_paragraphs(modified)
    assert body_paragraphs(rejected) == body_paragraphs(original)
    assert merges(accepted) == merges(modified)
    assert merges(rejected) == merges(original)
