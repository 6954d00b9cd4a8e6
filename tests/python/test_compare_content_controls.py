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
    cells = lambda row: "".join(f'<w:tc><w:tcPr><w:tcW w:w="2000" w:type="dxa"/></w:tcPr>{paragraph(c)}</w:tc>'
                                for c in row)
    return ('<w:tbl><w:tblPr><w:tblW w:w="0" w:type="auto"/></w:tblPr><w:tblGrid>' +
            '<w:gridCol w:w="2000"/>' * len(rows[0]) + "</w:tblGrid>" +
            "".join(f"<w:tr>{cells(row)}</w:tr>" for row in rows) + "</w:tbl>")


def block(b):
    return table(b) if isinstance(b, list) else paragraph(b)


def document(blocks):
    """Blocks: a text (or (text, alignment)) is a paragraph, a list of rows a
    table, (tag, [blocks]) a block content control of those blocks."""
    body = ""
    for b in blocks:
        if isinstance(b, tuple) and isinstance(b[1], list):
            body += (f'<w:sdt><w:sdtPr><w:tag w:val="{b[0]}"/></w:sdtPr><w:sdtContent>' +
                     "".join(block(t) for t in b[1]) + "</w:sdtContent></w:sdt>")
        else:
            body += block(b)
    return package(body)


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
