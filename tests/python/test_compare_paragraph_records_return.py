"""Paragraph properties come back in both readings where a finishing step
rewrites a paragraph: a deleted paragraph split off a short new title keeps
the properties it had; an inserted paragraph folded over the story's
closing deleted one records the deleted one's properties; a story that ends
in block content controls is read for its closing paragraph's properties; a
deletion repeated at the end of the body keeps the style the accepted
reading shows; a justified rewritten paragraph keeps the record saying the
original had no properties. Every row checks both readings (text, style,
alignment and line spacing of each paragraph of the body and of each
section's headers and footers), that a redline read again lists nothing,
and the change count; rows where the properties really differ stay
marked."""
import io
import json
import pathlib
import zipfile

import docx
import pytest
from docx.enum.text import WD_ALIGN_PARAGRAPH, WD_LINE_SPACING
from docx.shared import Pt
from lxml import etree

from quorvel_redlines import _native

W = "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}"
R = "{http://schemas.openxmlformats.org/officeDocument/2006/relationships}"
REL = "{http://schemas.openxmlformats.org/package/2006/relationships}"
AUTHOR = "quorvel"
OURS = json.dumps({"authors": [AUTHOR]})
REAL = pathlib.Path(__file__).resolve().parents[2] / ".." / "shared" / "corpus" / "real"


def _paragraphs(root):
    """Each paragraph's text, style, alignment and line spacing."""
    out = []
    for p in root.iter(W + "p"):
        ppr = p.find(W + "pPr")

        def val(local, attr="val"):
            el = ppr.find(W + local) if ppr is not None else None
            return el.get(W + attr) if el is not None else None

        out.append(("".join(t.text or "" for t in p.iter(W + "t")), val("pStyle"), val("jc"), val("spacing", "line")))
    return out


def _stories(data):
    """The body's paragraphs, and each section's header and footer
    paragraphs by kind, type and section."""
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        document = etree.fromstring(z.read("word/document.xml"))
        rels = etree.fromstring(z.read("word/_rels/document.xml.rels"))
        targets = {r.get("Id"): "word/" + r.get("Target") for r in rels.iter(REL + "Relationship")}
        body = document.find(W + "body")
        out = {"body": _paragraphs(body)}
        sections = [s for s in body.iter(W + "sectPr") if s.getparent().tag in (W + "pPr", W + "body")]
        for n, sect in enumerate(sections):
            for ref in sect:
                if ref.tag in (W + "headerReference", W + "footerReference"):
                    part = etree.fromstring(z.read(targets[ref.get(R + "id")]))
                    out[f"{etree.QName(ref).localname}:{ref.get(W + 'type', 'default')}:{n}"] = _paragraphs(part)
    return out


def _listed(a, b):
    return json.loads(_native.list_changes_json(_native.compare_documents(a, b, AUTHOR)))


def _checked(original, modified):
    """The redline's changes, once both readings are checked to give their
    documents, and each reading read again against its document lists
    nothing."""
    redline = _native.compare_documents(original, modified, AUTHOR)
    accepted = _native.accept_revisions(redline)
    rejected = _native.accept_revisions(_native.reject_changes(redline, OURS))
    for side, document, reading in (("accept", modified, accepted), ("reject", original, rejected)):
        assert _stories(reading) == _stories(document), side
        assert _listed(document, reading) == [], side
    return json.loads(_native.list_changes_json(redline))


def _formatting(changes):
    return [c for c in changes if c["kind"] == "formatting"]


def _save(d):
    out = io.BytesIO()
    d.save(out)
    return out.getvalue()


def _header_footer(paragraphs, kind="footer", style="Footer", align=None, table=None, exact=None, controls=0):
    """A document of one body paragraph whose default header or footer holds
    paragraphs (each a list of run texts) of the given style, the last one
    aligned and spaced exactly as given; a one-cell table of paragraphs of
    the style first where given; the paragraphs inside nested block
    content controls where asked."""
    d = docx.Document()
    d.add_paragraph("The body stays as it is.")
    story = getattr(d.sections[0], kind)
    story.paragraphs[0]._p.getparent().remove(story.paragraphs[0]._p)
    if table:
        t = story.add_table(1, 1, width=d.sections[0].page_width - d.sections[0].left_margin * 2)
        cell = t.cell(0, 0)
        cell.paragraphs[0].text = table[0]
        cell.paragraphs[0].style = style
        for text in table[1:]:
            cell.add_paragraph(text, style=style)
    for runs in paragraphs:
        p = story.add_paragraph(style=style)
        for text in runs:
            p.add_run(text)
    last = story.paragraphs[-1]
    if align is not None:
        last.alignment = align
    if exact is not None:
        last.paragraph_format.line_spacing = Pt(exact)
        last.paragraph_format.line_spacing_rule = WD_LINE_SPACING.EXACTLY
    root = story._element
    for _ in range(controls):
        sdt = etree.SubElement(root, W + "sdt")
        etree.SubElement(sdt, W + "sdtPr")
        content = etree.SubElement(sdt, W + "sdtContent")
        for block in [c for c in root if c.tag in (W + "p", W + "tbl", W + "sdt") and c is not sdt]:
            content.append(block)
    return _save(d)


def _body(paragraphs, tables=()):
    """Body paragraphs of (text, style, alignment); a table (rows, columns,
    its first cell's text) before the paragraph of each index in tables."""
    d = docx.Document()
    for n, (text, style, align) in enumerate(paragraphs):
        for rows, cols, at, first in tables:
            if at == n:
                t = d.add_table(rows=rows, cols=cols)
                t.style = "Table Grid"
                t.cell(0, 0).text = first
        p = d.add_paragraph(text, style=style)
        if align is not None:
            p.alignment = align
    return _save(d)


LONG = [
    ["Dieses Dokument zeigt die für den Kaufentscheid wesentlichen Produktinformationen im Überblick. "
     "Die Angaben sind unverbindlich. "],
    ["Massgebend sind die Allgemeinen Geschäftsbedingungen der Bank sowie die unterzeichneten Verträge."],
]
TITLE = [["Footer for section ", "1"]]
CODE = ["VDPAM 527", "Dr. Chong Wang", "proc lifetest data=CR plots=(s);", "run;", "proc phreg data=CR;", "run;"]
HEADINGS = [("A Test of Headers", "Heading 1", None), ("Some plain text.", "Body Text", None),
            ("Seventh level", "Body Text", None)]
CLOSING = "Since no Heading 7 style exists in styles.xml, this gets converted to Span."
CENTER, RIGHT = WD_ALIGN_PARAGRAPH.CENTER, WD_ALIGN_PARAGRAPH.RIGHT
LOREM = "Lorem ipsum dolor sit amet, consectetur adipiscing elit."
REWRITTEN = [("No page breaks", None, None), ("Page break here>><<followed by more text.", CENTER, None),
             ("Page break in>><<this hyperlink and another one here>><<with text following", RIGHT, None),
             ("Two page>><<breaks>><<in one run.", None, None)]


def _rewritten(lorem_align):
    original = _body([(LOREM, None, lorem_align), ("Donec semper facilisis metus finibus malesuada.", None, None),
                      ("", None, None)], tables=[(2, 2, 0, ""), (1, 1, 1, "Text before"), (1, 1, 2, "")])
    return original, _body([(t, None, a) for t, a, _ in REWRITTEN])


# name: (original, modified, changes listed, formatting changes listed).
CASES = {
    # A short new title over a long deleted footer text: the deleted text's
    # paragraph split off keeps the footer style.
    "a footer title over a long deleted paragraph": (_header_footer(LONG), _header_footer(TITLE), 4, 0),
    "the same title aligned anew": (_header_footer(LONG), _header_footer(TITLE, align=RIGHT), 5, 1),
    # A table and a paragraph inserted in a header over its one paragraph:
    # the closing paragraph keeps the modified's spacing, the original's
    # recorded.
    "a header rewritten after an inserted table, spaced anew": (
        _header_footer([["Header for section-1"]], kind="header", style="Header"),
        _header_footer([["Logo"]], kind="header", style="Header", table=["Page two", "The title line"], exact=42),
        4, 1),
    "the same, spaced alike": (
        _header_footer([["Header for section-1"]], kind="header", style="Header"),
        _header_footer([["Logo"]], kind="header", style="Header", table=["Page two", "The title line"]), 3, 0),
    # A footer in nested block content controls against an empty paragraph
    # of the same properties: its closing paragraph is read in the controls.
    # The two paragraphs pair by their marks alone, so the original's stays
    # in its controls, wholly deleted (its text and mark), and the
    # modified's is inserted after it: no properties are recorded.
    "a footer in content controls emptied, properties alike": (
        _header_footer([["Page 2 of 2"]], align=RIGHT, controls=2), _header_footer([[]], align=RIGHT), 3, 0),
    "the same, aligned otherwise": (
        _header_footer([["Page 2 of 2"]], align=RIGHT, controls=2), _header_footer([[]], align=CENTER), 3, 0),
    # A deletion that repeats an earlier one closes the body, over a styled
    # closing paragraph of the modified.
    "a repeated deletion closing the body under a styled paragraph": (
        _body([(t, None, None) for t in CODE]), _body(HEADINGS + [(CLOSING, "Body Text", None)]), 19, 1),
    "the same under a plain paragraph": (
        _body([(t, None, None) for t in CODE]), _body(HEADINGS + [(CLOSING, None, None)]), 18, 0),
    # A rewritten paragraph sharing its full stop, centred anew, before an
    # inserted paragraph: the record of no properties stays.
    "a rewritten paragraph centred anew": (*_rewritten(None), 14, 1),
    "the same paragraph centred in both": (*_rewritten(CENTER), 13, 0),
}


@pytest.mark.parametrize("name", list(CASES))
def test_paragraph_properties_come_back(name):
    original, modified, count, formatting = CASES[name]
    changes = _checked(original, modified)
    assert len(_formatting(changes)) == formatting
    assert len(changes) == count


# The corpus pairs each shape came from: (original, modified).
REAL_PAIRS = [
    ("pandoc-german_styled_lists", "pydocx-hdr-header-footer"),
    ("pydocx-hdr-header-footer", "pandoc-german_styled_lists"),
    ("poi-Bug60341", "poi-form_footnotes"),
    ("poi-bug57031", "pandoc-golden-headers"),
    ("poi-bug57031", "poi-TestTableColumns"),
    ("pydocx-blk-paras-and-tables", "pydocx-par-rendered-page-breaks"),
]


@pytest.mark.skipif(not REAL.exists(), reason="needs the shared corpus of real documents")
@pytest.mark.parametrize("pair", REAL_PAIRS, ids=[f"{a}->{b}" for a, b in REAL_PAIRS])
def test_real_pairs_read_again_list_nothing(pair):
    original, modified = ((REAL / f"{name}.docx").read_bytes() for name in pair)
    redline = _native.compare_documents(original, modified, AUTHOR)
    accepted = _native.accept_revisions(redline)
    rejected = _native.accept_revisions(_native.reject_changes(redline, OURS))
    assert _listed(modified, accepted) == []
    assert _listed(original, rejected) == []
