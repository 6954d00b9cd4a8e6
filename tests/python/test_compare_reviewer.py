"""Redlines as a reviewer counts them: each pair of small python-docx
documents pins the number of changes the revision list gives, the readings
of our own accept-all (the modified document) and reject-all (the original),
and that the last paragraph mark stays unmarked."""
import io
import json
import pathlib

import docx
import pytest

from quorvel_redlines import _native

from builders import blocks as document

W = "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}"


def paragraphs(data):
    """Every paragraph's text in document order, table cells included."""
    body = docx.Document(io.BytesIO(data)).element.body
    return ["".join(t.text or "" for t in p.iter(W + "t")) for p in body.iter(W + "p")]


def last_mark(data):
    """How the body's last paragraph mark is marked: "ins", "del" or ""."""
    body = docx.Document(io.BytesIO(data)).element.body
    blocks = [c for c in body if c.tag != W + "sectPr"]
    assert blocks and blocks[-1].tag == W + "p"
    rpr = blocks[-1].find(W + "pPr/" + W + "rPr")
    if rpr is None:
        return ""
    return "ins" if rpr.find(W + "ins") is not None else "del" if rpr.find(W + "del") is not None else ""


T1 = [["a1", "b1"], ["a2", "b2"]]
T2 = [["x1", "y1"], ["x2", "y2"]]
LONG = ["Long paragraph %d holds a number of words so that it reads like real prose." % i for i in range(10)]
TEN = ["Paragraph number %d has some words in it." % i for i in range(10)]

# name: (original blocks, modified blocks, changes, revision texts or None)
CASES = {
    "deleted before a table": (["Intro one.", "Second, deleted.", T1, "After the table."],
                               ["Intro one.", T1, "After the table."], 1, ["Second, deleted.\n"]),
    "first of three before a table": (["Alpha.", "Beta.", "Gamma.", T1, "End."], ["Beta.", "Gamma.", T1, "End."],
                                      1, ["Alpha.\n"]),
    "last long one before a table": (LONG + [T1, "End."], LONG[:-1] + [T1, "End."], 1, [LONG[-1] + "\n"]),
    "deleted after a table": (["Intro.", T1, "After one.", "After two."], ["Intro.", T1, "After two."], 1,
                              ["After one.\n"]),
    "deleted between tables": (["Intro.", T1, "Between.", T2, "End."], ["Intro.", T1, T2, "End."], 1,
                               ["Between.\n"]),
    "deleted before a nested table": (["Intro.", "Gone.", ("nested", T1), "End."], ["Intro.", ("nested", T1), "End."],
                                      1, ["Gone.\n"]),
    "whole middle paragraph deleted": (TEN, TEN[:5] + TEN[6:], 1, [TEN[5] + "\n"]),
    "empty paragraph kept beside an insertion": (["Start words.", "", "The red car."],
                                                 ["Start words.", "New one.", "", "The blue car."], 3,
                                                 ["New one.\n", "blue", "red"]),
    "empty paragraphs kept": (["Intro here.", "First para."] + [""] * 10 + ["Tail here."],
                              ["Intro here."] + [""] * 10 + ["Inserted para.", "Tail here."], 2,
                              ["First para.\n", "Inserted para.\n"]),
    "decimal number": (["The price is 3.50 today."], ["The price is 4.25 today."], 2, ["4.25", "3.50"]),
    "date": (["Signed on 10/17/2003 by both."], ["Signed on 11/2/2007 by both."], 2, ["11/2/2007", "10/17/2003"]),
    "dashed date": (["Due 2003-10-17 at noon."], ["Due 2007-11-02 at noon."], 2, ["2007-11-02", "2003-10-17"]),
    "replaced word": (["The quick brown fox jumps."], ["The quick red fox jumps."], 2, None),
    "moved sentence": (["First sentence here. Second sentence there.", "Other."],
                       ["Second sentence there. First sentence here.", "Other."], 2, None),
    "split paragraph": (["One part of text. Another part of text."], ["One part of text.", "Another part of text."],
                        2, None),
    "joined paragraphs": (["One part of text.", "Another part of text."], ["One part of text. Another part of text."],
                          2, None),
    "edited cell": (["Intro.", T1, "End."], ["Intro.", [["a1", "b1"], ["a2", "changed"]], "End."], 2, None),
    "added row": (["Intro.", T1, "End."], ["Intro.", T1 + [["a3", "b3"]], "End."], 1, None),
    "bold on a word": ([("bold", [("Make ", False), ("this", False), (" bold.", False)])],
                       [("bold", [("Make ", False), ("this", True), (" bold.", False)])], 1, None),
    "paragraph added at the end": (["One here.", "Two here."], ["One here.", "Two here.", "Three is new."], 1, None),
    "paragraph deleted at the end": (["One here.", "Two here.", "Three goes."], ["One here.", "Two here."], 1, None),
    "table and paragraph added at the end": (["One here.", "Two here."], ["One here.", "Two here.", T1, "After."],
                                             1, None),
    "words and a table added at the end": (["One.", "Two words here"], ["One.", "Two words here more", T1, "After."],
                                           None, None),
    "table and paragraph deleted at the end": (["One.", "Two words here old.", T1, "x"], ["One.", "Two words here"],
                                               None, None),
    "empty paragraph added at the end": (["One here."], ["One here.", ""], 1, None),
    "empty paragraph deleted at the end": (["One here.", ""], ["One here."], 1, None),
}


@pytest.mark.parametrize("name", list(CASES))
def test_reviewer_count_and_readings(name):
    before, after, count, texts = CASES[name]
    original, modified = document(before), document(after)
    redline = _native.compare_documents(original, modified)
    revisions = json.loads(_native.get_revisions_json(redline))
    if count is not None:
        assert len(revisions) == count, revisions
    if texts is not None:
        assert sorted(r["text"] for r in revisions) == sorted(texts)
    assert paragraphs(_native.accept_revisions(redline)) == paragraphs(modified)
    assert paragraphs(_native.reject_revisions(redline)) == paragraphs(original)
    assert last_mark(redline) == ""


def test_edit_plan_deleting_the_paragraph_before_a_table_marks_that_paragraph_only():
    doc = document(["Memo to the team.", "This line goes.", T1, "Regards."])
    plan = json.dumps({"schema_version": 1, "author": "A", "date": "2026-02-03T04:05:06Z",
                       "operations": [{"kind": "delete_paragraph", "paragraph": {"index": 1}}]})
    ok, clean, redline, report = _native.edit_json(doc, plan)
    assert ok, report
    revisions = json.loads(_native.get_revisions_json(redline))
    assert [r["text"] for r in revisions] == ["This line goes.\n"]
    assert paragraphs(_native.accept_revisions(redline)) == paragraphs(clean)
    assert paragraphs(_native.reject_revisions(redline)) == paragraphs(doc)


FIXTURES = pathlib.Path(__file__).resolve().parents[1] / "fixtures" / "comparer"


def test_rows_of_a_table_in_a_cover_page_control_keep_their_order():
    # A Word cover page: a table in a block content control, its rows in
    # controls of their own; the modified document drops rows and the
    # rows' centring.
    original = (FIXTURES / "cover-table.docx").read_bytes()
    modified = (FIXTURES / "cover-table.modified.docx").read_bytes()
    redline = _native.compare_documents(original, modified)
    assert paragraphs(_native.reject_revisions(redline)) == paragraphs(original)
    assert paragraphs(_native.accept_revisions(redline)) == paragraphs(modified)
    body = docx.Document(io.BytesIO(redline)).element.body
    # The deleted table stands in the cover page's control, as the original
    # holds it; the kept one outside, as the modified does.
    assert len(body.findall(W + "tbl")) == 1
    assert len(body.findall(f"{W}sdt/{W}sdtContent/{W}tbl")) == 1
    # Each reformatted title is one change, its mark with its text.
    revisions = json.loads(_native.get_revisions_json(redline))
    assert [(r["type"], r["text"]) for r in revisions if r["type"] == "FormatChanged"] == [
        ("FormatChanged", "Test"), ("FormatChanged", "Test Subtitle"), ("FormatChanged", "Test User")]


def styled(items):
    """A document of (text, style name) paragraphs."""
    d = docx.Document()
    for text, style in items:
        d.add_paragraph(text, style=style)
    out = io.BytesIO()
    d.save(out)
    return out.getvalue()


def styled_paragraphs(data):
    return [(p.text, p.style.name) for p in docx.Document(io.BytesIO(data)).paragraphs]


CLOSING_BODY = [("Terms of the agreement between the parties named below.", "Heading 1"),
                ("The buyer pays the full price on delivery of the goods to the site.", "Normal"),
                ("Either side may end this agreement by a notice in writing to the other.", "Normal"),
                ("Notices go to the registered office of the party they are meant for.", "Quote")]

# The body's last paragraph deleted, inserted or moved where it and the
# paragraph before it differ in style: the closing paragraph records the
# other side's properties, and that record goes with the deletion,
# insertion or move in the change list. name: (original, modified, kinds
# listed in order).
CLOSING = {
    "last paragraph deleted": (CLOSING_BODY, CLOSING_BODY[:3], ["deletion", "deletion"]),
    "paragraph inserted at the end": (CLOSING_BODY[:3], CLOSING_BODY, ["insertion", "insertion"]),
    "paragraph moved to the end": (CLOSING_BODY, [CLOSING_BODY[0], CLOSING_BODY[2], CLOSING_BODY[3], CLOSING_BODY[1]],
                                   ["move", "move", "move"]),
    "last paragraph moved up": (CLOSING_BODY, [CLOSING_BODY[0], CLOSING_BODY[3], CLOSING_BODY[1], CLOSING_BODY[2]],
                                ["move", "move", "move"]),
}


@pytest.mark.parametrize("name", list(CLOSING))
def test_the_closing_paragraphs_record_goes_with_its_change(name):
    before, after, kinds = CLOSING[name]
    original, modified = styled(before), styled(after)
    redline = _native.compare_documents(original, modified)
    listed = json.loads(_native.list_changes_json(redline))
    assert [c["kind"] for c in listed] == kinds, listed
    # The revision list reads the move as its two halves.
    revisions = json.loads(_native.get_revisions_json(redline))
    assert len(revisions) == (2 if kinds[0] == "move" else 1), revisions
    assert last_mark(redline) == ""
    # Both readings keep texts and styles, resolved all at once or by the
    # listed changes alone (what rides with them resolved with them).
    everything = json.dumps({"ids": [c["id"] for c in listed]})
    for side, all_at_once, by_ids in ((modified, _native.accept_revisions, _native.accept_changes),
                                      (original, _native.reject_revisions, _native.reject_changes)):
        assert styled_paragraphs(all_at_once(redline)) == styled_paragraphs(side)
        resolved = by_ids(redline, everything)
        assert styled_paragraphs(resolved) == styled_paragraphs(side)
        assert json.loads(_native.list_changes_json(resolved)) == []
    # One half of a move selects what rides with the move.
    if kinds[0] == "move":
        half = next(c["id"] for c in listed if c["target"] == "text")
        accepted = _native.accept_changes(redline, json.dumps({"ids": [half]}))
        assert styled_paragraphs(accepted) == styled_paragraphs(modified)
