"""Where a link leads is part of its text: the same words linking to
another page or place, a link taken off words that stay, a link put on
plain words, and a picture whose click leads elsewhere are changes, and
each reading keeps its own document's targets. The same target written
another way (another relationship id, a host with or without "/", an
escape or its character, a simple field or the link element, one link
inside another of the same place) is no change."""
import io
import json
import pathlib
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


def linked(*pieces, spare=0, tooltip=None, then=None, before=()):
    """A paragraph of pieces and two bookmarked headings ("one", "two"). A
    piece is plain text, ("url", text, target) a link element of an outside
    relationship, ("proofed", text, target) one holding proofing marks and
    a bookmark beside its run, ("anchor", text, name) a link element to a
    bookmark,
    ("field", text, instruction) a HYPERLINK field of runs, ("simple", text,
    instruction) a simple one, ("nested", text, name) a link to a
    bookmark holding a link to the same bookmark, or ("holding", text,
    (name, inner name)) a link to a bookmark holding its text and then a
    link of "1" to the inner bookmark. spare relationships to
    other pages come first, so that the links' ids differ between
    documents; then is the text of a paragraph after the first, before the
    pieces of a paragraph before it."""
    d = docx.Document()
    for k in range(spare):
        d.part.relate_to(f"http://spare{k}.example/", RELATIONSHIP_TYPE.HYPERLINK, is_external=True)
    if before:
        _add_pieces(d, d.add_paragraph(), before, tooltip)
    _add_pieces(d, d.add_paragraph(), pieces, tooltip)
    if then:
        d.add_paragraph(then)
    for i, name in enumerate(("one", "two")):
        h = d.add_paragraph()
        h._p.append(etree.fromstring(f'<w:bookmarkStart xmlns:w="{W}" w:id="{i + 10}" w:name="{name}"/>'))
        h.add_run("Heading " + name)
        h._p.append(etree.fromstring(f'<w:bookmarkEnd xmlns:w="{W}" w:id="{i + 10}"/>'))
    out = io.BytesIO()
    d.save(out)
    return out.getvalue()


def _add_pieces(d, p, pieces, tooltip):
    """The pieces of linked written into the paragraph p of document d."""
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
        elif kind == "proofed":
            rid = d.part.relate_to(where, RELATIONSHIP_TYPE.HYPERLINK, is_external=True)
            xml = [f'<w:hyperlink r:id="{rid}"{tip}><w:proofErr w:type="spellStart"/>{run}'
                   '<w:proofErr w:type="spellEnd"/><w:bookmarkStart w:id="20" w:name="_GoBack"/>'
                   '<w:bookmarkEnd w:id="20"/></w:hyperlink>']
        elif kind == "nested":
            xml = [f'<w:hyperlink w:anchor="{where}"><w:hyperlink w:anchor="{where}">{run}</w:hyperlink></w:hyperlink>']
        elif kind == "holding":
            outer, inner = where
            xml = [f'<w:hyperlink w:anchor="{outer}">{run}<w:hyperlink w:anchor="{inner}">'
                   '<w:r><w:t>1</w:t></w:r></w:hyperlink></w:hyperlink>']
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
    # With a paragraph inserted after it the words are matched by their text
    # across paragraphs, which paired the linked words with the plain ones.
    "a link taken off bracketed words beside an inserted paragraph": (
        lambda: linked(SEE, ("url", "process.mainModule", PAGE_A), " now."),
        lambda: linked(SEE + "[process.mainModule][] now.", then="Inserted after it."), 4),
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
    # Another link to the place stays a link element in both.
    "the link element and its field beside another link to its place": (
        lambda: linked(SEE, ("anchor", "the heading", "one"), " now.", before=[("anchor", "Go there", "one")]),
        lambda: linked(SEE, ("field", "the heading", 'HYPERLINK \\l "one"'), " now.",
                       before=[("anchor", "Go there", "one")]), 0),
    "the link element and its field beside another link of its words": (
        lambda: linked(SEE, ("anchor", "the heading", "one"), " now.", before=[("anchor", "the heading", "one")]),
        lambda: linked(SEE, ("field", "the heading", 'HYPERLINK \\l "one"'), " now.",
                       before=[("anchor", "the heading", "one")]), 0),
    "a link element and a field pointed elsewhere beside another link to its place": (
        lambda: linked(SEE, ("anchor", "the heading", "one"), " now.", before=[("anchor", "Go there", "one")]),
        lambda: linked(SEE, ("field", "the heading", 'HYPERLINK \\l "two"'), " now.",
                       before=[("anchor", "Go there", "one")]), 2),
    # A link holding its words and then a link of its own.
    "a link held in a link pointed elsewhere": (
        lambda: linked(SEE, ("holding", "the heading ", ("one", "one")), " now."),
        lambda: linked(SEE, ("holding", "the heading ", ("one", "two")), " now."), 2),
    # Proofing marks and bookmarks among a link's runs show nothing.
    "a link holding proofing marks and the same link as a field": (
        lambda: linked(SEE, ("proofed", "the page", PAGE_A), " now."),
        lambda: linked(SEE, ("field", "the page", f'HYPERLINK "{PAGE_A}"'), " now."), 0),
    "a link holding proofing marks and a field pointed elsewhere": (
        lambda: linked(SEE, ("proofed", "the page", PAGE_A), " now."),
        lambda: linked(SEE, ("field", "the page", f'HYPERLINK "{PAGE_B}"'), " now."), 2),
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


# The redline writes an inserted link to an outside page as a HYPERLINK
# field: each reading, compared with its own document again, lists nothing.
ROUND_TRIP = {
    "a link of one run": lambda: linked(SEE, ("url", "the page", PAGE_A), " now."),
    "a link holding proofing marks and a bookmark": lambda: linked(SEE, ("proofed", "the page", PAGE_A), " now."),
    # The inner link's field is written inside the outer one's result, as
    # the link element holds it.
    "a link holding a link to its place": lambda: linked(SEE, ("holding", "the heading ", ("one", "one")), " now."),
    "a link holding a link elsewhere": lambda: linked(SEE, ("holding", "the heading ", ("one", "two")), " now."),
}


@pytest.mark.parametrize("name", list(ROUND_TRIP))
@pytest.mark.parametrize("backwards", [False, True], ids=["inserted", "deleted"])
def test_a_link_inserted_or_deleted_reads_as_its_document(name, backwards):
    original, modified = linked("Nothing of the kind is said here."), ROUND_TRIP[name]()
    if backwards:
        original, modified = modified, original
    assert_readings_give_their_documents(original, modified, destinations)


def assert_readings_give_their_documents(original, modified, reading):
    """The pair's redline lists changes; accepting it gives the modified and
    rejecting it the original, compared again and as reading reads them."""
    redline = _native.compare_documents(original, modified)
    assert json.loads(_native.list_changes_json(redline))
    for side, resolved in ((modified, _native.accept_revisions(redline)),
                           (original, _native.reject_revisions(redline))):
        assert json.loads(_native.list_changes_json(_native.compare_documents(side, resolved))) == []
        assert reading(resolved) == reading(side)


# A link pointed elsewhere is written as a deleted and an inserted field
# where the other document has no link to its place, while another link to
# that place stays a link element: each reading holds the place both ways,
# and its link of the field is still the changed one's counterpart. name:
# the paragraph before, another link's pieces
ANOTHER_LINK_STAYS = {
    "to its old place": [("anchor", "Go there", "one")],
    "to its new place": [("anchor", "Go there", "two")],
    "of the same words to its old place": [("anchor", "the heading", "one")],
    "holding a link to its old place": [("holding", "the heading ", ("one", "one"))],
    "to the old place and one to the new": [("anchor", "Go there", "one"), " or ", ("anchor", "here", "two")],
}


@pytest.mark.parametrize("name", list(ANOTHER_LINK_STAYS))
@pytest.mark.parametrize("backwards", [False, True], ids=["forwards", "backwards"])
def test_a_link_pointed_elsewhere_beside_another_link_reads_as_its_document(name, backwards):
    before = ANOTHER_LINK_STAYS[name]
    original = linked(SEE, ("anchor", "the heading", "one"), " now.", before=before)
    modified = linked(SEE, ("anchor", "the heading", "two"), " now.", before=before)
    if backwards:
        original, modified = modified, original
    redline = _native.compare_documents(original, modified)
    assert len(json.loads(_native.list_changes_json(redline))) == 2
    assert_readings_give_their_documents(original, modified,
                                         lambda data: (body_paragraphs(data), destinations(data)))


# A link inserted where words of other paragraphs are deleted: the
# comparison places its words among the deleted ones, and the redline still
# writes it as one field, so each reading holds it as one link. Links that
# are two in their document stay two. name: (original, modified)
AMONG_DELETED = {
    "a link to a bookmark": (
        lambda: linked("Content is here text", then="The heading is the entire paragraph"),
        lambda: linked(("anchor", "Here is a link.", "one"), then="")),
    "a link to an outside page": (
        lambda: linked("Content is here text", then="The heading is the entire paragraph"),
        lambda: linked(("url", "Here is a link.", PAGE_A), then="")),
    "two links to other bookmarks": (
        lambda: linked("Content is here text", then="The heading is the entire paragraph"),
        lambda: linked(("anchor", "Here is", "one"), ("anchor", " a link.", "two"), then="")),
    "two links to one bookmark with words between": (
        lambda: linked("Content is here text", then="The heading is the entire paragraph"),
        lambda: linked(("anchor", "Here", "one"), " is ", ("anchor", "a link.", "one"), then="")),
    "two links to other pages": (
        lambda: linked("Content is here text", then="The heading is the entire paragraph"),
        lambda: linked(("url", "Here is", PAGE_A), ("url", " a link.", PAGE_B), then="")),
}


@pytest.mark.parametrize("name", list(AMONG_DELETED))
@pytest.mark.parametrize("backwards", [False, True], ids=["inserted", "deleted"])
def test_a_link_among_deleted_words_reads_as_its_document(name, backwards):
    make_original, make_modified = AMONG_DELETED[name]
    original, modified = make_original(), make_modified()
    if backwards:
        original, modified = modified, original
    assert_readings_give_their_documents(original, modified,
                                         lambda data: (body_paragraphs(data), destinations(data)))


_FOOTNOTES = "word/footnotes.xml"


def in_story(story, target, spare=0):
    """A document whose header, footer or footnote ("header", "footer",
    "footnote") holds "See the page now." with "the page" linking to target
    (plain words for None), the link's relationship after spare others, so
    that its id differs between documents."""
    from builders import with_notes

    link = '<w:r><w:t xml:space="preserve">the page</w:t></w:r>'
    rels = [f'<Relationship Id="rIdSpare{k}" Type="{RELATIONSHIP_TYPE.HYPERLINK}" Target="http://spare{k}.example/" '
            'TargetMode="External"/>' for k in range(spare)]
    if target:
        rels.append(f'<Relationship Id="rIdLink{spare}" Type="{RELATIONSHIP_TYPE.HYPERLINK}" Target="{target}" '
                    'TargetMode="External"/>')
        link = f'<w:hyperlink r:id="rIdLink{spare}">{link}</w:hyperlink>'
    words = (f'<w:r><w:t xml:space="preserve">See </w:t></w:r>{link}'
             '<w:r><w:t xml:space="preserve"> now.</w:t></w:r>')
    d = docx.Document()
    d.add_paragraph("The body stays as it is.")
    if story != "footnote":
        part = getattr(d.sections[0], story).part
        part.element.remove(part.element[0])
        part.element.append(etree.fromstring(f'<w:p xmlns:w="{W}" xmlns:r="{R}">{words}</w:p>'))
    out = io.BytesIO()
    d.save(out)
    data = out.getvalue()
    if story == "footnote":
        data = with_notes(data, [("The body stays as it is.", [1])], [(1, "NOTE")])
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        parts = {n: z.read(n) for n in z.namelist()}
    name = _FOOTNOTES if story == "footnote" else next(n for n in parts if n.startswith(f"word/{story}"))
    if story == "footnote":
        notes = parts[name].decode().replace(f'<w:footnotes xmlns:w="{W}"', f'<w:footnotes xmlns:w="{W}" xmlns:r="{R}"')
        parts[name] = notes.replace('<w:r><w:t xml:space="preserve"> NOTE</w:t></w:r>', words).encode()
    rels_name = name.replace("word/", "word/_rels/") + ".rels"
    held = parts.get(rels_name, b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<Relationships '
                                 b'xmlns="http://schemas.openxmlformats.org/package/2006/relationships"></Relationships>')
    parts[rels_name] = held.decode().replace("</Relationships>", "".join(rels) + "</Relationships>").encode()
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for n, part in parts.items():
            z.writestr(n, part)
    return out.getvalue()


def story_links(data, story):
    """The text of the story's paragraphs and where each of its links
    leads (its relationship id resolved through the part's own
    relationships, or a HYPERLINK field's target)."""
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        name = _FOOTNOTES if story == "footnote" else next(n for n in z.namelist() if n.startswith(f"word/{story}"))
        root = etree.fromstring(z.read(name))
        rels_name = name.replace("word/", "word/_rels/") + ".rels"
        rels = etree.fromstring(z.read(rels_name)) if rels_name in z.namelist() else []
    by_id = {r.get("Id"): r.get("Target") for r in rels}
    texts = ["".join(t.text or "" for t in p.iter(f"{{{W}}}t")) for p in root.iter(f"{{{W}}}p")]
    leads = [by_id.get(h.get(f"{{{R}}}id")) for h in root.iter(f"{{{W}}}hyperlink")]
    leads += [re.search(r'HYPERLINK\s+"([^"]*)"', i.text).group(1)
              for i in root.iter(f"{{{W}}}instrText") if "HYPERLINK" in (i.text or "")]
    return [t for t in texts if t], leads


# story, original target, modified target, spare relationships of the
# modified, whether a change is listed.
STORY_CASES = {
    f"{story}: {name}": (story, *case)
    for story in ("header", "footer", "footnote")
    for name, case in {
        "a link pointed elsewhere": (PAGE_A, PAGE_B, 0, True),
        "a link taken off its words": (PAGE_A, None, 0, True),
        "a link put on plain words": (None, PAGE_A, 0, True),
        "the same link under another id": (PAGE_A, PAGE_A, 2, False),
    }.items()
}


@pytest.mark.parametrize("name", list(STORY_CASES))
@pytest.mark.parametrize("backwards", [False, True], ids=["forwards", "backwards"])
def test_a_link_outside_the_body_compares_with_where_it_leads(name, backwards):
    # Headers, footers and notes are compared as stories of their own,
    # where a link read only as being a link: a changed target listed no
    # change, and each reading kept the other document's target.
    story, target_a, target_b, spare, changed = STORY_CASES[name]
    original, modified = in_story(story, target_a), in_story(story, target_b, spare)
    if backwards:
        original, modified = modified, original
    redline = _native.compare_documents(original, modified)
    assert bool(json.loads(_native.list_changes_json(redline))) == changed
    for side, resolved in ((modified, _native.accept_revisions(redline)),
                           (original, _native.reject_revisions(redline))):
        assert story_links(resolved, story) == story_links(side, story)


REAL = pathlib.Path(__file__).resolve().parents[2] / ".." / "shared" / "corpus" / "real"


# The same links written by pandoc (links nested in links, to bookmarks of
# pandoc's names) and by Word (a table of contents of fields holding links
# to Word's bookmarks): the links of "Open remote folder" and "Close remote
# folder" lead elsewhere and are written as fields, while the contents'
# links to the same places stay link elements.
@pytest.mark.skipif(not REAL.exists(), reason="needs the shared corpus of real documents")
@pytest.mark.parametrize("old,new", [("pandoc-golden-nested_anchors_in_header", "pandoc-nested_anchors_in_header"),
                                     ("pandoc-nested_anchors_in_header", "pandoc-golden-nested_anchors_in_header")])
def test_real_links_held_both_ways_read_as_their_documents(old, new):
    original, modified = ((REAL / f"{name}.docx").read_bytes() for name in (old, new))
    assert_readings_give_their_documents(original, modified, destinations)
