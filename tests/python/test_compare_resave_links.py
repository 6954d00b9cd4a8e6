"""Links written two ways by two programs: a link to a place in the
document or to an outside page as a HYPERLINK field (Word) or as a
hyperlink element (LibreOffice). The same link either way lists no change; a link to another
place stays marked; both readings keep each paragraph's text and its
links."""
import io
import json
import re
import zipfile

import docx
import pytest

from quorvel_redlines import _native

from builders import body_paragraphs, with_body

HEADINGS = ('<w:p><w:bookmarkStart w:id="1" w:name="_Toc1"/><w:r><w:t>Introduction</w:t></w:r>'
            '<w:bookmarkEnd w:id="1"/></w:p><w:p><w:bookmarkStart w:id="2" w:name="_Toc2"/><w:r><w:t>Summary</w:t>'
            '</w:r><w:bookmarkEnd w:id="2"/></w:p>')


def _document(body):
    out = io.BytesIO()
    docx.Document().save(out)
    return with_body(out.getvalue(), body + HEADINGS)


def as_field(anchor):
    """"See the heading" linking to anchor as Word writes it: a HYPERLINK
    field, its instruction spaced twice, an empty run before its separator
    and its result in two runs."""
    return _document('<w:p><w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText xml:space="preserve"> '
                     f'HYPERLINK  \\l "{anchor}" </w:instrText></w:r><w:r/><w:r><w:fldChar w:fldCharType="separate"/>'
                     '</w:r><w:r><w:t>See the</w:t></w:r><w:r><w:t xml:space="preserve"> heading</w:t></w:r>'
                     '<w:r><w:fldChar w:fldCharType="end"/></w:r></w:p>')


def as_element(anchor):
    """The same link as LibreOffice writes it: a hyperlink element."""
    return _document(f'<w:p><w:hyperlink w:anchor="{anchor}"><w:r><w:t>See the heading</w:t></w:r></w:hyperlink>'
                     '</w:p>')


def outside_field(target, proofing=False, switches=""):
    """"See the page" linking to an outside target as a HYPERLINK field of
    a quoted target (and the switches after it); with proofing, a spelling
    mark around "page" among its result runs."""
    page = ('<w:proofErr w:type="spellStart"/><w:r><w:t>page</w:t></w:r><w:proofErr w:type="spellEnd"/>' if proofing
            else '<w:r><w:t>page</w:t></w:r>')
    return _document('<w:p><w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText xml:space="preserve"> '
                     f'HYPERLINK "{target}" {switches}</w:instrText></w:r><w:r><w:fldChar w:fldCharType="separate"/></w:r>'
                     '<w:r><w:t xml:space="preserve">See the </w:t></w:r>' + page +
                     '<w:r><w:fldChar w:fldCharType="end"/></w:r></w:p>')


def outside_element(target, attributes=""):
    """The same link as a hyperlink element of an outside relationship (of
    the w: attributes given)."""
    from docx.opc.constants import RELATIONSHIP_TYPE
    from lxml import etree

    d = docx.Document()
    rid = d.part.relate_to(target, RELATIONSHIP_TYPE.HYPERLINK, is_external=True)
    paragraph = d.add_paragraph()
    paragraph._p.append(etree.fromstring(
        '<w:hyperlink xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" xmlns:r="http://'
        f'schemas.openxmlformats.org/officeDocument/2006/relationships" r:id="{rid}" {attributes}><w:r><w:t>See the page</w:t>'
        '</w:r></w:hyperlink>'))
    out = io.BytesIO()
    d.save(out)
    return with_body(out.getvalue(), d.element.body.xml.split(">", 1)[1].rsplit("<w:sectPr", 1)[0] + HEADINGS)


def targets(data):
    """The outside target each link of the body leads to, in either form."""
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        body = z.read("word/document.xml").decode()
        rels = z.read("word/_rels/document.xml.rels").decode()
    by_id = {re.search(r'Id="([^"]*)"', r).group(1): re.search(r'Target="([^"]*)"', r).group(1)
             for r in re.findall(r"<Relationship [^>]*>", rels)}
    return [by_id.get(m.group(1)) if m.group(1) else m.group(2)
            for m in re.finditer(r'<w:hyperlink [^>]*r:id="([^"]*)"|HYPERLINK "([^"]*)"', body)]


def anchors(data):
    """The place each link of the body leads to, in either form."""
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        body = z.read("word/document.xml").decode()
    return [m.group(1) or m.group(2)
            for m in re.finditer(r'<w:hyperlink [^>]*w:anchor="([^"]*)"|HYPERLINK +\\l "([^"]*)"', body)]


# name: (original, modified, changes listed)
CASES = {
    "a field against the same link as an element": (as_field("_Toc1"), as_element("_Toc1"), 0),
    "an element against the same link as a field": (as_element("_Toc1"), as_field("_Toc1"), 0),
    "a field against a link elsewhere": (as_field("_Toc1"), as_element("_Toc2"), 2),
    "an element against a field elsewhere": (as_element("_Toc2"), as_field("_Toc1"), 2),
    "an outside field against the same link as an element": (
        outside_field("http://a.example/"), outside_element("http://a.example/"), 0),
    "an outside field of a spelling mark against the same link": (
        outside_field("http://a.example/", proofing=True), outside_element("http://a.example/"), 0),
    "an outside field against a link to another page": (
        outside_field("http://a.example/"), outside_element("http://b.example/"), 2),
}


@pytest.mark.parametrize("name", list(CASES))
def test_a_link_to_a_place_reads_alike_in_either_form(name):
    original, modified, changes = CASES[name]
    redline = _native.compare_documents(original, modified)
    assert len(json.loads(_native.list_changes_json(redline))) == changes
    accepted, rejected = _native.accept_revisions(redline), _native.reject_revisions(redline)
    for side, resolved in ((modified, accepted), (original, rejected)):
        assert body_paragraphs(resolved) == body_paragraphs(side)
        assert anchors(resolved) == anchors(side)
        assert targets(resolved) == targets(side)


# A link LibreOffice writes again: Word's field with the address as its
# screen tip becomes an element with the address as its target frame, and
# a web address of no path gains the root path. Neither shows otherwise:
# name: (original, modified, changes listed)
REWRITTEN = {
    "a screen tip against a target frame": (
        outside_field("http://a.example/tika", switches='\\o "http://a.example/tika" '),
        outside_element("http://a.example/tika", 'w:tgtFrame="http://a.example/tika"'), 0),
    "an address of no path against its root path": (
        outside_field("http://a.example", switches='\\o "http://a.example" '),
        outside_element("http://a.example/", 'w:tgtFrame="http://a.example"'), 0),
    "an element of no path against a field of the root path": (
        outside_element("https://a.example?q=1"), outside_field("https://a.example/?q=1"), 0),
    "a screen tip against a frame to another page": (
        outside_field("http://a.example/tika", switches='\\o "http://a.example/tika" '),
        outside_element("http://a.example/lucene", 'w:tgtFrame="http://a.example/tika"'), 2),
    "a path against the path as a folder": (
        outside_field("http://a.example/tika"), outside_element("http://a.example/tika/"), 2),
    "an address of no path against another host": (
        outside_field("http://a.example"), outside_element("http://a.example.org/"), 2),
}


@pytest.mark.parametrize("name", list(REWRITTEN))
def test_a_link_written_again_reads_alike_where_it_leads_alike(name):
    original, modified, changes = REWRITTEN[name]
    redline = _native.compare_documents(original, modified)
    assert len(json.loads(_native.list_changes_json(redline))) == changes
    accepted, rejected = _native.accept_revisions(redline), _native.reject_revisions(redline)
    for side, resolved in ((modified, accepted), (original, rejected)):
        assert body_paragraphs(resolved) == body_paragraphs(side)
        assert not json.loads(_native.list_changes_json(_native.compare_documents(side, resolved)))
        if changes:
            assert targets(resolved) == targets(side)


def _buttons_as_fields(tips):
    """Two links to one page, "Expand all" and "Collapse all", side by side
    in a paragraph as HYPERLINK fields of the screen tips given."""
    return _document('<w:p>' + '<w:r><w:t xml:space="preserve"> </w:t></w:r>'.join(
        '<w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText xml:space="preserve"> '
        f'HYPERLINK "http://a.example/facts" \\h \\o "{tip}" </w:instrText></w:r>'
        '<w:r><w:fldChar w:fldCharType="separate"/></w:r>'
        f'<w:r><w:t>{words}</w:t></w:r><w:r><w:fldChar w:fldCharType="end"/></w:r>'
        for words, tip in zip(("Expand all", "Collapse all"), tips)) + '</w:p>')


def _buttons_as_elements(tips):
    """The same two links as hyperlink elements of the screen tips given."""
    from docx.opc.constants import RELATIONSHIP_TYPE
    from lxml import etree

    d = docx.Document()
    paragraph = d.add_paragraph()
    for words, tip in zip(("Expand all", "Collapse all"), tips):
        if words != "Expand all":
            paragraph.add_run(" ")
        rid = d.part.relate_to("http://a.example/facts", RELATIONSHIP_TYPE.HYPERLINK, is_external=True)
        paragraph._p.append(etree.fromstring(
            '<w:hyperlink xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" xmlns:r="http://'
            f'schemas.openxmlformats.org/officeDocument/2006/relationships" r:id="{rid}" w:tooltip="{tip}">'
            f'<w:r><w:t>{words}</w:t></w:r></w:hyperlink>'))
    out = io.BytesIO()
    d.save(out)
    return with_body(out.getvalue(), d.element.body.xml.split(">", 1)[1].rsplit("<w:sectPr", 1)[0] + HEADINGS)


TIPS = ("Expand all sections", "Collapse all sections")


# Two links of one page told apart by their screen tips alone: each pairs
# with the link of its own tip (the first of the other form's is no match
# for the second), as when inserted links written as fields are read
# again against the elements they came from.
@pytest.mark.parametrize("original,modified", [
    (_buttons_as_elements(TIPS), _buttons_as_fields(TIPS)),
    (_buttons_as_fields(TIPS), _buttons_as_elements(TIPS)),
    (_document(""), _buttons_as_elements(TIPS)),
    (_buttons_as_elements(TIPS), _document("")),
], ids=["elements against fields", "fields against elements", "inserted", "deleted"])
def test_links_of_one_page_apart_by_their_tips_keep_both_readings(original, modified):
    redline = _native.compare_documents(original, modified)
    accepted, rejected = _native.accept_revisions(redline), _native.reject_revisions(redline)
    for side, resolved in ((modified, accepted), (original, rejected)):
        assert body_paragraphs(resolved) == body_paragraphs(side)
        assert not json.loads(_native.list_changes_json(_native.compare_documents(side, resolved)))
