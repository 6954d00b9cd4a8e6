"""Drawings of the main story saved again by another program: the same
drawing written in another form lists no change, and a real change of the
same drawing stays marked.

A diagram is drawn from its data, layout, style and colour parts. LibreOffice
writes them again with another declaration and other namespace declarations,
numbers the document's relationships afresh (among them the one by which the
data names the drawing laid out from it) and rounds the diagram's size; the
re-save in tests/fixtures/resave was made with headless LibreOffice
(soffice --convert-to docx) from ../shared/corpus/real/pandoc-diagram.docx."""
import io
import json
import pathlib
import re
import zipfile

import pytest
from lxml import etree

from quorvel_redlines import _native

W = "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}"
HERE = pathlib.Path(__file__).resolve().parent
RESAVES = HERE.parent / "fixtures" / "resave"
DIAGRAM = HERE.parents[2] / "shared" / "corpus" / "real" / "pandoc-diagram.docx"


def paragraphs(data):
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        body = etree.fromstring(z.read("word/document.xml")).find(W + "body")
    return ["".join(t.text or "" for t in p.iter(W + "t")) for p in body.iter(W + "p")]


def listed(original, modified):
    """The change list of the redline, after checking both readings."""
    redline = _native.compare_documents(original, modified)
    assert paragraphs(_native.accept_revisions(redline)) == paragraphs(modified)
    assert paragraphs(_native.reject_revisions(redline)) == paragraphs(original)
    return json.loads(_native.list_changes_json(redline))


def edited(data, changes):
    """The package with each named part changed by its function."""
    out = io.BytesIO()
    with zipfile.ZipFile(io.BytesIO(data)) as z, zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as w:
        for info in z.infolist():
            body = z.read(info)
            if info.filename in changes:
                text = changes[info.filename](body.decode("utf-8"))
                assert text != body.decode("utf-8"), f"the edit of {info.filename} changed nothing"
                body = text.encode("utf-8")
            w.writestr(info, body)
    return out.getvalue()


def diagram():
    if not DIAGRAM.exists():
        pytest.skip(f"needs {DIAGRAM}")
    return DIAGRAM.read_bytes()


def swap_ids(a, b):
    """Relationship ids a and b exchanged in the document's relationships and
    wherever the data names one of them."""
    def swap(xml):
        return re.sub(f'"({a}|{b})"', lambda m: f'"{b if m.group(1) == a else a}"', xml)
    return swap


# The document's relationships: rId11 leads to the diagram's drawing, rId12
# to the font table.
DATA = "word/diagrams/data1.xml"
LAYOUT = "word/diagrams/layout1.xml"
COLOURS = "word/diagrams/colors1.xml"
DOCUMENT = "word/document.xml"


def declared_otherwise(xml):
    """The declaration without standalone, the relationships namespace
    declared before the attributes it stands beside."""
    xml = xml.replace(' standalone="yes"', "", 1)
    return re.sub(r'<dgm:shape (type="\w+") (xmlns:r="[^"]*")', r"<dgm:shape \2 \1", xml)


def renamed(xml):
    return xml.replace('name="Diagramme 1"', 'name="Diagram1"')


CASES = [
    ("the data naming its drawing under another id",
     {DATA: swap_ids("rId11", "rId12"), "word/_rels/document.xml.rels": swap_ids("rId11", "rId12")}, False),
    # The diagram renamed as well, so that the story is compared again.
    ("the parts written with other declarations",
     {LAYOUT: declared_otherwise, COLOURS: declared_otherwise, DOCUMENT: renamed}, False),
    ("the size a few EMU off", {DOCUMENT: lambda xml: xml.replace('cy="3200400"', 'cy="3200461"')}, False),
    ("the size really changed", {DOCUMENT: lambda xml: xml.replace('cy="3200400"', 'cy="3900400"')}, True),
    ("a word of the data changed",
     {DATA: lambda xml: xml.replace(">top<", ">tip<"),
      "word/diagrams/drawing1.xml": lambda xml: xml.replace(">top<", ">tip<")}, True),
    ("a shape of the layout changed", {LAYOUT: lambda xml: xml.replace('type="trapezoid"', 'type="ellipse"')}, True),
    ("a colour of the colours changed", {COLOURS: lambda xml: xml.replace('val="accent1"', 'val="accent2"', 1)}, True),
]


@pytest.mark.parametrize("changes,marked", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_a_diagram_is_read_from_the_parts_it_is_drawn_from(changes, marked):
    original = diagram()
    assert bool(listed(original, edited(original, changes))) == marked


def test_a_diagram_against_its_libreoffice_resave_lists_no_change():
    original = diagram()
    resaved = (RESAVES / "pandoc-diagram.libreoffice.docx").read_bytes()
    assert listed(original, resaved) == []
    assert listed(resaved, original) == []
