"""A paragraph deleted whole keeps its own properties in the redline:
rejecting gives it back as the original had it, and the original against
the rejected document lists no change. A paragraph that stays and whose
properties really change is still marked, and both readings stay right."""
import io
import json
import zipfile

import docx
import docx.enum.text
import docx.shared
import pytest
from lxml import etree

from quorvel_redlines import _native

W = "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}"
AUTHOR = "quorvel"


def heading_spacing(p):
    """A heading-like space before and after, at least 16.5 pt lines."""
    f = p.paragraph_format
    f.space_before = docx.shared.Pt(18)
    f.space_after = docx.shared.Pt(9)
    f.line_spacing_rule = docx.enum.text.WD_LINE_SPACING.AT_LEAST
    f.line_spacing = docx.shared.Pt(16.5)


def unnumbered_list_item(p):
    """A List Number paragraph whose own list reference 0 switches its
    style's numbering off."""
    p.style = "List Number"
    num = etree.SubElement(p._p.get_or_add_pPr(), W + "numPr")
    etree.SubElement(num, W + "ilvl").set(W + "val", "0")
    etree.SubElement(num, W + "numId").set(W + "val", "0")


def indented(p):
    p.paragraph_format.left_indent = docx.shared.Inches(1)


def single_line(p):
    """No space before or after, single lines: as a list line is laid out."""
    f = p.paragraph_format
    f.space_before = docx.shared.Pt(0)
    f.space_after = docx.shared.Pt(0)
    f.line_spacing = 1.0


def single_line_indented(p):
    single_line(p)
    p.paragraph_format.left_indent = docx.shared.Inches(0.5)


def single_line_centred(p):
    single_line(p)
    p.alignment = docx.enum.text.WD_ALIGN_PARAGRAPH.CENTER


def numbered_or_quoted(p):
    """A paragraph of the first list's numbering, or a quote where its text
    opens with "Gone"."""
    if p.text.startswith("Gone"):
        p.style = "Quote"
        return
    num = etree.SubElement(p._p.get_or_add_pPr(), W + "numPr")
    etree.SubElement(num, W + "ilvl").set(W + "val", "0")
    etree.SubElement(num, W + "numId").set(W + "val", "1")


def document(texts, shape=None, shaped=()):
    """Paragraphs of the texts, those at the indexes in shaped given shape."""
    d = docx.Document()
    for k, text in enumerate(texts):
        p = d.add_paragraph(text)
        if shape and k in shaped:
            shape(p)
    out = io.BytesIO()
    d.save(out)
    return out.getvalue()


def paragraph_properties(data):
    """Each body paragraph's text and its properties but the mark's, written out."""
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        body = etree.fromstring(z.read("word/document.xml")).find(W + "body")
    out = []
    for p in body.iter(W + "p"):
        ppr = p.find(W + "pPr")
        own = [] if ppr is None else sorted(
            (etree.QName(c).localname, sorted((etree.QName(k).localname, v) for k, v in c.attrib.items()))
            for c in ppr if c.tag not in (W + "rPr", W + "sectPr", W + "pPrChange"))
        out.append(("".join(t.text or "" for t in p.iter(W + "t")), own))
    return out


KEPT = ["The opening paragraph stays as it is.", "The closing paragraph stays as it is too."]

# Original, modified, whether the comparison lists a formatting change.
CASES = {
    # The heading-spaced paragraph is reworded into an unspaced one: its
    # mark stays, its properties change.
    "reworded without a heading's spacing": (
        document([KEPT[0], "Methods", KEPT[1]], heading_spacing, {1}),
        document([KEPT[0], "Something else entirely was written in its place", KEPT[1]]), True),
    # The heading-spaced paragraph is deleted whole.
    "deleted with a heading's spacing": (
        document([KEPT[0], "Methods", KEPT[1]], heading_spacing, {1}),
        document(KEPT), False),
    # Two unnumbered list items around a paragraph, all three replaced by
    # one short paragraph: the first item keeps its list reference 0.
    "unnumbered list items replaced": (
        document(["First bullet point created and then deleted", "A normal paragraph",
                  "First bullet point created and then deleted"], unnumbered_list_item, {0, 2}),
        document(["Content"]), False),
    # The paragraph stays and gains the spacing: a real change, marked.
    "spacing given to a paragraph that stays": (
        document([KEPT[0], "Methods", KEPT[1]]),
        document([KEPT[0], "Methods", KEPT[1]], heading_spacing, {1}), True),
    "indent given to a paragraph that stays": (
        document([KEPT[0], "Methods", KEPT[1]]),
        document([KEPT[0], "Methods", KEPT[1]], indented, {1}), True),
    # Single-line paragraphs deleted whole in front of a new single-line
    # one: they once lost their spacing (and their mark's formatting), so
    # rejecting showed them spaced as the document's defaults space them.
    "single-line paragraphs deleted before a kept one": (
        document([KEPT[0], "Harbour lanterns glow over the meadow quarry.",
                  "Orchard thistles border the granite willow.", KEPT[1]], single_line, {1, 2}),
        document([KEPT[0], "Satellite protocol latency", KEPT[1]], single_line, {1}), False),
    # (The last one stays beside "Kernel", which is not single-line: that
    # change is marked.)
    "single-line paragraphs deleted from the start": (
        document(["Harbour lanterns glow over the meadow quarry.", "Orchard thistles border the granite willow.",
                  "Cobble beacons"], single_line, {0, 1, 2}),
        document(["Satellite protocol latency", "Kernel"], single_line, {0}), True),
    # The single-line paragraph stays and is centred: a real change, marked.
    "single-line paragraph centred": (
        document([KEPT[0], "Harbour lanterns glow over the meadow quarry.", KEPT[1]], single_line, {1}),
        document([KEPT[0], "Harbour lanterns glow over the meadow quarry.", KEPT[1]], single_line_centred, {1}),
        True),
    # A rewritten paragraph whose deleted mark stays in front of the blank
    # paragraph closing the story: it once gave its spacing away, so
    # rejecting showed it unspaced.
    "rewritten before the closing blank paragraph": (
        document(["Lucene will be extremely well represented at the conference in Amsterdam this March.", ""],
                 single_line_indented, {0}),
        document(["\u00a0"], single_line, {0}), True),
    "rewritten before the closing blank paragraph, centred": (
        document(["Lucene will be extremely well represented at the conference in Amsterdam this March.", ""],
                 single_line_indented, {0}),
        document(["\u00a0"], single_line_centred, {0}), True),
    # A numbered paragraph reworded before a short run of deleted ones: its
    # numbering once went to the last of them (recorded as having nothing
    # of its own), so neither reading was numbered there and rejecting lost
    # the quote's style.
    "a numbered paragraph reworded before deleted ones": (
        document([KEPT[0], "Old mixed words stay here.", "Gone one.", "Gone two.", KEPT[1]], numbered_or_quoted,
                 {1, 3}),
        document([KEPT[0], "New mixed words stay here.", KEPT[1]], numbered_or_quoted, {1}), False),
    # A paragraph's words replaced by a number (a footer's line by its page
    # number) are split into the number's inserted paragraph and the words'
    # deleted one: the number's paragraph once took no properties, so
    # accepting lost the modified's centring.
    "words replaced by a centred number": (
        document([KEPT[0], "Harbour lanterns glow over the meadow quarry.", KEPT[1]]),
        document([KEPT[0], "2", KEPT[1]], single_line_centred, {1}), True),
    "words replaced by a number": (
        document([KEPT[0], "Harbour lanterns glow over the meadow quarry.", KEPT[1]], single_line_centred, {1}),
        document([KEPT[0], "2", KEPT[1]], single_line_centred, {1}), False),
    # The numbering really goes: marked.
    "a numbered paragraph reworded and unnumbered before deleted ones": (
        document([KEPT[0], "Old mixed words stay here.", "Gone one.", "Gone two.", KEPT[1]], numbered_or_quoted,
                 {1, 3}),
        document([KEPT[0], "New mixed words stay here.", KEPT[1]]), True),
}


@pytest.mark.parametrize("name", list(CASES))
def test_paragraph_properties_through_both_readings(name):
    original, modified, formatted = CASES[name]
    redline = _native.compare_documents(original, modified, AUTHOR)
    listed = json.loads(_native.list_changes_json(redline))
    assert any(c["kind"] == "formatting" for c in listed) == formatted
    accepted = _native.accept_revisions(redline)
    rejected = _native.reject_revisions(redline)
    assert paragraph_properties(accepted) == paragraph_properties(modified)
    assert paragraph_properties(rejected) == paragraph_properties(original)
    for expected, got in ((modified, accepted), (original, rejected)):
        assert json.loads(_native.list_changes_json(_native.compare_documents(expected, got, AUTHOR))) == []


CORPUS = __import__("pathlib").Path(__file__).resolve().parents[2] / ".." / "shared" / "corpus" / "real"


@pytest.mark.skipif(not CORPUS.exists(), reason="needs the shared corpus of real documents")
def test_real_pair_of_deleted_single_line_paragraphs():
    # The pair that showed both faults: the original's single-line news
    # items, deleted, read as the original's once rejected.
    original = _native.accept_revisions((CORPUS / "poi-delins.docx").read_bytes())
    modified = (CORPUS / "pandoc-lists_level_override.docx").read_bytes()
    redline = _native.compare_documents(original, modified, AUTHOR)
    for expected, got in ((_native.accept_revisions(modified), _native.accept_revisions(redline)),
                          (original, _native.reject_revisions(redline))):
        assert paragraph_properties(got) == paragraph_properties(expected)
        assert json.loads(_native.list_changes_json(_native.compare_documents(expected, got, AUTHOR))) == []


@pytest.mark.skipif(not CORPUS.exists(), reason="needs the shared corpus of real documents")
def test_real_pair_of_a_styled_paragraph_deleted_after_a_numbered_one():
    # The deleted paragraph that took the numbering of the numbered one
    # before the run recorded no properties of its own: rejecting lost its
    # style. (The redline renames a style id the two documents spell
    # apart, so the readings are compared, not their ids.)
    original = (CORPUS / "poi-65099.docx").read_bytes()
    modified = (CORPUS / "pandoc-golden-lists_restarting.docx").read_bytes()
    redline = _native.compare_documents(original, modified, AUTHOR)
    for expected, got in ((modified, _native.accept_revisions(redline)), (original, _native.reject_revisions(redline))):
        assert [t for t, _ in paragraph_properties(got)] == [t for t, _ in paragraph_properties(expected)]
        assert json.loads(_native.list_changes_json(_native.compare_documents(expected, got, AUTHOR))) == []
