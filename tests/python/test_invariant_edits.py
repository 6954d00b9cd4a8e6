"""The invariant scan's seeded edits of a contract's shapes (bench/invariant_edits.py):
each makes the one change it names on a small built document, and the
engine's redline of it, either way, reads as each document on accepting and
rejecting, compares with it as no change and marks no more than a reviewer
counts for the edit."""
import io
import json
import pathlib
import random
import sys

import docx
import pytest
from docx.opc.constants import RELATIONSHIP_TYPE as RT
from docx.oxml import parse_xml
from docx.shared import Inches

from builders import W, png, sound_redline, with_body
from quorvel_redlines import _native

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "bench"))
import conformance  # noqa: E402
import conformance_read  # noqa: E402
import invariant_edits  # noqa: E402

AUTHOR = "quorvel"
CLAUSES = [
    "The supplier delivers the goods within thirty days of the order.",
    "The buyer pays every invoice within sixty days of receiving it.",
    "Either party may end this agreement with ninety days of notice.",
    "Notices are given in writing to the addresses stated above.",
    "This agreement is governed by the laws of the chosen country.",
    "Nothing in this agreement makes either party the agent of the other.",
]


def contract():
    """A contract of every shape the edits look for: headings, clauses, a
    numbered list, a table with a merged cell, a link, a commented clause,
    a picture and a header."""
    d = docx.Document()
    d.add_heading("Terms of supply", 1)
    for text in CLAUSES[:3]:
        d.add_paragraph(text)
    d.add_heading("Payment terms", 2)
    for text in ("Deposit paid on signing", "Balance paid on delivery"):
        item = d.add_paragraph(text, style="List Number")
        item._p.get_or_add_pPr().append(parse_xml(
            f'<w:numPr xmlns:w="{W}"><w:ilvl w:val="0"/><w:numId w:val="5"/></w:numPr>'))
    table = d.add_table(rows=3, cols=3)
    for r in range(3):
        for c in range(3):
            table.cell(r, c).text = f"Price item {r}{c}"
    table.cell(2, 1).merge(table.cell(2, 2))
    d.add_paragraph(CLAUSES[3])
    linked = d.add_paragraph("See the supplier's published terms online. ")
    rid = d.part.relate_to("https://example.com/terms", RT.HYPERLINK, is_external=True)
    linked._p.append(parse_xml(
        f'<w:hyperlink xmlns:w="{W}" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"'
        f' r:id="{rid}"><w:r><w:t>Published supplier terms</w:t></w:r></w:hyperlink>'))
    commented = d.add_paragraph(CLAUSES[4])
    made = d.add_comment(commented.runs, text="Which country?", author="Reviewer")
    made._comment_elm.set(f"{{{W}}}date", "2026-01-01T00:00:00Z")
    d.add_paragraph().add_run().add_picture(io.BytesIO(png(10, 120, 200)), width=Inches(0.5))
    d.add_paragraph(CLAUSES[5])
    d.sections[0].header.paragraphs[0].text = "Confidential supply agreement"
    out = io.BytesIO()
    d.save(out)
    return out.getvalue()


def shown(data):
    """Every story's paragraphs (a story of none as no story), and the
    body's paragraph styles and list levels, and its rows' cells."""
    styles = []
    body = docx.Document(io.BytesIO(data)).element.body
    cells = [len(tr.findall(f"{{{W}}}tc")) for tr in body.iter(f"{{{W}}}tr")]
    for p in body.iter(f"{{{W}}}p"):
        style = p.find(f"{{{W}}}pPr/{{{W}}}pStyle")
        level = p.find(f"{{{W}}}pPr/{{{W}}}numPr/{{{W}}}ilvl")
        styles.append((None if style is None else style.get(f"{{{W}}}val"),
                       None if level is None else level.get(f"{{{W}}}val")))
    return {k: v for k, v in conformance_read.stories(data).items() if v}, styles, cells


# The reviewer's count of each edit: a moved paragraph of fewer words than a
# move needs is its deletion and its insertion; a replaced word or text is
# its deletion and its insertion; two merged cells are the cell's new
# width and the second cell's text joining the first.
REVIEWER = {
    "move": 2, "bold-word": 1, "italic-word": 1, "link-word": 2, "table-delete": 1, "table-insert": 1,
    "picture-delete": 1, "cell-merge": 3, "cell-split": 2, "list-level": 1, "comment-word": 2,
    "paragraph-replace": 2, "heading-style": 1, "header-word": 2,
}


@pytest.fixture(scope="module")
def original():
    return contract()


@pytest.mark.parametrize("kind", sorted(REVIEWER))
@pytest.mark.parametrize("forward", [True, False], ids=["original-first", "edited-first"])
def test_a_seeded_edit_is_marked_once_and_each_reading_is_its_document(original, kind, forward):
    made = invariant_edits.edit(original, kind, random.Random(kind))
    assert made is not None, kind
    edited, what = made
    assert shown(edited) != shown(original) or kind in ("bold-word", "italic-word"), what
    a, b = (original, edited) if forward else (edited, original)
    redline = sound_redline(a, b, shown, AUTHOR)
    ours = conformance.reviewer_units(json.loads(_native.list_changes_json(redline)))
    assert 1 <= ours <= REVIEWER[kind], (what, ours)


def bold_styled(data):
    """The document with its Normal style bold."""
    import zipfile

    with zipfile.ZipFile(io.BytesIO(data)) as z:
        styles = z.read("word/styles.xml").decode()
    marker = 'w:styleId="Normal">'
    at = styles.index(marker) + len(marker)
    styles = styles[:at] + "<w:rPr><w:b/></w:rPr>" + styles[at:]
    return with_body(data, "".join(f"<w:p><w:r><w:t>{t}</w:t></w:r></w:p>" for t in CLAUSES),
                     {"word/styles.xml": styles})


def deleted_mark_then_paragraph(data):
    track = f'w:author="{AUTHOR}" w:date="2026-01-01T00:00:00Z"'
    return with_body(data, f'<w:p><w:pPr><w:rPr><w:del w:id="1" {track}/></w:rPr></w:pPr>'
                           f'<w:r><w:t>Joined clause text</w:t></w:r></w:p><w:p><w:r><w:t>Last</w:t></w:r></w:p>')


@pytest.mark.parametrize("kind, make", [
    # Bold over a style already bold changes no resolved value: nothing to mark.
    ("bold-word", bold_styled),
    # A table after a paragraph whose mark is deleted: the mark would join
    # the paragraph with the table's first cell in one reading and not in the other.
    ("table-insert", deleted_mark_then_paragraph),
])
def test_a_seeded_edit_has_no_place_where_it_would_change_nothing_or_read_two_ways(kind, make):
    assert invariant_edits.edit(make(contract()), kind, random.Random(kind)) is None
