"""Formatting of runs that lie inside another run: a ruby's text and base,
and the paragraphs of a VML text box. A property changed there shows on the
page, so the redline marks it, and rejecting gives the original's look back.

Text replaced in the same places is marked today; formatting changed there
is taken over silently (the rows marked xfail): the comparison reads the
properties of the outermost run of an atom's chain, the run that holds the
ruby or the text box, and its own look test reads the innermost one, so
either way the two sides read alike."""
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


def text_box(text, rpr=""):
    return ('<w:r><w:pict><v:shape id="box1" style="width:120pt;height:40pt"><v:textbox><w:txbxContent>'
            f'<w:p>{run(text, rpr)}</w:p></w:txbxContent></v:textbox></v:shape></w:pict></w:r>')


def document(inline):
    body = (f'<w:p>{run("A first paragraph of plain words.")}</w:p>'
            f'<w:p>{run("Here: ")}{inline}{run(" and after it.")}</w:p>')
    return builders.with_body(builders.build(["x"]), body)


def texts(docx):
    with zipfile.ZipFile(io.BytesIO(docx)) as z:
        root = etree.fromstring(z.read("word/document.xml"))
    return ["".join(t.text or "" for t in p.iter(W + "t")) for p in root.find(W + "body").iter(W + "p")]


def bold_texts(docx):
    """The texts of the runs that hold w:b in their own properties."""
    with zipfile.ZipFile(io.BytesIO(docx)) as z:
        root = etree.fromstring(z.read("word/document.xml"))
    out = []
    for r in root.iter(W + "r"):
        rpr = r.find(W + "rPr")
        if rpr is not None and rpr.find(W + "b") is not None:
            out.append("".join(t.text or "" for t in r.findall(W + "t")))
    return sorted(out)


FAULT = "a run's properties are read from the run that holds the ruby or the text box"
# name: (original inline content, modified inline content, the kind of change marked)
CASES = {
    "a plain run made bold": (run("plain words"), run("plain words", BOLD), "formatting"),
    "a ruby's guide text replaced": (ruby("とうきょう", "東京"), ruby("とうきよう", "東京"), "insertion"),
    "a text box's word replaced": (text_box("Inside words here"), text_box("Inside other here"), "insertion"),
    "a ruby's base made bold": pytest.param(ruby("とうきょう", "東京"), ruby("とうきょう", "東京", base_rpr=BOLD),
                                            "formatting", marks=pytest.mark.xfail(strict=True, reason=FAULT)),
    "a ruby's guide text made bold": pytest.param(ruby("とうきょう", "東京"), ruby("とうきょう", "東京", guide_rpr=BOLD),
                                                  "formatting", marks=pytest.mark.xfail(strict=True, reason=FAULT)),
    "a text box's words made bold": pytest.param(text_box("Inside words here"),
                                                 text_box("Inside words here", BOLD), "formatting",
                                                 marks=pytest.mark.xfail(strict=True, reason=FAULT)),
}


@pytest.mark.parametrize("original, modified, kind", CASES.values(), ids=list(CASES))
def test_a_change_inside_a_nested_run_is_marked_and_both_readings_hold(original, modified, kind):
    old, new = document(original), document(modified)
    redline = _native.compare_documents(old, new)
    accepted, rejected = _native.accept_revisions(redline), _native.reject_revisions(redline)
    assert texts(accepted) == texts(new)
    assert texts(rejected) == texts(old)
    changes = json.loads(_native.list_changes_json(redline))
    assert kind in {c["kind"] for c in changes}, changes
    assert bold_texts(accepted) == bold_texts(new)
    assert bold_texts(rejected) == bold_texts(old)
