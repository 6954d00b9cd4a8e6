"""A short inserted numbered label over an empty deleted paragraph, with
deleted text after it, is joined with the empty paragraph under one live
mark: the label keeps its own properties (style and numbering), the empty
paragraph's recorded as the old ones where the two show otherwise, so
that accepting gives the modified's list item and rejecting the
original's empty line."""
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
TEN = "one two three four five six seven eight nine ten"
NUMBERED = '<w:numPr><w:ilvl w:val="0"/><w:numId w:val="1"/></w:numPr>'
SECTION = ('<w:sectPr><w:pgSz w:w="12240" w:h="15840"/><w:pgMar w:top="1440" w:right="1440" w:bottom="1440" '
           'w:left="1440" w:header="720" w:footer="720" w:gutter="0"/></w:sectPr>')


def _p(text, ppr=""):
    props = f"<w:pPr>{ppr}</w:pPr>" if ppr else ""
    run = f"<w:r><w:t>{text}</w:t></w:r>" if text else ""
    return f"<w:p>{props}{run}</w:p>"


def _document(*paragraphs):
    return with_body(build(), "".join(paragraphs))


def _shown(data):
    """Each body paragraph: its text, style, numbering, alignment and section break."""
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        body = etree.fromstring(z.read("word/document.xml")).find(W + "body")
    out = []
    for p in body.iter(W + "p"):
        ppr = p.find(W + "pPr")

        def val(path):
            e = ppr.find(path) if ppr is not None else None
            return e.get(W + "val") if e is not None else None

        out.append(("".join(t.text or "" for t in p.iter(W + "t")), val(W + "pStyle"), val(f"{W}numPr/{W}numId"),
                    val(f"{W}numPr/{W}ilvl"), val(W + "jc"), ppr is not None and ppr.find(W + "sectPr") is not None))
    return out


def _redline(original, modified):
    """The redline, once each of its readings is checked to give its document."""
    return sound_redline(original, modified, _shown, AUTHOR)


INTRO = _p("Intro stays the same here.")
END = _p("End.")

# name: (original's middle, modified's middle, changes listed, whether the
# label records old paragraph properties).
LABELS = {
    "a label over an empty line": (_p(""), _p("Section 2", NUMBERED), 4, True),
    "a styled label over an empty line": (
        _p(""), _p("Section 2", '<w:pStyle w:val="ListParagraph"/>' + NUMBERED), 4, True),
    "a label over a centred empty line": (_p("", '<w:jc w:val="center"/>'), _p("Section 2", NUMBERED), 4, True),
    "a label over an empty item of its list": (_p("", NUMBERED), _p("Section 2", NUMBERED), 3, False),
    # Under one live mark the section break would stay when accepted: the
    # two paragraphs keep their own marks.
    "a label over an empty line ending a section": (_p("", SECTION), _p("Section 2", NUMBERED), 5, False),
}


@pytest.mark.parametrize("name", list(LABELS))
def test_a_label_over_an_empty_line_keeps_its_own_properties(name):
    empty, label, count, recorded = LABELS[name]
    original = _document(INTRO, empty, _p(TEN), END)
    modified = _document(INTRO, label, END)
    redline = _redline(original, modified)
    assert len(json.loads(_native.list_changes_json(redline))) == count
    with zipfile.ZipFile(io.BytesIO(redline)) as z:
        body = etree.fromstring(z.read("word/document.xml")).find(W + "body")
    assert bool(list(body.iter(W + "pPrChange"))) == recorded


@pytest.mark.parametrize("name", list(LABELS))
def test_an_empty_line_over_a_label_reads_both_documents(name):
    empty, label, _, _ = LABELS[name]
    _redline(_document(INTRO, label, END), _document(INTRO, empty, _p(TEN), END))


# Real pairs whose accepted reading gave an inserted list item the empty
# paragraph's properties (a plain line, a framed and bordered one).
REAL_PAIRS = [("pandoc-drop_cap", "pandoc-task_list"), ("poi-checkboxes", "poi-Numbering")]


@pytest.mark.parametrize("original,modified", REAL_PAIRS)
def test_real_pairs_keep_the_labels_list(original, modified):
    paths = [CORPUS / f"{name}.docx" for name in (original, modified)]
    if not all(p.exists() for p in paths):
        pytest.skip("the shared corpus is not beside this checkout")
    _redline(*(p.read_bytes() for p in paths))
