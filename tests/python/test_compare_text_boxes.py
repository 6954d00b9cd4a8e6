"""Text boxes in the comparison and in the revision lists: a text box's
content is a story of its own, its block content controls kept in both
readings of the redline; its revisions are listed once, whether the box is
written as a drawing, in VML, or twice (a drawing and its VML fallback), and
resolving one of them by id resolves both copies."""
import io
import json
import pathlib
import zipfile

import pytest
from lxml import etree

from quorvel_redlines import _native

from builders import W, body_paragraphs, package, with_body

_NS = ('xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing" '
       'xmlns:wps="http://schemas.microsoft.com/office/word/2010/wordprocessingShape" '
       'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" '
       'xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006" '
       'xmlns:v="urn:schemas-microsoft-com:vml"')
_PAGE = '<w:sectPr><w:pgSz w:w="12240" w:h="15840"/></w:sectPr>'
_MC = "http://schemas.openxmlformats.org/markup-compatibility/2006"


def _p(text):
    return f'<w:p><w:r><w:t xml:space="preserve">{text}</w:t></w:r></w:p>'


def _control(tag, inner):
    return f'<w:sdt><w:sdtPr><w:tag w:val="{tag}"/></w:sdtPr><w:sdtContent>{inner}</w:sdtContent></w:sdt>'


def _drawing(content):
    return ('<w:drawing><wp:anchor distT="0" distB="0" distL="0" distR="0" simplePos="0" relativeHeight="1" '
            'behindDoc="0" locked="0" layoutInCell="1" allowOverlap="1"><wp:simplePos x="0" y="0"/>'
            '<wp:positionH relativeFrom="column"><wp:posOffset>0</wp:posOffset></wp:positionH>'
            '<wp:positionV relativeFrom="paragraph"><wp:posOffset>0</wp:posOffset></wp:positionV>'
            '<wp:extent cx="1800000" cy="900000"/><wp:effectExtent l="0" t="0" r="0" b="0"/><wp:wrapTopAndBottom/>'
            '<wp:docPr id="2" name="Text Box 2"/><wp:cNvGraphicFramePr/><a:graphic><a:graphicData '
            'uri="http://schemas.microsoft.com/office/word/2010/wordprocessingShape"><wps:wsp><wps:cNvSpPr txBox="1"/>'
            '<wps:spPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="1800000" cy="900000"/></a:xfrm><a:prstGeom prst="rect">'
            f'<a:avLst/></a:prstGeom></wps:spPr><wps:txbx><w:txbxContent>{content}</w:txbxContent></wps:txbx>'
            '<wps:bodyPr/></wps:wsp></a:graphicData></a:graphic></wp:anchor></w:drawing>')


def _vml(content):
    return ('<w:pict><v:shape id="s2" style="width:140pt;height:70pt"><v:textbox>'
            f'<w:txbxContent>{content}</w:txbxContent></v:textbox></v:shape></w:pict>')


_FORMS = {
    "drawing": _drawing,
    "vml": _vml,
    "twice": lambda c: (f'<mc:AlternateContent><mc:Choice Requires="wps">{_drawing(c)}</mc:Choice>'
                        f'<mc:Fallback>{_vml(c)}</mc:Fallback></mc:AlternateContent>'),
}


def _document(form, content):
    body = _p("Before the box.") + f'<w:p><w:r>{_FORMS[form](content)}</w:r></w:p>' + _p("After the box.") + _PAGE
    return package(None, main=f'<w:document xmlns:w="{W}" {_NS}><w:body>{body}</w:body></w:document>')


def _boxes(data):
    """Each text box of the main part, fallback copies included: its
    paragraphs' texts, each with the tags of the content controls around it."""
    root = etree.fromstring(zipfile.ZipFile(io.BytesIO(data)).read("word/document.xml"))
    out = []
    for box in root.iter(f"{{{W}}}txbxContent"):
        paragraphs = []
        for p in box.iter(f"{{{W}}}p"):
            tags = [t.get(f"{{{W}}}val") for a in p.iterancestors(f"{{{W}}}sdt") if a is not None
                    for t in a.iterfind(f"{{{W}}}sdtPr/{{{W}}}tag")]
            paragraphs.append((tuple(reversed(tags)), "".join(t.text or "" for t in p.iter(f"{{{W}}}t"))))
        out.append(paragraphs)
    return out


# name: (original box content, modified box content, the texts of the
# box's revisions as the list gives them, deletions first)
_CASES = {
    "a word in a block control": (
        _control("name", _p("Alpha one")) + _control("title", _p("Beta two")),
        _control("name", _p("Alpha one")) + _control("title", _p("Beta three")), ["two", "three"]),
    "a word in a control inside a control": (
        _control("outer", _control("inner", _p("Gamma four")) + _p("Delta five")),
        _control("outer", _control("inner", _p("Gamma six")) + _p("Delta five")), ["four", "six"]),
    "a paragraph added after a control": (
        _control("name", _p("Alpha one")), _control("name", _p("Alpha one")) + _p("Epsilon seven eight"),
        ["Epsilon seven eight\n"]),
    "a word, no control": (_p("Zeta nine"), _p("Zeta ten"), ["nine", "ten"]),
}


@pytest.mark.parametrize("name", list(_CASES))
@pytest.mark.parametrize("form", list(_FORMS))
@pytest.mark.parametrize("backwards", [False, True], ids=["forwards", "backwards"])
def test_a_text_box_keeps_its_controls_and_lists_its_revisions_once(name, form, backwards):
    before, after, texts = _CASES[name]
    original, modified = _document(form, before), _document(form, after)
    if backwards:
        original, modified = modified, original
    redline = _native.compare_documents(original, modified)
    for side, resolved in ((modified, _native.accept_revisions(redline)), (original, _native.reject_revisions(redline))):
        assert _boxes(resolved) == _boxes(side)
        assert body_paragraphs(resolved) == body_paragraphs(side)
    revisions = json.loads(_native.get_revisions_json(redline))
    assert sorted(r["text"] for r in revisions if r["type"] in ("Deleted", "Inserted")) == sorted(texts), revisions
    assert len(revisions) == len(texts)
    # The change list holds each change of the box once, however the box is
    # written.
    once = _native.compare_documents(*(_document("drawing", c) for c in ((after, before) if backwards else (before, after))))
    assert len(json.loads(_native.list_changes_json(redline))) == len(json.loads(_native.list_changes_json(once)))


@pytest.mark.parametrize("name", list(_CASES))
@pytest.mark.parametrize("reject", [False, True], ids=["accepted", "rejected"])
def test_resolving_a_change_by_id_resolves_both_copies_of_the_box(name, reject):
    before, after, _ = _CASES[name]
    redline = _native.compare_documents(_document("twice", before), _document("twice", after))
    changes = json.loads(_native.list_changes_json(redline))
    ids = [c["id"] for c in changes]
    assert len(set(ids)) == len(ids)
    resolve = _native.reject_changes if reject else _native.accept_changes
    for change in changes:
        resolved = resolve(redline, json.dumps({"ids": [change["id"]]}))
        shown, fallback = _boxes(resolved)
        assert shown == fallback
        left = [c["id"] for c in json.loads(_native.list_changes_json(resolved))]
        assert left == [i for i in ids if i != change["id"]]


# name: (the original's paragraph, the modified's, in place of the box's
# paragraph); "{box}" stands for the text box.
_NEW_BOX_CASES = {
    "a paragraph holding a new box": ("", "<w:p><w:r>{box}</w:r></w:p>"),
    "a new box in a kept paragraph": (_p("Text here"), "<w:p><w:r><w:t>Text here</w:t></w:r><w:r>{box}</w:r></w:p>"),
}


@pytest.mark.parametrize("name", list(_NEW_BOX_CASES))
@pytest.mark.parametrize("form", list(_FORMS))
@pytest.mark.parametrize("backwards", [False, True], ids=["inserted", "deleted"])
def test_a_box_that_comes_or_goes_shows_its_content_so(name, form, backwards):
    content = _p("Inside the new box") + _p("Second line")

    def document(form, paragraph):
        body = _p("Before the box.") + paragraph.replace("{box}", _FORMS[form](content)) + _p("After the box.")
        return package(None, main=f'<w:document xmlns:w="{W}" {_NS}><w:body>{body}{_PAGE}</w:body></w:document>')

    pair = [document(form, p) for p in _NEW_BOX_CASES[name]]
    if backwards:
        pair.reverse()
    original, modified = pair
    redline = _native.compare_documents(original, modified)
    for side, resolved in ((modified, _native.accept_revisions(redline)), (original, _native.reject_revisions(redline))):
        assert _boxes(resolved) == _boxes(side)
        assert body_paragraphs(resolved) == body_paragraphs(side)
    # The box's paragraphs and runs are marked as its drawing is.
    root = etree.fromstring(zipfile.ZipFile(io.BytesIO(redline)).read("word/document.xml"))
    mark = "del" if backwards else "ins"
    for box in root.iter(f"{{{W}}}txbxContent"):
        for p in box.iter(f"{{{W}}}p"):
            assert p.find(f"{{{W}}}pPr/{{{W}}}rPr/{{{W}}}{mark}") is not None
            assert all(r.getparent().tag == f"{{{W}}}{mark}" for r in p.iter(f"{{{W}}}r"))
    revisions = json.loads(_native.get_revisions_json(redline))
    kind = "Deleted" if backwards else "Inserted"
    assert [r["text"] for r in revisions if r["type"] == kind and r["text"]] == ["Inside the new box\nSecond line\n"]
    once = _native.compare_documents(*(document("drawing", p) for p in
                                       (reversed(_NEW_BOX_CASES[name]) if backwards else _NEW_BOX_CASES[name])))
    assert len(json.loads(_native.list_changes_json(redline))) == len(json.loads(_native.list_changes_json(once)))


def _themed(paragraphs, minor_font):
    """A python-docx document of the given body paragraphs (XML) whose theme's
    minor Latin font, which its text shows in by default, is minor_font."""
    import re

    import docx

    out = io.BytesIO()
    docx.Document().save(out)
    theme = zipfile.ZipFile(out).read("word/theme/theme1.xml").decode()
    theme = re.sub(r'(<a:minorFont>\s*<a:latin typeface=)"[^"]*"', rf'\1"{minor_font}"', theme)
    return with_body(out.getvalue(), "".join(paragraphs), {"word/theme/theme1.xml": theme},
                     namespaces='xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"')


_CAPTION = "The caption of the box in several plain words"
_OTHER = "Another caption of the box in several plain words"

# name: (the original's body paragraphs and theme font, the modified's; the
# changes listed: kind, target and move side, if any). "{box}"
# stands for a drawing whose text box holds the paragraph given after it.
_THEMED_BOX_CASES = {
    # The two themes give the box's text other fonts: its drawing reads
    # otherwise on the two sides, yet nothing in it changed.
    "the same box, other theme": (
        (["Before the box.", ("{box}", _CAPTION), "After the box."], "Cambria"),
        (["Before the box.", ("{box}", _CAPTION), "After the box."], "Calibri"), []),
    "the same box, the same theme": (
        (["Before the box.", ("{box}", _CAPTION), "After the box."], "Cambria"),
        (["Before the box.", ("{box}", _CAPTION), "After the box."], "Cambria"), []),
    "a word of the box changed, other theme": (
        (["Before the box.", ("{box}", _CAPTION), "After the box."], "Cambria"),
        (["Before the box.", ("{box}", _OTHER), "After the box."], "Calibri"),
        [("deletion", "text", None), ("insertion", "text", None)]),
    "the box moved past paragraphs, other theme": (
        (["Before the box.", ("{box}", _CAPTION), "Between one.", "Between two.", "After the box."], "Cambria"),
        (["Before the box.", "Between one.", "Between two.", ("{box}", _CAPTION), "After the box."], "Calibri"),
        [("move", "paragraph_mark", "from"), ("move", "text", "from"), ("move", "paragraph_mark", "to"),
         ("move", "text", "to")]),
}


@pytest.mark.parametrize("name", list(_THEMED_BOX_CASES))
def test_a_box_read_otherwise_where_it_stood_is_not_moved(name):
    def document(paragraphs, font):
        xml = [f'<w:p><w:r>{_drawing(_p(item[1]))}</w:r></w:p>' if isinstance(item, tuple) else _p(item)
               for item in paragraphs]
        return _themed(xml, font)

    before, after, kinds = _THEMED_BOX_CASES[name]
    original, modified = document(*before), document(*after)
    redline = _native.compare_documents(original, modified)
    for side, resolved in ((modified, _native.accept_revisions(redline)), (original, _native.reject_revisions(redline))):
        assert _boxes(resolved) == _boxes(side)
        assert body_paragraphs(resolved) == body_paragraphs(side)
    changes = json.loads(_native.list_changes_json(redline))
    assert sorted((c["kind"], c["target"], c.get("move_side")) for c in changes) == sorted(kinds), changes


_COMMENTS_PART = (f'<w:comments xmlns:w="{W}"><w:comment w:id="0" w:author="Reviewer" w:date="2026-01-01T00:00:00Z">'
                  '<w:p><w:r><w:t>A note on the box</w:t></w:r></w:p></w:comment></w:comments>')
_COMMENT = ('<w:commentRangeStart w:id="0"/><w:commentRangeEnd w:id="0"/><w:r><w:rPr><w:rStyle '
            'w:val="CommentReference"/></w:rPr><w:commentReference w:id="0"/></w:r>')


def _with_comments(data):
    """The package with a comments part for the comment id 0 its body names."""
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        parts = {n: z.read(n) for n in z.namelist()}
    parts["[Content_Types].xml"] = parts["[Content_Types].xml"].replace(
        b"</Types>", b'<Override PartName="/word/comments.xml" ContentType="application/'
        b'vnd.openxmlformats-officedocument.wordprocessingml.comments+xml"/></Types>')
    parts["word/_rels/document.xml.rels"] = (
        '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/'
        '2006/relationships"><Relationship Id="rId9" Type="http://schemas.openxmlformats.org/officeDocument/2006/'
        'relationships/comments" Target="comments.xml"/></Relationships>').encode()
    parts["word/comments.xml"] = _COMMENTS_PART.encode()
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for n, part in parts.items():
            z.writestr(n, part)
    return out.getvalue()


_BOXED = "Tartu in spring, the plain words of the box"
# name: (the original's body, the modified's, with "{box}" for the box
# paragraph's text box holding the paragraph of the text given after the
# body, and "{comment}" for a comment's markers and reference; the changes
# listed: kind and target). The story holds no text of its own but what
# stands beside the box: its boxes are what relates the two documents.
_BOX_ONLY_CASES = {
    "a comment put before the box": (
        ("<w:p>{box}</w:p><w:p/>", _BOXED), ("<w:p>{comment}{box}</w:p><w:p/>", _BOXED), []),
    "a comment, empty paragraphs around the box": (
        ("<w:p/><w:p>{box}</w:p><w:p/>", _BOXED), ("<w:p/><w:p>{comment}{box}</w:p><w:p/>", _BOXED), []),
    "a word put before the box": (
        ("<w:p>{box}</w:p><w:p/>", _BOXED), ('<w:p><w:r><w:t>Hi</w:t></w:r>{box}</w:p><w:p/>', _BOXED),
        [("insertion", "text")]),
    "a word of the box changed": (
        ("<w:p>{box}</w:p><w:p/>", _BOXED), ("<w:p>{box}</w:p><w:p/>", _BOXED.replace("spring", "autumn")),
        [("deletion", "text"), ("insertion", "text")]),
    # Boxes of no common word: the documents are unrelated, and the whole
    # is replaced. A box written twice (a choice and its fallback) gives its
    # paragraph no unit of its own, so the two stories pair as stories of
    # empty paragraphs do, and the box alone is replaced.
    "another box altogether": (
        ("<w:p>{box}</w:p><w:p/>", _BOXED), ("<w:p>{box}</w:p><w:p/>", "Quite other matter entirely"),
        {"*": [("deletion", "paragraph_mark"), ("deletion", "paragraph_mark"), ("deletion", "text"),
               ("deletion", "text"), ("insertion", "paragraph_mark"), ("insertion", "paragraph_mark"),
               ("insertion", "text"), ("insertion", "text")],
         "twice": [("deletion", "text"), ("insertion", "text")]}),
}


@pytest.mark.parametrize("name", list(_BOX_ONLY_CASES))
@pytest.mark.parametrize("form", list(_FORMS))
def test_a_story_of_boxes_alone_compares_by_the_boxes_text(name, form):
    def document(body, text):
        xml = body.replace("{box}", f"<w:r>{_FORMS[form](_p(text))}</w:r>").replace("{comment}", _COMMENT)
        data = package(None, main=f'<w:document xmlns:w="{W}" {_NS}><w:body>{xml}{_PAGE}</w:body></w:document>')
        return _with_comments(data) if "{comment}" in body else data

    before, after, kinds = _BOX_ONLY_CASES[name]
    if isinstance(kinds, dict):
        kinds = kinds.get(form, kinds["*"])
    original, modified = document(*before), document(*after)
    redline = _native.compare_documents(original, modified)
    for side, resolved in ((modified, _native.accept_revisions(redline)), (original, _native.reject_revisions(redline))):
        assert _boxes(resolved) == _boxes(side)
        assert body_paragraphs(resolved) == body_paragraphs(side)
    changes = json.loads(_native.list_changes_json(redline))
    assert sorted((c["kind"], c["target"]) for c in changes) == sorted(kinds), changes


_CORPUS = pathlib.Path(__file__).resolve().parents[2] / ".." / "shared" / "corpus" / "real"
_AUTHOR = "quorvel"

# Real pairs where one document's body holds text only in its boxes and the
# other brings comments, whose references the redline keeps outside its
# insertions and deletions, so that they stand in both readings beside the
# boxes. (original, modified, the readings whose comparison with their
# document lists nothing in the body.)
_REAL_BOX_PAIRS = [
    ("pandoc-text_in_shape_format", "poi-WordWithAttachments", ("reject",)),
    ("pandoc-track_changes_scrubbed_metadata", "pandoc-text_in_shape_format", ("accept", "reject")),
]


@pytest.mark.parametrize("original,modified,readings", _REAL_BOX_PAIRS)
def test_a_reading_compared_with_its_document_moves_no_box(original, modified, readings):
    paths = [_CORPUS / f"{name}.docx" for name in (original, modified)]
    if not all(p.exists() for p in paths):
        pytest.skip("the shared corpus is not beside this checkout")
    original, modified = (p.read_bytes() for p in paths)
    redline = _native.compare_documents(original, modified, _AUTHOR)
    accepted = _native.accept_revisions(redline)
    rejected = _native.accept_revisions(_native.reject_changes(redline, json.dumps({"authors": [_AUTHOR]})))
    sides = {"accept": (_native.accept_revisions(modified), accepted),
             "reject": (_native.accept_revisions(original), rejected)}
    for reading, (expected, got) in sides.items():
        assert body_paragraphs(got) == body_paragraphs(expected)
        assert _boxes(got) == _boxes(expected)
        if reading in readings:
            listed = json.loads(_native.list_changes_json(_native.compare_documents(expected, got, _AUTHOR)))
            assert [c for c in listed if c["id"].startswith("body:")] == [], listed
