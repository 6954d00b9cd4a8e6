"""Table properties that come back: where a table's properties change, each
reading of the redline gives its document's table, rows and cells (compared
with that document again, nothing is listed), and the change itself stays
recorded."""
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
OURS = json.dumps({"authors": [AUTHOR]})


def _body(data):
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        return etree.fromstring(z.read("word/document.xml")).find(W + "body")


def _paragraphs(data):
    return ["".join(t.text or "" for t in p.iter(W + "t")) for p in _body(data).iter(W + "p")]


def _listed(a, b):
    return json.loads(_native.list_changes_json(_native.compare_documents(a, b, AUTHOR)))


def _readings(original, modified):
    """The redline, its accepted and its rejected reading, once each reading
    is checked to give its document."""
    redline = _native.compare_documents(original, modified, AUTHOR)
    accepted = _native.accept_revisions(redline)
    rejected = _native.accept_revisions(_native.reject_changes(redline, OURS))
    for side, document, reading in (("accept", modified, accepted), ("reject", original, rejected)):
        assert _paragraphs(reading) == _paragraphs(document), side
        assert _listed(_native.accept_revisions(document), reading) == [], side
    return redline, accepted, rejected


def _table_document(texts, margins=None, style=None):
    """A paragraph, a table of one row per list of texts, and a closing
    paragraph; margins ({side: twips}) are written as the table's own cell
    margins (w:tblCellMar)."""
    d = docx.Document()
    d.add_paragraph("Before the table.")
    t = d.add_table(rows=len(texts), cols=len(texts[0]))
    if style:
        t.style = style
    for r, row in enumerate(texts):
        for c, text in enumerate(row):
            t.cell(r, c).text = text
    if margins is not None:
        mar = etree.SubElement(t._tbl.tblPr, qn("w:tblCellMar"))
        for side, width in margins.items():
            e = etree.SubElement(mar, qn("w:" + side))
            e.set(qn("w:w"), str(width))
            e.set(qn("w:type"), "dxa")
    d.add_paragraph("After the table.")
    out = io.BytesIO()
    d.save(out)
    return out.getvalue()


TEXTS = [["Name", "Value"], ["alpha", "one"]]
REWORDED = [["Name", "Value"], ["alpha", "uno"]]
REWRITTEN = [["Other", "Words"], ["gamma", "delta"]]
ZERO = {"top": 0, "left": 0, "bottom": 0, "right": 0}


def _row_exceptions(data):
    return [r.find(W + "tblPrEx") is not None for r in _body(data).iter(W + "tr")]


# name: (original, modified, whether the redline's rows restate the
# margins). The modified table's own cell margins are zero at the top and
# bottom, which the redline restates on each row (w:tblPrEx) where the
# original's are zero too; rejecting keeps a row's exceptions, so rows of a
# table whose old margins are others must not take them.
MARGINS = {
    "zero margins over a top margin": (_table_document(TEXTS, {"top": 100}), _table_document(REWORDED, ZERO), False),
    "zero margins over none": (_table_document(TEXTS), _table_document(REWORDED, ZERO), False),
    "zero margins, every word rewritten": (_table_document(TEXTS), _table_document(REWRITTEN, ZERO), False),
    "zero margins over a styled table": (_table_document(TEXTS, style="Table Grid"),
                                         _table_document(REWRITTEN, ZERO), False),
    "zero margins over zero ones": (_table_document(TEXTS, {"top": 0, "bottom": 0}),
                                    _table_document(REWORDED, ZERO), True),
    "margins taken away": (_table_document(TEXTS, ZERO), _table_document(REWORDED), False),
}


@pytest.mark.parametrize("name", list(MARGINS))
def test_rows_given_the_tables_zero_margins_reject_to_the_original_rows(name):
    original, modified, restated = MARGINS[name]
    redline, accepted, rejected = _readings(original, modified)
    rows = len(_row_exceptions(original))
    assert _row_exceptions(redline) == [restated] * rows
    assert _row_exceptions(rejected) == [restated] * rows
    # The margins did change: the table records its old properties.
    assert _body(redline).find(f"{W}tbl/{W}tblPr/{W}tblPrChange") is not None


# Real pairs whose readings gave another table than their document's.
REAL_PAIRS = [
    ("pandoc-golden-raw-blocks", "pandoc-table_variable_width"),
]


@pytest.mark.parametrize("original,modified", REAL_PAIRS)
def test_real_pairs_give_each_documents_table(original, modified):
    paths = [CORPUS / f"{name}.docx" for name in (original, modified)]
    if not all(p.exists() for p in paths):
        pytest.skip("the shared corpus is not beside this checkout")
    _readings(*(p.read_bytes() for p in paths))
