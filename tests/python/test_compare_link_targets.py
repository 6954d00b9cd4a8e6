"""Where a link leads is part of its text: the same words linking to
another page or place, a link taken off words that stay, a link put on
plain words, and a picture whose click leads elsewhere are changes, and
each reading keeps its own document's targets. The same target written
another way (another relationship id, a host with or without "/", an
escape or its character, a simple field or the link element, one link
inside another of the same place) is no change."""
import io
import json
import re
import urllib.parse
import zipfile

import docx
import pytest
from docx.opc.constants import RELATIONSHIP_TYPE
from docx.shared import Inches
from lxml import etree

from quorvel_redlines import _native

from builders import body_paragraphs, png

W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
A = "http://schemas.openxmlformats.org/drawingml/2006/main"


def linked(*pieces, spare=0, tooltip=None):
    """A paragraph of pieces and two bookmarked headings ("one", "two"). A
    piece is plain text, ("url", text, target) a link element of an outside
    relationship, ("anchor", text, name) a link element to a bookmark,
    ("field", text, instruction) a HYPERLINK field of runs, ("simple", text,
    instruction) a simple one, or ("nested", text, name) a link to a
    bookmark holding a link to the same bookmark. spare relationships to
    other pages come first, so that the links' ids differ between
    documents."""
    d = docx.Document()
    for k in range(spare):
        d.part.relate_to(f"http://spare{k}.example/", RELATIONSHIP_TYPE.HYPERLINK, is_external=True)
    p = d.add_paragraph()
    for piece in pieces:
        if isinstance(piece, str):
            p.add_run(piece)
            continue
        kind, text, where = piece
        run = f'<w:r><w:t xml:space="preserve">{text}</w:t></w:r>'
        tip = f' w:tooltip="{tooltip}"' if tooltip else ""
        if kind == "url":
            rid = d.part.relate_to(where, RELATIONSHIP_TYPE.HYPERLINK, is_external=True)
            xml = [f'<w:hyperlink r:id="{rid}"{tip}>{run}</w:hyperlink>']
        elif kind == "anchor":
            xml = [f'<w:hyperlink w:anchor="{where}"{tip}>{run}</w:hyperlink>']
        elif kind == "nested":
            xml = [f'<w:hyperlink w:anchor="{where}"><w:hyperlink w:anchor="{where}">{run}</w:hyperlink></w:hyperlink>']
        elif kind == "simple":
            instruction = where.replace('"', "&quot;")
            xml = [f'<w:fldSimple w:instr="{instruction}">{run}</w:fldSimple>']
        else:
            xml = ['<w:r><w:fldChar w:fldCharType="begin"/></w:r>',
                   f'<w:r><w:instrText xml:space="preserve"> {where} </w:instrText></w:r>',
                   '<w:r><w:fldChar w:fldCharType="separate"/></w:r>', run,
                   '<w:r><w:fldChar w:fldCharType="end"/></w:r>']
        for element in etree.fromstring(f'<x xmlns:w="{W}" xmlns:r="{R}">{"".join(xml)}</x>'):
            p._p.append(element)
    for i, name in enumerate(("one", "two")):
        h = d.add_paragraph()
        h._p.append(etree.fromstring(f'<w:bookmarkStart xmlns:w="{W}" w:id="{i + 10}" w:name="{name}"/>'))
        h.add_run("Heading " + name)
        h._p.append(etree.fromstring(f'<w:bookmarkEnd xmlns:w="{W}" w:id="{i + 10}"/>'))
    out = io.BytesIO()
    d.save(out)
    return out.getvalue()


def picture(target):
    """A picture between two paragraphs, a click on it leading to target
    (its drawing's and its picture's click links, as Word writes them),
    or nowhere."""
    d = docx.Document()
    d.add_paragraph("Before the picture.")
    run = d.add_paragraph().add_run()
    run.add_picture(io.BytesIO(png(200, 10, 10)), width=Inches(0.5))
    if target:
        rid = d.part.relate_to(target, RELATIONSHIP_TYPE.HYPERLINK, is_external=True)
        for holder in run._r.xpath(".//wp:docPr") + run._r.xpath(".//pic:cNvPr"):
            holder.append(etree.fromstring(f'<a:hlinkClick xmlns:a="{A}" xmlns:r="{R}" r:id="{rid}"/>'))
    d.add_paragraph("After the picture.")
    out = io.BytesIO()
    d.save(out)
    return out.getvalue()


def _url(target):
    """A URL as a browser reads it: escapes decoded, a host with no path
    given "/"."""
    if target is None:
        return None
    parts = urllib.parse.urlsplit(urllib.parse.unquote(target))
    if parts.scheme and parts.netloc and not parts.path:
        parts = parts._replace(path="/")
    return urllib.parse.urlunsplit(parts)


def destinations(data):
    """Where each link of the body leads, in document order: (outside
    target, place) for a link element (its relationship id resolved
    through the part's relationships) or a HYPERLINK field, ("click",
    target) for a picture's click link; a link in pieces one after another
    read once, and one holding nothing not read."""
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        body = z.read("word/document.xml").decode()
        rels = z.read("word/_rels/document.xml.rels").decode()
    by_id = {re.search(r'Id="([^"]*)"', r).group(1): re.search(r'Target="([^"]*)"', r).group(1)
             for r in re.findall(r"<Relationship [^>]*>", rels)}
    # A link that holds nothing has nothing to click.
    body = re.sub(r"<w:(?:hyperlink|fldSimple)\b[^>]*/>", "", body)
    found = []
    for m in re.finditer(r'<(w:hyperlink|a:hlinkClick)\b([^>]*)>|'
                         r'HYPERLINK ((?:[^<"&]|"[^"]*"|&quot;.*?&quot;)*)', body):
        if m.group(3) is not None:
            instruction = m.group(3).replace("&quot;", '"')
            target = re.match(r'\s*"([^"]*)"', instruction)
            place = re.search(r'\\l\s+"([^"]*)"', instruction)
            found.append((_url(target.group(1)) if target else None, place.group(1) if place else None))
            continue
        rid = re.search(r'r:id="([^"]*)"', m.group(2))
        target = _url(by_id.get(rid.group(1))) if rid else None
        if m.group(1) == "a:hlinkClick":
            found.append(("click", target))
            continue
        place = re.search(r'w:anchor="([^"]*)"', m.group(2))
        found.append((target, place.group(1) if place else None))
    return [f for i, f in enumerate(found) if i == 0 or found[i - 1] != f or f[0] == "click"]


PAGE_A, PAGE_B = "http://a.example/page", "http://b.example/page"
SEE = "See "

# name: (original, modified, changes listed)
CASES = {
    # The link's target changed, its text kept.
    "a link pointed elsewhere": (
        lambda: linked(SEE, ("url", "the page", PAGE_A), " now."),
        lambda: linked(SEE, ("url", "the page", PAGE_B), " now."), 2),
    "a link taken off its words": (
        lambda: linked(SEE, ("url", "the page", PAGE_A), " now."), lambda: linked(SEE, "the page", " now."), 2),
    "a link put on plain words": (
        lambda: linked(SEE, "the page", " now."), lambda: linked(SEE, ("url", "the page", PAGE_A), " now."), 2),
    "a link to another bookmark": (
        lambda: linked(SEE, ("anchor", "the heading", "one"), " now."),
        lambda: linked(SEE, ("anchor", "the heading", "two"), " now."), 2),
    "a link to a bookmark taken off its words": (
        lambda: linked(SEE, ("anchor", "the heading", "one"), " now."), lambda: linked(SEE, "the heading", " now."), 2),
    "a field pointed elsewhere": (
        lambda: linked(SEE, ("field", "the page", f'HYPERLINK "{PAGE_A}"'), " now."),
        lambda: linked(SEE, ("field", "the page", f'HYPERLINK "{PAGE_B}"'), " now."), 2),
    "a simple field pointed elsewhere": (
        lambda: linked(SEE, ("simple", "the page", f'HYPERLINK "{PAGE_A}"'), " now."),
        lambda: linked(SEE, ("simple", "the page", f'HYPERLINK "{PAGE_B}"'), " now."), 2),
    "a picture's click pointed elsewhere": (lambda: picture(PAGE_A), lambda: picture(PAGE_B), 2),
    "a picture's click taken off": (lambda: picture(PAGE_A), lambda: picture(None), 2),
    # The same target written another way.
    "the same link under other ids": (
        lambda: linked(SEE, ("url", "the page", PAGE_A), " now."),
        lambda: linked(SEE, ("url", "the page", PAGE_A), " now.", spare=3), 0),
    "a host with and without its slash": (
        lambda: linked(SEE, ("url", "the site", "http://a.example"), " now."),
        lambda: linked(SEE, ("url", "the site", "http://a.example/"), " now."), 0),
    "an escape and its character": (
        lambda: linked(SEE, ("url", "the page", "http://a.example/B%C3%A9atrice%20Doe?q=%5bx%5d"), " now."),
        lambda: linked(SEE, ("url", "the page", "http://a.example/Béatrice Doe?q=%5Bx%5D"), " now."), 0),
    "a simple field and the link element": (
        lambda: linked(SEE, ("simple", "the page", f'HYPERLINK "{PAGE_A}"'), " now."),
        lambda: linked(SEE, ("url", "the page", PAGE_A), " now."), 0),
    "a link inside a link to the same place": (
        lambda: linked(SEE, ("nested", "the heading", "one"), " now."),
        lambda: linked(SEE, ("anchor", "the heading", "one"), " now."), 0),
    "the same picture and click under other ids": (lambda: picture(PAGE_A), lambda: picture(PAGE_A), 0),
}


@pytest.mark.parametrize("name", list(CASES))
@pytest.mark.parametrize("backwards", [False, True], ids=["forwards", "backwards"])
def test_a_link_compares_with_where_it_leads(name, backwards):
    make_original, make_modified, changes = CASES[name]
    original, modified = make_original(), make_modified()
    if backwards:
        original, modified = modified, original
    redline = _native.compare_documents(original, modified)
    assert len(json.loads(_native.list_changes_json(redline))) == changes
    for side, resolved in ((modified, _native.accept_revisions(redline)),
                           (original, _native.reject_revisions(redline))):
        assert body_paragraphs(resolved) == body_paragraphs(side)
        assert destinations(resolved) == destinations(side)


def test_a_tooltip_alone_is_no_change():
    # A link's tooltip and target frame say nothing of where it leads; the
    # frame is what another program may write the tooltip as.
    original = linked(SEE, ("url", "the page", PAGE_A), " now.", tooltip="Open it")
    modified = linked(SEE, ("url", "the page", PAGE_A), " now.")
    redline = _native.compare_documents(original, modified)
    assert json.loads(_native.list_changes_json(redline)) == []
    assert destinations(_native.reject_revisions(redline)) == destinations(original)
