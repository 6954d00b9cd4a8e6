"""A run holding only a page break draws nothing of its own: its fonts,
size, weight, colour and language show on no page. Another program's save
that drops them (LibreOffice writes such runs without them) gives no
formatting change; the same properties of a run that also holds text, or of
text beside the break, still show and stay marked. Each row checks both
readings: the break stays where its document has it, and the text runs
keep their document's formatting."""
import io
import json
import zipfile
import xml.etree.ElementTree as ET

import pytest

import builders
from quorvel_redlines import _native

W = builders.W
w = "{%s}" % W

ARIAL = '<w:rFonts w:ascii="Arial" w:hAnsi="Arial" w:cs="Arial"/>'
BIG = '<w:sz w:val="32"/><w:szCs w:val="32"/>'
BOLD = "<w:b/>"
RUSSIAN = '<w:lang w:val="ru-RU"/>'
BREAK = '<w:br w:type="page"/>'


def run(rpr, content):
    return f"<w:r><w:rPr>{rpr}</w:rPr>{content}</w:r>"


def text(t):
    return f'<w:t xml:space="preserve">{t}</w:t>'


def document(paragraphs):
    """Paragraphs as lists of runs (run properties, content)."""
    body = "".join("<w:p>" + "".join(run(*r) for r in p) + "</w:p>" for p in paragraphs)
    return builders.with_body(builders.build(["x"]), body)


def reading(data):
    """Each paragraph's runs as (properties, what they hold): the text, or
    'break' for a page break, the properties written in order."""
    root = ET.fromstring(zipfile.ZipFile(io.BytesIO(data)).read("word/document.xml"))
    out = []
    for p in root.iter(w + "p"):
        runs = []
        for r in p.iter(w + "r"):
            rpr = r.find(w + "rPr")
            props = tuple(sorted((c.tag.split("}")[1], tuple(sorted(c.attrib.items())))
                                 for c in (rpr if rpr is not None else []) if not c.tag.endswith("Change")))
            for c in r:
                if c.tag == w + "t":
                    runs.append((props, c.text))
                elif c.tag == w + "br" and c.get(w + "type") == "page":
                    runs.append(("page break", None))
        out.append(runs)
    return out


def formatting(redline):
    return [c for c in json.loads(_native.list_changes_json(redline)) if c["kind"] == "formatting"]


BEFORE = [(ARIAL, text("Before the break."))]
AFTER = [(ARIAL, text("After the break."))]

# name: (original paragraphs, modified paragraphs, formatting changes listed)
ROWS = {
    # The break's own properties show nothing: none is listed.
    "a break's fonts dropped, alone in its paragraph": (
        [BEFORE, [(ARIAL, BREAK)], AFTER], [BEFORE, [("", BREAK)], AFTER], 0),
    "a break's fonts, size and bold dropped after text": (
        [BEFORE + [(ARIAL + BOLD + BIG, BREAK)], AFTER], [BEFORE + [("", BREAK)], AFTER], 0),
    "a break's language dropped": ([BEFORE, [(RUSSIAN, BREAK)], AFTER], [BEFORE, [("", BREAK)], AFTER], 0),
    "a break given a size": ([BEFORE, [("", BREAK)], AFTER], [BEFORE, [(BIG, BREAK)], AFTER], 0),
    # Text shows them: the change stays listed.
    "a run of text and a break, its fonts dropped": (
        [[(ARIAL, text("Before.") + BREAK)], AFTER], [[("", text("Before.") + BREAK)], AFTER], 1),
    "the text beside the break made bold with it": (
        [BEFORE + [(ARIAL, BREAK)], AFTER], [[(ARIAL + BOLD, text("Before the break."))] + [(ARIAL + BOLD, BREAK)], AFTER], 1),
}


@pytest.mark.parametrize("name", list(ROWS))
def test_a_run_of_a_page_break_shows_no_fonts(name):
    before, after, listed = ROWS[name]
    original, modified = document(before), document(after)
    redline = _native.compare_documents(original, modified)
    assert len(formatting(redline)) == listed
    # The text runs read as their documents write them; the breaks stand
    # where their documents have them.
    for got, want in ((_native.accept_revisions(redline), modified), (_native.reject_revisions(redline), original)):
        shown = [[r for r in p if r[0] != "page break"] for p in reading(got)]
        assert shown == [[r for r in p if r[0] != "page break"] for p in reading(want)]
        assert [[r[0] == "page break" for r in p] for p in reading(got)] == \
            [[r[0] == "page break" for r in p] for p in reading(want)]
