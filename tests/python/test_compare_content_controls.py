"""Block content controls: paragraphs inserted or deleted at the end of a
control, and a control's paragraph paired into a control of the other
document while the rest of the control's content stands outside it. Each pair
pins both readings' paragraphs, and the readings' controls (each block
control's tag with the texts of its paragraphs) as the documents hold them."""
import io
import json
import pathlib
import zipfile
import xml.etree.ElementTree as ET

import pytest

from quorvel_redlines import _native

from builders import W, body_paragraphs, package


def paragraph(text):
    if isinstance(text, tuple):
        text, align = text
        return f'<w:p><w:pPr><w:jc w:val="{align}"/></w:pPr><w:r><w:t>{text}</w:t></w:r></w:p>'
    return f"<w:p><w:r><w:t>{text}</w:t></w:r></w:p>"


def table(rows):
    cells = lambda row: "".join(f'<w:tc><w:tcPr><w:tcW w:w="2000" w:type="dxa"/></w:tcPr>{blocks_of([c])}</w:tc>'
                                for c in row)
    return ('<w:tbl><w:tblPr><w:tblW w:w="0" w:type="auto"/></w:tblPr><w:tblGrid>' +
            '<w:gridCol w:w="2000"/>' * len(rows[0]) + "</w:tblGrid>" +
            "".join(f"<w:tr>{cells(row)}</w:tr>" for row in rows) + "</w:tbl>")


def block(b):
    return table(b) if isinstance(b, list) else paragraph(b)


def blocks_of(blocks):
    body = ""
    for b in blocks:
        if isinstance(b, tuple) and isinstance(b[1], list):
            body += (f'<w:sdt><w:sdtPr><w:tag w:val="{b[0]}"/></w:sdtPr><w:sdtContent>' +
                     blocks_of(b[1]) + "</w:sdtContent></w:sdt>")
        elif isinstance(b, tuple) and b[0] == "runs":
            # ("runs", before, tag, inside): a paragraph holding a run-level control
            body += (f'<w:p><w:r><w:t xml:space="preserve">{b[1]}</w:t></w:r><w:sdt><w:sdtPr><w:tag w:val="{b[2]}"/>'
                     f'</w:sdtPr><w:sdtContent><w:r><w:t>{b[3]}</w:t></w:r></w:sdtContent></w:sdt></w:p>')
        else:
            body += block(b)
    return body


def document(blocks):
    """Blocks: a text (or (text, alignment)) is a paragraph, a list of rows a
    table (each cell a block), (tag, [blocks]) a block content control of
    those blocks, ("runs", text, tag, text) a paragraph whose second text is
    a run-level control."""
    return package(blocks_of(blocks))


def controls(data):
    """Each content control's tag with the texts of the paragraphs it holds."""
    root = ET.fromstring(zipfile.ZipFile(io.BytesIO(data)).read("word/document.xml"))
    w = "{%s}" % W
    out = []
    for sdt in root.iter(w + "sdt"):
        tag = sdt.find(f"{w}sdtPr/{w}tag")
        content = sdt.find(w + "sdtContent")
        texts = ["".join(t.text or "" for t in p.iter(w + "t")) for p in content.findall(w + "p")]
        out.append((tag.get(w + "val") if tag is not None else None, texts))
    return out


ONE = ["Alpha first", "Beta second", "Gamma third"]
TWO = ["Delta fourth", "Epsilon fifth"]

# name: (original blocks, modified blocks, changes listed)
CASES = {
    "last paragraph deleted before a control": (
        ["Intro", ("one", ONE), ("two", TWO), "Outro"], ["Intro", ("one", ONE[:2]), ("two", TWO), "Outro"], 1),
    "last two paragraphs deleted before a control": (
        ["Intro", ("one", ONE), ("two", TWO), "Outro"], ["Intro", ("one", ONE[:1]), ("two", TWO), "Outro"], 1),
    "last paragraph deleted before a paragraph": (
        ["Intro", ("one", ONE), "Outro"], ["Intro", ("one", ONE[:2]), "Outro"], 1),
    "last paragraph deleted, the one before centred": (
        ["Intro", ("one", [ONE[0], (ONE[1], "center"), ONE[2]]), ("two", TWO), "Outro"],
        ["Intro", ("one", [ONE[0], (ONE[1], "center")]), ("two", TWO), "Outro"], 1),
    "last paragraph inserted before a control": (
        ["Intro", ("one", ONE[:2]), ("two", TWO), "Outro"], ["Intro", ("one", ONE), ("two", TWO), "Outro"], 1),
    "middle paragraph deleted": (
        ["Intro", ("one", ONE), ("two", TWO), "Outro"], ["Intro", ("one", [ONE[0], ONE[2]]), ("two", TWO), "Outro"], 1),
}


@pytest.mark.parametrize("name", list(CASES))
def test_paragraphs_at_the_end_of_a_control_stay_in_it(name):
    before, after, count = CASES[name]
    original, modified = document(before), document(after)
    redline = _native.compare_documents(original, modified)
    if count is not None:
        assert len(json.loads(_native.get_revisions_json(redline))) == count
    accepted, rejected = _native.accept_revisions(redline), _native.reject_revisions(redline)
    assert body_paragraphs(accepted) == body_paragraphs(modified)
    assert body_paragraphs(rejected) == body_paragraphs(original)
    assert controls(accepted) == controls(modified)
    assert controls(rejected) == controls(original)


ROW = [["one", "two"]]

# A paragraph of a control paired with a paragraph the other document holds in
# a control, the rest of the control's content standing outside a control
# there: the paired paragraph stayed whole only where both chains kept their
# controls, else it came out as three paragraphs (its common text in the
# control, its deleted text outside, its inserted text in a second copy of the
# control). name: (original blocks, modified blocks)
PAIRED_INTO_ANOTHER_CONTROL = {
    "the next paragraph left outside": (
        [("one", ["Alpha first words", "Beta"])], [("two", ["Alpha second words"]), "Beta"]),
    "a table left outside": (
        [("one", ["Alpha first words", ROW])], [("two", ["Alpha second words"]), ROW]),
    "a table and a paragraph left outside": (
        ["Lead", ("one", ["Alpha first words", ROW, "Omega last"])], [("two", ["Alpha second words", "More"]), ROW]),
    "the same tag, a table left outside": (
        [("one", ["Alpha first words", ROW])], [("one", ["Alpha second words"]), ROW]),
    "a table left outside, the paragraph unchanged": (
        [("one", ["Alpha first words", ROW])], [("one", ["Alpha first words"]), ROW]),
}


@pytest.mark.parametrize("name", list(PAIRED_INTO_ANOTHER_CONTROL))
def test_a_paragraph_paired_into_another_control_stays_whole(name):
    before, after = PAIRED_INTO_ANOTHER_CONTROL[name]
    original, modified = document(before), document(after)
    redline = _native.compare_documents(original, modified)
    accepted, rejected = _native.accept_revisions(redline), _native.reject_revisions(redline)
    assert body_paragraphs(accepted) == body_paragraphs(modified)
    assert body_paragraphs(rejected) == body_paragraphs(original)
    assert controls(accepted) == controls(modified)


# A block control one document holds and the other lacks, around paragraphs
# both hold: no revision took it away or brought it, so rejecting lost the
# original's control and kept the modified's. The control's content is now
# the original's deleted, then the modified's inserted, each copy in its own
# side's structure. name: (original blocks, modified blocks)
HELD_ALONE = {
    "the original's control around two paragraphs": (["Intro", ("one", ONE[:2]), "Outro"], ["Intro", *ONE[:2], "Outro"]),
    "the original's control, a paragraph in it edited": (
        ["Intro", ("one", ONE[:2]), "Outro"], ["Intro", "Alpha changed", ONE[1], "Outro"]),
    "the original's control, a paragraph added after it": (
        ["Intro", ("one", ONE[:2]), "Outro"], ["Intro", *ONE[:2], "Added", "Outro"]),
    "the original's control around the whole body": ([("one", ONE)], ONE),
    "the modified's control around two paragraphs": (["Intro", *ONE[:2], "Outro"], ["Intro", ("one", ONE[:2]), "Outro"]),
    "the modified's control, a paragraph in it edited": (
        ["Intro", *ONE[:2], "Outro"], ["Intro", ("one", ["Alpha changed", ONE[1]]), "Outro"]),
    "the original's control around a control both hold": (
        ["Intro", ("outer", [("inner", ONE[:2])]), "Outro"], ["Intro", ("inner", ONE[:2]), "Outro"]),
    "the modified's control around a control both hold": (
        ["Intro", ("inner", ONE[:2]), "Outro"], ["Intro", ("outer", [("inner", ONE[:2])]), "Outro"]),
    # A table only one document holds moves with its own marks.
    "the modified's control around a table of its own and paragraphs both hold": (
        ["Intro", "Lead", ""], ["Intro", ("cover", [[["Cover cell"]], "Lead", ""])]),
    "the original's control around a table of its own and a paragraph both hold": (
        ["Intro", ("cover", [[["Cover cell"]], "Lead"]), "Outro"], ["Intro", "Lead", "Outro"]),
    # In a cell, the cell and its row stay; rejecting joins the modified's
    # inserted paragraph before the control with the control's paragraph.
    "the original's control in a table cell": (
        [[["Cell", ("one", ["Alpha first"])]], "Outro"], [[["Cell", "Alpha first"]], "Outro"]),
    "the modified's control in a table cell": (
        [[["Cell", "Alpha first"]], "Outro"], [[["Cell", ("one", ["Alpha first"])]], "Outro"]),
    "the original's control in a table cell, a row inserted": (
        [[["Cell", ("one", ["Alpha first"])]], "Outro"], [[["Cell", "Alpha first"], ["New", "Row"]], "Outro"]),
    "the modified's control in a table cell, its text edited": (
        [[["Cell", "Alpha first"]], "Outro"], [[["Cell", ("one", ["Alpha changed"])]], "Outro"]),
    # The paragraph both hold has a word of another paragraph: both are
    # rewritten, or the paragraph split apart came out where the other stood.
    "the original's control, the rest of the body replaced": (
        [("one", ["Rich text"])], ["Other words", "More words"]),
}

# The readings join a paragraph whose mark goes with the paragraph of a
# control that follows it: the paragraph they make is the control's, so the
# control is put back around it whole, not around its runs (or lost, where
# the control's paragraph is empty). name: (original blocks, modified blocks)
JOINED_INTO_THE_CONTROL = {
    "accepting joins an empty deleted paragraph into the modified's control": (
        ["Intro", "Lead", ""], ["Intro", "Lead", ("one", [""])]),
    "rejecting joins inserted paragraphs into the original's control": (
        [("one", ["Rich text"]), "Blah one"], ["Other words", "More words", "Blah one"]),
    "accepting joins deleted paragraphs into the modified's control": (
        ["Other words", "More words", "Blah one"], [("one", ["Rich text"]), "Blah one"]),
    "the control's paragraph ends the body": (
        ["Intro", "Other words"], ["Intro", ("one", ["Rich text"])]),
}


# A control in a table cell is rewritten within its cell; around a table
# both documents hold the control stays as before, as rows would need marks
# of their own.
HELD_ALONE_IN_CELLS = {
    "the original's control around a table both hold": (
        ["Intro", ("cover", [[["Cover cell"]], "Lead"]), "Outro"], ["Intro", [["Cover cell"]], "Lead", "Outro"]),
}


@pytest.mark.parametrize("name", list(HELD_ALONE) + list(JOINED_INTO_THE_CONTROL) + [
    pytest.param(name, marks=pytest.mark.xfail(
        strict=True, reason="a control held alone around table content both hold is not rebuilt"))
    for name in HELD_ALONE_IN_CELLS])
def test_a_control_one_document_holds_alone_comes_back_with_its_reading(name):
    before, after = HELD_ALONE.get(name) or JOINED_INTO_THE_CONTROL.get(name) or HELD_ALONE_IN_CELLS[name]
    original, modified = document(before), document(after)
    redline = _native.compare_documents(original, modified)
    accepted, rejected = _native.accept_revisions(redline), _native.reject_revisions(redline)
    assert body_paragraphs(accepted) == body_paragraphs(modified)
    assert body_paragraphs(rejected) == body_paragraphs(original)
    assert controls(accepted) == controls(modified)
    assert controls(rejected) == controls(original)


def tracked_paragraph(kind, text, mark=True):
    """A paragraph whose text (and mark, unless mark is False) are tracked as
    kind ("ins" or "del")."""
    tag = "w:delText" if kind == "del" else "w:t"
    mark_xml = f'<w:pPr><w:rPr><w:{kind} w:id="1" w:author="A"/></w:rPr></w:pPr>' if mark else ""
    runs = f'<w:{kind} w:id="2" w:author="A"><w:r><{tag}>{text}</{tag}></w:r></w:{kind}>' if text else ""
    return f"<w:p>{mark_xml}{runs}</w:p>"


def control(tag, inner):
    return f'<w:sdt><w:sdtPr><w:tag w:val="{tag}"/></w:sdtPr><w:sdtContent>{inner}</w:sdtContent></w:sdt>'


# Redlines whose readings join a paragraph whose mark goes with the
# paragraph of a control after it. name: (body, accepted controls, rejected
# controls), each reading's controls as (tag, paragraph texts).
JOINED_REDLINES = {
    "a deleted paragraph before the control": (
        tracked_paragraph("del", "Old words") + control("one", paragraph("Kept")) + paragraph("Outro"),
        [("one", ["Kept"])], [("one", ["Kept"])]),
    "an inserted paragraph before the control": (
        tracked_paragraph("ins", "New words") + control("one", paragraph("Kept")) + paragraph("Outro"),
        [("one", ["Kept"])], [("one", ["Kept"])]),
    "an empty deleted paragraph before an empty control paragraph": (
        paragraph("Intro") + tracked_paragraph("del", "") + control("one", "<w:p/>"),
        [("one", [""])], [("one", [""])]),
    "a deleted mark whose words stay: the control around the words it held": (
        f'<w:p><w:pPr><w:rPr><w:del w:id="1" w:author="A"/></w:rPr></w:pPr><w:r><w:t>Stays </w:t></w:r></w:p>' +
        control("one", paragraph("Kept")) + paragraph("Outro"),
        [("one", [])], [("one", ["Kept"])]),
}


@pytest.mark.parametrize("name", list(JOINED_REDLINES))
def test_a_paragraph_joined_into_a_control_stays_in_it(name):
    body, accepted_controls, rejected_controls = JOINED_REDLINES[name]
    redline = package(body)
    assert controls(_native.accept_revisions(redline)) == accepted_controls
    assert controls(_native.reject_revisions(redline)) == rejected_controls


# Content both documents hold, where a control around it did not change or is
# of another kind, stays unmarked. name: (original blocks, modified blocks)
UNMARKED = {
    "the same control on both sides": (["Intro", ("one", ONE[:2]), "Outro"], ["Intro", ("one", ONE[:2]), "Outro"]),
    "a run-level control on one side": (
        ["Intro", ("runs", "Alpha ", "one", "first"), "Outro"], ["Intro", "Alpha first", "Outro"]),
    # LibreOffice saves a block control as run-level controls in its
    # paragraphs: the content stands in a control on both sides.
    "a block control saved as run-level controls": (
        ["Intro", ("one", ["Alpha first", "Beta second"]), "Outro"],
        ["Intro", ("runs", "Alpha ", "one", "first"), ("runs", "Beta ", "one", "second"), "Outro"]),
    "a block control that run-level controls replace": (
        ["Intro", ("runs", "Alpha ", "one", "first"), "Outro"], ["Intro", ("one", ["Alpha first"]), "Outro"]),
}


@pytest.mark.parametrize("name", list(UNMARKED))
def test_content_in_an_unchanged_or_run_level_control_is_not_marked(name):
    before, after = UNMARKED[name]
    original, modified = document(before), document(after)
    redline = _native.compare_documents(original, modified)
    assert json.loads(_native.get_revisions_json(redline)) == []
    assert body_paragraphs(_native.reject_revisions(redline)) == body_paragraphs(original)


REAL = pathlib.Path(__file__).resolve().parents[2] / ".." / "shared" / "corpus" / "real"

# Real documents whose controls hold paragraphs, tables and run-level
# controls: (original, modified).
REAL_PAIRS = [("poi-Bug54849", "poi-Bug55142"), ("poi-Bug55142", "poi-Bug54849")]


@pytest.mark.skipif(not REAL.exists(), reason="needs the shared corpus of real documents")
@pytest.mark.parametrize("pair", REAL_PAIRS, ids="->".join)
def test_real_documents_with_controls_read_as_their_documents(pair):
    original, modified = ((REAL / f"{name}.docx").read_bytes() for name in pair)
    redline = _native.compare_documents(original, modified)
    assert body_paragraphs(_native.accept_revisions(redline)) == body_paragraphs(modified)
    assert body_paragraphs(_native.reject_revisions(redline)) == body_paragraphs(original)


# Real pairs where a block control one document holds alone stands around
# content both hold (a cover page around the other's closing paragraphs, a
# body replaced around a control's paragraph): each reading gives its
# document's controls. (original, modified)
REAL_HELD_ALONE = [
    ("poi-Bug54849", "poi-drawing"),
    ("poi-Bug55142", "pandoc-metadata_after_normal"),
    ("poi-delins", "poi-Bug54771a"),
    ("poi-bug65738", "poi-Bug54771a"),
    ("pandoc-unused_anchors", "poi-55966"),
]


@pytest.mark.skipif(not REAL.exists(), reason="needs the shared corpus of real documents")
@pytest.mark.parametrize("pair", REAL_HELD_ALONE, ids="->".join)
def test_real_controls_held_alone_come_back_with_their_readings(pair):
    original, modified = ((REAL / f"{name}.docx").read_bytes() for name in pair)
    # The inputs' own revisions stand accepted, as the comparison reads them.
    redline = _native.compare_documents(original, modified, "Reviewer")
    accepted = _native.accept_revisions(redline)
    rejected = _native.accept_revisions(_native.reject_changes(redline, json.dumps({"authors": ["Reviewer"]})))
    modified, original = _native.accept_revisions(modified), _native.accept_revisions(original)
    assert body_paragraphs(accepted) == body_paragraphs(modified)
    assert body_paragraphs(rejected) == body_paragraphs(original)
    # Block controls, each with the paragraphs it holds.
    blocks = lambda data: [c for c in controls(data) if c[1]]
    assert blocks(accepted) == blocks(modified)
    assert blocks(rejected) == blocks(original)
