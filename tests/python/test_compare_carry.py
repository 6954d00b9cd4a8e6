"""Comments and bookmarks of both inputs carried into the redline: every
comment of either input once, with its text and all three markers, in the
story it came from; every bookmark once, paired, with a unique id; the
comment parts typed and related; accepting and rejecting give the inputs."""
import io
import json
import os
import pathlib
import shutil
import subprocess
import tempfile
import re
import zipfile
import xml.etree.ElementTree as ET

import docx
import pytest

from quorvel_redlines import _native

from test_compare import story_texts, with_footnote

W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
R = "http://schemas.openxmlformats.org/package/2006/relationships"
CT = "http://schemas.openxmlformats.org/package/2006/content-types"
HERE = os.path.dirname(__file__)
FIXTURES = os.path.join(HERE, "..", "fixtures", "carry")
FAMILY = {
    "comments": "http://schemas.openxmlformats.org/officeDocument/2006/relationships/comments",
    "commentsExtended": "http://schemas.microsoft.com/office/2011/relationships/commentsExtended",
    "commentsIds": "http://schemas.microsoft.com/office/2016/09/relationships/commentsIds",
    "commentsExtensible": "http://schemas.microsoft.com/office/2018/08/relationships/commentsExtensible",
}
STORIES = ("word/document.xml", "word/footnotes.xml", "word/endnotes.xml")


def parts_of(data):
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        return {n: z.read(n) for n in z.namelist()}


def w(local):
    return f"{{{W}}}{local}"


def comments_of(data):
    """(author, text) of every comment, as python-docx reads them."""
    d = docx.Document(io.BytesIO(data))
    return sorted((c.author, c.text) for c in d.comments)


def bookmark_names(data):
    names = []
    parts = parts_of(data)
    for story in STORIES:
        if story in parts:
            names += [b.get(w("name")) for b in ET.fromstring(parts[story]).iter(w("bookmarkStart"))]
    return sorted(n for n in names if n != "_GoBack")


def family_parts(parts):
    """Family part name -> relationship type, through the main part's relationships."""
    rels = ET.fromstring(parts["word/_rels/document.xml.rels"])
    out = {}
    for rel in rels.iter(f"{{{R}}}Relationship"):
        if rel.get("Type") in FAMILY.values():
            out["word/" + rel.get("Target").lstrip("/").removeprefix("word/")] = rel.get("Type")
    return out


def check_redline(original, modified, redline):
    parts = parts_of(redline)
    # The comment parts: each present, typed and related; no relationship at a missing part.
    related = family_parts(parts)
    for name in related:
        assert name in parts, f"relationship at missing part {name}"
    types = ET.fromstring(parts["[Content_Types].xml"])
    overrides = {o.get("PartName"): o.get("ContentType") for o in types.iter(f"{{{CT}}}Override")}
    for name in parts:
        base = name.rsplit("/", 1)[-1]
        stem = re.sub(r"\d*\.xml$", "", base)
        if name.startswith("word/") and stem in FAMILY:
            assert related.get(name) == FAMILY[stem], name
            assert overrides.get("/" + name, "").endswith(stem + "+xml"), name
    # Every comment of either input once, with its text.
    expected = sorted(set(comments_of(original)) | set(comments_of(modified)))
    assert comments_of(redline) == expected
    # Markers: each comment has its start, end and reference; each marker its comment.
    comment_part = next((n for n, t in related.items() if t == FAMILY["comments"]), None)
    defined = []
    if comment_part:
        defined = [c.get(w("id")) for c in ET.fromstring(parts[comment_part]).iter(w("comment"))]
    assert len(defined) == len(set(defined))
    seen = {kind: [] for kind in ("commentRangeStart", "commentRangeEnd", "commentReference")}
    starts, ends = [], []
    for story in STORIES:
        if story not in parts:
            continue
        root = ET.fromstring(parts[story])
        for kind in seen:
            seen[kind] += [m.get(w("id")) for m in root.iter(w(kind))]
        starts += [(b.get(w("id")), b.get(w("name"))) for b in root.iter(w("bookmarkStart"))]
        ends += [b.get(w("id")) for b in root.iter(w("bookmarkEnd"))]
    for kind, ids in seen.items():
        assert set(ids) <= set(defined), f"{kind} without comment"
        assert set(defined) <= set(ids), f"comment without {kind}"
    # Bookmarks: every name of either input once, starts and ends paired, ids unique.
    ids = [i for i, _ in starts]
    assert len(ids) == len(set(ids))
    assert sorted(ids) == sorted(ends)
    assert bookmark_names(redline) == sorted(set(bookmark_names(original)) | set(bookmark_names(modified)))
    # Both readings (the comparison takes each input with its own tracked changes accepted).
    assert story_texts(_native.accept_revisions(redline)) == story_texts(_native.accept_revisions(modified))
    assert story_texts(_native.reject_revisions(redline)) == story_texts(_native.accept_revisions(original))
    return json.loads(_native.list_comments_json(redline))


def build(paragraphs, comments=(), bookmarks=()):
    """Paragraphs; comments as (paragraph index, text, author); bookmarks as
    (paragraph index, name)."""
    d = docx.Document()
    paras = [d.add_paragraph(t) for t in paragraphs]
    for index, text, author in comments:
        comment = d.add_comment(paras[index].runs, text=text, author=author)
        # A fixed date: the same comment built for both inputs is the same comment.
        comment._comment_elm.set(w("date"), "2026-01-01T00:00:00Z")
    for n, (index, name) in enumerate(bookmarks):
        p = paras[index]._p
        start = p.makeelement(w("bookmarkStart"), {w("id"): str(100 + n), w("name"): name})
        end = p.makeelement(w("bookmarkEnd"), {w("id"): str(100 + n)})
        p.insert(1, start)
        p.append(end)
    out = io.BytesIO()
    d.save(out)
    return out.getvalue()


LONG = "The supplier delivered all twelve milestones on time and within the agreed budget"
PAIRS = {
    "comment on rewritten text": (
        dict(paragraphs=["Intro", LONG, "Close"], comments=[(1, "Check the count", "Ann")]),
        dict(paragraphs=["Intro", LONG.replace("twelve", "eleven"), "Close"], comments=[(1, "Check the count", "Ann")]),
    ),
    "comment on deleted text": (
        dict(paragraphs=["Intro", "A paragraph that goes away entirely", "Close"], comments=[(1, "Why?", "Ann")]),
        dict(paragraphs=["Intro", "Close"]),
    ),
    "comment on inserted text": (
        dict(paragraphs=["Intro", "Close"]),
        dict(paragraphs=["Intro", "A brand new paragraph here", "Close"], comments=[(1, "New clause", "Bob")]),
    ),
    "comment on moved text": (
        dict(paragraphs=[LONG, "Middle paragraph stays put here.", "Closing words here."],
             comments=[(0, "Keep this", "Ann")]),
        dict(paragraphs=["Middle paragraph stays put here.", "Closing words here.", LONG],
             comments=[(2, "Keep this", "Ann")]),
    ),
    "clashing ids": (
        dict(paragraphs=["First words", "Second words"], comments=[(0, "From the original", "Ann")]),
        dict(paragraphs=["First words", "Second words changed"], comments=[(1, "From the revision", "Bob")]),
    ),
    "bookmarks": (
        dict(paragraphs=["Alpha text", "Beta text", "Gamma text"], bookmarks=[(0, "alpha"), (1, "beta"), (2, "_GoBack")]),
        dict(paragraphs=["Alpha text", "Beta text changed", "Delta text"], bookmarks=[(1, "beta"), (2, "delta")]),
    ),
}


@pytest.mark.parametrize("name", sorted(PAIRS))
def test_built_pairs_carry_every_comment_and_bookmark(name):
    a, b = PAIRS[name]
    original, modified = build(**a), build(**b)
    redline = _native.compare_documents(original, modified)
    listed = check_redline(original, modified, redline)
    assert _native.compare_documents(original, modified) == redline
    if name == "comment on rewritten text":
        assert [c["anchor_text"] for c in listed] == [LONG.replace("twelve", "eleven")]
    if name == "comment on deleted text":
        # Anchored around the deleted text, which the original's view shows.
        main = parts_of(redline)["word/document.xml"].decode()
        assert re.search(r"<w:commentRangeStart [^>]*/><w:del [^>]*><w:r><w:delText>A paragraph that goes away "
                         r"entirely</w:delText></w:r></w:del><w:commentRangeEnd ", main)


def fixture_pairs():
    out = []
    if os.path.isdir(FIXTURES):
        for n in sorted(os.listdir(FIXTURES)):
            if n.endswith(".modified.docx"):
                out.append((os.path.join(FIXTURES, n.replace(".modified", "")), os.path.join(FIXTURES, n)))
    return out


@pytest.mark.parametrize("paths", fixture_pairs(), ids=lambda p: os.path.basename(p[0]))
def test_real_writer_pairs_carry_every_comment_and_bookmark(paths):
    original, modified = (open(p, "rb").read() for p in paths)
    check_redline(original, modified, _native.compare_documents(original, modified))


def test_review_fixture_keeps_its_comment_anchor_and_bookmarks():
    original = open(os.path.join(FIXTURES, "review.docx"), "rb").read()
    modified = open(os.path.join(FIXTURES, "review.modified.docx"), "rb").read()
    redline = _native.compare_documents(original, modified)
    listed = json.loads(_native.list_comments_json(redline))
    assert [(c["author"], c["anchor_text"]) for c in listed] == [("Alice Reviewer", "all twelve milestones")]
    assert bookmark_names(redline) == ["findings", "supplier-review"]


def test_footnote_comment_and_bookmark_stay_in_the_footnote():
    base = build(["x"], comments=[(0, "Body note", "Ann")])
    original = with_footnote(base, "Body text", "Original note words")
    modified = with_footnote(base, "Body text", "Changed note words here")

    def mark_note(data, comment_id):
        parts = parts_of(data)
        notes = parts["word/footnotes.xml"].decode()
        notes = notes.replace(
            '<w:r><w:t xml:space="preserve"> ',
            f'<w:bookmarkStart w:id="90" w:name="in_note"/><w:commentRangeStart w:id="{comment_id}"/>'
            '<w:r><w:t xml:space="preserve"> ', 1)
        notes = notes.replace(
            "</w:t></w:r></w:p></w:footnote></w:footnotes>",
            f'</w:t></w:r><w:commentRangeEnd w:id="{comment_id}"/><w:r><w:commentReference w:id="{comment_id}"/>'
            '</w:r><w:bookmarkEnd w:id="90"/></w:p></w:footnote></w:footnotes>')
        parts["word/footnotes.xml"] = notes.encode()
        # The body's comment went with the body: the note's takes its place.
        comments = re.sub(r"<w:comment .*</w:comment>", "", parts["word/comments.xml"].decode(), flags=re.S)
        comments = comments.replace(
            "</w:comments>",
            f'<w:comment w:id="{comment_id}" w:author="Nora" w:initials="N"><w:p><w:r><w:t>About the note</w:t>'
            "</w:r></w:p></w:comment></w:comments>")
        parts["word/comments.xml"] = comments.encode()
        out = io.BytesIO()
        with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
            for n, d in parts.items():
                z.writestr(n, d)
        return out.getvalue()

    original, modified = mark_note(original, 5), mark_note(modified, 5)
    redline = _native.compare_documents(original, modified)
    check_redline(original, modified, redline)
    notes = parts_of(redline)["word/footnotes.xml"].decode()
    assert 'w:name="in_note"' in notes
    assert re.search(r'<w:commentRangeStart w:id="5"\s*/>', notes)
    assert re.search(r'<w:commentReference w:id="5"\s*/>', notes)
    if shutil.which("pandoc"):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "redline.docx")
            with open(path, "wb") as f:
                f.write(redline)
            text = subprocess.run(["pandoc", "--track-changes=all", "-t", "markdown", path], check=True,
                                  capture_output=True, text=True, timeout=120).stdout
        note = text[text.index("[^1]:"):]
        assert re.search(r'\[About the note\]\{\.comment-start\s+id="5"\s+author="Nora"', note)
        assert 'comment-end id="5"' in note


W14 = "http://schemas.microsoft.com/office/word/2010/wordml"
W15 = "http://schemas.microsoft.com/office/word/2012/wordml"


def with_thread(data, parent_text, reply_text, author):
    """The package's one comment gets paragraph ids and a reply, related
    through commentsExtended (ids 0 and 1, paraIds 00000001 and 00000002)."""
    parts = parts_of(data)
    main = parts["word/document.xml"].decode()
    main = re.sub(r'(<w:commentRangeStart w:id="0"/>)', r'\1<w:commentRangeStart w:id="1"/>', main)
    main = re.sub(r'(<w:commentRangeEnd w:id="0"/>)', r'\1<w:commentRangeEnd w:id="1"/>', main)
    main = main.replace('<w:commentReference w:id="0"/></w:r>',
                        '<w:commentReference w:id="0"/></w:r><w:r><w:commentReference w:id="1"/></w:r>')
    parts["word/document.xml"] = main.encode()
    comments = (f'<w:comments xmlns:w="{W}" xmlns:w14="{W14}">'
                f'<w:comment w:id="0" w:author="{author}" w:date="2024-01-01T00:00:00Z"><w:p w14:paraId="00000001">'
                f'<w:r><w:t>{parent_text}</w:t></w:r></w:p></w:comment>'
                f'<w:comment w:id="1" w:author="{author}" w:date="2024-01-01T00:00:00Z"><w:p w14:paraId="00000002">'
                f'<w:r><w:t>{reply_text}</w:t></w:r></w:p></w:comment></w:comments>')
    parts["word/comments.xml"] = comments.encode()
    parts["word/commentsExtended.xml"] = (
        f'<w15:commentsEx xmlns:w15="{W15}"><w15:commentEx w15:paraId="00000001" w15:done="0"/>'
        '<w15:commentEx w15:paraId="00000002" w15:paraIdParent="00000001" w15:done="0"/></w15:commentsEx>').encode()
    parts["word/_rels/document.xml.rels"] = parts["word/_rels/document.xml.rels"].decode().replace(
        "</Relationships>",
        f'<Relationship Id="rIdEx" Type="{FAMILY["commentsExtended"]}" Target="commentsExtended.xml"/>'
        "</Relationships>").encode()
    parts["[Content_Types].xml"] = parts["[Content_Types].xml"].decode().replace(
        "</Types>",
        '<Override PartName="/word/commentsExtended.xml" ContentType="application/'
        'vnd.openxmlformats-officedocument.wordprocessingml.commentsExtended+xml"/></Types>').encode()
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for n, d in parts.items():
            z.writestr(n, d)
    return out.getvalue()


def test_replies_of_both_inputs_keep_their_threads_when_ids_clash():
    original = with_thread(build(["Intro", "Words of the original"], comments=[(1, "x", "Ann")]),
                           "Original question", "Original answer", "Ann")
    modified = with_thread(build(["Intro", "Words of the revision"], comments=[(1, "x", "Bob")]),
                           "Revised question", "Revised answer", "Bob")
    redline = _native.compare_documents(original, modified)
    listed = check_redline(original, modified, redline)
    by_text = {c["text"]: c for c in listed}
    assert set(by_text) == {"Original question", "Original answer", "Revised question", "Revised answer"}
    assert by_text["Original answer"]["parent"] == by_text["Original question"]["id"]
    assert by_text["Revised answer"]["parent"] == by_text["Revised question"]["id"]
    ids = [c["id"] for c in listed]
    assert len(set(ids)) == 4


ODF_OFFICE = "urn:oasis:names:tc:opendocument:xmlns:office:1.0"
ODF_TEXT = "urn:oasis:names:tc:opendocument:xmlns:text:1.0"
DC = "http://purl.org/dc/elements/1.1/"


def odf_annotations(path):
    """(creator, comment text, anchored text) of each annotation, and the bookmark names."""
    body = ET.parse(path).getroot().find(f"{{{ODF_OFFICE}}}body")
    open_, found, marks = {}, [], set()

    def feed(text):
        for entry in open_.values():
            entry[2] += text or ""

    def walk(el):
        if el.tag == f"{{{ODF_OFFICE}}}annotation":
            text = "".join("".join(p.itertext()) for p in el.findall(f"{{{ODF_TEXT}}}p"))
            open_[el.get(f"{{{ODF_OFFICE}}}name")] = [el.findtext(f"{{{DC}}}creator"), text, ""]
        elif el.tag == f"{{{ODF_OFFICE}}}annotation-end":
            found.append(tuple(open_.pop(el.get(f"{{{ODF_OFFICE}}}name"))))
        elif el.tag == f"{{{ODF_TEXT}}}tracked-changes":
            pass
        else:
            if el.tag in (f"{{{ODF_TEXT}}}bookmark", f"{{{ODF_TEXT}}}bookmark-start"):
                marks.add(el.get(f"{{{ODF_TEXT}}}name"))
            feed(el.text)
            for child in el:
                walk(child)
        feed(el.tail)

    walk(body)
    found += [tuple(v) for v in open_.values()]
    return sorted(found), sorted(marks)


@pytest.mark.slow
@pytest.mark.skipif(shutil.which("soffice") is None, reason="LibreOffice is not installed")
def test_libreoffice_and_pandoc_read_every_carried_anchor():
    names = ("lo-comments", "pandoc-comments", "review", "notes")
    with tempfile.TemporaryDirectory() as tmp:
        redlines = {}
        for name in names:
            original = open(os.path.join(FIXTURES, name + ".docx"), "rb").read()
            modified = open(os.path.join(FIXTURES, name + ".modified.docx"), "rb").read()
            redlines[name] = _native.compare_documents(original, modified)
            with open(os.path.join(tmp, name + ".docx"), "wb") as f:
                f.write(redlines[name])
        profile = pathlib.Path(tmp, "profile").as_uri()
        subprocess.run(["soffice", f"-env:UserInstallation={profile}", "--headless", "--convert-to", "fodt",
                        "--outdir", tmp, *(os.path.join(tmp, n + ".docx") for n in names)],
                       check=True, capture_output=True, timeout=300)
        for name in names:
            annotations, marks = odf_annotations(os.path.join(tmp, name + ".fodt"))
            assert sorted((a, t) for a, t, _ in annotations) == comments_of(redlines[name]), name
            assert marks == bookmark_names(redlines[name]), name
            if name == "review":
                assert [anchor for _, _, anchor in annotations] == ["all twelve milestones"]
            if name == "lo-comments":
                anchors = {t: anchor for _, t, anchor in annotations}
                assert anchors["Check these words"] == "commented words"
                assert anchors["Moved along"] == "here"
            if shutil.which("pandoc"):
                text = subprocess.run(["pandoc", "--track-changes=all", "-t", "markdown", os.path.join(tmp, name + ".docx")],
                                      check=True, capture_output=True, text=True, timeout=120).stdout
                starts = set(re.findall(r'comment-start\s+id="(\d+)"', text))
                ends = set(re.findall(r'comment-end\s+id="(\d+)"', text))
                # pandoc shows no comment start that stands inside inserted or deleted text.
                main = ET.fromstring(parts_of(redlines[name])["word/document.xml"])
                tracked = {m.get(w("id")) for kind in ("ins", "del") for change in main.iter(w(kind))
                           for m in change.iter(w("commentRangeStart"))}
                placed = {m.get(w("id")) for m in main.iter(w("commentRangeStart"))}
                assert starts == placed - tracked, name
                assert starts <= ends <= placed, name


def _finding_codes(data):
    return {f["code"] for f in json.loads(_native.validate_json(data))}


def _p(text, before="", after=""):
    return f'<w:p>{before}<w:r><w:t xml:space="preserve">{text}</w:t></w:r>{after}</w:p>'


def _table(text):
    return ('<w:tbl><w:tblPr/><w:tblGrid><w:gridCol w:w="2000"/></w:tblGrid>'
            f'<w:tr><w:tc>{_p(text)}</w:tc></w:tr></w:tbl>')


_START, _END = '<w:bookmarkStart w:id="1" w:name="mark"/>', '<w:bookmarkEnd w:id="1"/>'
# (original body, modified body): bookmarks whose carried marks are placed
# by text offset next to inserted text or at a table's end.
CARRIED_BOOKMARKS = {
    "end next to an insertion": (
        _p("Alpha ", after=_START + "<w:r><w:t>beta.</w:t></w:r>" + _END),
        _p("Alpha ", after=_START + "<w:r><w:t>beta gamma delta.</w:t></w:r>" + _END)),
    "over a table, text after it": (
        _START + _p("Intro") + _table("cell") + _END + _p(""),
        _START + _p("Intro") + _table("cell two") + _END + _p("More")),
    "on an appended paragraph's neighbour": (
        _p("One") + _p("Two", _START, _END),
        _p("One") + _p("Two", _START, _END) + _p("Three")),
}


@pytest.mark.parametrize("name", sorted(CARRIED_BOOKMARKS))
def test_carried_bookmarks_add_no_validation_finding(name):
    from builders import build as build_docx, with_body

    base = build_docx(["x"])
    original, modified = (with_body(base, body) for body in CARRIED_BOOKMARKS[name])
    redline = _native.compare_documents(original, modified)
    assert _finding_codes(redline) <= _finding_codes(original) | _finding_codes(modified)
    assert bookmark_names(redline) == ["mark"]


def _fixture_pairs_everywhere():
    roots = [pathlib.Path(HERE).parent / "fixtures", pathlib.Path("/work/shared/fixtures")]
    pairs = []
    for root in roots:
        if root.is_dir():
            for modified in sorted(root.rglob("*.modified.docx")):
                original = modified.with_name(modified.name.replace(".modified", ""))
                if original.exists():
                    pairs.append((original, modified))
    return pairs


@pytest.mark.parametrize("paths", _fixture_pairs_everywhere(), ids=lambda p: str(p[1].relative_to(p[1].parents[1])))
def test_fixture_redlines_have_no_finding_their_inputs_lack(paths):
    original, modified = (p.read_bytes() for p in paths)
    redline = _native.compare_documents(original, modified)
    assert _finding_codes(redline) <= _finding_codes(original) | _finding_codes(modified)
