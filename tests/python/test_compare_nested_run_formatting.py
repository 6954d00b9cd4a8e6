"""Formatting of runs that lie inside another run or a drawing: a ruby's
text and base, and the paragraphs of a VML or DrawingML text box. A
property changed there shows on the page, so the redline marks it on the
inner run, the ruby stays one ruby, and rejecting gives the original's look
back; the same look written in other markup is no change."""
import io
import json
import zipfile

import pytest
from lxml import etree

import builders
from quorvel_redlines import _native

W = "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}"
BOLD = "<w:b/>"


def run(text, rpr=""):
    return f'<w:r><w:rPr>{rpr}</w:rPr><w:t xml:space="preserve">{text}</w:t></w:r>'


def ruby(guide, base, guide_rpr="", base_rpr=""):
    small, large = guide_rpr + '<w:sz w:val="11"/>', base_rpr + '<w:sz w:val="22"/>'
    return ('<w:r><w:ruby><w:rubyPr><w:rubyAlign w:val="distributeSpace"/><w:hps w:val="11"/>'
            '<w:hpsRaise w:val="20"/><w:hpsBaseText w:val="22"/><w:lid w:val="ja-JP"/></w:rubyPr>'
            f'<w:rt>{run(guide, small)}</w:rt><w:rubyBase>{run(base, large)}</w:rubyBase></w:ruby></w:r>')


def text_box(text, rpr="", ppr=""):
    return ('<w:r><w:pict><v:shape id="box1" style="width:120pt;height:40pt"><v:textbox><w:txbxContent>'
            f'<w:p>{ppr}{run(text, rpr)}</w:p></w:txbxContent></v:textbox></v:shape></w:pict></w:r>')


WPS = "http://schemas.microsoft.com/office/word/2010/wordprocessingShape"
WP = "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing"
A = "http://schemas.openxmlformats.org/drawingml/2006/main"


def drawn_box(text, rpr=""):
    return (f'<w:r><w:drawing><wp:inline xmlns:wp="{WP}"><wp:extent cx="1524000" cy="508000"/>'
            '<wp:docPr id="7" name="Text Box 7"/>'
            f'<a:graphic xmlns:a="{A}"><a:graphicData uri="{WPS}"><wps:wsp xmlns:wps="{WPS}">'
            '<wps:cNvSpPr txBox="1"/><wps:spPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="1524000" cy="508000"/>'
            '</a:xfrm><a:prstGeom prst="rect"><a:avLst/></a:prstGeom></wps:spPr>'
            f'<wps:txbx><w:txbxContent><w:p>{run(text, rpr)}</w:p></w:txbxContent></wps:txbx>'
            '<wps:bodyPr/></wps:wsp></a:graphicData></a:graphic></wp:inline></w:drawing></w:r>')


def boxes_both_ways(text, rpr=""):
    """A DrawingML text box with its VML fallback, as Word writes one."""
    drawing = drawn_box(text, rpr)[len("<w:r>"):-len("</w:r>")]
    fallback = text_box(text, rpr)[len("<w:r>"):-len("</w:r>")]
    mc = "http://schemas.openxmlformats.org/markup-compatibility/2006"
    return (f'<w:r><mc:AlternateContent xmlns:mc="{mc}"><mc:Choice Requires="wps">{drawing}</mc:Choice>'
            f'<mc:Fallback>{fallback}</mc:Fallback></mc:AlternateContent></w:r>')


def document(inline):
    body = (f'<w:p>{run("A first paragraph of plain words.")}</w:p>'
            f'<w:p>{run("Here: ")}{inline}{run(" and after it.")}</w:p>')
    return builders.with_body(builders.build(["x"]), body)


def texts(docx):
    with zipfile.ZipFile(io.BytesIO(docx)) as z:
        root = etree.fromstring(z.read("word/document.xml"))
    return ["".join(t.text or "" for t in p.iter(W + "t")) for p in root.find(W + "body").iter(W + "p")]


def rubies(docx):
    with zipfile.ZipFile(io.BytesIO(docx)) as z:
        return len(etree.fromstring(z.read("word/document.xml")).findall(f".//{W}ruby"))


def bold_texts(docx):
    """The texts of the runs whose own properties turn bold on."""
    with zipfile.ZipFile(io.BytesIO(docx)) as z:
        root = etree.fromstring(z.read("word/document.xml"))
    out = []
    for r in root.iter(W + "r"):
        rpr = r.find(W + "rPr")
        b = rpr.find(W + "b") if rpr is not None else None
        if b is not None and b.get(W + "val", "1") not in ("0", "false", "off"):
            out.append("".join(t.text or "" for t in r.findall(W + "t")))
    return sorted(out)


OFF = '<w:b w:val="0"/>'
# name: (original inline content, modified inline content, the kind of change
# marked, or None where nothing changed)
CASES = {
    "a plain run made bold": (run("plain words"), run("plain words", BOLD), "formatting"),
    "a ruby's guide text replaced": (ruby("とうきょう", "東京"), ruby("とうきよう", "東京"), "insertion"),
    "a text box's word replaced": (text_box("Inside words here"), text_box("Inside other here"), "insertion"),
    "a ruby's base made bold": (ruby("とうきょう", "東京"), ruby("とうきょう", "東京", base_rpr=BOLD), "formatting"),
    "a ruby's guide text made bold": (ruby("とうきょう", "東京"), ruby("とうきょう", "東京", guide_rpr=BOLD),
                                      "formatting"),
    "a ruby's guide text and base made bold": (ruby("とうきょう", "東京"),
                                               ruby("とうきょう", "東京", guide_rpr=BOLD, base_rpr=BOLD), "formatting"),
    "a text box's words made bold": (text_box("Inside words here"), text_box("Inside words here", BOLD),
                                     "formatting"),
    "a drawn text box's words made bold": (drawn_box("Inside words here"), drawn_box("Inside words here", BOLD),
                                           "formatting"),
    "a drawn text box's word replaced": (drawn_box("Inside words here"), drawn_box("Inside other here"),
                                         "insertion"),
    "a text box written both ways made bold": (boxes_both_ways("Inside words here"),
                                                boxes_both_ways("Inside words here", BOLD), "formatting"),
    "a text box written both ways unchanged": (boxes_both_ways("Inside words here"),
                                               boxes_both_ways("Inside words here"), None),
    "a ruby unchanged": (ruby("とうきょう", "東京"), ruby("とうきょう", "東京"), None),
    "a ruby's base written bold off": (ruby("とうきょう", "東京"), ruby("とうきょう", "東京", base_rpr=OFF), None),
    "a text box unchanged": (text_box("Inside words here"), text_box("Inside words here"), None),
    "a text box's words written bold off": (text_box("Inside words here"), text_box("Inside words here", OFF), None),
    "a drawn text box's words written bold off": (drawn_box("Inside words here"),
                                                  drawn_box("Inside words here", OFF), None),
}


@pytest.mark.parametrize("original, modified, kind", CASES.values(), ids=list(CASES))
def test_a_change_inside_a_nested_run_is_marked_and_both_readings_hold(original, modified, kind):
    old, new = document(original), document(modified)
    redline = _native.compare_documents(old, new)
    accepted, rejected = _native.accept_revisions(redline), _native.reject_revisions(redline)
    assert texts(accepted) == texts(new)
    assert texts(rejected) == texts(old)
    changes = json.loads(_native.list_changes_json(redline))
    if kind is None:
        assert changes == []
    else:
        assert kind in {c["kind"] for c in changes}, changes
    if kind == "formatting":
        assert rubies(redline) == rubies(new)
    assert bold_texts(accepted) == bold_texts(new)
    assert bold_texts(rejected) == bold_texts(old)


def parts(docx, tag):
    with zipfile.ZipFile(io.BytesIO(docx)) as z:
        root = etree.fromstring(z.read("word/document.xml"))
    return root.findall(f".//{W}txbxContent//{W}{tag}")


def box_alignments(docx):
    return [jc.get(W + "val") for jc in parts(docx, "jc") if jc.getparent().tag == W + "pPr"
            and jc.getparent().getparent().tag == W + "p"]


# name: (modified paragraph properties, whether a paragraph change is marked).
# The box's words change too, so that its story is compared again.
BOX_PARAGRAPHS = {
    "the default style written out": ('<w:pPr><w:pStyle w:val="Normal"/></w:pPr>', False),
    "left alignment written out": ('<w:pPr><w:jc w:val="left"/></w:pPr>', False),
    "centred": ('<w:pPr><w:jc w:val="center"/></w:pPr>', True),
}


@pytest.mark.parametrize("ppr, marked", BOX_PARAGRAPHS.values(), ids=list(BOX_PARAGRAPHS))
def test_a_text_box_paragraph_compared_again_reads_its_properties_as_the_body_does(ppr, marked):
    old = document(text_box("Inside words here"))
    new = document(text_box("Inside other here", ppr=ppr))
    redline = _native.compare_documents(old, new)
    assert bool(parts(redline, "pPrChange")) == marked
    accepted, rejected = _native.accept_revisions(redline), _native.reject_revisions(redline)
    assert texts(accepted) == texts(new) and texts(rejected) == texts(old)
    if marked:
        assert box_alignments(accepted) == box_alignments(new)
        assert box_alignments(rejected) == box_alignments(old)
