"""Rows that skip grid columns, against the same rows written with empty
cells in those columns (as LibreOffice writes a row with w:gridBefore or
w:gridAfter again): the row stays paired and only the cell is inserted or
deleted, listed as one change; accepting gives the modified row with its
cell, rejecting the original row with its skip. Where the empty cell shows
something the skipped columns do not, or the rows read otherwise, the row
is replaced as before."""
import io
import json
import zipfile

import docx
import pytest
from lxml import etree

from quorvel_redlines import _native

W = "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}"


def table_document(style=None):
    """Three rows of three cells of text, in a table of the style."""
    d = docx.Document()
    d.add_paragraph("Before the table.")
    t = d.add_table(rows=3, cols=3)
    if style:
        t.style = style
    for r in range(3):
        for c in range(3):
            t.cell(r, c).text = f"r{r}c{c}"
    d.add_paragraph("After the table.")
    out = io.BytesIO()
    d.save(out)
    return out.getvalue()


def edited(data, *changes):
    out = io.BytesIO()
    with zipfile.ZipFile(io.BytesIO(data)) as z, zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as w:
        for info in z.infolist():
            body = z.read(info)
            if info.filename == "word/document.xml":
                root = etree.fromstring(body)
                for change in changes:
                    change(root.find(f".//{W}tbl"))
                body = etree.tostring(root, xml_declaration=True, encoding="UTF-8", standalone=True)
            w.writestr(info, body)
    return out.getvalue()


def element(xml):
    return etree.fromstring(f'<w:wrap xmlns:w="{W[1:-1]}">{xml}</w:wrap>')[0]


def cell_of(tbl, row, col):
    return tbl.findall(W + "tr")[row].findall(W + "tc")[col]


def trpr(tr):
    found = tr.find(W + "trPr")
    if found is None:
        found = element("<w:trPr/>")
        tr.insert(0, found)
    return found


def skip(row, at_end=False):
    """The row's first (last) cell taken out and its column skipped."""
    def change(tbl):
        tr = tbl.findall(W + "tr")[row]
        tc = tr.findall(W + "tc")[-1 if at_end else 0]
        width = tc.find(W + "tcPr").find(W + "tcW").get(W + "w")
        tr.remove(tc)
        grid, wide = ("gridAfter", "wAfter") if at_end else ("gridBefore", "wBefore")
        props = trpr(tr)
        props.insert(0, element(f'<w:{wide} w:w="{width}" w:type="dxa"/>'))
        props.insert(0, element(f'<w:{grid} w:val="1"/>'))
    return change


def emptied(row, col, text=None):
    """The cell's paragraphs made one empty paragraph (or one of text)."""
    def change(tbl):
        tc = cell_of(tbl, row, col)
        for p in tc.findall(W + "p"):
            tc.remove(p)
        tc.append(element(f"<w:p><w:r><w:t>{text}</w:t></w:r></w:p>" if text else "<w:p><w:pPr/><w:r/></w:p>"))
    return change


def cell_width(row, col, width):
    def change(tbl):
        cell_of(tbl, row, col).find(W + "tcPr").find(W + "tcW").set(W + "w", width)
    return change


def paragraphs(data):
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        body = etree.fromstring(z.read("word/document.xml")).find(W + "body")
    return ["".join(t.text or "" for t in p.iter(W + "t")) for p in body.iter(W + "p")]


def skips(data):
    """Each row's skipped columns before and after, and its cell count."""
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        body = etree.fromstring(z.read("word/document.xml")).find(W + "body")
    out = []
    for tr in body.iter(W + "tr"):
        pr = tr.find(W + "trPr")
        val = lambda name: pr.find(W + name).get(W + "val") if pr is not None and pr.find(W + name) is not None else "0"
        out.append((val("gridBefore"), val("gridAfter"), len(tr.findall(W + "tc"))))
    return out


PLAIN = table_document()
GRID = table_document("Table Grid")

# Name, document, the original's edits, the modified's edits, the changes
# listed (kind, target).
CASES = [
    ("a skipped column written as an empty cell", PLAIN, [skip(1)], [emptied(1, 0)],
     [("insertion", "table_cell")]),
    ("an empty cell written as a skipped column", PLAIN, [emptied(1, 0)], [skip(1)],
     [("deletion", "table_cell")]),
    ("a column skipped after the cells written as an empty cell", PLAIN, [skip(2, at_end=True)], [emptied(2, 2)],
     [("insertion", "table_cell")]),
    ("skipped columns of two rows written as empty cells", PLAIN, [skip(0), skip(2)], [emptied(0, 0), emptied(2, 0)],
     [("insertion", "table_cell")] * 2),
    # The cells of the table style draw lines where the skipped column
    # draws none: the row is another row.
    ("an empty cell drawing lines", GRID, [skip(1)], [emptied(1, 0)],
     [("insertion", "table_row"), ("deletion", "table_row")]),
    ("a cell of text where a column was skipped", PLAIN, [skip(1)], [emptied(1, 0, "new")],
     [("insertion", "table_row"), ("deletion", "table_row")]),
    ("an empty cell beside a cell that really changed width", PLAIN, [skip(1)],
     [emptied(1, 0), cell_width(1, 1, "1200")],
     [("insertion", "table_row"), ("deletion", "table_row")]),
]


@pytest.mark.parametrize("name,document,before,after,expected", CASES, ids=[c[0] for c in CASES])
def test_rows_that_skip_grid_columns_against_empty_cells(name, document, before, after, expected):
    original = edited(document, *before)
    modified = edited(document, *after)
    redline = _native.compare_documents(original, modified)
    accepted = _native.accept_revisions(redline)
    rejected = _native.reject_revisions(redline)
    assert paragraphs(accepted) == paragraphs(modified)
    assert paragraphs(rejected) == paragraphs(original)
    assert skips(accepted) == skips(modified)
    assert skips(rejected) == skips(original)
    changes = json.loads(_native.list_changes_json(redline))
    assert [(c["kind"], c["target"]) for c in changes] == expected, changes


def test_the_cell_alone_takes_the_row_skip_with_it():
    """Accepting or rejecting the listed cell change alone settles the row's
    skip with it."""
    original = edited(PLAIN, skip(1))
    modified = edited(PLAIN, emptied(1, 0))
    redline = _native.compare_documents(original, modified)
    (cell,) = json.loads(_native.list_changes_json(redline))
    accepted = _native.accept_changes(redline, json.dumps({"ids": [cell["id"]]}))
    rejected = _native.reject_changes(redline, json.dumps({"ids": [cell["id"]]}))
    assert json.loads(_native.list_changes_json(accepted)) == []
    assert json.loads(_native.list_changes_json(rejected)) == []
    assert (paragraphs(accepted), skips(accepted)) == (paragraphs(modified), skips(modified))
    assert (paragraphs(rejected), skips(rejected)) == (paragraphs(original), skips(original))


# A table style whose first-row format gives the table and its rows an
# alignment and indent of their own, as pandoc writes its table style.
FIRST_ROW_STYLE = (
    '<w:style w:type="table" w:styleId="Framed"><w:name w:val="Framed"/><w:basedOn w:val="TableNormal"/>'
    '<w:tblPr><w:tblInd w:w="0" w:type="dxa"/></w:tblPr>'
    '<w:tblStylePr w:type="firstRow"><w:tblPr><w:jc w:val="left"/><w:tblInd w:w="0" w:type="dxa"/></w:tblPr>'
    '<w:trPr><w:jc w:val="left"/></w:trPr><w:tcPr><w:vAlign w:val="bottom"/></w:tcPr></w:tblStylePr></w:style>')


def styled(data, rows_aligned):
    """The document's table in the style Framed, centred, each row stating
    its alignment (or none)."""
    out = io.BytesIO()
    with zipfile.ZipFile(io.BytesIO(data)) as z, zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as w:
        for info in z.infolist():
            body = z.read(info)
            if info.filename == "word/styles.xml":
                root = etree.fromstring(body)
                root.append(element(FIRST_ROW_STYLE))
                body = etree.tostring(root, xml_declaration=True, encoding="UTF-8", standalone=True)
            w.writestr(info, body)
    def change(tbl):
        pr = tbl.find(W + "tblPr")
        style = pr.find(W + "tblStyle")
        if style is None:
            style = element('<w:tblStyle w:val="x"/>')
            pr.insert(0, style)
        style.set(W + "val", "Framed")
        pr.append(element('<w:jc w:val="center"/>'))
        if rows_aligned:
            for tr in tbl.findall(W + "tr"):
                trpr(tr).append(element('<w:jc w:val="center"/>'))
    return edited(out.getvalue(), change)


def all_cell_widths(width):
    def change(tbl):
        for tc in tbl.iter(W + "tc"):
            tc.find(W + "tcPr").find(W + "tcW").set(W + "w", width)
    return change


ALIGNED = styled(PLAIN, rows_aligned=True)
UNALIGNED = styled(PLAIN, rows_aligned=False)

# Name, original, the modified's edit, whether a change is listed. The
# table is read through its style's first-row format only where its own
# properties settle what that format gives.
STYLED_CASES = [
    ("cell widths a twip apart, rows stating their alignment", ALIGNED, all_cell_widths("2879"), False),
    ("cell widths really changed, rows stating their alignment", ALIGNED, all_cell_widths("2000"), True),
    ("cell widths a twip apart, the first row aligned by the style", UNALIGNED, all_cell_widths("2879"), True),
]


@pytest.mark.parametrize("name,original,edit,marked", STYLED_CASES, ids=[c[0] for c in STYLED_CASES])
def test_a_style_whose_first_row_formats_the_row(name, original, edit, marked):
    modified = edited(original, edit)
    redline = _native.compare_documents(original, modified)
    assert paragraphs(_native.accept_revisions(redline)) == paragraphs(modified)
    assert paragraphs(_native.reject_revisions(redline)) == paragraphs(original)
    changes = json.loads(_native.list_changes_json(redline))
    assert bool(changes) == marked, changes


def exceptions(data):
    """Each row's exceptions (w:tblPrEx) as written; none for none or an
    empty one, which says nothing."""
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        body = etree.fromstring(z.read("word/document.xml")).find(W + "body")
    out = []
    for tr in body.iter(W + "tr"):
        ex = tr.find(W + "tblPrEx")
        out.append(None if ex is None or len(ex) == 0 else [(c.tag, sorted(c.attrib.items())) for c in ex.iter() if c is not ex])
    return out


def row_borders(row, side="insideH"):
    """The row's own table borders (w:tblPrEx), as Word writes a row that
    draws other lines than its table."""
    def change(tbl):
        tr = tbl.findall(W + "tr")[row]
        tr.insert(0, element(f'<w:tblPrEx><w:tblBorders><w:{side} w:val="double" w:sz="6" w:space="0" w:color="auto"/>'
                             '</w:tblBorders></w:tblPrEx>'))
    return change


def cell_text(row, col, text):
    def change(tbl):
        cell_of(tbl, row, col).find(f".//{W}t").text = text
    return change


# Name, the original's edits, the modified's edits, the changes listed.
EXCEPTION_CASES = [
    ("a word of a row with exceptions edited", [row_borders(1)], [row_borders(1), cell_text(1, 1, "new")],
     [("insertion", "text"), ("deletion", "text")]),
    ("a row given exceptions", [], [row_borders(1)], [("formatting", "properties")]),
]


@pytest.mark.parametrize("name,before,after,expected", EXCEPTION_CASES, ids=[c[0] for c in EXCEPTION_CASES])
def test_rows_keep_their_exceptions(name, before, after, expected):
    original = edited(PLAIN, *before)
    modified = edited(PLAIN, *after)
    redline = _native.compare_documents(original, modified)
    accepted = _native.accept_revisions(redline)
    rejected = _native.reject_revisions(redline)
    assert (paragraphs(accepted), exceptions(accepted)) == (paragraphs(modified), exceptions(modified))
    assert (paragraphs(rejected), exceptions(rejected)) == (paragraphs(original), exceptions(original))
    changes = json.loads(_native.list_changes_json(redline))
    assert [(c["kind"], c["target"]) for c in changes] == expected, changes
