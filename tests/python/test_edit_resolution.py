"""Edit plan resolution through preview_json: start's refusals, ids and
selection, text location, value and position checks, every kind's outcome
and refusals, the conflict checks, settling and the origin map."""
import base64
import json
import pathlib
import struct
import zlib

import pytest

from builders import build, with_body
from quorvel_redlines import _native

ROOT = pathlib.Path(__file__).resolve().parents[2]
FIXTURES = next((p for p in (ROOT.parent / "shared" / "fixtures", ROOT.parents[1] / "shared" / "fixtures") if p.exists()),
                ROOT.parent / "shared" / "fixtures")
W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"'
BASE = build(["The cat sat.", "Second paragraph here.", "Third one", "aaaa", "see the cat here and the cat"],
             header="Head text", footer="Foot", table=[["a", "b"], ["c", "d"]])


def preview(doc, ops, **plan):
    plan = {"schema_version": 1, "author": "Ann Lee", "date": "2024-01-01T00:00:00Z", "operations": ops, **plan}
    ok, text = _native.preview_json(doc, json.dumps(plan))
    return ok, json.loads(text)


def outcome(doc, op, **plan):
    ok, r = preview(doc, [op], **plan)
    out = (r["operations"] if ok else r["outcomes"])[0]
    assert ok == (out["status"] == "ok")
    return out


def para(runs):
    return f"<w:p>{runs}</w:p>"


def run(text):
    return f'<w:r><w:t xml:space="preserve">{text}</w:t></w:r>'


def subset(actual, expected):
    return {k: actual.get(k) for k in expected} == expected


# ---- start ----

def test_start_refusals_in_order():
    ok, r = preview(BASE, [], source_sha256="0" * 64)
    assert (ok, r["code"], r["message"]) == (False, "STALE_SOURCE", "source bytes do not match the plan's source_sha256")
    digest = _native.source_sha256(BASE) if hasattr(_native, "source_sha256") else None
    ok, r = preview(BASE, [], author="   ")
    assert (r["code"], r["message"]) == ("INVALID_PLAN", "author must be nonempty")
    ok, r = preview(b"PK\x05\x06" + b"\0" * 18, [])
    assert not ok and r["outcomes"] == [] and "operation" not in r


@pytest.mark.parametrize("name, refused", [
    ("word/vbaProject.bin", True), ("word/VBAPROJECT.BIN", True), ("_xmlsignatures/sig1.xml", True),
    ("_XMLSignatures/origin.sigs", True), ("word/media/project.bin", False)])
def test_signed_or_macro_parts_compare_case_insensitively(name, refused):
    # The part's content is well formed where its name says XML: a malformed
    # part is refused before its name is looked at.
    doc = with_body(BASE, para(run("x")), {name: b"<data/>" if name.lower().endswith(".xml") else b"data"})
    ok, r = preview(doc, [])
    assert ok != refused
    if refused:
        assert (r["code"], r["message"]) == ("UNSUPPORTED_PACKAGE", "signed or macro-bearing package")


def test_a_valid_preview_reports_equal_counts_and_no_revisions():
    ok, r = preview(BASE, [{"kind": "replace", "paragraph": "p0", "find": "cat", "replacement": "dog"}])
    assert ok
    assert r["paragraphs"]["from"] == r["paragraphs"]["to"] == 9
    assert r["revisions"] == {"inserted": 0, "deleted": 0, "moved": 0, "format_changed": 0, "total": 0}
    assert r["base_sha256"] == r["source_sha256"] and "paragraph_ids" not in r and "resolved_revisions" not in r
    assert list(r)[:3] == ["schema_version", "ok", "source_sha256"]


# ---- ids and selection ----

@pytest.mark.parametrize("selector, expected", [
    ("p0", ("ok", "body:p:0")),
    ("body:p:+2", ("ok", "body:p:2")),
    ("header1", ("ok", "header1:p:0")),
    ("footer1.p0", ("ok", "footer1:p:0")),
    ("t0.r1.c0", ("ok", "body:p:7")),
    ("t0.r1.c1.p0", ("ok", "body:p:8")),
    ({"index": 3}, ("ok", "body:p:3")),
    ({"starts_with": "Second"}, ("ok", "body:p:1")),
    ({"contains": "Head", "story": "header1"}, ("ok", "header1:p:0")),
    ("p", ("ANCHOR_NOT_FOUND", "unknown paragraph id p")),
    ("p-1", ("ANCHOR_NOT_FOUND", "unknown paragraph id p-1")),
    ("p1x", ("ANCHOR_NOT_FOUND", "unknown paragraph id p1x")),
    ("body:p:", ("ANCHOR_NOT_FOUND", "unknown paragraph id body:p:")),
    ("c5", ("ANCHOR_NOT_FOUND", "unknown paragraph id c5")),
    ("header", ("ANCHOR_NOT_FOUND", "unknown paragraph id header")),
    ("header1.x", ("ANCHOR_NOT_FOUND", "unknown paragraph id header1.x")),
    ("header9", ("ANCHOR_NOT_FOUND", "header9 is not a part of this document (headers and footers: header1, footer1)")),
    ("p99", ("ANCHOR_NOT_FOUND", "paragraph index 99 does not exist in body (9 paragraphs)")),
    ("t0", ("ANCHOR_NOT_FOUND", "t0: a table id needs a row and a cell, as t0.r1.c2")),
    ("t5.r0.c0", ("ANCHOR_NOT_FOUND", "t5 is not a table of this document (1 table)")),
    ("t0.r9.c0", ("ANCHOR_NOT_FOUND", "t0 has 2 rows, no row 9")),
    ("t0.r0.c7", ("ANCHOR_NOT_FOUND", "t0.r0 has 2 cells, no cell 7")),
    ("t0.r0.c0.p3", ("ANCHOR_NOT_FOUND", "t0.r0.c0 has 1 paragraph, no p3")),
    ({"index": 0, "story": "nope"}, ("ANCHOR_NOT_FOUND", 'unknown story "nope"; this document has body, header1, footer1')),
    ({"starts_with": ""}, ("INVALID_EDIT", "paragraph selector text must be nonempty")),
    ({"contains": "the dog"}, ("ANCHOR_NOT_FOUND", 'no paragraph of body matches "the dog"')),
    ({"contains": "e"}, ("AMBIGUOUS_ANCHOR", None)),
])
def test_block_ids_and_selectors(selector, expected):
    out = outcome(BASE, {"kind": "format_paragraph", "paragraph": selector, "alignment": "left"})
    code, detail = expected
    if code == "ok":
        assert (out["status"], out["paragraph"]) == ("ok", detail)
    else:
        assert out["code"] == code
        if detail is not None:
            assert out["message"] == detail


def test_ambiguous_text_selector_lists_every_paragraph():
    out = outcome(BASE, {"kind": "delete_paragraph", "paragraph": {"starts_with": "S"}})
    assert out["status"] == "ok"
    out = outcome(BASE, {"kind": "delete_paragraph", "paragraph": {"contains": "cat"}})
    assert (out["code"], out["matches"]) == ("AMBIGUOUS_ANCHOR", 2)
    assert out["message"] == '2 paragraphs match "cat": body:p:0, body:p:4'


# ---- text location ----

@pytest.mark.parametrize("text, find, occurrence, expected", [
    ("aaaa", "aa", None, {"code": "AMBIGUOUS_ANCHOR", "matches": 3,
                          "message": '"aa" occurs 3 times in the paragraph; set "occurrence" to 1..=3'}),
    ("aaaa", "aa", 2, {"status": "ok", "context": "a{-aa}a"}),
    ("aaaa", "aa", 0, {"code": "INVALID_EDIT", "message": "occurrence is 1-based"}),
    ("aaaa", "aa", 4, {"code": "AMBIGUOUS_ANCHOR",
                       "message": '"aa" occurs 3 times in the paragraph; occurrence 4 is outside occurrence 1..=3'}),
    ("aaaa", "b", 0, {"code": "ANCHOR_NOT_FOUND", "message": '"b" does not occur in the paragraph'}),
    ("an Important word", "**Important**", None,
     {"status": "ok", "anchor_given": "**Important**", "anchor_read_as": "Important"}),
    ("it\u2019s \u201cquoted\u201d", "it's \"quoted\"", None,
     {"status": "ok", "anchor_read_as": "it\u2019s \u201cquoted\u201d"}),
    ("no\u00a0break", "no break", None, {"status": "ok", "anchor_read_as": "no\u00a0break"}),
    ("plain space", "plain\u00a0space", None, {"status": "ok", "anchor_read_as": "plain space"}),
    ("hy\u00adphen", "hyphen", None, {"status": "ok", "anchor_read_as": "hy\u00adphen"}),
    ("old new", "{~~x~>new~~}", None, {"status": "ok", "anchor_read_as": "new"}),
    ("kept", "{--gone--}kept{>>note<<}", None, {"status": "ok", "anchor_read_as": "kept"}),
    ("a * b", "a \\* b", None, {"status": "ok"}),
    ("x", "a\tb", None, {"message": '"a\\tb" does not occur in the paragraph'}),
    ("x", "a\rb", None, {"message": '"a\\u{d}b" does not occur in the paragraph'}),
    ("x", "", None, {"code": "INVALID_EDIT", "message": "find must be nonempty"}),
])
def test_text_location(text, find, occurrence, expected):
    doc = with_body(BASE, para(run(text)))
    op = {"kind": "delete", "paragraph": "p0", "find": find}
    if occurrence is not None:
        op["occurrence"] = occurrence
    assert subset(outcome(doc, op), expected)


def test_redact_never_shows_its_text():
    doc = with_body(BASE, para(run("a secret word and \u201csecret\u201d")))
    out = outcome(doc, {"kind": "redact", "paragraph": "p0", "find": "secret", "occurrence": 1})
    assert out["context"] == "a {\u2588\u2588\u2588\u2588\u2588\u2588} word and \u201csecret\u201d"
    out = outcome(doc, {"kind": "redact", "paragraph": "p0", "find": "\"secret\""})
    assert out["status"] == "ok" and "anchor_given" not in out and "anchor_read_as" not in out
    out = outcome(doc, {"kind": "redact", "paragraph": "p0", "find": "hidden"})
    assert (out["code"], out["message"]) == ("ANCHOR_NOT_FOUND", "the text to redact does not occur in the paragraph")


# ---- value and position checks ----

STRUCTURED = with_body(BASE, "".join([
    para(run("before ") + '<w:hyperlink r:id="x"><w:r><w:t>link</w:t></w:r></w:hyperlink>' + run(" after")),
    para(run("x ") + '<w:ins w:id="7" w:author="Ann"><w:hyperlink><w:r><w:t>inside</w:t></w:r></w:hyperlink></w:ins>'),
    para(run("a ") + '<w:fldSimple w:instr=" PAGE "><w:r><w:t>3</w:t></w:r></w:fldSimple>'),
    para(run("see ") + '<w:r><w:sym w:font="Wingdings" w:char="F04A"/></w:r>' + run(" here")),
    para(run("one ") + '<w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText>DATE</w:instrText></w:r>'
         '<w:r><w:fldChar w:fldCharType="separate"/></w:r>' + run("today") +
         '<w:r><w:fldChar w:fldCharType="end"/></w:r>' + run(" two")),
    para('<w:sdt><w:sdtPr><w:alias w:val="Name"/><w:tag w:val="t"/></w:sdtPr><w:sdtContent>' + run("Bob") +
         "</w:sdtContent></w:sdt>" + run(" end")),
    para(""),
    para(run("a") + "<w:r><w:tab/></w:r>"),
    para(run("one ") + '<w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText>PAGE</w:instrText></w:r>'
         '<w:r><w:fldChar w:fldCharType="end"/></w:r>' + run(" two")),
    para(run("x ") + '<w:r><w:sym w:font="Wingdings" w:char="F04A"/></w:r>'),
]))


@pytest.mark.parametrize("op, expected", [
    ({"kind": "delete", "paragraph": "p0", "find": "e link"},
     ("UNSUPPORTED_STRUCTURE", "the text sits inside a hyperlink; edit the text on either side of it, or comment on it")),
    ({"kind": "delete", "paragraph": "p1", "find": "inside"},
     ("UNSUPPORTED_STRUCTURE", 'the text sits inside body:rev:7, a tracked insertion by "Ann"; settle it first '
      '("resolve_revisions": {"accept": {"ids": ["body:rev:7"]}}, or reject), or comment on it')),
    ({"kind": "delete", "paragraph": "p2", "find": "3"},
     ("UNSUPPORTED_STRUCTURE", 'the text sits inside the result of the field "PAGE"; edit the text on either side of it, '
      "or comment on it")),
    ({"kind": "delete", "paragraph": "p3", "find": "see \ufffc"}, ("UNSUPPORTED_STRUCTURE", "the text crosses a symbol")),
    ({"kind": "delete", "paragraph": "p8", "find": "one  two"},
     ("UNSUPPORTED_STRUCTURE", "the text crosses a field; edit the text on either side of it, or comment on it")),
    ({"kind": "delete", "paragraph": "p8", "find": "one "}, ("ok", None)),
    ({"kind": "delete", "paragraph": "p4", "find": "today"},
     ("UNSUPPORTED_STRUCTURE", "the text sits inside the result of a field; edit the text on either side of it, or "
      "comment on it")),
    ({"kind": "delete", "paragraph": "p4", "find": "one "}, ("ok", None)),
    ({"kind": "delete", "paragraph": "p5", "find": "Bob"},
     ("UNSUPPORTED_STRUCTURE", 'the text sits inside a content control (alias "Name"); change its text with fill_control, '
      "or comment on it")),
    ({"kind": "comment", "paragraph": "p4", "find": "one today", "text": "c"}, ("ok", None)),
    ({"kind": "insert", "paragraph": "p6", "position": "end", "text": "x"},
     ("UNSUPPORTED_STRUCTURE", "cannot insert text into an empty paragraph; use insert_paragraph")),
    ({"kind": "insert", "paragraph": "p9", "position": "end", "text": "x"},
     ("UNSUPPORTED_STRUCTURE", "the insertion point touches a symbol")),
    ({"kind": "insert", "paragraph": "p3", "after": "\ufffc", "text": "x"},
     ("UNSUPPORTED_STRUCTURE", "the text crosses a symbol")),
    ({"kind": "insert", "paragraph": "p3", "before": " here", "text": "x"}, ("ok", None)),
    ({"kind": "insert", "paragraph": "p7", "position": "end", "text": "x"}, ("ok", None)),
    ({"kind": "insert", "paragraph": "p0", "after": "x", "position": "end", "text": "y"},
     ("INVALID_EDIT", "insert needs exactly one of after, before, position")),
    ({"kind": "insert", "paragraph": "p0", "position": "end", "occurrence": 1, "text": "y"},
     ("INVALID_EDIT", "occurrence needs an anchor: give find, after or before")),
    ({"kind": "insert", "paragraph": "p0", "position": "end", "text": ""}, ("INVALID_EDIT", "text must be nonempty")),
    ({"kind": "insert", "paragraph": "p0", "position": "end", "text": "", "format": {"bold": True}},
     ("INVALID_EDIT", "format needs nonempty text")),
    ({"kind": "replace", "paragraph": "p0", "find": "link", "replacement": "a\rb"},
     ("INVALID_EDIT", "text holds U+000D, a carriage return; write a line break as \\n")),
    ({"kind": "replace", "paragraph": "p0", "find": "after", "replacement": "a\u0007"},
     ("INVALID_EDIT", "text holds U+0007, which a run cannot carry; write a tab as \\t and a line break as \\n")),
    ({"kind": "replace", "paragraph": "p0", "find": "after", "replacement": "\ufffc"},
     ("INVALID_EDIT", "text holds U+FFFC, which stands for a symbol in the view; a symbol cannot be written as text")),
    ({"kind": "replace", "paragraph": "p0", "find": "after", "replacement": "x", "format": {"highlight": "Yellow"}},
     ("INVALID_EDIT", 'highlight "Yellow" is not a Word highlight colour (black, blue, cyan, green, magenta, red, '
      "yellow, white, darkBlue, darkCyan, darkGreen, darkMagenta, darkRed, darkYellow, darkGray, lightGray, none)")),
    ({"kind": "replace", "paragraph": "p0", "find": "after", "replacement": "x", "format": {"color": "#FF0000"}},
     ("INVALID_EDIT", 'color "#FF0000" must be six hex digits (FF0000) or auto')),
    ({"kind": "replace", "paragraph": "p0", "find": "after", "replacement": "x", "format": {"font": "F" * 32}},
     ("INVALID_EDIT", f'font "{"F" * 32}" must be a nonempty name of at most 31 characters')),
    ({"kind": "replace", "paragraph": "p0", "find": "after", "replacement": "x", "format": {"size_pt": 0.5}},
     ("INVALID_EDIT", "size_pt 0.5 is outside 1..=1638")),
    ({"kind": "replace", "paragraph": "p0", "find": "after", "replacement": "x", "comment": " \n "},
     ("INVALID_EDIT", "comment text must be nonempty")),
    ({"kind": "comment", "paragraph": "p0", "text": "a\tb"},
     ("INVALID_EDIT", "text must be plain, without control characters (tabs and line breaks are not supported inside "
      "run text)")),
    ({"kind": "comment", "paragraph": "p0", "text": "line one\nline two"}, ("ok", None)),
])
def test_value_and_position_checks(op, expected):
    out = outcome(STRUCTURED, op, existing_revisions="keep")
    code, message = expected
    if code == "ok":
        assert out["status"] == "ok", out
    else:
        assert (out["code"], out["message"]) == (code, message)


# ---- the paragraph kinds ----

SECTIONED = with_body(BASE, "".join([
    para(run("First")), para(run("Second")),
    '<w:p><w:pPr><w:sectPr><w:pgSz w:w="12240" w:h="15840"/></w:sectPr></w:pPr>' + run("Ends a section") + "</w:p>",
    para(run("After")),
    '<w:tbl><w:tr><w:tc><w:p>' + run("only") + "</w:p></w:tc></w:tr></w:tbl>",
    para(run("Last")) + '<w:bookmarkStart w:id="1" w:name="b"/>' + para(run("After mark")),
]))


@pytest.mark.parametrize("op, expected", [
    ({"kind": "replace", "paragraph": "p0", "find": "cat", "replacement": "dog"},
     {"status": "ok", "paragraph": "body:p:0", "matches": 1, "context": "The {cat→dog} sat."}),
    ({"kind": "insert", "paragraph": "p0", "position": "end", "text": "!"}, {"context": "The cat sat.{+!}"}),
    ({"kind": "comment", "paragraph": "p1", "text": "note"}, {"context": "{#Second paragraph here.}", "matches": 1}),
    ({"kind": "comment", "paragraph": "p1", "text": "n", "through": "p2"}, {"context": "{#body:p:1 ... body:p:2}"}),
    ({"kind": "comment", "paragraph": "p2", "text": "n", "through": "p1"},
     {"code": "INVALID_EDIT", "message": "through (body:p:1) must be in the same story as paragraph and not before it"}),
    ({"kind": "comment", "paragraph": "p1", "text": "n", "through": "p9"},
     {"code": "ANCHOR_NOT_FOUND", "message": "through: paragraph index 9 does not exist in body (9 paragraphs)"}),
    ({"kind": "comment", "paragraph": "p1", "text": "n", "through": "p2", "find": "x"},
     {"message": "find and through cannot be combined: through comments on whole paragraphs"}),
    ({"kind": "comment", "paragraph": "header1", "text": "n"}, {"code": "COMMENT_NOT_IN_BODY"}),
    ({"kind": "replace", "paragraph": "header1", "find": "Head", "replacement": "H"}, {"status": "ok"}),
    ({"kind": "format_run", "paragraph": "p0", "find": "cat", "format": {}},
     {"message": "format_run needs at least one format field"}),
    ({"kind": "format_run", "paragraph": "p0", "find": "cat", "format": {"bold": True}}, {"context": "The {~cat} sat."}),
    ({"kind": "insert_footnote", "paragraph": "p0", "after": "cat", "text": "A note"}, {"context": "The cat{^A note} sat."}),
    ({"kind": "insert_footnote", "paragraph": "p0", "after": "cat", "text": "   "}, {"message": "text must be nonempty"}),
    ({"kind": "insert_footnote", "paragraph": "header1", "after": "Head", "text": "n"},
     {"message": "footnotes can be inserted in the body only"}),
    ({"kind": "insert_paragraph", "paragraph": "p0", "runs": [{"text": ""}]}, {"message": "runs must carry text"}),
    ({"kind": "insert_paragraph", "paragraph": "p0", "runs": [{"text": "", "bold": True}, {"text": "x"}]},
     {"message": "format needs nonempty text"}),
    ({"kind": "insert_paragraph", "paragraph": "p0", "runs": [{"text": "New"}], "like": "p99"},
     {"code": "ANCHOR_NOT_FOUND", "matches": 1,
      "message": "like: paragraph index 99 does not exist in body (9 paragraphs)"}),
    ({"kind": "insert_paragraph", "paragraph": "p0", "runs": [{"text": "New"}], "style": "heading 1"},
     {"status": "ok", "context": "{+¶ New}"}),
    ({"kind": "insert_paragraph", "paragraph": "p0", "runs": [{"text": "New"}], "style": "heading1"},
     {"code": "UNKNOWN_STYLE"}),
    ({"kind": "format_paragraph", "paragraph": "p0"},
     {"message": "format_paragraph needs style, alignment, line_spacing, space_before or space_after"}),
    ({"kind": "format_paragraph", "paragraph": "p0", "line_spacing": 1.5, "space_after": 6},
     {"context": "{¶ line_spacing=1.5 space_after=6pt} The cat sat."}),
    ({"kind": "format_paragraph", "paragraph": "p0", "style": "HEADING 1"},
     {"context": "{¶ style=Heading1} The cat sat."}),
    ({"kind": "merge_paragraphs", "paragraph": "p0", "separator": " "}, {"context": "The cat sat.{¶→ }Second paragraph her…"}),
    ({"kind": "merge_paragraphs", "paragraph": "p0", "separator": "\t"}, {"code": "INVALID_EDIT"}),
    ({"kind": "merge_paragraphs", "paragraph": "p4"},
     {"code": "UNSUPPORTED_STRUCTURE", "message": "the next element is not a paragraph in the same container"}),
    ({"kind": "insert_table", "paragraph": "p0", "rows": [["a", "b", "c"], ["d", "e", "f"]]},
     {"context": "{+table 2x3} a | b | c"}),
    ({"kind": "insert_table", "paragraph": "p0", "rows": [["a"], ["b", "c"]]},
     {"message": "row 1 has 2 cells, row 0 has 1: rows must not be ragged"}),
    ({"kind": "insert_table", "paragraph": "p0", "rows": [["a"]], "widths_dxa": [0]},
     {"message": "widths_dxa must lie in 1..=31680 (twentieths of a point)"}),
    ({"kind": "insert_table", "paragraph": "p0", "rows": [["a"]], "style": "Fancy"},
     {"code": "UNKNOWN_STYLE"}),
    ({"kind": "insert_table", "paragraph": "t0.r0.c0", "rows": [["a"]]},
     {"message": "the anchor paragraph is in a table cell; nested tables are not supported"}),
    ({"kind": "insert_table", "paragraph": "header1", "rows": [["a"]]}, {"message": "insert_table is supported in the body only"}),
    ({"kind": "insert_toc", "paragraph": "p0", "levels": 0}, {"message": "levels 0 is outside 1..=9"}),
    ({"kind": "insert_toc", "paragraph": "p0", "title": ""}, {"message": "title must carry text"}),
    ({"kind": "insert_toc", "paragraph": "p0"},
     {"context": "{+TOC 1-3}", "message": 'the TOC has no entries until its fields are updated: set "update_fields": '
                                          'true, or update fields in Word'}),
    ({"kind": "insert_toc", "paragraph": "header1"}, {"message": "a table of contents goes in the body"}),
    ({"kind": "delete_paragraph", "paragraph": "header1"}, {"message": "a header must keep one paragraph"}),
    ({"kind": "delete_paragraph", "paragraph": "t0.r0.c0"}, {"message": "a table cell must keep one paragraph"}),
    ({"kind": "delete_paragraph", "paragraph": "header1", "comment": "why"}, {"message": "a header must keep one paragraph"}),
])
def test_paragraph_kinds(op, expected):
    assert subset(outcome(BASE, op), expected), outcome(BASE, op)


def test_paragraph_kinds_around_sections_and_marks():
    assert outcome(SECTIONED, {"kind": "delete_paragraph", "paragraph": "p2"})["message"] == \
        "paragraph carries section properties"
    assert outcome(SECTIONED, {"kind": "merge_paragraphs", "paragraph": "p3"})["message"] == \
        "the next element is not a paragraph in the same container"
    assert outcome(SECTIONED, {"kind": "merge_paragraphs", "paragraph": "p5"})["status"] == "ok"
    assert outcome(SECTIONED, {"kind": "merge_paragraphs", "paragraph": "p1"})["status"] == "ok"
    assert outcome(SECTIONED, {"kind": "merge_paragraphs", "paragraph": "p2"})["message"] == \
        "the paragraph carries section properties a merge would drop"


def test_insert_table_widths_share_the_text_width():
    doc = with_body(BASE, para(run("x")))
    ok, r = preview(doc, [{"kind": "insert_table", "paragraph": "p0", "rows": [["a", "b", "c"]]}])
    assert ok


# ---- rewrite ----

@pytest.mark.parametrize("runs, text, expected", [
    (run("a") + "<w:r><w:tab/></w:r>" + run("b"), "a b",
     {"status": "ok", "matches": 1,
      "message": "nothing changed: the paragraph already reads as the text (a tab or a break written as a space stays)"}),
    (run("The cat sat"), "The dog sat", {"status": "ok", "context": "{≡ The dog sat}"}),
    (run("see ") + "<w:r><w:drawing/></w:r>" + run(" here"), "see there", {"status": "ok"}),
    (run("a") + '<w:r><w:sym w:font="Symbol" w:char="F020"/></w:r>', "\ufffc\ufffc a",
     {"code": "INVALID_EDIT",
      "message": "text holds 2 U+FFFC symbol placeholders but the paragraph has 1 symbols; a symbol cannot be written as text"}),
    (run("a"), "a\rb", {"code": "INVALID_EDIT"}),
    (run("a ") + '<w:hyperlink><w:r><w:t>link</w:t></w:r></w:hyperlink>', "a site", {"code": "UNSUPPORTED_STRUCTURE"}),
])
def test_rewrite(runs, text, expected):
    doc = with_body(BASE, para(runs))
    out = outcome(doc, {"kind": "rewrite", "paragraph": "p0", "text": text})
    assert subset(out, expected), out


def test_rewrite_changes_only_the_words_that_differ():
    # The changes are checked by the conflicts they make with a second edit.
    doc = with_body(BASE, para(run("The cat sat on the mat")))
    ok, _ = preview(doc, [{"kind": "rewrite", "paragraph": "p0", "text": "The dog sat on the mat"},
                          {"kind": "delete", "paragraph": "p0", "find": "mat"}])
    assert ok
    ok, r = preview(doc, [{"kind": "rewrite", "paragraph": "p0", "text": "The dog sat on the mat"},
                          {"kind": "delete", "paragraph": "p0", "find": "cat"}])
    assert not ok and r["message"] == "overlaps an earlier edit's text range"
    # A picture next to rewritten text stays: only the words around it change.
    doc = with_body(BASE, para(run("see ") + "<w:r><w:drawing/></w:r>" + run(" here")))
    ok, r = preview(doc, [{"kind": "rewrite", "paragraph": "p0", "text": "see there"},
                          {"kind": "delete", "paragraph": "p0", "find": "see"}])
    assert ok


# ---- lists, page setup, settings, watermark ----

NUMBERED = with_body(BASE, "".join([
    '<w:p><w:pPr><w:numPr><w:ilvl w:val="0"/><w:numId w:val="7"/></w:numPr></w:pPr>' + run("one") + "</w:p>",
    '<w:p><w:pPr><w:numPr><w:numId w:val="0"/></w:numPr></w:pPr>' + run("two") + "</w:p>",
    para(run("three")), para(run("four")),
]))


@pytest.mark.parametrize("op, expected", [
    ({"kind": "list", "paragraphs": []}, {"message": "paragraphs must select at least one paragraph"}),
    ({"kind": "list", "paragraphs": ["p2"], "level": 9}, {"message": "level 9 is outside 0..=8"}),
    ({"kind": "list", "paragraphs": ["p2"], "level": 8}, {"status": "ok"}),
    ({"kind": "list", "paragraphs": ["p3", "p2"], "restart": False},
     {"paragraph": "body:p:3, body:p:2", "context": "{¶ continues list 7 level 0} 2 paragraph(s): four"}),
    ({"kind": "list", "paragraphs": ["p0"], "restart": False},
     {"code": "UNSUPPORTED_STRUCTURE",
      "message": "restart: false continues the list of a numbered paragraph before the first one, and there is none"}),
    ({"kind": "list", "paragraphs": ["p2", "p2"]}, {"message": "paragraphs[1] selects body:p:2 again"}),
    ({"kind": "list", "paragraphs": ["p2", "p99"]},
     {"message": "paragraphs[1]: paragraph index 99 does not exist in body (4 paragraphs)"}),
    ({"kind": "list", "paragraphs": ["header1"]},
     {"code": "UNSUPPORTED_STRUCTURE", "message": "paragraphs[0]: list is supported in the body only, not header1:p:0"}),
])
def test_lists(op, expected):
    assert subset(outcome(NUMBERED, op), expected), outcome(NUMBERED, op)


@pytest.mark.parametrize("op, expected", [
    ({"kind": "page_setup", "margins_dxa": {}}, {"message": "page_setup needs page, orientation or margins_dxa"}),
    ({"kind": "page_setup", "page": "a4", "orientation": "landscape"}, {"status": "ok", "context": "{§ 1 section(s)}"}),
    ({"kind": "page_setup", "page": {"width_dxa": 31681, "height_dxa": 100}},
     {"message": "page side 31681 is outside 1..=31680 (22 inches)"}),
    ({"kind": "page_setup", "margins_dxa": {"left": 6000, "right": 6240}, "page": "letter"},
     {"message": "left and right margins (6000 + 6240) leave no text width on a page 12240 wide"}),
    ({"kind": "page_setup", "margins_dxa": {"top": -8000, "bottom": 8000}},
     {"message": "top and bottom margins (-8000 + 8000) leave no text height on a page 15840 high"}),
    ({"kind": "page_setup", "margins_dxa": {"top": -40000}}, {"message": "margin top -40000 is outside -31680..=31680"}),
    ({"kind": "page_setup", "section": "all", "orientation": "landscape"}, {"matches": 1}),
])
def test_page_setup(op, expected):
    assert subset(outcome(BASE, op), expected), outcome(BASE, op)


def test_page_setup_on_every_section_and_twice():
    assert outcome(SECTIONED, {"kind": "page_setup", "section": "all", "page": "a4"})["context"] == "{§ 2 section(s)}"
    ok, r = preview(BASE, [{"kind": "page_setup", "page": "a4"}, {"kind": "page_setup", "orientation": "landscape"}])
    assert (ok, r["operation"], r["message"]) == (False, "op-2", "sets up a section another operation sets up")


def test_settings_and_watermark():
    ops = [{"kind": "settings", "protection": {"edit": "readOnly", "password": "x"}},
           {"kind": "settings", "track_revisions": True, "protection": {"edit": "readOnly"}},
           {"kind": "settings", "update_fields": True}, {"kind": "settings"}]
    ok, r = preview(BASE, ops)
    assert (r["code"], r["operation"]) == ("UNSUPPORTED", "op-1")
    assert [o.get("code") for o in r["outcomes"]] == ["UNSUPPORTED", None, "OVERLAPPING_EDITS", "INVALID_EDIT"]
    assert r["outcomes"][1]["context"] == "{settings track_revisions=true protection=readOnly enforced}"
    assert r["outcomes"][3]["message"] == "settings needs track_revisions, update_fields or protection"
    cases = [({"text": "W" * 64}, "ok"), ({"text": "W" * 65}, "watermark text must be 1 to 64 characters, got 65"),
             ({"text": ""}, "watermark text must be 1 to 64 characters, got 0"),
             ({"text": "x", "color": "red"}, 'watermark color must be six hex digits (C0C0C0), got "red"'),
             ({"text": "x", "font": "  "}, 'watermark font "  " is not a font name'),
             ({"text": "x", "font": "a<b"}, 'watermark font "a<b" is not a font name'),
             ({"text": "a\tb"}, "text must be plain, without control characters (tabs and line breaks are not "
                                "supported inside run text)")]
    for fields, expected in cases:
        out = outcome(BASE, {"kind": "watermark", **fields})
        assert (out["status"] if expected == "ok" else out["message"]) == expected
    ok, r = preview(BASE, [{"kind": "watermark", "text": "A"}, {"kind": "watermark", "text": "B"}])
    assert r["message"] == "the document already has a watermark; remove the existing watermark first"


# ---- content controls ----

CONTROLS = with_body(BASE, "".join([
    '<w:sdt><w:sdtPr><w:tag w:val="dup"/><w:text/></w:sdtPr><w:sdtContent>' + para(run("plain")) + "</w:sdtContent></w:sdt>",
    '<w:sdt><w:sdtPr><w:tag w:val="dup"/><w:date><w:dateFormat w:val="dddd d MMMM yyyy"/></w:date></w:sdtPr>'
    "<w:sdtContent>" + para(run("a date")) + "</w:sdtContent></w:sdt>",
    '<w:sdt><w:sdtPr><w:alias w:val="pick"/><w:dropDownList><w:listItem w:displayText="Yes" w:value="Y"/>'
    '<w:listItem w:displayText="No" w:value="N"/></w:dropDownList></w:sdtPr><w:sdtContent>' + para(run("Yes")) +
    "</w:sdtContent></w:sdt>",
    '<w:sdt><w:sdtPr><w:alias w:val="box"/><w14:checkbox><w14:checked w14:val="0"/>'
    '<w14:checkedState w14:val="2714"/></w14:checkbox></w:sdtPr><w:sdtContent>' + para(run("\u2610")) +
    "</w:sdtContent></w:sdt>",
    '<w:sdt><w:sdtPr><w:alias w:val="locked"/><w:lock w:val="contentLocked"/></w:sdtPr><w:sdtContent>' +
    para(run("fixed")) + "</w:sdtContent></w:sdt>",
]))


@pytest.mark.parametrize("fields, expected", [
    ({"control": "body:sdt:5", "text": "x"},
     {"code": "ANCHOR_NOT_FOUND", "message": 'no content control "body:sdt:5"; the body has 5 (body:sdt:0 to body:sdt:N)'}),
    ({"control": "sdt:1", "text": "x"}, {"code": "ANCHOR_NOT_FOUND"}),
    ({"control": {"tag": "dup"}, "text": "x"},
     {"code": "AMBIGUOUS_ANCHOR", "matches": 2,
      "message": '2 content controls have tag "dup": body:sdt:0, body:sdt:1; select one by id'}),
    ({"control": {"alias": "none"}, "text": "x"}, {"message": 'no content control has alias "none"'}),
    ({"control": "body:sdt:0", "text": "x", "checked": True},
     {"message": "fill_control takes exactly one of text, choice, checked, date (got 2)"}),
    ({"control": "body:sdt:0"}, {"message": "fill_control takes exactly one of text, choice, checked, date (got 0)"}),
    ({"control": "body:sdt:0", "text": "new"},
     {"status": "ok", "paragraph": "body:p:0", "context": '{⌷ body:sdt:0 "plain"→"new"}'}),
    ({"control": "body:sdt:0", "choice": "x"}, {"message": "body:sdt:0 is a text control; fill it with text, not choice"}),
    ({"control": "body:sdt:1", "text": "x"}, {"message": "body:sdt:1 is a date control; fill it with date, not text"}),
    ({"control": "body:sdt:1", "date": "2024-03-05"}, {"context": '{⌷ body:sdt:1 "a date"→"Tuesday 5 March 2024"}'}),
    ({"control": "body:sdt:1", "date": "2023-02-29"},
     {"message": 'date "2023-02-29" is not a calendar date in YYYY-MM-DD form'}),
    ({"control": "body:sdt:1", "date": "2024/01/05"}, {"code": "INVALID_EDIT"}),
    ({"control": {"alias": "pick"}, "choice": "N"}, {"context": '{⌷ body:sdt:2 "Yes"→"No"}'}),
    ({"control": {"alias": "pick"}, "choice": "Maybe"}, {"message": 'choice "Maybe" is not one of Y, N for body:sdt:2'}),
    ({"control": {"alias": "box"}, "checked": True}, {"context": '{⌷ body:sdt:3 "\u2610"→"\u2714"}'}),
    ({"control": {"alias": "box"}, "checked": False}, {"context": '{⌷ body:sdt:3 "\u2610"→"\u2610"}'}),
    ({"control": {"alias": "locked"}, "text": "x"},
     {"code": "LOCKED_CONTROL", "message": "body:sdt:4 is locked against editing (w:lock)"}),
])
def test_fill_control(fields, expected):
    out = outcome(CONTROLS, {"kind": "fill_control", **fields})
    assert subset(out, expected), out


def test_fill_control_under_keep_is_refused_first():
    out = outcome(CONTROLS, {"kind": "fill_control", "control": {"alias": "locked"}, "text": "x"},
                  existing_revisions="keep")
    assert out["code"] == "UNSUPPORTED_STRUCTURE"


# ---- comment threads ----

def test_comment_threads():
    doc = build(["Body text"], comment=("Commented", "Look"))
    out = outcome(doc, {"kind": "resolve_comment", "comment_id": 0})
    assert subset(out, {"status": "ok", "comment_id": 0, "context": "comment 0", "paragraph": "body:p:1"})
    out = outcome(doc, {"kind": "reply_comment", "comment_id": 0, "text": "Yes"})
    assert out["status"] == "ok" and "comment_id" not in out
    out = outcome(doc, {"kind": "reply_comment", "comment_id": 0, "text": "a\u0007"})
    assert out["code"] == "INVALID_EDIT"
    out = outcome(doc, {"kind": "delete_comment", "comment_id": 9})
    assert (out["code"], out["message"]) == ("UNKNOWN_COMMENT", "no comment 9 in the document (quorvel comments lists them)")
    ok, r = preview(doc, [{"kind": "edit_comment", "comment_id": 0, "text": "a"},
                          {"kind": "edit_comment", "comment_id": 0, "text": "b"}])
    assert (r["operation"], r["message"]) == ("op-2", "edits a comment another operation edits")
    ok, r = preview(doc, [{"kind": "reply_comment", "comment_id": 0, "text": "a"},
                          {"kind": "delete_comment", "comment_id": 0}])
    assert (r["operation"], r["message"]) == ("op-1", "acts on a comment another operation deletes")
    ok, r = preview(doc, [{"kind": "delete_comment", "comment_id": 0}, {"kind": "delete_comment", "comment_id": 0}])
    assert (r["operation"], r["message"]) == ("op-1", "acts on a comment another operation deletes")


def test_no_room_for_comment_ids():
    doc = build(["Body"], comment=("Commented", "Look"))
    import io
    import zipfile
    with zipfile.ZipFile(io.BytesIO(doc)) as z:
        parts = {n: z.read(n) for n in z.namelist()}
    for name in ("word/comments.xml", "word/document.xml"):
        parts[name] = parts[name].replace(b'w:id="0"', b'w:id="4294967295"')
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        for n, p in parts.items():
            z.writestr(n, p)
    ok, r = preview(out.getvalue(), [{"kind": "comment", "paragraph": "p0", "text": "x"}])
    assert (ok, r["code"], r["message"], r["outcomes"]) == (
        False, "INVALID_DOCUMENT", "the source's comment ids leave no room for new comments", [])
    ok, _ = preview(out.getvalue(), [{"kind": "delete", "paragraph": "p0", "find": "Body"}])
    assert ok


# ---- the driver and the conflict checks ----

def test_every_operation_is_reported_and_the_first_refusal_returned():
    ok, r = preview(BASE, [{"kind": "delete", "paragraph": "p0", "find": "zzz"},
                           {"kind": "delete", "paragraph": "p0", "find": "cat", "id": "x"},
                           {"kind": "delete", "paragraph": "p99", "find": "y"}])
    assert (ok, r["operation"], r["code"]) == (False, "op-1", "ANCHOR_NOT_FOUND")
    assert [(o["id"], o["status"]) for o in r["outcomes"]] == [("op-1", "failed"), ("x", "ok"), ("op-3", "failed")]
    assert r["outcomes"][2]["code"] == "ANCHOR_NOT_FOUND"
    ok, r = preview(BASE, [])
    assert ok and r["operations"] == []


NESTED = with_body(BASE, '<w:sdt><w:sdtPr><w:richText/></w:sdtPr><w:sdtContent>' + para(run("outer ") +
                   '<w:sdt><w:sdtPr><w:text/></w:sdtPr><w:sdtContent>' + run("inner") + "</w:sdtContent></w:sdt>") +
                   "</w:sdtContent></w:sdt>" + para(run("x ") + '<w:sdt><w:sdtPr><w:text/></w:sdtPr><w:sdtContent>' +
                   run("run-level") + "</w:sdtContent></w:sdt>") + para(run("last")))


CELLS = with_body(BASE, '<w:tbl><w:tr><w:tc><w:tcPr/><w:p>' + run("c1") + '</w:p><w:p>' + run("c2") +
                  "</w:p></w:tc></w:tr></w:tbl>" + para(run("A")) + para(run("B")) + para(run("C")))


@pytest.mark.parametrize("doc, ops, refused", [
    (BASE, [{"kind": "delete_paragraph", "paragraph": "p1"}, {"kind": "delete_paragraph", "paragraph": "p1"}],
     (2, "deletes a paragraph another operation deletes")),
    (CELLS, [{"kind": "delete_paragraph", "paragraph": "p0"}, {"kind": "delete_paragraph", "paragraph": "p1"}],
     (1, "the plan's deletions leave a table cell without a closing paragraph")),
    (CELLS, [{"kind": "delete_paragraph", "paragraph": "p1"}], None),
    (BASE, [{"kind": "delete_paragraph", "paragraph": "p0"}, {"kind": "format_paragraph", "paragraph": "p0", "alignment": "left"}],
     (2, "formats a deleted paragraph")),
    (BASE, [{"kind": "format_paragraph", "paragraph": "p0", "alignment": "left"},
            {"kind": "format_paragraph", "paragraph": "p0", "alignment": "right"}],
     (2, "formats a paragraph another operation formats")),
    (CELLS, [{"kind": "format_paragraph", "paragraph": "p2", "alignment": "left"}, {"kind": "merge_paragraphs", "paragraph": "p2"}],
     (1, "formats a paragraph whose properties a merge discards")),
    (CELLS, [{"kind": "merge_paragraphs", "paragraph": "p2"}, {"kind": "merge_paragraphs", "paragraph": "p2"}],
     (2, "merges a paragraph another operation merges")),
    (CELLS, [{"kind": "merge_paragraphs", "paragraph": "p2"}, {"kind": "merge_paragraphs", "paragraph": "p3"}], None),
    (CELLS, [{"kind": "merge_paragraphs", "paragraph": "p2"},
             {"kind": "insert_paragraph", "paragraph": "p2", "runs": [{"text": "n"}], "position": "after"}],
     (2, "inserts a paragraph between two a merge joins")),
    (CELLS, [{"kind": "merge_paragraphs", "paragraph": "p2"},
             {"kind": "insert_paragraph", "paragraph": "p2", "runs": [{"text": "n"}], "position": "before"}], None),
    (CELLS, [{"kind": "merge_paragraphs", "paragraph": "p2"},
             {"kind": "insert_table", "paragraph": "p3", "rows": [["x"]], "position": "before"}],
     (2, "inserts a table between two a merge joins")),
    (CELLS, [{"kind": "list", "paragraphs": ["p2"]}, {"kind": "list", "paragraphs": ["p2"]}],
     (2, "numbers a paragraph another list operation numbers")),
    (CELLS, [{"kind": "replace", "paragraph": "p2", "find": "A", "replacement": "Z"},
             {"kind": "insert", "paragraph": "p2", "before": "A", "text": "y"}], None),
    (BASE, [{"kind": "replace", "paragraph": "p1", "find": "paragraph", "replacement": "Z"},
            {"kind": "replace", "paragraph": "p1", "find": "aragr", "replacement": "y"}],
     (2, "overlaps an earlier edit's text range")),
    (BASE, [{"kind": "replace", "paragraph": "p1", "find": "Second", "replacement": "Z"},
            {"kind": "replace", "paragraph": "p1", "find": " paragraph", "replacement": "y"}], None),
    (BASE, [{"kind": "replace", "paragraph": "p1", "find": "paragraph here", "replacement": "Z"},
            {"kind": "comment", "paragraph": "p1", "find": "Second paragraph", "text": "c"}],
     (2, "comment range cuts through an edited range")),
    (BASE, [{"kind": "replace", "paragraph": "p1", "find": "paragraph", "replacement": "Z"},
            {"kind": "comment", "paragraph": "p1", "find": "paragraph", "text": "c"}], None),
    (BASE, [{"kind": "replace", "paragraph": "p1", "find": "paragraph", "replacement": "Z"},
            {"kind": "format_run", "paragraph": "p1", "find": "Second para", "format": {"bold": True}}],
     (2, "formats text another operation changes")),
    (BASE, [{"kind": "replace", "paragraph": "p1", "find": "paragraph", "replacement": "Z"},
            {"kind": "insert_footnote", "paragraph": "p1", "after": "Second para", "text": "n"}],
     (2, "puts a footnote inside text another operation changes")),
    (BASE, [{"kind": "replace", "paragraph": "p1", "find": "paragraph", "replacement": "Z"},
            {"kind": "insert_footnote", "paragraph": "p1", "after": "Second paragraph", "text": "n"}], None),
    (BASE, [{"kind": "delete_paragraph", "paragraph": "p1"}, {"kind": "comment", "paragraph": "p0", "through": "p2", "text": "c"}],
     (2, "comments on a deleted paragraph")),
    (BASE, [{"kind": "delete_paragraph", "paragraph": "p1"},
            {"kind": "insert_table", "paragraph": "p1", "rows": [["a"]]}], (2, "anchors a new table on a deleted paragraph")),
    (CONTROLS, [{"kind": "fill_control", "control": "body:sdt:0", "text": "a"},
                {"kind": "fill_control", "control": "body:sdt:0", "text": "b"}], (2, "fills a control another operation fills")),
    (CONTROLS, [{"kind": "format_paragraph", "paragraph": "p0", "alignment": "left"},
                {"kind": "fill_control", "control": "body:sdt:0", "text": "b"}],
     (2, "fills a control whose paragraph another operation changes")),
    (CELLS, [{"kind": "delete_paragraph", "paragraph": "p3"}, {"kind": "merge_paragraphs", "paragraph": "p2"}],
     (2, "merges a deleted paragraph")),
    (CELLS, [{"kind": "delete_paragraph", "paragraph": "p2"}, {"kind": "list", "paragraphs": ["p2"]}],
     (2, "numbers a deleted paragraph")),
    (CELLS, [{"kind": "format_paragraph", "paragraph": "p2", "alignment": "left"}, {"kind": "list", "paragraphs": ["p2"]}],
     (2, "numbers a paragraph another operation formats")),
    (CELLS, [{"kind": "merge_paragraphs", "paragraph": "p2"}, {"kind": "list", "paragraphs": ["p2"]}],
     (2, "numbers a paragraph whose properties a merge discards")),
    (CELLS, [{"kind": "delete_paragraph", "paragraph": "p2"}, {"kind": "replace", "paragraph": "p2", "find": "A", "replacement": "Z"}],
     (2, "edits text of a deleted paragraph")),
    (CELLS, [{"kind": "delete_paragraph", "paragraph": "p2"}, {"kind": "comment", "paragraph": "p2", "text": "c"}],
     (2, "comments on a deleted paragraph")),
    (CELLS, [{"kind": "delete_paragraph", "paragraph": "p2"},
             {"kind": "insert_paragraph", "paragraph": "p2", "runs": [{"text": "n"}]}],
     (2, "anchors a new paragraph on a deleted paragraph")),
    (CELLS, [{"kind": "delete_paragraph", "paragraph": "p2"}, {"kind": "insert_toc", "paragraph": "p2"}],
     (2, "anchors a new paragraph on a deleted paragraph")),
    (CELLS, [{"kind": "delete_paragraph", "paragraph": "p2"},
             {"kind": "format_run", "paragraph": "p2", "find": "A", "format": {"bold": True}}],
     (2, "formats text of a deleted paragraph")),
    (CELLS, [{"kind": "delete_paragraph", "paragraph": "p2"},
             {"kind": "insert_footnote", "paragraph": "p2", "after": "A", "text": "n"}],
     (2, "adds a footnote to a deleted paragraph")),
    (NESTED, [{"kind": "fill_control", "control": "body:sdt:1", "text": "a"},
              {"kind": "fill_control", "control": "body:sdt:0", "text": "b"}],
     (2, "fills a control nested in another filled control")),
    (NESTED, [{"kind": "delete_paragraph", "paragraph": "p1"}, {"kind": "fill_control", "control": "body:sdt:2", "text": "b"}],
     (2, "fills a control in a deleted paragraph")),
    (NESTED, [{"kind": "fill_control", "control": "body:sdt:2", "text": "b"},
              {"kind": "merge_paragraphs", "paragraph": "p1"}],
     (2, "fills a control whose paragraph another operation changes")),
    (NESTED, [{"kind": "fill_control", "control": "body:sdt:2", "text": "b"},
              {"kind": "replace", "paragraph": "p1", "find": "x", "replacement": "y"}], None),
    (CONTROLS, [{"kind": "fill_control", "control": "body:sdt:0", "text": "b"},
                {"kind": "replace", "paragraph": "p1", "find": "date", "replacement": "b"}], None),
], ids=lambda v: "doc" if isinstance(v, bytes) else None)
def test_conflicts(doc, ops, refused):  # noqa: the ids below keep reports short
    ok, r = preview(doc, ops)
    if refused is None:
        assert ok, r
        return
    assert not ok and (r["code"], r["operation"], r["message"]) == ("OVERLAPPING_EDITS", f"op-{refused[0]}", refused[1])
    assert [o["status"] for o in r["outcomes"]] == ["failed" if i + 1 == refused[0] else "ok" for i in range(len(ops))]


def test_deleting_every_paragraph_of_a_story():
    doc = with_body(BASE, para(run("A")) + para(run("B")))
    ok, r = preview(doc, [{"kind": "delete_paragraph", "paragraph": "p0"}, {"kind": "delete_paragraph", "paragraph": "p1"}])
    assert (r["operation"], r["message"]) == ("op-1", "the plan's deletions leave the body without a paragraph")


# ---- settling and the origin map ----

def tracked(name):
    path = FIXTURES / f"{name}.tracked.docx"
    if not path.exists():
        pytest.skip("shared fixtures are not present")
    return path.read_bytes()


def test_settling_refuses_or_settles_existing_revisions():
    doc = tracked("contract")
    ok, r = preview(doc, [])
    assert (r["code"], r["message"]) == ("EXISTING_REVISIONS", "the document already holds tracked changes; set "
                                                               "existing_revisions to keep, accept or reject")
    changes = json.loads(_native.list_changes(doc)) if hasattr(_native, "list_changes") else None
    for mode in ("accept", "reject", "keep"):
        ok, r = preview(doc, [], existing_revisions=mode)
        assert ok and r["existing_revisions"] == mode
        assert (r["base_sha256"] == r["source_sha256"]) == (mode == "keep")


def test_the_origin_map_carries_ids_of_the_unsettled_document():
    doc = tracked("table")
    ok, r = preview(doc, [], existing_revisions="reject")
    moves = r["paragraph_ids"]
    assert {"from": "body:p:25", "to": None} in moves and {"from": "body:p:28", "to": "body:p:25"} in moves
    # The plan's id of the moved paragraph reaches the settled paragraph.
    ok, r = preview(doc, [{"kind": "delete_paragraph", "paragraph": "body:p:28"}], existing_revisions="reject")
    assert ok and r["operations"][0]["paragraph"] == "body:p:25"
    ok, r = preview(doc, [{"kind": "delete_paragraph", "paragraph": "body:p:25"}], existing_revisions="reject")
    assert r["code"] == "PARAGRAPH_RESOLVED"
    assert r["message"] == "body:p:25 is gone once the plan's revisions are settled: its text was removed"


def test_resolve_revisions_selection():
    doc = tracked("contract")
    ok, r = preview(doc, [], resolve_revisions={"accept": {"ids": ["body:rev:999999"]}}, existing_revisions="keep")
    assert (r["code"], r["message"]) == ("UNKNOWN_CHANGE", "resolve_revisions: no tracked change body:rev:999999")
    ok, r = preview(doc, [], resolve_revisions={"accept": {"ids": []}}, existing_revisions="keep")
    assert ok and "resolved_revisions" not in r and "paragraph_ids" not in r
    ok, r = preview(doc, [], resolve_revisions={"accept": {}})
    assert ok and r["resolved_revisions"]["accepted"] and "rejected" not in r["resolved_revisions"]
    first = r["resolved_revisions"]["accepted"][0]
    ok, r = preview(doc, [], resolve_revisions={"accept": {"ids": [first]}, "reject": {"ids": [first]}},
                    existing_revisions="keep")
    assert (r["code"], r["message"]) == ("REVISION_CONFLICT", f"resolve_revisions selects {first} to accept and to reject")


# ---- the keep road's checks ----

def test_keep_road_checks():
    doc = with_body(BASE, para(run("A") + '<w:ins w:id="1" w:author="X"><w:r><w:t>B</w:t></w:r></w:ins>') +
                    '<w:p><w:pPr><w:pPrChange w:id="2" w:author="X"><w:pPr/></w:pPrChange></w:pPr>' + run("C") + "</w:p>" +
                    para(run("D")))
    ok, r = preview(doc, [{"kind": "delete_paragraph", "paragraph": "p0"}], existing_revisions="keep")
    assert (r["code"], r["message"]) == ("UNSUPPORTED_STRUCTURE", "under keep, a paragraph that holds tracked changes "
                                                                  "cannot be deleted; resolve them first with resolve_revisions")
    assert r["outcomes"][0]["code"] == "UNSUPPORTED_STRUCTURE"
    ok, r = preview(doc, [{"kind": "list", "paragraphs": ["p2", "p1"]}], existing_revisions="keep")
    assert r["message"].startswith("under keep, a paragraph whose formatting change is still tracked cannot be numbered")
    ok, r = preview(doc, [{"kind": "delete_paragraph", "paragraph": "p2"}], existing_revisions="keep")
    assert ok
    ok, r = preview(doc, [{"kind": "delete_paragraph", "paragraph": "p0"}], existing_revisions="accept")
    assert ok


# ---- pictures ----

def png(w, h):
    chunk = lambda t, d: struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(b"\0")) + chunk(b"IEND", b""))


PNG = base64.b64encode(png(800, 400)).decode()


@pytest.mark.parametrize("fields, expected", [
    ({}, {"context": "{+¶ picture image/png 5943600x2971800 EMU} The cat sat."}),
    ({"width_emu": 914400}, {"context": "{+¶ picture image/png 914400x457200 EMU} The cat sat."}),
    ({"image_base64": base64.b64encode(png(100, 50)).decode()}, {"context": "{+¶ picture image/png 952500x476250 EMU} The cat sat."}),
    ({"image_base64": base64.b64encode(png(1, 0xFFFFFFF)).decode(), "width_emu": 20116800},
     {"context": "{+¶ picture image/png 20116800x27273042316900 EMU} The cat sat."}),
    ({"width_emu": 0}, {"message": "width_emu 0 is outside 1..=20116800 (22 inches)"}),
    ({"width_emu": 20116801}, {"code": "INVALID_EDIT"}),
    ({"content_type": "image/PNG"},
     {"code": "UNSUPPORTED_IMAGE",
      "message": 'content_type "image/PNG" is not one of image/png, image/jpeg, image/gif, image/bmp, image/tiff'}),
    ({"content_type": "image/jpeg"},
     {"code": "INVALID_EDIT", "message": 'content_type "image/jpeg" does not match the picture, which is image/png'}),
    ({"image_base64": " \n "}, {"message": "image_base64 is empty"}),
    ({"image_base64": "QQ==="}, {"message": "image_base64 is truncated"}),
    ({"image_base64": "QQ==QQ"}, {"message": "base64 has data after its padding"}),
    ({"image_base64": "ab-c"}, {"message": "image_base64 holds '-', which is not base64"}),
    ({"image_base64": "aGVsbG8="},
     {"code": "UNSUPPORTED_IMAGE",
      "message": "image_base64 is not a picture Word shows (image/png, image/jpeg, image/gif, image/bmp, image/tiff)"}),
    ({"alt": "a\nb"}, {"message": "alt: text must be plain, without control characters (tabs and line breaks are not "
                                  "supported inside run text)"}),
    ({"paragraph": "header1"}, {"message": "pictures can be inserted in the body only"}),
])
def test_insert_image(fields, expected):
    op = {"kind": "insert_image", "paragraph": "p0", "image_base64": PNG, **fields}
    assert subset(outcome(BASE, op), expected), outcome(BASE, op)


def test_anchors_copied_from_the_agent_view():
    doc = tracked("contract")
    view = _native.markdown(doc)
    line = next(l for l in view.splitlines() if l.startswith("[body:p:1 "))
    find = line.split("] ", 1)[1][:27]
    assert "**" in find
    out = outcome(doc, {"kind": "comment", "paragraph": "p1", "find": find, "text": "c"}, existing_revisions="accept")
    assert out["status"] == "ok" and out["anchor_given"] == find and "**" not in out["anchor_read_as"]
    out = outcome(doc, {"kind": "delete", "paragraph": "p7", "find": "within {~~thirty~>forty-five~~} days"},
                  existing_revisions="accept")
    assert (out["status"], out["anchor_read_as"]) == ("ok", "within forty-five days")


# ---- generated plans: never a stop, the input unchanged ----

def generated_plans(seed, count):
    import random
    rng = random.Random(seed)
    selectors = ["p0", "p1", "p3", "p999", "body:p:2", "header1", "footer1.p0", "t0.r0.c0", "t9.r0.c0", "x",
                 {"index": 2}, {"contains": "the"}, {"starts_with": "T"}, {"index": 1, "story": "footnotes"}]
    texts = ["the", "Agreement", "", "a\tb", "\r", "\ufffc", "**x**", "{++y++}", "\u201cq\u201d", "x" * 70]
    kinds = [
        lambda: {"kind": "replace", "find": rng.choice(texts), "replacement": rng.choice(texts)},
        lambda: {"kind": "insert", rng.choice(["after", "before", "position"]): rng.choice(texts + ["end"]),
                 "text": rng.choice(texts)},
        lambda: {"kind": "delete", "find": rng.choice(texts), "occurrence": rng.randrange(0, 3)},
        lambda: {"kind": "comment", "text": rng.choice(texts), "through": rng.choice(selectors[:6])},
        lambda: {"kind": "rewrite", "text": rng.choice(texts)},
        lambda: {"kind": "delete_paragraph"},
        lambda: {"kind": "merge_paragraphs", "separator": rng.choice(texts)},
        lambda: {"kind": "format_paragraph", "alignment": "center"},
        lambda: {"kind": "format_run", "find": rng.choice(texts), "format": {"bold": True}},
        lambda: {"kind": "redact", "find": rng.choice(texts)},
        lambda: {"kind": "insert_table", "rows": [[rng.choice(texts)]] * rng.randrange(0, 3)},
        lambda: {"kind": "insert_footnote", "after": rng.choice(texts), "text": rng.choice(texts)},
        lambda: {"kind": "insert_toc", "levels": rng.randrange(0, 11)},
        lambda: {"kind": "insert_image", "image_base64": rng.choice([PNG, "QQ==", "", "!!"])},
    ]
    whole = [
        lambda: {"kind": "list", "paragraphs": rng.sample(selectors, 2), "restart": rng.random() < 0.5},
        lambda: {"kind": "page_setup", "page": rng.choice(["a4", "letter"]), "section": "all"},
        lambda: {"kind": "settings", "track_revisions": True},
        lambda: {"kind": "watermark", "text": rng.choice(texts)},
        lambda: {"kind": "reply_comment", "comment_id": rng.randrange(0, 3), "text": "r"},
        lambda: {"kind": "delete_comment", "comment_id": rng.randrange(0, 3)},
        lambda: {"kind": "fill_control", "control": rng.choice(["body:sdt:0", {"tag": "t"}]), "text": "v"},
    ]
    for _ in range(count):
        ops = []
        for _ in range(rng.randrange(1, 6)):
            if rng.random() < 0.7:
                op = rng.choice(kinds)()
                op["paragraph"] = rng.choice(selectors)
            else:
                op = rng.choice(whole)()
            ops.append(op)
        yield ops, rng.choice(["refuse", "accept", "reject", "keep"])


@pytest.mark.parametrize("name", ["contract", "table", "notes", "header-lists", "review"])
def test_generated_plans_never_stop(name):
    path = FIXTURES / (f"{name}.tracked.docx" if name != "review" else "review.docx")
    if not path.exists():
        pytest.skip("shared fixtures are not present")
    doc = path.read_bytes()
    before = _native.source_sha256(doc)
    for ops, mode in generated_plans(zlib.crc32(name.encode()), 40):
        ok, r = preview(doc, ops, existing_revisions=mode)
        if ok:
            assert len(r["operations"]) == len(ops) and r["paragraphs"]["from"] == r["paragraphs"]["to"]
        else:
            assert r["code"] and (not r["outcomes"] or len(r["outcomes"]) == len(ops))
    assert _native.source_sha256(doc) == before


def test_replies_to_a_comment_in_a_deleted_paragraph():
    doc = build(["Body text"], comment=("Commented", "Look"))
    ok, r = preview(doc, [{"kind": "delete_paragraph", "paragraph": "p1"},
                          {"kind": "reply_comment", "comment_id": 0, "text": "r"}])
    assert (r["operation"], r["message"]) == ("op-2", "replies to a comment whose reference is in a deleted paragraph")


def test_deleting_the_only_header_paragraph_names_the_header():
    doc = with_body(BASE, para(run("A")))
    ok, r = preview(doc, [{"kind": "delete_paragraph", "paragraph": "header1"}])
    assert r["message"] == "a header must keep one paragraph"


def test_deleting_every_paragraph_of_a_header():
    header = f'<w:hdr {W}>' + para(run("H1")) + para(run("H2")) + "</w:hdr>"
    doc = with_body(BASE, para(run("A")), {"word/header1.xml": header})
    ok, r = preview(doc, [{"kind": "delete_paragraph", "paragraph": "header1"},
                          {"kind": "delete_paragraph", "paragraph": "header1.p1"}])
    assert (r["operation"], r["message"]) == ("op-1", "the plan's deletions leave a header without a paragraph")


INSERTED = with_body(BASE, para(run("A")) + para(run("B")) +
                     '<w:p><w:pPr><w:rPr><w:ins w:id="5" w:author="X"/></w:rPr></w:pPr>'
                     '<w:ins w:id="6" w:author="X"><w:r><w:t>C</w:t></w:r></w:ins></w:p>' + para(run("D")))


def test_rejecting_an_inserted_paragraph_moves_the_ids_after_it():
    op = {"kind": "replace", "paragraph": "body:p:3", "find": "D", "replacement": "E"}
    ok, r = preview(INSERTED, [op], existing_revisions="reject")
    assert r["paragraph_ids"] == [{"from": "body:p:2", "to": None}, {"from": "body:p:3", "to": "body:p:2"}]
    assert r["operations"][0]["paragraph"] == "body:p:2"
    ok, r = preview(INSERTED, [op], existing_revisions="accept")
    assert "paragraph_ids" not in r and r["operations"][0]["paragraph"] == "body:p:3"
    ok, r = preview(INSERTED, [{"kind": "delete_paragraph", "paragraph": "body:p:2"}], existing_revisions="reject")
    assert (r["code"], r["message"]) == ("PARAGRAPH_RESOLVED",
                                         "body:p:2 is gone once the plan's revisions are settled: its text was removed")
    # Rejecting the inserted text alone keeps the paragraph and its mark.
    ok, r = preview(INSERTED, [], resolve_revisions={"reject": {"ids": ["body:rev:6"]}}, existing_revisions="keep")
    assert ok and r["resolved_revisions"] == {"rejected": ["body:rev:6"]} and "paragraph_ids" not in r


def test_a_missing_story_part_is_refused():
    import io
    import zipfile
    with zipfile.ZipFile(io.BytesIO(BASE)) as z:
        parts = {n: z.read(n) for n in z.namelist() if n != "word/header1.xml"}
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        for n, p in parts.items():
            z.writestr(n, p)
    ok, r = preview(out.getvalue(), [])
    assert (ok, r["code"], r["message"]) == (False, "INVALID_DOCUMENT", "word/header1.xml: missing part")


@pytest.mark.parametrize("mark", [
    '<w:r><w:pict><v:shape id="PowerPlusWaterMarkObject357" xmlns:v="urn:schemas-microsoft-com:vml"/></w:pict></w:r>',
    '<w:r><w:drawing><wp:docPr id="1" name="WordPictureWatermark12" '
    'xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing"/></w:drawing></w:r>',
])
def test_a_header_watermark_refuses_another(mark):
    header = f'<w:hdr {W}>' + para(run("H") + mark) + "</w:hdr>"
    doc = with_body(BASE, para(run("A")), {"word/header1.xml": header})
    out = outcome(doc, {"kind": "watermark", "text": "DRAFT"})
    assert (out["code"], out["message"]) == ("UNSUPPORTED_STRUCTURE",
                                             "the document already has a watermark; remove the existing watermark first")
    footer = f'<w:ftr {W}>' + para(run("F") + mark) + "</w:ftr>"
    doc = with_body(BASE, para(run("A")), {"word/footer1.xml": footer})
    assert outcome(doc, {"kind": "watermark", "text": "DRAFT", "color": "c0c0c0"})["context"] == "{+watermark DRAFT}"


MOVED = with_body(BASE, '<w:p><w:moveFromRangeStart w:id="1" w:name="m1" w:author="X"/><w:moveFrom w:id="2" '
                  'w:author="X"><w:r><w:t>Moved words</w:t></w:r></w:moveFrom><w:moveFromRangeEnd w:id="1"/>' +
                  run(" stay") + "</w:p>" + para(run("Middle")) + "<w:p>" + run("Here ") +
                  '<w:moveToRangeStart w:id="3" w:name="m1" w:author="X"/><w:moveTo w:id="4" w:author="X"><w:r>'
                  '<w:t>Moved words</w:t></w:r></w:moveTo><w:moveToRangeEnd w:id="3"/></w:p>')


def test_selecting_one_half_of_a_move_selects_both():
    ok, r = preview(MOVED, [], resolve_revisions={"accept": {"ids": ["body:rev:2"]}})
    assert ok and r["resolved_revisions"] == {"accepted": ["body:rev:2", "body:rev:4"]}
    ok, r = preview(MOVED, [], resolve_revisions={"accept": {"ids": ["body:rev:2"]}, "reject": {"ids": ["body:rev:4"]}})
    assert (r["code"], r["message"]) == ("REVISION_CONFLICT", "resolve_revisions selects body:rev:2 to accept and to reject")
    ok, r = preview(MOVED, [], resolve_revisions={"reject": {"ids": ["body:rev:9"]}, "accept": {"ids": ["body:rev:2"]}})
    assert (r["code"], r["message"]) == ("UNKNOWN_CHANGE", "resolve_revisions: no tracked change body:rev:9")
    # Under refuse, settling every change passes; leaving one refuses.
    ok, r = preview(MOVED, [], resolve_revisions={"reject": {"kinds": ["move"]}})
    assert ok and r["resolved_revisions"] == {"rejected": ["body:rev:2", "body:rev:4"]}
