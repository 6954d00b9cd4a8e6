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


def _sectioned(header, texts, sectioned=True):
    """A python-docx document of texts; with sectioned, a section break
    after the first, the first section headed by header and the last
    linked to it (no header references of its own); without, one section
    headed by header (none when None)."""
    from docx.enum.section import WD_SECTION

    d = docx.Document()
    if header:
        d.sections[0].header.paragraphs[0].text = header
    d.add_paragraph(texts[0])
    if sectioned:
        d.add_section(WD_SECTION.NEW_PAGE)
    for text in texts[1:]:
        d.add_paragraph(text)
    out = io.BytesIO()
    d.save(out)
    return out.getvalue()


def _without_section_properties(data):
    """The package with no section properties in its body, as some writers
    leave it: no header anywhere."""
    import re

    with zipfile.ZipFile(io.BytesIO(data)) as z:
        files = {n: z.read(n) for n in z.namelist()}
    files["word/document.xml"] = re.sub(rb"<w:sectPr\b.*?</w:sectPr>", b"", files["word/document.xml"], flags=re.S)
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        for name, part in files.items():
            z.writestr(name, part)
    return out.getvalue()


def _default_headers(data):
    """The text of the default header each section names, in order (a
    section naming none reads as None)."""
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        body = etree.fromstring(z.read("word/document.xml")).find(W + "body")
        rels = etree.fromstring(z.read("word/_rels/document.xml.rels"))
        targets = {r.get("Id"): r.get("Target") for r in rels}
        out = []
        for sect in body.iter(W + "sectPr"):
            ref = next((r for r in sect.findall(W + "headerReference") if r.get(W + "type") == "default"), None)
            if ref is None:
                out.append(None)
                continue
            rid = ref.get("{http://schemas.openxmlformats.org/officeDocument/2006/relationships}id")
            part = etree.fromstring(z.read("word/" + targets[rid]))
            out.append("".join(t.text or "" for t in part.iter(W + "t")))
    return out


# name -> (original, modified, the default headers rejecting shows). The
# modified breaks a section after its first paragraph, the break naming a
# header, and its last section names none (it shows the first's): rejecting
# takes the break out, and the section left shows what the original's does.
INSERTED_BREAKS = {
    # The original has no section properties: rejecting carried the
    # inserted break's header into the last section.
    "an original without section properties": (
        _without_section_properties(_sectioned(None, ["Alpha one two three.", "Gamma last."], sectioned=False)),
        _sectioned("Head", ["Other words entirely.", "Gamma last."]), [None]),
    # The original's own header stays.
    "an original with a header of its own": (
        _sectioned("Old head", ["Alpha one two three.", "Gamma last."], sectioned=False),
        _sectioned("Head", ["Alpha one two three.", "Gamma last."]), ["Old head"]),
}


@pytest.mark.parametrize("name", list(INSERTED_BREAKS))
def test_rejecting_an_inserted_section_break_keeps_the_original_headers(name):
    original, modified, headers = INSERTED_BREAKS[name]
    redline = _native.compare_documents(original, modified, AUTHOR)
    accepted, rejected = _native.accept_revisions(redline), _native.reject_revisions(redline)
    assert _default_headers(rejected) == headers
    for side, resolved in ((modified, accepted), (original, rejected)):
        assert [p.text for p in docx.Document(io.BytesIO(resolved)).paragraphs] == \
            [p.text for p in docx.Document(io.BytesIO(side)).paragraphs]
        assert json.loads(_native.list_changes_json(_native.compare_documents(side, resolved, AUTHOR))) == []
