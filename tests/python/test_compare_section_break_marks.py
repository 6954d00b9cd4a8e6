"""A paragraph that ends a section, replaced whole by a paragraph that ends
none (other words, or an empty line): its mark goes deleted with its
section break and the new paragraph comes with an inserted mark of its
own, so that rejecting keeps the original's section where it stood and
accepting gives the modified's paragraphs without it."""
import io
import json
import pathlib
import zipfile

import pytest
from lxml import etree

from builders import build, sound_redline, with_body
from quorvel_redlines import _native

CORPUS = pathlib.Path(__file__).resolve().parents[2] / ".." / "shared" / "corpus" / "real"
W = "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}"
AUTHOR = "quorvel"
SECTION = ('<w:sectPr><w:pgSz w:w="12240" w:h="15840"/><w:pgMar w:top="1440" w:right="1440" w:bottom="1440" '
           'w:left="1440" w:header="720" w:footer="720" w:gutter="0"/></w:sectPr>')


def _p(text, section=False):
    props = f"<w:pPr>{SECTION}</w:pPr>" if section else ""
    run = f"<w:r><w:t>{text}</w:t></w:r>" if text else ""
    return f"<w:p>{props}{run}</w:p>"


def _table(text):
    return ('<w:tbl><w:tblPr><w:tblW w:w="0" w:type="auto"/></w:tblPr><w:tblGrid><w:gridCol w:w="4000"/></w:tblGrid>'
            f'<w:tr><w:tc><w:tcPr><w:tcW w:w="4000" w:type="dxa"/></w:tcPr>{_p(text)}</w:tc></w:tr></w:tbl>')


def _document(*blocks):
    return with_body(build(), "".join(blocks))


def _shown(data):
    """Each body paragraph's text and whether it ends a section, in order."""
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        body = etree.fromstring(z.read("word/document.xml")).find(W + "body")
    return [("".join(t.text or "" for t in p.iter(W + "t")), p.find(f"{W}pPr/{W}sectPr") is not None)
            for p in body.iter(W + "p")]


def _listed(a, b):
    return json.loads(_native.list_changes_json(_native.compare_documents(a, b, AUTHOR)))


def _redline(original, modified):
    """The redline, once each of its readings is checked to give its document."""
    return sound_redline(original, modified, _shown, AUTHOR)


# name: (original, modified, changes listed).
SHAPES = {
    "the section's last paragraph replaced by other words": (
        _document(_p("Alpha", True), _p("Kept after.")),
        _document(_p("Omega"), _p("Kept after.")), 4),
    "the section's last paragraph replaced by an empty line": (
        _document(_p("Alpha closes the section.", True), _p("Kept after.")),
        _document(_p(""), _p("Kept after.")), 3),
    "the section's last paragraph before a table replaced by an empty line": (
        _document(_p("Alpha closes the section.", True), _table("Cell")),
        _document(_p(""), _table("Cell")), 3),
    "the section's last paragraph before a table replaced by other words": (
        _document(_p("Alpha", True), _table("Cell")),
        _document(_p("Omega"), _table("Cell")), 4),
    # The break stays: the marks pair and only the words are marked.
    "the section's last paragraph reworded, the break kept": (
        _document(_p("Alpha closes the section.", True), _p("Kept after.")),
        _document(_p("Omega stands alone.", True), _p("Kept after.")), 2),
    "the section's one word replaced, the break kept": (
        _document(_p("Alpha", True), _p("Kept after.")), _document(_p("Omega", True), _p("Kept after.")), 2),
}


@pytest.mark.parametrize("name", list(SHAPES))
@pytest.mark.parametrize("backwards", [False, True], ids=["break-removed", "break-added"])
def test_a_replaced_paragraph_keeps_each_readings_section_break(name, backwards):
    original, modified, count = SHAPES[name]
    if backwards:
        original, modified = modified, original
    redline = _redline(original, modified)
    assert len(json.loads(_native.list_changes_json(redline))) == count


def test_the_real_pair_keeps_the_section_break_before_the_table():
    paths = [CORPUS / f"{name}.docx" for name in ("pydocx-sct-inner-content", "pydocx-tbl-having-applied-style")]
    if not all(p.exists() for p in paths):
        pytest.skip("the shared corpus is not beside this checkout")
    _redline(*(p.read_bytes() for p in paths))


def _built(*paragraphs):
    """A python-docx document of the paragraphs' texts, where "<page>" and
    "<continuous>" stand for document.add_section() of that kind: an empty
    paragraph that ends a section. "<landscape>" is a page break whose next
    section is turned landscape."""
    import docx
    from docx.enum.section import WD_ORIENT, WD_SECTION
    d = docx.Document()
    for text in paragraphs:
        if text in ("<page>", "<continuous>", "<landscape>"):
            section = d.add_section(WD_SECTION.CONTINUOUS if text == "<continuous>" else WD_SECTION.NEW_PAGE)
            if text == "<landscape>":
                section.orientation = WD_ORIENT.LANDSCAPE
                section.page_width, section.page_height = section.page_height, section.page_width
        else:
            d.add_paragraph(text)
    out = io.BytesIO()
    d.save(out)
    return out.getvalue()


REVISIONS = ("ins", "del", "moveFrom", "moveTo", "pPrChange", "rPrChange", "sectPrChange", "tblPrChange",
             "trPrChange", "tcPrChange", "cellIns", "cellDel")


def _revision_ids(data):
    """The ids of the revisions the body holds."""
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        body = etree.fromstring(z.read("word/document.xml")).find(W + "body")
    return {e.get(W + "id") for name in REVISIONS for e in body.iter(W + name)}


# name: (original's paragraphs, modified's paragraphs). The last paragraph
# of each body closes it; one ending a section there carries the break.
BREAKS = {
    "an empty closing paragraph ends a section, the words before it gone": (("Alpha", ""), ("<page>",)),
    "an empty closing paragraph ends a section, words come before it": (("",), ("Alpha", "<page>")),
    "an empty closing paragraph ends a section after words kept": (("Alpha", ""), ("Alpha", "<page>")),
    "an empty paragraph between two ends a section": (("Alpha", "", "Omega"), ("Alpha", "<page>", "Omega")),
    "a paragraph ending a section comes between two": (("Alpha", "Omega"), ("Alpha", "<page>", "Omega")),
    "a section break turns continuous": (("Alpha", "<page>", "Omega"), ("Alpha", "<continuous>", "Omega")),
    # Replaced whole: the closing marks stay apart where one ends a section.
    "two paragraphs and an empty one give way to words ending a section": (("Alpha", "Beta", ""),
                                                                           ("Omega", "<page>")),
    "an empty closing paragraph gives way to two section breaks": (("Alpha", ""), ("<page>", "<page>")),
    "a section between words gives way to a lone break to landscape": (("Alpha", "<page>", "Omega"),
                                                                       ("<landscape>",)),
    "two paragraphs give way to a lone continuous break": (("Alpha", "Omega"), ("<continuous>",)),
    "a lone break gives way to words": (("<page>",), ("Alpha",)),
    "a lone break gives way to words ending a section": (("<page>",), ("Alpha", "<page>", "Beta")),
    # Words kept or replaced before a break the other body lacks.
    "one paragraph gives way to words ending a section": (("Alpha",), ("Omega", "<page>")),
    "a paragraph gains a section break after it": (("Alpha", "Omega"), ("Alpha", "Beta", "<page>")),
    "one paragraph gives way to an empty line and words ending a section": (("Beta",),
                                                                          ("", "Alpha", "<continuous>")),
    "one paragraph gives way to an empty line and two section breaks": (("Omega",),
                                                                       ("", "<continuous>", "<page>")),
    "three paragraphs give way to words and two section breaks": (("Beta", "Omega", "Alpha"),
                                                                  ("Omega", "<continuous>", "<page>")),
    "a section before words gives way to words between two breaks": (("<continuous>", "Beta"),
                                                                     ("<page>", "Alpha", "<page>")),
    # A break at the opening of the body: the paragraph ending the section
    # in one body only stays apart from the words put before it.
    "an opening break and an empty line give way to words before kept ones": (("<continuous>", "", "Alpha"),
                                                                               ("Beta", "Alpha")),
    "an opening page break and an empty line give way to words before kept ones": (("<page>", "", "Alpha"),
                                                                                    ("Beta", "Alpha")),
    "an opening break and an empty line give way to two lines before kept ones": (("<continuous>", "", "Alpha"),
                                                                                   ("Beta", "", "Alpha")),
    "an opening break gives way to words before kept ones": (("<continuous>", "Alpha"), ("Beta", "Alpha")),
    "an opening break stays, the words after it replaced": (("<continuous>", "Alpha"), ("<continuous>", "Beta")),
    "an opening break stays, words come before it": (("<continuous>", "", "Alpha"), ("Beta", "<continuous>", "Alpha")),
}


# Breaks near the body's opening in longer bodies (from
# bench/section_break_scan.py): a paragraph that gains or loses a break
# just after a paragraph taken out at the opening. The words matched again
# across the paragraphs close no mark ending a section with one that ends
# none (paired, the mark kept the modified's section properties with no
# record of the original's, and rejecting gave the modified's breaks).
def _sections(*paragraphs):
    return _document(*(_p(text, ends) for text, ends in paragraphs))


OPENING_BREAKS = {
    "a deleted empty opening line, the next paragraph gains a break": (
        (("", False), ("Beta", False), ("Alpha", False), ("Delta", False)),
        (("Beta", True), ("Alpha", False), ("Delta", False))),
    "a deleted empty opening line, the next paragraph gains a break before a closing one": (
        (("", False), ("Beta", False), ("Gamma", False), ("", True)),
        (("Beta", True), ("Gamma", False), ("", True))),
    "an opening empty break deleted, the next paragraph loses its break": (
        (("", True), ("Beta", True), ("Omega", False), ("", False)),
        (("Beta", False), ("Omega", False), ("", False))),
    "breaks moved among the opening paragraphs": (
        (("Omega", True), ("Gamma", True), ("Omega", True), ("Omega", False)),
        (("Omega", False), ("Beta", True), ("", False), ("Omega", True), ("Omega", False))),
}


def _pair(name):
    if name in BREAKS:
        return tuple(_built(*paragraphs) for paragraphs in BREAKS[name])
    return tuple(_sections(*paragraphs) for paragraphs in OPENING_BREAKS[name])


@pytest.mark.parametrize("name", list(BREAKS) + list(OPENING_BREAKS))
@pytest.mark.parametrize("backwards", [False, True], ids=["break-added", "break-removed"])
def test_each_revision_at_a_section_break_is_listed(name, backwards):
    original, modified = _pair(name)
    if backwards:
        original, modified = modified, original
    redline = _native.compare_documents(original, modified, AUTHOR)
    listed = {c["id"].rsplit(":", 1)[1] for c in json.loads(_native.list_changes_json(redline))}
    assert _revision_ids(redline) == listed
    assert listed
    accepted = _native.accept_revisions(redline)
    assert _shown(accepted) == _shown(modified)
    assert _listed(modified, accepted) == []


@pytest.mark.parametrize("name", list(BREAKS) + list(OPENING_BREAKS))
@pytest.mark.parametrize("backwards", [False, True], ids=["break-added", "break-removed"])
def test_rejecting_at_a_section_break_gives_the_original(name, backwards):
    original, modified = _pair(name)
    if backwards:
        original, modified = modified, original
    rejected = _native.reject_revisions(_native.compare_documents(original, modified, AUTHOR))
    assert _shown(rejected) == _shown(original)
    assert _listed(original, rejected) == []
