"""Tables and their cell paragraphs read through styles the two documents
define apart. A table style's own table properties take no change record:
where the redline's style of a table's name reads otherwise than the
modified document's, the table states what the modified's style gives it,
so that accepting shows the modified's table. A cell paragraph whose look is
alike in both documents over unlike paragraph styles or document defaults
records the original's properties, so that rejecting shows the original's
paragraph; alike over unlike table styles alone, it records nothing. Each
row checks both readings against their documents and the number of
changes listed."""
import io
import json
import pathlib
import zipfile

import docx
import pytest
from docx.oxml.ns import qn
from lxml import etree

from quorvel_redlines import _native

CORPUS = pathlib.Path(__file__).resolve().parents[2] / ".." / "shared" / "corpus" / "real"
W = "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}"
AUTHOR = "quorvel"


def _part(data, name):
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        return etree.fromstring(z.read(name))


def _body(data):
    return _part(data, "word/document.xml").find(W + "body")


def _paragraphs(data):
    return ["".join(t.text or "" for t in p.iter(W + "t")) for p in _body(data).iter(W + "p")]


def _listed(a, b):
    return json.loads(_native.list_changes_json(_native.compare_documents(a, b, AUTHOR)))


def _readings(original, modified):
    """The redline once each of its readings is checked to give its document
    (its text, and nothing listed when compared with it again)."""
    redline = _native.compare_documents(original, modified, AUTHOR)
    accepted = _native.accept_revisions(redline)
    rejected = _native.reject_revisions(redline)
    for side, document, reading in (("accept", modified, accepted), ("reject", original, rejected)):
        assert _paragraphs(reading) == _paragraphs(document), side
        assert _listed(document, reading) == [], side
    return redline


def _set(parent, local, **attributes):
    """The child w:{local} of parent (made where absent), its attributes set."""
    el = parent.find(W + local)
    if el is None:
        el = etree.SubElement(parent, qn("w:" + local))
    for k, v in attributes.items():
        el.set(qn("w:" + k), v)
    return el


def _centred_grid(styles):
    """Table Grid centred, its outer lines thick."""
    grid = styles.find(f"{W}style[@{W}styleId='TableGrid']")
    tbl_pr = grid.find(W + "tblPr")
    jc = etree.Element(qn("w:jc"))
    jc.set(qn("w:val"), "center")
    tbl_pr.insert(0, jc)
    for side in ("top", "left", "bottom", "right"):
        tbl_pr.find(f"{W}tblBorders/{W}{side}").set(qn("w:sz"), "12")


def _no_default_spacing(styles):
    """Document defaults that space paragraphs at nothing."""
    ppr = styles.find(f"{W}docDefaults/{W}pPrDefault/{W}pPr")
    ppr.remove(ppr.find(W + "spacing"))


def _document(before="Before the table.", cells=None, table_style=None, table=None, styles=None, cell=None):
    """A paragraph, a table of one row per list of texts (none where cells is
    None) and a closing paragraph. table edits the table's w:tblPr, styles
    the styles part's root, cell the first empty cell's paragraph."""
    d = docx.Document()
    d.add_paragraph(before)
    if cells is not None:
        t = d.add_table(rows=len(cells), cols=len(cells[0]))
        if table_style:
            t.style = table_style
        for r, row in enumerate(cells):
            for c, text in enumerate(row):
                if text:
                    t.cell(r, c).text = text
        if table:
            table(t._tbl.tblPr)
        if cell:
            empty = next(p for p in t._tbl.iter(qn("w:p")) if not "".join(p.itertext()))
            cell(empty)
    d.add_paragraph("After the table.")
    if styles:
        styles(d.styles.element)
    out = io.BytesIO()
    d.save(out)
    return out.getvalue()


CELLS = [["Name", "Value"], ["alpha", "one"]]
REWORDED = [["Name", "Value"], ["alpha", "uno"]]


def _widened(tbl_pr):
    _set(tbl_pr, "tblW", w="5000", type="pct")


def _centred(tbl_pr):
    jc = etree.Element(qn("w:jc"))
    jc.set(qn("w:val"), "center")
    tbl_pr.find(W + "tblW").addnext(jc)


def _table_reading(data):
    """What the first table shows of its table properties: its style chain's
    w:tblPr, then its own, side by side for borders and margins; an
    alignment at the start, no line and no indent read as nothing."""
    styles = {s.get(W + "styleId"): s for s in _part(data, "word/styles.xml").iter(W + "style")}
    tbl_pr = _body(data).find(f"{W}tbl/{W}tblPr")
    chain, style = [], tbl_pr.find(W + "tblStyle")
    name = style.get(W + "val") if style is not None else None
    while name in styles and len(chain) < 8:
        chain.insert(0, styles[name])
        based = styles[name].find(W + "basedOn")
        name = based.get(W + "val") if based is not None else None
    reading = {}
    for props in [s.find(W + "tblPr") for s in chain] + [tbl_pr]:
        for c in props if props is not None else []:
            local = etree.QName(c).localname
            if local in ("tblStyle", "tblLook", "tblPrChange"):
                continue
            for key, el in ([(f"{local}/{etree.QName(k).localname}", k) for k in c]
                            if local in ("tblBorders", "tblCellMar") else [(local, c)]):
                reading[key] = tuple(sorted((etree.QName(a).localname, v) for a, v in el.attrib.items()))
    absent = {("val", "left"), ("val", "start"), ("val", "nil"), ("val", "none")}
    return {k: v for k, v in reading.items()
            if not (set(v) & absent) and not (k == "tblInd" and ("w", "0") in v)}


def _own_properties(redline):
    """The local names of the redline table's own properties, records aside."""
    tbl_pr = _body(redline).find(f"{W}tbl/{W}tblPr")
    return [etree.QName(c).localname for c in tbl_pr if etree.QName(c).localname != "tblPrChange"]


# name: (original, modified, the redline table's own properties, changes
# listed).
TABLE_ROWS = {
    "an inserted table over the original's centred grid": (
        _document(styles=_centred_grid),
        _document(cells=CELLS, table_style="Table Grid"),
        ["tblStyle", "tblW", "jc", "tblBorders", "tblLook"], 2),
    "an inserted table, the grids alike": (
        _document(),
        _document(cells=CELLS, table_style="Table Grid"),
        ["tblStyle", "tblW", "tblLook"], 2),
    "an inserted table under the modified's centred grid": (
        _document(),
        _document(cells=CELLS, table_style="Table Grid", styles=_centred_grid),
        ["tblStyle", "tblW", "jc", "tblBorders", "tblLook"], 2),
    "a widened table over the original's centred grid": (
        _document(cells=CELLS, table_style="Table Grid", styles=_centred_grid),
        _document(cells=REWORDED, table_style="Table Grid", table=_widened),
        ["tblStyle", "tblW", "jc", "tblBorders", "tblLook"], 3),
    "a reworded table over the original's centred grid": (
        _document(cells=CELLS, table_style="Table Grid", styles=_centred_grid),
        _document(cells=REWORDED, table_style="Table Grid"),
        ["tblStyle", "tblW", "jc", "tblBorders", "tblLook"], 3),
    "a table centred of its own, the grids alike": (
        _document(cells=CELLS, table_style="Table Grid"),
        _document(cells=CELLS, table_style="Table Grid", table=_centred),
        ["tblStyle", "tblW", "jc", "tblLook"], 1),
}


@pytest.mark.parametrize("name", list(TABLE_ROWS))
def test_an_accepted_table_reads_as_the_modified_styles_give_it(name):
    original, modified, own, count = TABLE_ROWS[name]
    redline = _readings(original, modified)
    assert _table_reading(_native.accept_revisions(redline)) == _table_reading(modified)
    if _body(original).find(W + "tbl") is not None:
        assert _table_reading(_native.reject_revisions(redline)) == _table_reading(original)
    assert _own_properties(redline) == own
    assert len(json.loads(_native.list_changes_json(redline))) == count


def _spaced(after):
    def edit(p):
        ppr = p.find(W + "pPr")
        if ppr is None:
            ppr = etree.Element(qn("w:pPr"))
            p.insert(0, ppr)
        _set(ppr, "spacing", after=after, line="240", lineRule="auto")
    return edit


def _spaced_under_unknown_style(p):
    _spaced("0")(p)
    style = etree.Element(qn("w:pStyle"))
    style.set(qn("w:val"), "EmptyCellLayoutStyle")
    p.find(W + "pPr").insert(0, style)


EMPTY = [["Name", ""], ["alpha", "one"]]


def _empty_cell_records(redline):
    """Whether each empty cell paragraph of the redline records properties."""
    out = []
    for p in _body(redline).iter(W + "p"):
        if "".join(t.text or "" for t in p.iter(W + "t")) or not any(a.tag == W + "tc" for a in p.iterancestors()):
            continue
        out.append(p.find(f"{W}pPr/{W}pPrChange") is not None)
    return out


# name: (original, modified, whether the empty cell paragraph records its
# properties, changes listed). The paragraph reads alike in both documents
# but in the last row.
CELL_ROWS = {
    "spaced of its own over spaced defaults, bare over none": (
        _document(cells=EMPTY, cell=_spaced("0")),
        _document(before="Before the table, reworded.", cells=EMPTY, styles=_no_default_spacing),
        [True], 3),
    "under a style neither defines, over spaced defaults": (
        _document(cells=EMPTY, cell=_spaced_under_unknown_style),
        _document(before="Before the table, reworded.", cells=EMPTY, styles=_no_default_spacing),
        [True], 3),
    "spaced by the grid, then of its own in a plain table": (
        _document(cells=EMPTY, table_style="Table Grid"),
        _document(before="Before the table, reworded.", cells=EMPTY, cell=_spaced("0")),
        [False], 2),
    "respaced, the defaults alike": (
        _document(cells=EMPTY, cell=_spaced("0")),
        _document(before="Before the table, reworded.", cells=EMPTY, cell=_spaced("120")),
        [True], 2),
}


@pytest.mark.parametrize("name", list(CELL_ROWS))
def test_an_empty_cell_paragraph_records_what_rejecting_would_read_otherwise(name):
    original, modified, records, count = CELL_ROWS[name]
    redline = _readings(original, modified)
    assert _empty_cell_records(redline) == records
    assert len(json.loads(_native.list_changes_json(redline))) == count


# Real pairs whose readings gave another table or cell paragraph than their
# document's.
REAL_PAIRS = [
    ("pandoc-text_in_shape_format", "poi-WordWithAttachments", "accept"),
    ("poi-60329", "pydocx-blk-inner-content", "reject"),
]


@pytest.mark.parametrize("original,modified,side", REAL_PAIRS)
def test_real_pairs_give_the_documents_tables(original, modified, side):
    paths = [CORPUS / f"{name}.docx" for name in (original, modified)]
    if not all(p.exists() for p in paths):
        pytest.skip("the shared corpus is not beside this checkout")
    a, b = (p.read_bytes() for p in paths)
    redline = _native.compare_documents(a, b, AUTHOR)
    reading, document = ((_native.accept_revisions(redline), b) if side == "accept"
                         else (_native.reject_revisions(redline), a))
    assert _paragraphs(reading) == _paragraphs(document)
    assert _listed(document, reading) == []
