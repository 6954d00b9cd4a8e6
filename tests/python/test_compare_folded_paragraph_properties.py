"""A paragraph inserted over deleted ones is folded into one of them, whose
mark then closes a paragraph in both readings (over deleted empty
paragraphs, or at the end of the body): the folded paragraph keeps the
inserted paragraph's properties, the deleted one's recorded, so that
accepting gives the modified's style and rejecting the original's. Where
both show alike nothing is recorded."""
import io
import json
import pathlib
import zipfile

import docx
import pytest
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
    """Each body paragraph's text and style id."""
    out = []
    for p in _body(data).iter(W + "p"):
        style = p.find(f"{W}pPr/{W}pStyle")
        out.append(("".join(t.text or "" for t in p.iter(W + "t")), style.get(W + "val") if style is not None else None))
    return out


def _listed(a, b):
    return json.loads(_native.list_changes_json(_native.compare_documents(a, b, AUTHOR)))


def _readings(original, modified):
    """The redline, once each of its readings is checked to give its document."""
    redline = _native.compare_documents(original, modified, AUTHOR)
    accepted = _native.accept_revisions(redline)
    rejected = _native.accept_revisions(_native.reject_changes(redline, OURS))
    for side, document, reading in (("accept", modified, accepted), ("reject", original, rejected)):
        assert _paragraphs(reading) == _paragraphs(document), side
        assert _listed(_native.accept_revisions(document), reading) == [], side
    return redline


def _document(paragraphs, table=False):
    """Paragraphs of (text, style name or None), then a table where asked."""
    d = docx.Document()
    for text, style in paragraphs:
        d.add_paragraph(text, style=style)
    if table:
        t = d.add_table(rows=1, cols=2)
        t.cell(0, 0).text = "Ribosome"
        t.cell(0, 1).text = "Lysosome"
    out = io.BytesIO()
    d.save(out)
    return out.getvalue()


def _empties(n):
    return _document([("", None)] * n)


# name: (original, modified, whether the redline records old paragraph
# properties).
FOLDED = {
    "a heading over two empty paragraphs, a table after it": (
        _empties(2), _document([("Cell compartments", "Heading 1")], table=True), True),
    "body text over three empty paragraphs, a table after it": (
        _empties(3), _document([("Cell compartments", "Body Text")], table=True), True),
    "a heading over one empty paragraph, a table after it": (
        _empties(1), _document([("Cell compartments", "Heading 1")], table=True), True),
    "a heading over two empty paragraphs, nothing after it": (
        _empties(2), _document([("Cell compartments", "Heading 1")]), True),
    "a plain paragraph over two empty plain ones, a table after it": (
        _empties(2), _document([("Cell compartments", None)], table=True), False),
}


@pytest.mark.parametrize("name", list(FOLDED))
def test_a_paragraph_folded_over_empty_ones_keeps_its_own_properties(name):
    original, modified, recorded = FOLDED[name]
    redline = _readings(original, modified)
    assert bool(list(_body(redline).iter(W + "pPrChange"))) == recorded


@pytest.mark.parametrize("name", list(FOLDED))
def test_empty_paragraphs_over_a_deleted_one_read_both_documents(name):
    original, modified, _ = FOLDED[name]
    _readings(modified, original)


def _runs_document(style):
    """One paragraph of the style, of several runs, one of them bold."""
    d = docx.Document()
    p = d.add_paragraph(style=style)
    for text, bold in (("This is an example of", False), (" ", False), ("inline   code", True), (" ", False),
                       ("with three spaces.", False)):
        p.add_run(text).bold = bold or None
    out = io.BytesIO()
    d.save(out)
    return out.getvalue()


THREE_PAGES = _document([("First page", None), ("Second page", None), ("Third page", None)])

# The last paragraph of the body deleted and plain ones inserted: the last
# inserted one is fused with it, and its mark closes the body in both
# readings. name: (original, modified).
FUSED = {
    "a styled paragraph": (_runs_document("Body Text"), THREE_PAGES),
    "a heading": (_runs_document("Heading 1"), THREE_PAGES),
    "a plain paragraph": (_runs_document(None), THREE_PAGES),
}


@pytest.mark.parametrize("name", list(FUSED))
@pytest.mark.parametrize("backwards", [False, True], ids=["forward", "backward"])
def test_the_last_paragraph_fused_at_the_end_of_the_body_keeps_each_readings_style(name, backwards):
    original, modified = FUSED[name]
    if backwards:
        original, modified = modified, original
    _readings(original, modified)


# Real pairs whose readings lost the style of a paragraph folded over the
# other document's: over the original's empty paragraphs, at the end of the
# body, and a blank inserted paragraph over a deleted one.
REAL_PAIRS = [
    ("poi-Headers", "pandoc-golden-raw-blocks"),
    ("pandoc-golden-inline_code", "pydocx-doc-add-section"),
    ("pandoc-golden-raw-blocks", "pandoc-lists_level_override"),
]


@pytest.mark.parametrize("original,modified", REAL_PAIRS)
def test_real_pairs_keep_the_folded_paragraphs_style(original, modified):
    paths = [CORPUS / f"{name}.docx" for name in (original, modified)]
    if not all(p.exists() for p in paths):
        pytest.skip("the shared corpus is not beside this checkout")
    _readings(*(p.read_bytes() for p in paths))
