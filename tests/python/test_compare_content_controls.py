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
    # The paragraph's first words, deleted, stand before the paragraphs
    # inserted ahead of the control: they were rebuilt in a copy of the
    # control as a paragraph of no mark, which both readings kept apart.
    "paragraphs inserted before the control": (
        ["A", "Here is the text to be moved.", "Tail"],
        ["B", "Between", ("one", ["Content control that is the entire paragraph"])]),
    "paragraphs deleted before the control": (
        ["B", "Between", ("one", ["Content control that is the entire paragraph"])],
        ["A", "Here is the text to be moved.", "Tail"]),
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
# controls, and a Table of Contents control against the nested links pandoc
# writes for the same headings: (original, modified).
REAL_PAIRS = [("poi-Bug54849", "poi-Bug55142"), ("poi-Bug55142", "poi-Bug54849"),
              ("pandoc-golden-nested_anchors_in_header", "pandoc-nested_anchors_in_header"),
              ("pandoc-nested_anchors_in_header", "pandoc-golden-nested_anchors_in_header"),
              ("pandoc-golden-track_changes_move", "poi-55966"), ("poi-55966", "pandoc-golden-track_changes_move")]


@pytest.mark.skipif(not REAL.exists(), reason="needs the shared corpus of real documents")
@pytest.mark.parametrize("pair", REAL_PAIRS, ids="->".join)
def test_real_documents_with_controls_read_as_their_documents(pair):
    original, modified = ((REAL / f"{name}.docx").read_bytes() for name in pair)
    redline = _native.compare_documents(original, modified)
    assert body_paragraphs(_native.accept_revisions(redline)) == body_paragraphs(modified)
    assert body_paragraphs(_native.reject_revisions(redline)) == body_paragraphs(original)


def _run(text):
    return f'<w:r><w:t xml:space="preserve">{text}</w:t></w:r>'


def _field_char(kind):
    return f'<w:r><w:fldChar w:fldCharType="{kind}"/></w:r>'


def _instruction(text):
    return f'<w:r><w:instrText xml:space="preserve">{text}</w:instrText></w:r>'


def _link(anchor, inner):
    return f'<w:hyperlink w:anchor="{anchor}">{inner}</w:hyperlink>'


def _entry(text, page, anchor):
    """A contents entry: a link to a heading, a tab, then a PAGEREF field."""
    return _link(anchor, _run(text) + "<w:r><w:tab/></w:r>" + _field_char("begin") +
                 _instruction(f" PAGEREF {anchor} \\h ") + _field_char("separate") + _run(page) + _field_char("end"))


def _para(inner, style=None):
    properties = f'<w:pPr><w:pStyle w:val="{style}"/></w:pPr>' if style else ""
    return f"<w:p>{properties}{inner}</w:p>"


def _contents_control(paragraphs):
    return ('<w:sdt><w:sdtPr><w:docPartObj><w:docPartGallery w:val="Table of Contents"/><w:docPartUnique/>'
            "</w:docPartObj></w:sdtPr><w:sdtContent>" + "".join(paragraphs) + "</w:sdtContent></w:sdt>")


_TOC = ' TOC \\o "1-3" \\h \\z \\u '
_FIRST = _field_char("begin") + _instruction(_TOC) + _field_char("separate")
_AFTER = _para(_run("Heading after"))
# The entries as pandoc writes them: each a link with the page in a link of its own.
_NESTED = [_para(_link("X1", _run("Alpha opening words") + _run(" ") + _link("X1", _run("2")))),
           _para(_link("X2", _run("Beta closing words") + _run(" ") + _link("X2", _run("2"))))]

# A Table of Contents control (a block control holding a TOC field over
# several paragraphs) against paragraphs outside any control whose content
# pairs with nothing of the control's: the comparison interleaved each
# pair of paragraphs' pieces, and the control's paragraph came out cut into
# paragraphs without marks, each in a copy of the control, paragraphs too
# many in the reading of the control's document; with several such pairs
# the control came out once between every two original paragraphs. name: (original body,
# modified body); each pair is also compared the other way round.
CONTROL_REPLACING_PARAGRAPHS = {
    "a contents field against nested links": (
        "".join(_NESTED) + _AFTER,
        _contents_control([_para(_FIRST + _entry("Alpha opening words", "1", "_Toc1"), "TOC1"),
                           _para(_entry("Beta closing words", "2", "_Toc2"), "TOC2"),
                           _para(_field_char("end"))]) + _AFTER),
    "one entry in the field against a nested link": (
        _NESTED[0] + _AFTER,
        _contents_control([_para(_FIRST + _entry("Alpha opening words", "1", "_Toc1"), "TOC1"),
                           _para(_field_char("end"))]) + _AFTER),
    "entries without the field against nested links": (
        "".join(_NESTED) + _AFTER,
        _contents_control([_para(_entry("Alpha opening words", "1", "_Toc1"), "TOC1"),
                           _para(_entry("Beta closing words", "2", "_Toc2"), "TOC2")]) + _AFTER),
    "plain runs, the page after a tab against after a space": (
        _para(_run("Alpha opening words") + _run(" ") + _run("2")) + _AFTER,
        _contents_control([_para(_run("Alpha opening words") + "<w:r><w:tab/></w:r>" + _run("1"))]) + _AFTER),
    "a heading, then the field, against nested links": (
        "".join(_NESTED) + _AFTER,
        _contents_control([_para(_run("Contents"), "TOCHeading"),
                           _para(_FIRST + _entry("Alpha opening words", "1", "_Toc1"), "TOC1"),
                           _para(_entry("Beta closing words", "2", "_Toc2"), "TOC2"),
                           _para(_field_char("end"))]) + _AFTER),
    "three entries in the field against nested links": (
        "".join(_NESTED) + _para(_link("X3", _run("Gamma middle words") + _run(" ") + _link("X3", _run("3")))) + _AFTER,
        _contents_control([_para(_FIRST + _entry("Alpha opening words", "1", "_Toc1"), "TOC1"),
                           _para(_entry("Beta closing words", "2", "_Toc2"), "TOC2"),
                           _para(_entry("Gamma middle words", "3", "_Toc3"), "TOC2"),
                           _para(_field_char("end"))]) + _AFTER),
    "the field's entries retitled, both in the field": (
        _para(_FIRST + _entry("Gamma other text", "3", "_Toc1"), "TOC1") +
        _para(_entry("Delta other text", "4", "_Toc2"), "TOC2") + _para(_field_char("end")) + _AFTER,
        _contents_control([_para(_FIRST + _entry("Alpha opening words", "1", "_Toc1"), "TOC1"),
                           _para(_entry("Beta closing words", "2", "_Toc2"), "TOC2"),
                           _para(_field_char("end"))]) + _AFTER),
}


def _readings(original, modified, direction):
    """The pair in the direction asked, with its redline's two readings."""
    if direction == "backward":
        original, modified = modified, original
    redline = _native.compare_documents(original, modified)
    assert json.loads(_native.get_revisions_json(redline))
    return original, modified, _native.accept_revisions(redline), _native.reject_revisions(redline)

@pytest.mark.parametrize("direction", ["forward", "backward"])
@pytest.mark.parametrize("name", list(CONTROL_REPLACING_PARAGRAPHS))
def test_a_control_replacing_paragraphs_keeps_its_paragraphs_whole(name, direction):
    before, after = CONTROL_REPLACING_PARAGRAPHS[name]
    original, modified, accepted, rejected = _readings(package(before), package(after), direction)
    assert body_paragraphs(accepted) == body_paragraphs(modified)
    assert body_paragraphs(rejected) == body_paragraphs(original)
    assert controls(accepted) == controls(modified)


# The control's paragraphs pair with the other document's plain ones by
# their marks alone (nothing of their content is the same): each side's
# paragraphs are deleted or inserted whole, so the control stays in its own
# document's reading only. It was kept around the other's paragraph on
# rejecting (the modified's control), or lost or cut short on rejecting (the
# original's), where the control held other paragraphs of its own or
# several such pairs. Where the two paragraphs share content (the rows
# below), that content stays unmarked and stands in one paragraph, inside
# the control or outside it: one reading keeps the other's control there.
SHARING_CONTENT = {"plain runs, the page after a tab against after a space",
                   "the field's entries retitled, both in the field"}


@pytest.mark.parametrize("direction", ["forward", "backward"])
@pytest.mark.parametrize("name", [pytest.param(n, marks=pytest.mark.xfail(
    strict=True, reason="content both paragraphs hold stands in one paragraph, in the control or outside it"))
    if n in SHARING_CONTENT else n for n in CONTROL_REPLACING_PARAGRAPHS])
def test_a_control_replacing_paragraphs_stays_in_its_own_reading(name, direction):
    before, after = CONTROL_REPLACING_PARAGRAPHS[name]
    original, modified, accepted, rejected = _readings(package(before), package(after), direction)
    assert controls(accepted) == controls(modified)
    assert controls(rejected) == controls(original)


# A control of one document around paragraphs whose content is all
# replaced by the other's plain paragraphs: name: (original blocks,
# modified blocks); each pair is compared both ways.
REPLACED_IN_ONE_CONTROL = {
    "one paragraph": (["Intro", ("toc", ["Alpha one"]), "Outro"], ["Intro", "Gamma three", "Outro"]),
    "two paragraphs": (["Intro", ("toc", ["Alpha one", "Beta two"]), "Outro"],
                       ["Intro", "Gamma three", "Delta four", "Outro"]),
    "three paragraphs, at the end": (["Intro", ("toc", ["Alpha one", "Beta two", "Epsilon five"])],
                                     ["Intro", "Gamma three", "Delta four", "Zeta six"]),
    "two paragraphs against one": (["Intro", ("toc", ["Alpha one", "Beta two"]), "Outro"],
                                   ["Intro", "Gamma three", "Outro"]),
    "the first of two controls": (["Intro", ("toc", ["Alpha one"]), ("two", ["Beta two"]), "Outro"],
                                  ["Intro", "Gamma three", ("two", ["Beta two"]), "Outro"]),
}


@pytest.mark.parametrize("direction", ["forward", "backward"])
@pytest.mark.parametrize("name", list(REPLACED_IN_ONE_CONTROL))
def test_a_control_of_replaced_paragraphs_stays_in_its_own_reading(name, direction):
    before, after = REPLACED_IN_ONE_CONTROL[name]
    original, modified, accepted, rejected = _readings(document(before), document(after), direction)
    assert body_paragraphs(accepted) == body_paragraphs(modified)
    assert body_paragraphs(rejected) == body_paragraphs(original)
    assert controls(accepted) == controls(modified)
    assert controls(rejected) == controls(original)


# A Table of Contents control of the modified whose heading the original
# holds too, outside any control, before entries that replace its plain
# ones (the shape of pandoc-golden-nested_anchors_in_header against
# pandoc-nested_anchors_in_header): the heading is content both hold, so
# the control is left to the alignment. The original's first entry, wholly
# deleted, stands between the heading and the second entry, whose marks and
# the field characters of its link pair: accepting cuts the control in two
# around it (a deleted paragraph taken into the control would stand in it
# on rejecting instead).
CONTENTS_HEADING_BOTH_HOLD = (
    _para(_run("Contents"), "TOCHeading") + "".join(_NESTED) + _AFTER,
    _contents_control([_para(_run("Contents"), "TOCHeading"),
                       _para(_FIRST + _entry("Alpha opening words", "1", "_Toc1"), "TOC1"),
                       _para(_entry("Beta closing words", "2", "_Toc2"), "TOC2"),
                       _para(_field_char("end"))]) + _AFTER)


@pytest.mark.xfail(strict=True, reason="a control of one document around paragraphs both hold is cut in two "
                                       "around the other's paragraph deleted between them")
def test_a_contents_control_around_a_heading_both_hold_stays_whole_on_accepting():
    original, modified = map(package, CONTENTS_HEADING_BOTH_HOLD)
    redline = _native.compare_documents(original, modified)
    accepted, rejected = _native.accept_revisions(redline), _native.reject_revisions(redline)
    assert body_paragraphs(accepted) == body_paragraphs(modified)
    assert body_paragraphs(rejected) == body_paragraphs(original)
    assert controls(accepted) == controls(modified)
