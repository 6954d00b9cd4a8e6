"""The agent view through the module: read_view and changed_view."""
import json
import pathlib

import pytest
import yaml

from quorvel_redlines import _native

FIXTURES = pathlib.Path(__file__).resolve().parents[2] / "tests" / "fixtures"
REVIEW = (FIXTURES / "comments" / "review.docx").read_bytes()
TRACKED = (FIXTURES / "changes" / "contract.tracked.docx").read_bytes()
ALL = sorted([FIXTURES / "comments" / "review.docx"] + list((FIXTURES / "changes").glob("*.docx")))


def view(docx=REVIEW, **kw):
    kw.setdefault("page_markers", False)
    text, warnings = _native.read_view(docx, **kw)
    assert warnings == []
    return text


def header(text):
    assert text.startswith("---\n")
    return yaml.safe_load(text.split("---\n")[1])


def body(text):
    return text.split("---\n", 2)[2]


REFUSALS = [
    (dict(track_changes="Accept"), "INVALID_ARGUMENT: track_changes must be all, accept or reject"),
    (dict(track_changes="x", by="AC"), "INVALID_ARGUMENT: track_changes must be all, accept or reject"),
    (dict(by="AC"), "INVALID_ARGUMENT: by needs changed"),
    (dict(by="AC", paragraphs="p1"), "INVALID_ARGUMENT: by needs changed"),
    (dict(changed=True, head=2), "INVALID_ARGUMENT: changed excludes paragraphs, head and tail"),
    (dict(changed=True, paragraphs="p1"), "INVALID_ARGUMENT: changed excludes paragraphs, head and tail"),
    (dict(changed=True, by="   "), "INVALID_ARGUMENT: needs an author: a handle such as AC, or the full name"),
    (dict(changed=True, by="@@AR"), "INVALID_ARGUMENT: needs an author: a handle such as AC, or the full name"),
    (dict(paragraphs=" , ,"), "INVALID_ARGUMENT: no paragraphs selected"),
    (dict(paragraphs="p5-p2"), "INVALID_ARGUMENT: p5-p2: the range runs backwards"),
    (dict(paragraphs="t"), "INVALID_ARGUMENT: t: expected pN, pN-pM or tN"),
    (dict(paragraphs="p3-p5-p7"), "INVALID_ARGUMENT: p3-p5-p7: expected pN, pN-pM or tN"),
    (dict(paragraphs="p99"), "ANCHOR_NOT_FOUND: cannot read the document: p99 is past the last paragraph p25"),
    (dict(paragraphs="t3"), "ANCHOR_NOT_FOUND: cannot read the document: t3 is not a table of this document"),
    (dict(head=0), "INVALID_ARGUMENT: cannot read the document: head needs a count above 0"),
    (dict(tail=0), "INVALID_ARGUMENT: cannot read the document: tail needs a count above 0"),
]


@pytest.mark.parametrize("kw,message", REFUSALS)
def test_refusals(kw, message):
    with pytest.raises(_native.QuorvelError) as e:
        _native.read_view(REVIEW, page_markers=False, **kw)
    assert str(e.value) == message


SELECTIONS = [
    (dict(paragraphs="p3,,p4"), "p3, p4 of p0-p25"),
    (dict(paragraphs="p12", head=1), "p12 of p0-p25"),
    (dict(head=2, tail=1), "head 2 (p0-p1) of p0-p25"),
    (dict(tail=1), "tail 1 (p25) of p0-p25"),
    (dict(paragraphs="t0,p2"), "p2, t0 of p0-p25"),
    (dict(changed=True), "changed (p3, p9) of p0-p25"),
    (dict(changed=True, by="AR"), "changed by @AR (p3, p9) of p0-p25"),
    (dict(changed=True, by="Bob Counsel"), "changed by @BC (p3) of p0-p25"),
    (dict(changed=True, by="Zulu"), "changed by Zulu (none) of p0-p25"),
    (dict(changed=True, by=" @AR "), "changed by @AR (p3, p9) of p0-p25"),
]


@pytest.mark.parametrize("kw,range_line", SELECTIONS)
def test_selections_and_their_range_line(kw, range_line):
    assert header(view(**kw))["range"] == range_line


def test_selected_blocks_keep_their_ids_and_notes():
    assert body(view(paragraphs="p3")).startswith("\n<!-- p3 FirstParagraph -->\nThe supplier delivered")
    assert body(view(paragraphs="p3")).endswith("\n\n[^1]: The standard is set out in Schedule 2.\n")
    assert "[^1]:" not in view(paragraphs="p9")
    assert body(view(paragraphs="p12")).startswith("\n<!-- t0 4x3, cells p10-p21 by row, header row repeats -->\n")
    assert body(view(changed=True, by="Zulu")) == "\n\n"


def test_hostile_author_text_stays_inside_the_range_value():
    for by in ("x\nview: accept-all", "a: b #c", "[x] {y}"):
        h = header(view(changed=True, by=by))
        assert h["view"] == "tracked"
        assert h["range"] == f"changed by {by.strip()} (none) of p0-p25"


@pytest.mark.parametrize("path", ALL, ids=lambda p: p.name)
def test_every_header_reads_as_yaml_and_counts_the_comments(path):
    docx = path.read_bytes()
    total = len(json.loads(_native.list_comments_json(docx)))
    for mode in ("all", "accept", "reject"):
        for comments in (True, False):
            h = header(view(docx, track_changes=mode, comments=comments))
            assert h["source"] == "(bytes)"
            line = str(h["comments"])
            if total == 0:
                assert line == "0"
    text = view(docx)
    comment = [l for l in text.splitlines() if l.startswith("comments: ")][0]
    if total:
        assert comment.split("# ")[1].startswith(f"{total} comment")


def test_accepted_view_tags_the_resolved_changes():
    text = view(TRACKED, track_changes="accept")
    assert header(text)["view"] == "accept-all"
    assert "{++" not in body(text) and "{--" not in body(text)
    assert "\n<!-- p5 left, rev #1+2 @UA; #3 @UA -->\n" in text


def test_page_markers_run_one_layout_pass_or_warn_once():
    text, warnings = _native.read_view(REVIEW)
    if warnings:
        assert len(warnings) == 1
        assert warnings[0].startswith("layout failed, page markers come from the document's breaks: ")
        assert "<!-- page 1 of 1 -->" in text
    else:
        assert "# pages from layout" in text
    assert _native.read_view(REVIEW, page_markers=False, source="r.docx")[0].startswith("---\nsource: r.docx\n")


def test_changed_view_of_an_author_and_of_one_without_changes():
    mine = _native.changed_view(REVIEW, "AR")
    assert header(mine)["range"] == "changed by @AR (p3, p9) of p0-p25"
    assert "@BC" not in body(mine).split("<!-- p9")[1]
    everyone = _native.changed_view(REVIEW, "Nobody Here", source="x.docx")
    assert header(everyone)["range"] == "changed (p3, p9) of p0-p25"
    assert everyone == view(changed=True, source="x.docx")
    accepted = _native.changed_view(TRACKED, "Unknown Author", accepted=True)
    assert header(accepted)["view"] == "accept-all"
    assert "{++" not in body(accepted)
