"""A table deleted together with the paragraph after it, against new
paragraphs: the paragraph paired with the last new one stays after the
table in the redline, so that rejecting reads the table before it again."""
import io
import json
import pathlib

import docx
import pytest

from quorvel_redlines import _native

from builders import body_paragraphs

FIXTURES = pathlib.Path("/work/shared/fixtures")
TABLE = [["Item", "Price"], ["Support", "600"]]
NEW = ["first obligation", "second obligation", "third obligation", "a bullet about audits"]


def _document(blocks, list_style=None):
    """Paragraphs (texts) and tables (lists of rows); the texts of NEW in
    list_style where one is given."""
    d = docx.Document()
    for block in blocks:
        if isinstance(block, str):
            d.add_paragraph(block, style=list_style if list_style and block in NEW else None)
        else:
            t = d.add_table(rows=len(block), cols=len(block[0]))
            for r, row in enumerate(block):
                for c, text in enumerate(row):
                    t.cell(r, c).text = text
    out = io.BytesIO()
    d.save(out)
    return out.getvalue()


def _assert_reads_both(original, modified):
    redline = _native.compare_documents(original, modified)
    assert body_paragraphs(_native.accept_revisions(redline)) == body_paragraphs(modified)
    rejected = _native.reject_revisions(redline)
    assert body_paragraphs(rejected) == body_paragraphs(original)
    assert json.loads(_native.list_changes_json(_native.compare_documents(original, rejected))) == []


# original blocks, modified blocks, list style of the new paragraphs
SHAPES = {
    "table then paragraph, against list items": (
        ["Subject to the above.", TABLE, "Prices exclude value added tax.", ""],
        ["Subject to the above.", *NEW, ""], "List Bullet"),
    "table then paragraph, against plain paragraphs": (
        ["Subject to the above.", TABLE, "Prices exclude value added tax.", ""],
        ["Subject to the above.", *NEW, ""], None),
    # The other order, which the redline already kept.
    "paragraph then table": (
        ["Subject to the above.", "Prices exclude value added tax.", TABLE, ""],
        ["Subject to the above.", *NEW, ""], "List Bullet"),
}


@pytest.mark.parametrize("name", list(SHAPES))
def test_deleted_paragraph_keeps_its_place_beside_a_deleted_table(name):
    original, modified, style = SHAPES[name]
    _assert_reads_both(_document(original), _document(modified, style))


def test_agreement_table_against_lists_reads_both_documents():
    original, modified = FIXTURES / "table.docx", FIXTURES / "header-lists.docx"
    if not original.exists() or not modified.exists():
        pytest.skip(f"{FIXTURES} is not here")
    _assert_reads_both(original.read_bytes(), modified.read_bytes())
