"""Property records that rejecting reads back: a paragraph or run whose
properties the redline writes as the modified document does must record the
original's wherever the original's styles read that markup otherwise, so that
rejecting every change gives the original (compared with it, nothing is
listed) and accepting gives the modified."""
import io
import json
import pathlib

import docx
import pytest
from docx.shared import Pt

from quorvel_redlines import _native

from builders import body_paragraphs, with_body

CORPUS = pathlib.Path(__file__).resolve().parents[2] / ".." / "shared" / "corpus" / "real"
AUTHOR = "quorvel"


def _accepted(data):
    return _native.accept_revisions(data)


def _rejected(redline):
    return _native.accept_revisions(_native.reject_changes(redline, json.dumps({"authors": [AUTHOR]})))


def _listed(a, b):
    return json.loads(_native.list_changes_json(_native.compare_documents(a, b, AUTHOR)))


def _both_readings(original, modified):
    """The redline of the pair, once both its readings are checked: accepting
    gives the modified's paragraphs and formatting, rejecting the original's."""
    redline = _native.compare_documents(original, modified, AUTHOR)
    accepted, rejected = _accepted(redline), _rejected(redline)
    assert body_paragraphs(accepted) == body_paragraphs(modified)
    assert body_paragraphs(rejected) == body_paragraphs(original)
    assert _listed(_accepted(modified), accepted) == []
    assert _listed(_accepted(original), rejected) == []
    return redline


def _document(normal, paragraphs):
    """A python-docx document whose Normal style takes the settings of normal
    (spacing before in points, font size in points, each None to leave it),
    with paragraphs of (text, own spacing before, own run size)."""
    d = docx.Document()
    style = d.styles["Normal"]
    before, size = normal
    if before is not None:
        style.paragraph_format.space_before = Pt(before)
    if size is not None:
        style.font.size = Pt(size)
    for text, own_before, own_size in paragraphs:
        p = d.add_paragraph()
        run = p.add_run(text)
        if own_before is not None:
            p.paragraph_format.space_before = Pt(own_before)
        if own_size is not None:
            run.font.size = Pt(own_size)
    out = io.BytesIO()
    d.save(out)
    return out.getvalue()


HEAD = ("A paragraph that stays as it is.", None, None)
TAIL = ("Another paragraph that stays too.", None, None)

# name: (the original's Normal and paragraphs, the modified's, the changes
# the redline lists). The middle paragraph reads the same in both documents
# through their own styles, but each writes it another way.
BASES = {
    # The original's Normal spaces paragraphs and its paragraph states none:
    # the modified's markup, read over the original's Normal, would space it.
    "spacing stated over a spaced Normal": (
        ((6, None), [HEAD, ("The paragraph between them.", 0, None), TAIL]),
        ((None, None), [HEAD, ("The paragraph between them.", None, None), TAIL]), 1),
    # The original's Normal sets a larger size its run states away.
    "a run's size stated over a larger Normal": (
        ((None, 14), [HEAD, ("The paragraph between them.", None, 11), TAIL]),
        ((None, 11), [HEAD, ("The paragraph between them.", None, None), TAIL]), 1),
    # Both documents' styles give the same: the same look written two ways
    # is no change.
    "spacing stated as the shared Normal gives it": (
        ((6, None), [HEAD, ("The paragraph between them.", 6, None), TAIL]),
        ((6, None), [HEAD, ("The paragraph between them.", None, None), TAIL]), 0),
    # A real change stays marked.
    "spacing really changed": (
        ((6, None), [HEAD, ("The paragraph between them.", 0, None), TAIL]),
        ((6, None), [HEAD, ("The paragraph between them.", 12, None), TAIL]), 1),
}


@pytest.mark.parametrize("name", list(BASES))
def test_a_look_alike_over_other_styles_is_recorded_for_rejecting(name):
    (normal_a, paragraphs_a), (normal_b, paragraphs_b), body_changes = BASES[name]
    original, modified = _document(normal_a, paragraphs_a), _document(normal_b, paragraphs_b)
    redline = _both_readings(original, modified)
    listed = [c for c in json.loads(_native.list_changes_json(redline)) if c["id"].startswith("body:")]
    assert len(listed) == body_changes, listed


def _cell_document(paragraph):
    """A python-docx document of one table cell holding the given paragraph
    XML, a paragraph after the table."""
    d = docx.Document()
    d.add_table(rows=1, cols=1)
    out = io.BytesIO()
    d.save(out)
    table = ('<w:tbl><w:tblPr><w:tblW w:w="0" w:type="auto"/></w:tblPr><w:tblGrid><w:gridCol w:w="4000"/>'
             f'</w:tblGrid><w:tr><w:tc><w:tcPr><w:tcW w:w="4000" w:type="dxa"/></w:tcPr>{paragraph}</w:tc></w:tr>'
             '</w:tbl><w:p><w:r><w:t>After the table.</w:t></w:r></w:p>')
    return with_body(out.getvalue(), table)


def _cell_paragraph(text, ppr):
    return f"<w:p>{ppr}<w:r><w:t>{text}</w:t></w:r></w:p>"


# name: (the original cell paragraph's properties, the modified's). The
# cell's text is replaced whole, so its old and new paragraphs fold into one
# that keeps the new one's properties.
CELLS = {
    "properties and mark formatting of their own": (
        '<w:pPr><w:rPr><w:color w:val="FF0000"/></w:rPr></w:pPr>',
        '<w:pPr><w:ind w:left="0"/><w:jc w:val="center"/><w:rPr><w:sz w:val="18"/></w:rPr></w:pPr>'),
    "the same properties": (
        '<w:pPr><w:jc w:val="center"/></w:pPr>', '<w:pPr><w:jc w:val="center"/></w:pPr>'),
}


@pytest.mark.parametrize("name", list(CELLS))
@pytest.mark.parametrize("backwards", [False, True])
def test_a_cell_paragraph_replaced_whole_keeps_its_own_properties_on_rejecting(name, backwards):
    pair = [_cell_document(_cell_paragraph(text, ppr))
            for text, ppr in zip(("First option", "Deductions as a share of gross income"), CELLS[name])]
    if backwards:
        pair.reverse()
    _both_readings(*pair)


# Real pairs whose rejected redline read otherwise than the original before:
# a record taken for the original's alignment from another paragraph of the
# same (empty) text, a closing paragraph of the same look over other
# styles, a run of the same look over other document defaults.
REAL_PAIRS = [
    ("poi-WordWithAttachments", "pandoc-german-reference"),
    ("poi-WordWithAttachments", "pandoc-special_punctuation"),
    ("pandoc-text_in_shape_format", "poi-documentProperties"),
    ("pandoc-text_in_shape_format", "poi-headerFooter"),
    ("poi-footnotes", "pandoc-track_changes_deletion"),
    ("pandoc-table_captions_no_field", "poi-IllustrativeCases"),
    # The original's one paragraph replaced by the modified's three, the
    # last of which kept its mark with nothing recorded of the original's.
    ("pandoc-golden-inline_code", "pydocx-doc-add-section"),
    # A blank paragraph replacing a styled one and the table after it.
    ("pandoc-golden-raw-blocks", "pandoc-lists_level_override"),
]


@pytest.mark.parametrize("original,modified", REAL_PAIRS)
def test_real_unrelated_pairs_reject_to_the_original(original, modified):
    paths = [CORPUS / f"{name}.docx" for name in (original, modified)]
    if not all(p.exists() for p in paths):
        pytest.skip("the shared corpus is not beside this checkout")
    _both_readings(*(p.read_bytes() for p in paths))


def _styled_document(paragraphs, in_cell):
    """A python-docx document of (text, style) paragraphs: the body's own, or
    those of a table's first cell between two paragraphs of the body."""
    d = docx.Document()
    if not in_cell:
        for text, style in paragraphs:
            d.add_paragraph(text, style=style)
    else:
        d.add_paragraph("Before the table.")
        cell = d.add_table(rows=1, cols=2).cell(0, 0)
        for i, (text, style) in enumerate(paragraphs):
            p = cell.paragraphs[0] if i == 0 else cell.add_paragraph()
            p.text = text
            if style:
                p.style = style
        d.add_paragraph("After the table.")
    out = io.BytesIO()
    d.save(out)
    return out.getvalue()


REPLACED = "This is an example of inline code with three spaces."
PAGES = [("First page", None), ("Second page", None), ("Third page", None)]

# name: (the original's paragraphs, the modified's, in a cell, whether the
# redline records the original's paragraph properties). The last paragraph
# of a story is replaced by several: the deleted one is fused into the last
# inserted, whose mark stands in both readings.
STORY_ENDS = {
    # The fused mark kept the inserted paragraph's properties and recorded
    # none, so rejecting lost the quote's style.
    "a quote at the end of the body": ([(REPLACED, "Quote")], PAGES, False, True),
    "a quote at the end of the body, after a kept paragraph": (
        [("Kept words here.", None), (REPLACED, "Quote")], [("Kept words here.", None)] + PAGES, False, True),
    "a quote replaced by four": ([(REPLACED, "Quote")], PAGES + [("Fourth page", None)], False, True),
    # A deleted heading's properties were taken for the fused mark, so
    # accepting read the inserted text as the heading.
    "a heading at the end of the body": ([(REPLACED, "Heading 1")], PAGES, False, True),
    "a title at the end of the body": ([(REPLACED, "Title")], PAGES, False, True),
    "a heading at the end of a cell": ([(REPLACED, "Heading 1")], PAGES, True, True),
    "a quote at the end of a cell": ([(REPLACED, "Quote")], PAGES, True, True),
    # Nothing to record where both paragraphs are alike.
    "plain paragraphs": ([(REPLACED, None)], PAGES, False, False),
}


@pytest.mark.parametrize("name", list(STORY_ENDS))
@pytest.mark.parametrize("backwards", [False, True], ids=["forwards", "backwards"])
def test_a_story_end_replaced_by_several_paragraphs_keeps_both_readings(name, backwards):
    old, new, in_cell, recorded = STORY_ENDS[name]
    pair = [_styled_document(old, in_cell), _styled_document(new, in_cell)]
    if backwards:
        pair.reverse()
    redline = _both_readings(*pair)
    if not backwards:
        # The fused paragraph's record is the one change of its properties;
        # backwards the inserted paragraph brings its own.
        formatting = [c for c in json.loads(_native.list_changes_json(redline)) if c["kind"] == "formatting"]
        assert bool(formatting) == recorded, formatting


def _blank_or_words(text, style, direct, table):
    """A python-docx document of one paragraph of text in style (bold and
    with no space after where direct), a table of two cells after it where
    table."""
    d = docx.Document()
    p = d.add_paragraph(style=style)
    run = p.add_run(text)
    if direct:
        p.paragraph_format.space_after = Pt(0)
        run.bold = True
    if table:
        t = d.add_table(rows=1, cols=2)
        t.cell(0, 0).text, t.cell(0, 1).text = "Ribosome", "Lysosome"
    out = io.BytesIO()
    d.save(out)
    return out.getvalue()


# name: (the original's paragraph (text, style, direct formatting, a table
# after it), the modified's). A blank paragraph replacing one whose table
# goes too is folded into it: the folded mark took the deleted paragraph's
# properties (accepting read the blank in its style) or kept the blank's
# with nothing recorded (rejecting lost the deleted one's).
BLANK_FOLDS = {
    "a styled paragraph before a table, a plain blank": (("Cell compartments", "Quote", False, True),
                                                         (" ", None, False, False)),
    "a styled paragraph before a table, a formatted blank": (("Cell compartments", "Quote", False, True),
                                                             (" ", None, True, False)),
    "a heading before a table, a plain blank": (("Cell compartments", "Heading 2", False, True),
                                                (" ", None, False, False)),
    # Backwards the deleted blank stood first and its properties were
    # taken for the words inserted after it.
    "a plain paragraph before a table, a formatted blank": (("Cell compartments", None, False, True),
                                                            (" ", None, True, False)),
    # Both alike: nothing to record.
    "a plain paragraph before a table, a plain blank": (("Cell compartments", None, False, True),
                                                        (" ", None, False, False)),
}


@pytest.mark.parametrize("name", list(BLANK_FOLDS))
@pytest.mark.parametrize("backwards", [False, True], ids=["forwards", "backwards"])
def test_a_blank_replacing_a_paragraph_keeps_both_readings(name, backwards):
    pair = [_blank_or_words(*side) for side in BLANK_FOLDS[name]]
    if backwards:
        pair.reverse()
    _both_readings(*pair)


def _closing_document(texts, last_style):
    """A python-docx document of texts, the last in a style of its own
    (indented) where last_style is set."""
    from docx.enum.style import WD_STYLE_TYPE

    d = docx.Document()
    if last_style:
        style = d.styles.add_style(last_style, WD_STYLE_TYPE.PARAGRAPH)
        style.paragraph_format.left_indent = Pt(46)
    for i, text in enumerate(texts):
        d.add_paragraph(text, style=last_style if last_style and i == len(texts) - 1 else None)
    out = io.BytesIO()
    d.save(out)
    return out.getvalue()


_ONE_PARAGRAPH = ["Some text and some links and some more text."]
_THREE_NEW = ["Normal paragraph.", "Base paragraph.", "Citation paragraph."]
# name: (the original, the modified). The body's only paragraph is replaced
# by the modified's last after new ones: the deleted paragraph is folded into
# the last inserted one, whose mark closes the body in both readings.
CLOSING_FOLDS = {
    # Rejecting kept the modified's style on the original's text.
    "the last paragraph in a style of its own": (_closing_document(_ONE_PARAGRAPH, None),
                                                 _closing_document(_THREE_NEW, "Citation")),
    "the last paragraph in the original's style": (_closing_document(_ONE_PARAGRAPH, None),
                                                   _closing_document(_THREE_NEW, None)),
    "the original's paragraph in a style of its own": (_closing_document(_ONE_PARAGRAPH, "Citation"),
                                                       _closing_document(_THREE_NEW, None)),
}


@pytest.mark.parametrize("name", list(CLOSING_FOLDS))
def test_a_paragraph_folded_into_the_closing_one_keeps_its_properties(name):
    _both_readings(*CLOSING_FOLDS[name])


@pytest.mark.skipif(not CORPUS.exists(), reason="needs the shared corpus of real documents")
def test_a_real_paragraph_folded_into_the_closing_one_keeps_its_properties():
    _both_readings((CORPUS / "poi-58618.docx").read_bytes(), (CORPUS / "pydocx-sty-known-styles.docx").read_bytes())
