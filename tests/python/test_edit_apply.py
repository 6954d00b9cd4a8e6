"""Applying edit plans: every applied plan gives a clean copy and a redline
whose accept-all reads as the clean copy and whose reject-all reads as the
base, with well-formed parts, unique ids and the plan's author and date on
every change; refusals give no document."""
import base64
import collections
import io
import json
import re
import zipfile
import xml.dom.minidom

import pytest

from builders import body_paragraphs, build, png
from quorvel_redlines import _native

W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
AUTHOR = "Edna Editor"
DATE = "2026-02-03T04:05:06Z"
DOC = build(["Alpha beta gamma.", "Second paragraph here.", "Third one.", "Fourth para."])
COMMENTED = build(["Alpha beta gamma.", "Second paragraph here."], comment=("Commented text.", "First remark"))
PNG = base64.b64encode(png(200, 10, 10)).decode()


def plan(*ops, existing="refuse", **extra):
    return json.dumps({"schema_version": 1, "author": AUTHOR, "date": DATE, "existing_revisions": existing,
                       "operations": list(ops), **extra})


def parts(data):
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        return {n: z.read(n) for n in z.namelist()}


def main_xml(data):
    """The main part's text with empty elements written as <x/>."""
    return parts(data)["word/document.xml"].decode().replace(" />", "/>")


def check_document(data):
    """Every XML part parses strictly; revision, comment, bookmark and drawing ids are unique."""
    p = parts(data)
    revision_ids, drawing_ids = collections.Counter(), collections.Counter()
    for name, content in p.items():
        if not (name.endswith(".xml") or name.endswith(".rels")):
            continue
        xml.dom.minidom.parseString(content)  # raises on any well-formedness fault
        text = content.decode("utf-8")
        for tag, ident in re.findall(r"<w:(ins|del|moveFrom|moveTo|rPrChange|pPrChange)\b[^>]*?w:id=\"([^\"]+)\"", text):
            revision_ids[(name, ident)] += 1
        bookmarks = re.findall(r"<w:bookmarkStart\b[^>]*?w:id=\"([^\"]+)\"", text)
        assert len(bookmarks) == len(set(bookmarks)), name
        assert "_quorvel_whole_" not in text, name
        for ident in re.findall(r"<wp:docPr\b[^>]*?\bid=\"([^\"]+)\"", text):
            drawing_ids[ident] += 1
        for note in ("footnote", "endnote"):
            ids = re.findall(r"<w:%s\b[^>]*?w:id=\"([^\"]+)\"" % note, text)
            assert len(ids) == len(set(ids)), (name, note)
        if name.endswith("comments.xml"):
            ids = re.findall(r"<w:comment\b[^>]*?w:id=\"([^\"]+)\"", text)
            assert len(ids) == len(set(ids)), name
    assert all(n == 1 for n in drawing_ids.values()), drawing_ids
    assert all(n == 1 for n in revision_ids.values()), [k for k, n in revision_ids.items() if n > 1]


def authors_and_dates(redline):
    text = parts(redline)["word/document.xml"].decode()
    return set(re.findall(r"<w:(?:ins|del|pPrChange|rPrChange)\b[^>]*?w:author=\"([^\"]*)\"[^>]*?w:date=\"([^\"]*)\"", text))


def run(doc, text, base=None):
    ok, clean, redline, report = _native.edit_json(doc, text)
    assert ok, report
    assert isinstance(clean, bytes) and isinstance(redline, bytes)
    report = json.loads(report)
    assert body_paragraphs(_native.accept_revisions(redline)) == body_paragraphs(clean)
    assert body_paragraphs(_native.reject_revisions(redline)) == body_paragraphs(base if base is not None else doc)
    check_document(clean)
    check_document(redline)
    if json.loads(_native.validate_json(doc)) == []:
        assert json.loads(_native.validate_json(clean)) == []
        assert json.loads(_native.validate_json(redline)) == []
    assert "<w:ins " not in parts(clean)["word/document.xml"].decode()
    assert authors_and_dates(redline) <= {(AUTHOR, DATE)}
    assert [o["status"] for o in report["operations"]] == ["ok"] * len(report["operations"])
    return clean, redline, report


KINDS = [
    ({"kind": "replace", "paragraph": {"index": 0}, "find": "beta", "replacement": "BETA"},
     ["Alpha BETA gamma.", "Second paragraph here.", "Third one.", "Fourth para."]),
    ({"kind": "replace", "paragraph": {"index": 0}, "find": "beta", "replacement": "delta", "whole": True,
      "comment": "why", "format": {"bold": True}},
     ["Alpha delta gamma.", "Second paragraph here.", "Third one.", "Fourth para."]),
    ({"kind": "insert", "paragraph": {"index": 1}, "position": "end", "text": " more"},
     ["Alpha beta gamma.", "Second paragraph here. more", "Third one.", "Fourth para."]),
    ({"kind": "insert", "paragraph": {"index": 1}, "after": "Second", "text": "\tx", "format": {"italic": True}},
     ["Alpha beta gamma.", "Secondx paragraph here.", "Third one.", "Fourth para."]),
    ({"kind": "delete", "paragraph": {"index": 2}, "find": " one"},
     ["Alpha beta gamma.", "Second paragraph here.", "Third.", "Fourth para."]),
    ({"kind": "comment", "paragraph": {"index": 2}, "find": "one", "text": "a note"}, None),
    ({"kind": "comment", "paragraph": {"index": 0}, "text": "spans", "through": {"index": 2}}, None),
    ({"kind": "insert_paragraph", "paragraph": {"index": 3}, "runs": [{"text": "New "}, {"text": "last", "bold": True}],
      "comment": "added"},
     ["Alpha beta gamma.", "Second paragraph here.", "Third one.", "Fourth para.", "New last"]),
    ({"kind": "insert_paragraph", "paragraph": {"index": 0}, "position": "before", "runs": [{"text": "First"}]},
     ["First", "Alpha beta gamma.", "Second paragraph here.", "Third one.", "Fourth para."]),
    ({"kind": "delete_paragraph", "paragraph": {"index": 2}},
     ["Alpha beta gamma.", "Second paragraph here.", "Fourth para."]),
    ({"kind": "delete_paragraph", "paragraph": {"index": 2}, "comment": "gone"},
     ["Alpha beta gamma.", "Second paragraph here.", "Fourth para."]),
    ({"kind": "format_paragraph", "paragraph": {"index": 1}, "alignment": "center", "space_before": 12}, None),
    ({"kind": "rewrite", "paragraph": {"index": 1}, "text": "Second line is here now."},
     ["Alpha beta gamma.", "Second line is here now.", "Third one.", "Fourth para."]),
    ({"kind": "merge_paragraphs", "paragraph": {"index": 1}, "separator": " "},
     ["Alpha beta gamma.", "Second paragraph here. Third one.", "Fourth para."]),
    ({"kind": "insert_table", "paragraph": {"index": 1}, "rows": [["a", "b"], ["c", "d"]], "header_row": True},
     ["Alpha beta gamma.", "Second paragraph here.", "a", "b", "c", "d", "Third one.", "Fourth para."]),
    ({"kind": "list", "paragraphs": [{"index": 1}, {"index": 2}], "kind_of_list": "decimal"}, None),
    ({"kind": "format_run", "paragraph": {"index": 0}, "find": "gamma", "format": {"underline": True, "color": "FF0000"}},
     None),
    ({"kind": "insert_image", "paragraph": {"index": 0}, "image_base64": PNG, "alt": "red"},
     ["Alpha beta gamma.", "", "Second paragraph here.", "Third one.", "Fourth para."]),
    ({"kind": "insert_toc", "paragraph": {"index": 0}, "position": "before", "title": "Contents"},
     ["Contents", "", "Alpha beta gamma.", "Second paragraph here.", "Third one.", "Fourth para."]),
    ({"kind": "redact", "paragraph": {"index": 0}, "find": "beta"}, None),
    ({"kind": "insert_footnote", "paragraph": {"index": 0}, "after": "beta", "text": "A note."}, None),
    ({"kind": "watermark", "text": "DRAFT"}, None),
    ({"kind": "settings", "track_revisions": True}, None),
    ({"kind": "page_setup", "orientation": "landscape"}, None),
]
# Kinds whose change the revision counts do not list: a watermark and the
# settings are made in the base too, and a section change is no listed
# revision.
UNCOUNTED = ("comment", "redact", "watermark", "settings", "page_setup")


@pytest.mark.parametrize("op, expected", KINDS, ids=[f"{k[0]['kind']}-{i}" for i, k in enumerate(KINDS)])
def test_every_kind_applies_as_a_tracked_change(op, expected):
    # A redaction is made in the base too, so no copy of its text survives as
    # deleted text: rejecting every change reads as the redacted document.
    base = None
    if op["kind"] == "redact":
        base = _native.edit_json(DOC, plan(op))[1]
    clean, redline, report = run(DOC, plan(op), base=base)
    if expected is not None:
        assert body_paragraphs(clean) == expected
    assert report["paragraphs"]["from"] == 4
    assert report["paragraphs"]["to"] == len(body_paragraphs(clean))
    if op["kind"] not in UNCOUNTED:
        assert report["revisions"]["total"] > 0, report
    assert report["revisions"]["total"] == sum(
        report["revisions"][k] for k in ("inserted", "deleted", "moved", "format_changed"))


def docx_paragraphs(data):
    import docx
    return docx.Document(io.BytesIO(data)).paragraphs


def test_clean_copies_pinned_as_xml():
    clean, _, _ = run(DOC, plan(
        {"kind": "replace", "paragraph": {"index": 0}, "find": "beta", "replacement": "B", "format": {"bold": True}},
        {"kind": "insert", "paragraph": {"index": 0}, "position": "end", "text": "!"}))
    body = main_xml(clean)
    first = body[body.index("<w:p>") if "<w:p>" in body else body.index("<w:p "):]
    first = first[:first.index("</w:p>") + 6]
    assert re.sub(r' xml:space="preserve"', "", first) == (
        "<w:p><w:r><w:t>Alpha </w:t></w:r><w:r><w:rPr><w:b/><w:bCs/></w:rPr><w:t>B</w:t></w:r>"
        "<w:r><w:t> gamma.!</w:t></w:r></w:p>")
    clean, _, _ = run(DOC, plan({"kind": "insert_toc", "paragraph": {"index": 0}, "levels": 2}))
    body = main_xml(clean)
    assert ('<w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText xml:space="preserve"> TOC \\o "1-2" '
            '\\h \\z \\u </w:instrText></w:r><w:r><w:fldChar w:fldCharType="separate"/></w:r>'
            '<w:r><w:fldChar w:fldCharType="end"/></w:r>') in body


def test_comment_ids_follow_plan_order_and_texts_land_in_the_comments_part():
    clean, redline, report = run(COMMENTED, plan(
        {"kind": "replace", "paragraph": {"index": 0}, "find": "beta", "replacement": "b", "comment": "one"},
        {"kind": "comment", "paragraph": {"index": 1}, "find": "paragraph", "text": "two"},
        {"kind": "reply_comment", "comment_id": 0, "text": "three"}))
    assert [o.get("comment_id") for o in report["operations"]] == [1, 2, 3]
    assert report["comments_added"] == 3
    comments = json.loads(_native.list_comments_json(clean))
    by_id = {c["id"]: c for c in comments}
    assert by_id[1]["text"] == "one" and by_id[2]["text"] == "two" and by_id[3]["parent"] == 0
    assert all(by_id[i]["author"] == AUTHOR for i in (1, 2, 3))


@pytest.mark.parametrize("op, check", [
    ({"kind": "resolve_comment", "comment_id": 0}, lambda cs: cs[0]["done"] is True),
    ({"kind": "edit_comment", "comment_id": 0, "text": "Changed"}, lambda cs: cs[0]["text"] == "Changed"),
    ({"kind": "delete_comment", "comment_id": 0}, lambda cs: cs == []),
    ({"kind": "reply_comment", "comment_id": 0, "text": "Agreed"}, lambda cs: [c.get("parent") for c in cs] == [None, 0]),
])
def test_comment_threads_apply(op, check):
    clean, redline, _ = run(COMMENTED, plan(op))
    assert check(json.loads(_native.list_comments_json(clean)))
    assert check(json.loads(_native.list_comments_json(redline)))


def test_existing_revisions_accept_and_reject_settle_first():
    tracked = _native.compare_documents(DOC, build(["Alpha beta gamma.", "Second paragraph changed.", "Third one.",
                                                    "Fourth para."]), "Other", "2025-01-01T00:00:00Z")
    op = {"kind": "replace", "paragraph": {"index": 0}, "find": "Alpha", "replacement": "Omega"}
    for existing, settle in (("accept", _native.accept_revisions), ("reject", _native.reject_revisions)):
        base = settle(tracked)
        clean, redline, report = run(tracked, plan(op, existing=existing), base=base)
        assert body_paragraphs(clean)[0] == "Omega beta gamma."
        assert report["existing_revisions"] == existing
    ok, clean, redline, text = _native.edit_json(tracked, plan(op))
    assert (ok, clean, redline) == (False, None, None)


def test_a_refused_plan_returns_no_document():
    ok, clean, redline, text = _native.edit_json(
        DOC, plan({"kind": "replace", "paragraph": {"index": 0}, "find": "nowhere", "replacement": "b"}))
    assert (ok, clean, redline) == (False, None, None)
    assert json.loads(text)["outcomes"][0]["status"] == "failed"


def with_header_and_props(text):
    d = build(["Public words and secret words.", "More."], header="Header has secret inside")
    p = parts(d)
    core = p.get("docProps/core.xml", b"").decode()
    return d, core


@pytest.mark.parametrize("doc, expected", [
    (build(["Public words and secret words.", "Other secret."]), "word/document.xml"),
    (build(["Public words and secret words."], header="Header has secret inside"), "word/header"),
    (build(["Public words and secret words."], comment=("x", "the secret is here")), "word/comments.xml"),
])
def test_redaction_leaks_are_refused(doc, expected):
    ok, clean, redline, text = _native.edit_json(
        doc, plan({"kind": "redact", "paragraph": {"index": 0}, "find": "secret", "occurrence": 1}))
    assert (ok, clean, redline) == (False, None, None)
    refusal = json.loads(text)
    assert refusal["code"] == "REDACTION_LEAK" and refusal["outcomes"][0]["code"] == "REDACTION_LEAK"
    assert expected in refusal["message"]


def test_redaction_leak_in_document_properties():
    import docx as python_docx
    d = python_docx.Document()
    d.add_paragraph("The secret plan.")
    d.core_properties.title = "secret title"
    out = io.BytesIO()
    d.save(out)
    ok, _, _, text = _native.edit_json(out.getvalue(), plan(
        {"kind": "redact", "paragraph": {"index": 0}, "find": "secret"}))
    assert not ok and "docProps/core.xml" in json.loads(text)["message"]


def test_a_redaction_that_removes_every_copy_passes():
    text = plan({"kind": "redact", "paragraph": {"index": 0}, "find": "beta"})
    clean, redline, _ = run(DOC, text, base=_native.edit_json(DOC, text)[1])
    for data in (clean, redline):
        assert all(b"beta" not in v for v in parts(data).values())


def test_comment_on_a_deleted_paragraph_sits_on_deleted_text():
    _, redline, report = run(DOC, plan({"kind": "delete_paragraph", "paragraph": {"index": 1}, "comment": "why"}))
    comments = json.loads(_native.list_comments_json(redline))
    assert [c["text"] for c in comments] == ["why"] and comments[0]["id"] == report["operations"][0]["comment_id"]


def test_a_rewrite_of_commented_text_keeps_the_comment():
    doc = build(["Alpha beta gamma."], comment=("Commented text.", "First remark"))
    clean, _, _ = run(doc, plan({"kind": "rewrite", "paragraph": {"index": 1}, "text": "Other words."}))
    # The range survives a rewrite of its text, so the comment stays.
    assert len(json.loads(_native.list_comments_json(clean))) == 1


def test_drawing_ids_stay_unique_beside_an_id_beyond_32_bits():
    from builders import with_pictures
    doc = with_pictures(["Text", (0, 0, 255)])
    p = parts(doc)
    main = p["word/document.xml"].decode()
    main = re.sub(r'(<wp:docPr\b[^>]*?\bid=")[^"]+"', r'\g<1>99999999999"', main, count=1)
    p["word/document.xml"] = main.encode()
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        for n, c in p.items():
            z.writestr(n, c)
    clean, redline, _ = run(out.getvalue(), plan(
        {"kind": "insert_image", "paragraph": {"index": 0}, "image_base64": PNG},
        {"kind": "insert_image", "paragraph": {"index": 0}, "image_base64": PNG}))
    ids = re.findall(r'<wp:docPr\b[^>]*?\bid="([^"]+)"', parts(clean)["word/document.xml"].decode())
    assert len(ids) == 3 and len(set(ids)) == 3


@pytest.mark.parametrize("find, replacement", [
    ("beta gamma", "beta delta"),          # shared word at the start
    ("Alpha beta", "Alpha omega beta"),    # shared words around an insertion
    ("gamma", "delta"),
])
def test_whole_replacement_reads_as_one_deletion_and_one_insertion(find, replacement):
    _, redline, report = run(DOC, plan({"kind": "replace", "paragraph": {"index": 0}, "find": find,
                                        "replacement": replacement, "whole": True}))
    first = main_xml(redline).split("</w:p>")[0]
    dels = re.findall(r"<w:del\b.*?</w:del>", first)
    inss = re.findall(r"<w:ins\b.*?</w:ins>", first)
    assert len(dels) == 1 and len(inss) == 1, first
    assert "".join(re.findall(r"<w:delText[^>]*>([^<]*)<", dels[0])) == find
    assert "".join(re.findall(r"<w:t(?: [^>]*)?>([^<]*)<", inss[0])) == replacement
    assert "message" not in report["operations"][0]


def test_several_edits_in_one_paragraph_keep_their_order():
    clean, _, _ = run(DOC, plan(
        {"kind": "replace", "paragraph": {"index": 0}, "find": "Alpha", "replacement": "wxyz"},
        {"kind": "insert", "paragraph": {"index": 0}, "position": "end", "text": "!", "format": {"bold": True}},
        {"kind": "format_run", "paragraph": {"index": 0}, "find": "gamma", "format": {"italic": True}},
        {"kind": "insert", "paragraph": {"index": 1}, "position": "start", "text": "A"},
        {"kind": "insert", "paragraph": {"index": 1}, "after": "Second", "text": "B"}))
    assert body_paragraphs(clean)[:2] == ["wxyz beta gamma.!", "ASecondB paragraph here."]
    body = main_xml(clean)
    assert '<w:i/><w:iCs/></w:rPr><w:t xml:space="preserve">gamma</w:t>' in body
    assert '<w:b/><w:bCs/></w:rPr><w:t xml:space="preserve">!</w:t>' in body


def test_update_fields_refreshes_the_clean_copy():
    clean, _, report = run(DOC, plan({"kind": "insert_toc", "paragraph": {"index": 0}}, update_fields=True))
    assert "TOC" in parts(clean)["word/document.xml"].decode()


def renamed_comments_part(data, name):
    p = parts(data)
    p[name] = p.pop("word/comments.xml")
    short = name.split("/", 1)[1]
    for key in list(p):
        if key.endswith(".rels") or key == "[Content_Types].xml":
            p[key] = p[key].replace(b"comments.xml", short.encode()).replace(b"/word/" + short.encode(), b"/" + name.encode())
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        for n, c in p.items():
            z.writestr(n, c)
    return out.getvalue()


@pytest.mark.parametrize("name", ["word/comments.xml", "word/review_notes.xml"])
def test_a_comment_whose_reference_an_edit_removes_is_pruned_whatever_its_part_is_called(name):
    from builders import with_body
    body = ('<w:p><w:r><w:t xml:space="preserve">Keep </w:t></w:r><w:commentRangeStart w:id="0"/>'
            '<w:r><w:t>gone</w:t></w:r><w:commentRangeEnd w:id="0"/><w:r><w:commentReference w:id="0"/></w:r>'
            '<w:r><w:t xml:space="preserve"> tail.</w:t></w:r></w:p>')
    doc = with_body(COMMENTED, body)
    if name != "word/comments.xml":
        doc = renamed_comments_part(doc, name)
    assert len(json.loads(_native.list_comments_json(doc))) == 1
    clean, redline, _ = run(doc, plan({"kind": "delete", "paragraph": {"index": 0}, "find": "gone tail"}))
    assert body_paragraphs(clean) == ["Keep ."]
    assert json.loads(_native.list_comments_json(clean)) == []


def formatted_runs(data, index=0):
    import docx
    p = docx.Document(io.BytesIO(data)).paragraphs[index]
    return [(r.text, bool(r.bold), bool(r.italic)) for r in p.runs if r.text]


def joined(runs, flag):
    return "".join(t for t, *f in runs if f[flag])


BOLD = {"bold": True}
ITALIC = {"italic": True}
# Several operations on one paragraph: the edits go in from the last to the
# first, and the formats and comments of each land on its own text, moved by
# the edits before it.
SHIFTS = [
    ([{"kind": "replace", "find": "abc", "replacement": "wxyz", "format": BOLD},
      {"kind": "insert", "position": "end", "text": "!", "format": ITALIC}], "wxyz def!", "wxyz", "!"),
    ([{"kind": "insert", "after": "abc", "text": "A", "format": BOLD},
      {"kind": "insert", "after": "abc", "text": "B", "format": ITALIC}], "abcAB def", "A", "B"),
    ([{"kind": "format_run", "find": "def", "format": ITALIC},
      {"kind": "replace", "find": "abc", "replacement": "a"}], "a def", "", "def"),
    ([{"kind": "format_run", "find": "def", "format": ITALIC},
      {"kind": "insert", "before": "def", "text": "<", "format": BOLD},
      {"kind": "insert", "position": "end", "text": ">", "format": BOLD}], "abc <def>", "<>", "def"),
    ([{"kind": "replace", "find": "\u00e9", "replacement": "e"},
      {"kind": "format_run", "find": "def", "format": BOLD}], "abc e def", "def", ""),
]


@pytest.mark.parametrize("ops, text, bold, italic", SHIFTS)
def test_edits_in_one_paragraph_move_each_other_by_the_shift_rules(ops, text, bold, italic):
    source = "abc \u00e9 def" if any("\u00e9" in op.get("find", "") for op in ops) else "abc def"
    doc = build([source, "Other."])
    clean, _, _ = run(doc, plan(*({"paragraph": {"index": 0}, **op} for op in ops)))
    runs = formatted_runs(clean)
    assert "".join(t for t, *_ in runs) == text
    assert (joined(runs, 0), joined(runs, 1)) == (bold, italic)


@pytest.mark.parametrize("ops, anchor", [
    # Insertions exactly at a span's ends fall outside it, one inside it is covered.
    ([{"kind": "comment", "find": "def", "text": "c"},
      {"kind": "insert", "before": "def", "text": "<"},
      {"kind": "insert", "position": "end", "text": ">"}], "def"),
    ([{"kind": "comment", "find": "abc def", "text": "c"},
      {"kind": "insert", "after": "abc", "text": "XY"}], "abcXY def"),
    ([{"kind": "replace", "find": "abc", "replacement": "wxyz", "comment": "c"},
      {"kind": "insert", "position": "start", "text": ">"}], "wxyz"),
    ([{"kind": "insert", "position": "start", "text": ">"},
      {"kind": "replace", "find": "abc", "replacement": "wxyz", "comment": "c"}], "wxyz"),
])
def test_comment_anchors_move_with_the_edits(ops, anchor):
    doc = build(["abc def", "Other."])
    clean, _, _ = run(doc, plan(*({"paragraph": {"index": 0}, **op} for op in ops)))
    comments = json.loads(_native.list_comments_json(clean))
    assert [c["anchor_text"] for c in comments] == [anchor]


def test_a_bare_package_gets_the_styles_and_numbering_its_new_table_and_list_need():
    from builders import package
    doc = package('<w:p><w:r><w:t>One.</w:t></w:r></w:p><w:p><w:r><w:t>Two.</w:t></w:r></w:p>')
    clean, redline, _ = run(doc, plan(
        {"kind": "insert_table", "paragraph": {"index": 0}, "rows": [["a", "b"]]},
        {"kind": "list", "paragraphs": [{"index": 1}], "kind_of_list": "bullet"},
        {"kind": "list", "paragraphs": [{"index": 0}], "kind_of_list": "decimal"}))
    p = parts(clean)
    styles = p["word/styles.xml"].decode()
    assert styles.index('w:styleId="TableNormal"') < styles.index('w:styleId="TableGrid"')
    numbering = p["word/numbering.xml"].decode()
    assert re.findall(r'<w:abstractNum w:abstractNumId="(\d+)"', numbering) == ["0", "1"]
    assert re.findall(r'<w:num w:numId="(\d+)"', numbering) == ["1", "2"]
    assert numbering.index("<w:abstractNum ") < numbering.index("<w:num ")


def test_a_commented_deletion_of_a_repeated_paragraph_stays_on_the_copy_asked_for():
    # The comparison deletes the copy the plan names, not its twin, so the
    # comment lands on the deleted text whichever copy goes.
    doc = build(["Same.", "Same.", "Other."])
    for index in (0, 1):
        _, redline, _ = run(doc, plan({"kind": "delete_paragraph", "paragraph": {"index": index}, "comment": "why"}))
        paras = re.findall(r"<w:p>.*?</w:p>|<w:p .*?</w:p>", main_xml(redline))
        assert "commentRangeStart" in paras[index] and "<w:delText>Same.</w:delText>" in paras[index]


PINNED_DOC = ('<w:p><w:pPr><w:jc w:val="left"/></w:pPr><w:r><w:t>One two.</w:t></w:r></w:p>'
              '<w:p><w:r><w:rPr><w:b/></w:rPr><w:t>Three.</w:t></w:r></w:p>')
FIRST = '<w:p><w:pPr><w:jc w:val="left"/></w:pPr><w:r><w:t>One two.</w:t></w:r></w:p>'
SECOND = '<w:p><w:r><w:rPr><w:b/></w:rPr><w:t>Three.</w:t></w:r></w:p>'


@pytest.mark.parametrize("op, body", [
    ({"kind": "delete_paragraph", "paragraph": {"index": 0}}, SECOND),
    ({"kind": "merge_paragraphs", "paragraph": {"index": 0}, "separator": " "},
     '<w:p><w:r><w:t>One two.</w:t></w:r><w:r><w:t> </w:t></w:r><w:r><w:rPr><w:b/></w:rPr><w:t>Three.</w:t></w:r></w:p>'),
    ({"kind": "insert_paragraph", "paragraph": {"index": 0}, "runs": [{"text": "New", "italic": True}]},
     FIRST + '<w:p><w:pPr><w:jc w:val="left"/></w:pPr><w:r><w:rPr><w:i/><w:iCs/></w:rPr><w:t>New</w:t></w:r></w:p>'
     + SECOND),
    ({"kind": "format_paragraph", "paragraph": {"index": 1}, "alignment": "right", "line_spacing": 1.5},
     FIRST + '<w:p><w:pPr><w:spacing w:line="360" w:lineRule="auto"/><w:jc w:val="right"/></w:pPr>'
     '<w:r><w:rPr><w:b/></w:rPr><w:t>Three.</w:t></w:r></w:p>'),
    ({"kind": "list", "paragraphs": [{"index": 0}], "kind_of_list": "decimal", "level": 1},
     '<w:p><w:pPr><w:pStyle w:val="ListParagraph"/><w:numPr><w:ilvl w:val="1"/><w:numId w:val="1"/></w:numPr>'
     '<w:jc w:val="left"/></w:pPr><w:r><w:t>One two.</w:t></w:r></w:p>' + SECOND),
    ({"kind": "comment", "paragraph": {"index": 0}, "find": "two", "text": "c"},
     '<w:p><w:pPr><w:jc w:val="left"/></w:pPr><w:r><w:t>One </w:t></w:r><w:commentRangeStart w:id="0"/>'
     '<w:r><w:t>two</w:t></w:r><w:commentRangeEnd w:id="0"/><w:r><w:commentReference w:id="0"/></w:r>'
     '<w:r><w:t>.</w:t></w:r></w:p>' + SECOND),
    ({"kind": "rewrite", "paragraph": {"index": 0}, "text": "One three."},
     '<w:p><w:pPr><w:jc w:val="left"/></w:pPr><w:r><w:t>One three.</w:t></w:r></w:p>' + SECOND),
    ({"kind": "delete", "paragraph": {"index": 0}, "find": " two"},
     '<w:p><w:pPr><w:jc w:val="left"/></w:pPr><w:r><w:t>One.</w:t></w:r></w:p>' + SECOND),
])
def test_clean_copy_bodies_pinned_per_kind(op, body):
    from builders import package
    clean, _, _ = run(package(PINNED_DOC), plan(op))
    xml_text = main_xml(clean).replace(' xml:space="preserve"', "")
    assert xml_text[xml_text.index("<w:body>") + 8:xml_text.index("</w:body>")] == body


def test_whole_replacement_in_a_header():
    doc = build(["Body text here."], header="Header beta gamma words")
    _, redline, report = run(doc, plan({"kind": "replace", "paragraph": {"index": 0, "story": "header1"},
                                        "find": "beta gamma", "replacement": "beta delta", "whole": True}))
    header = parts(redline)["word/header1.xml"].decode()
    assert len(re.findall(r"<w:del\b", header)) == 1 and len(re.findall(r"<w:ins\b", header)) == 1
    assert "message" not in report["operations"][0]
    assert report["revisions"]["inserted"] == 1 and report["revisions"]["deleted"] == 1


def test_a_commented_deletion_after_settling_comments_the_paragraph_it_deletes():
    tracked = _native.compare_documents(build(["Gone soon.", "Alpha beta.", "Target paragraph.", "End."]),
                                        build(["Alpha beta.", "Target paragraph.", "End."]), "Other",
                                        "2025-01-01T00:00:00Z")
    # Paragraph 2 of the document as the plan sees it is paragraph 1 once the
    # deletion is accepted.
    text = plan({"kind": "delete_paragraph", "paragraph": {"index": 2}, "comment": "why"}, existing="accept")
    clean, redline, report = run(tracked, text, base=_native.accept_revisions(tracked))
    assert body_paragraphs(clean) == ["Alpha beta.", "End."]
    assert re.search(r'<w:commentRangeStart w:id="0"/><w:del\b[^>]*><w:r><w:delText>Target paragraph\.</w:delText>',
                     main_xml(redline))


@pytest.mark.parametrize("find, replacement, reason", [
    ("Alpha\tbeta", "Omega\tbeta", 'the comparer\'s diff does not line up with "Alpha\\tbeta"'),
    ("beta gamma", "beta\tdelta", 'the comparer\'s diff does not line up with "beta gamma"'),
])
def test_a_whole_replacement_across_a_tab_stays_a_word_level_diff(find, replacement, reason):
    from builders import package
    doc = package("<w:p><w:r><w:t>Alpha</w:t><w:tab/><w:t>beta gamma.</w:t></w:r></w:p>")
    _, _, report = run(doc, plan({"kind": "replace", "paragraph": {"index": 0}, "find": find,
                                  "replacement": replacement, "whole": True}))
    assert report["operations"][0]["message"] == "shown as a word-level diff: " + reason
    assert report["operations"][0]["status"] == "ok"
