"""A table cell wrapped in a content control of its own (w:tr/w:sdt/
w:sdtContent/w:tc), against the same cell written as a plain cell with the
control moved inside it, around its paragraph or its runs, as LibreOffice
writes it again, or with no control at all. The row's cells are the same,
so the rows pair as rows and their cells as cells: where nothing else
changed nothing is marked, and a cell whose text really changed beside it
(or inside it) is the only change. Both readings give each document's
paragraphs, in the body and in a header, and compare with it as no change."""
import io
import json
import zipfile

import docx
import pytest
from lxml import etree

from quorvel_redlines import _native

WNS = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
W = "{%s}" % WNS


def base_document():
    """A paragraph, a table of two rows of three cells, a paragraph; the
    header holds a table of one row of three cells."""
    d = docx.Document()
    d.add_paragraph("Before the table.")
    t = d.add_table(rows=2, cols=3)
    for r in range(2):
        for c in range(3):
            t.cell(r, c).text = f"r{r}c{c}"
    d.add_paragraph("After the table.")
    section = d.sections[0]
    h = section.header.add_table(rows=1, cols=3, width=section.page_width - section.left_margin - section.right_margin)
    for c in range(3):
        h.cell(0, c).text = f"h{c}"
    out = io.BytesIO()
    d.save(out)
    return out.getvalue()


BASE = base_document()


def control(tag):
    sdt = etree.Element(W + "sdt")
    pr = etree.SubElement(sdt, W + "sdtPr")
    etree.SubElement(pr, W + "tag").set(W + "val", tag)
    return sdt, etree.SubElement(sdt, W + "sdtContent")


def wrap(node, tag):
    """Puts node in a new content control standing where it stood."""
    sdt, content = control(tag)
    node.addprevious(sdt)
    content.append(node)


def shaped(tc, shape):
    """The cell as the shape writes its control: "cell" around the cell,
    "paragraph" around its paragraph, "runs" around its runs, "plain" none;
    "paragraph, empty borders" also writes the empty w:tcBorders that
    LibreOffice writes on such a cell."""
    if shape == "cell":
        wrap(tc, "ctl")
    elif shape.startswith("paragraph"):
        wrap(tc.find(W + "p"), "ctl")
        if shape.endswith("empty borders"):
            tc.find(W + "tcPr").append(etree.Element(W + "tcBorders"))
    elif shape == "runs":
        p = tc.find(W + "p")
        sdt, content = control("ctl")
        runs = p.findall(W + "r")
        runs[0].addprevious(sdt)
        for r in runs:
            content.append(r)


def document(part, shape, edits=(), table_control=False):
    """The base document with the second cell of each row of the part's
    first table written in the shape, each (row, column, text) of edits giving that cell's text
    the words appended; with table_control, the table stands in a block
    content control (as a cover page's does)."""
    name = "word/document.xml" if part == "body" else "word/header1.xml"
    out = io.BytesIO()
    with zipfile.ZipFile(io.BytesIO(BASE)) as z, zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as w:
        for info in z.infolist():
            data = z.read(info)
            if info.filename == name:
                root = etree.fromstring(data)
                tbl = root.find(f".//{W}tbl")
                rows = tbl.findall(W + "tr")
                for r, c, words in edits:
                    t = list(rows[r].iter(W + "t"))[c]
                    t.text += words
                for row in rows:
                    shaped(row.findall(W + "tc")[1], shape)
                if table_control:
                    wrap(tbl, "table")
                data = etree.tostring(root, xml_declaration=True, encoding="UTF-8", standalone=True)
            w.writestr(info, data)
    return out.getvalue()


def story_paragraphs(data, part):
    name = "word/document.xml" if part == "body" else "word/header1.xml"
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        root = etree.fromstring(z.read(name))
    return ["".join(t.text or "" for t in p.iter(W + "t")) for p in root.iter(W + "p")]


def changes(original, modified):
    redline = _native.compare_documents(original, modified)
    return redline, [(e["kind"], e["text"]) for e in json.loads(_native.list_changes_json(redline))]


SHAPES = ["paragraph", "runs", "plain", "paragraph, empty borders"]

# name: (edits of the cell-level control's document, edits of the other,
# changes listed with the control's document as the original)
EDITS = {
    "nothing else changed": ((), (), []),
    "the cell beside it changed": ((), ((0, 2, " more"),), [("insertion", " more")]),
    "the cell in the control changed": ((), ((0, 1, " more"),), [("insertion", " more")]),
    "a cell of the next row changed": (((1, 0, " gone"),), (), [("deletion", " gone")]),
}

# The header's table holds one row: no edit of a second row there. Where
# the table of the cell-level control's document also stands in a block
# control the other lacks, the cell's control goes in above the other's
# cell, not above its table with the table's control.
CASES = [(part, shape, edit, table) for part in ("body", "header") for shape in SHAPES for edit in EDITS
         for table in ("table of its own", "table in a control")
         if part == "body" or edit != "a cell of the next row changed"]


@pytest.mark.parametrize("part, shape, edit, table", CASES, ids=[" / ".join(c) for c in CASES])
@pytest.mark.parametrize("direction", ["control first", "control second"])
def test_a_cell_in_a_control_pairs_with_the_same_cell_written_otherwise(part, shape, edit, table, direction):
    control_edits, other_edits, listed = EDITS[edit]
    with_control = document(part, "cell", control_edits, table_control=table == "table in a control")
    other = document(part, shape, other_edits)
    original, modified = (with_control, other) if direction == "control first" else (other, with_control)
    if direction == "control second":
        flip = {"insertion": "deletion", "deletion": "insertion"}
        listed = [(flip[k], t) for k, t in listed]
    redline, found = changes(original, modified)
    assert found == listed
    for reading, document_read in ((_native.accept_revisions(redline), modified),
                                   (_native.reject_revisions(redline), original)):
        for story in ("body", "header"):
            assert story_paragraphs(reading, story) == story_paragraphs(document_read, story), story
        assert changes(document_read, reading)[1] == []
