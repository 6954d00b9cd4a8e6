"""The body's section record: the redline's section names the original's
headers and footers, so where the original shows a header its distance from
the page's edge is recorded when the modified's differs, and rejecting
gives it back; where only the modified has headers the distance shows
nothing on the original's side and no record is written for it."""
import io
import json
import zipfile

import docx
import docx.shared
import pytest
from lxml import etree

from quorvel_redlines import _native

W = "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}"
AUTHOR = "quorvel"


def document(texts, header=None, header_distance=0.5):
    d = docx.Document()
    for text in texts:
        d.add_paragraph(text)
    section = d.sections[0]
    section.header_distance = docx.shared.Inches(header_distance)
    if header:
        section.header.paragraphs[0].text = header
    out = io.BytesIO()
    d.save(out)
    return out.getvalue()


def margins(data):
    """The header and footer distances of the body's section."""
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        body = etree.fromstring(z.read("word/document.xml")).find(W + "body")
    m = body.find(f"{W}sectPr/{W}pgMar")
    return m.get(W + "header"), m.get(W + "footer")


ORIGINAL_TEXT = ["The first paragraph of the original.", "A second paragraph of the original."]
MODIFIED_TEXT = ["The first paragraph of the original.", "A second paragraph, edited."]

# Original, modified, whether the body's section is recorded.
CASES = {
    "the original's header, none in the modified": (
        document(ORIGINAL_TEXT, header="Original header", header_distance=0.6),
        document(MODIFIED_TEXT), True),
    "headers in both": (
        document(ORIGINAL_TEXT, header="Original header", header_distance=0.6),
        document(MODIFIED_TEXT, header="Original header"), True),
    "the modified's header alone": (
        document(ORIGINAL_TEXT, header_distance=0.6),
        document(MODIFIED_TEXT, header="Modified header"), False),
    "no header anywhere": (
        document(ORIGINAL_TEXT, header_distance=0.6), document(MODIFIED_TEXT), False),
}


@pytest.mark.parametrize("name", list(CASES))
def test_the_header_distance_where_a_reading_shows_it(name):
    original, modified, recorded = CASES[name]
    redline = _native.compare_documents(original, modified, AUTHOR)
    with zipfile.ZipFile(io.BytesIO(redline)) as z:
        section = etree.fromstring(z.read("word/document.xml")).find(f"{W}body/{W}sectPr")
    assert (section.find(W + "sectPrChange") is not None) == recorded
    accepted = _native.accept_revisions(redline)
    rejected = _native.reject_revisions(redline)
    assert margins(accepted) == margins(modified)
    if recorded:
        assert margins(rejected) == margins(original)
    for expected, got in ((modified, accepted), (original, rejected)):
        assert json.loads(_native.list_changes_json(_native.compare_documents(expected, got, AUTHOR))) == []
