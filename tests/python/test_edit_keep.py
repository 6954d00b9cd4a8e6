"""Edit plans that keep the document's tracked changes: the plan's edits are
written as further revisions by the plan's author and date beside the
document's own; the old changes list as before, accepting the redline reads
as accepting the clean copy and rejecting it as rejecting the source, and
the report counts only the plan's changes."""
import base64
import io
import json
import collections
import pathlib
import re
import xml.dom.minidom

import docx
import pytest

from builders import build, png
from quorvel_redlines import _native
from test_edit_apply import parts

W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
AUTHOR = "Kay Keeper"
DATE = "2026-03-04T05:06:07Z"
ROOT = pathlib.Path(__file__).resolve().parents[2]
FIXTURES = next((p for p in (ROOT.parent / "shared" / "fixtures", ROOT.parents[1] / "shared" / "fixtures") if p.exists()),
                ROOT.parent / "shared" / "fixtures")
TRACKED = sorted(FIXTURES.glob("*.tracked.docx"))
REVISION_TAGS = {f"{{{W}}}{t}" for t in ("ins", "del", "moveFrom", "moveTo", "pPrChange", "rPrChange")}
PNG = base64.b64encode(png(200, 10, 10)).decode()


def fixture(name):
    path = FIXTURES / f"{name}.tracked.docx"
    if not path.exists():
        pytest.skip("shared fixtures are not present")
    return path.read_bytes()


def plan(*ops, date=DATE):
    p = {"schema_version": 1, "author": AUTHOR, "existing_revisions": "keep", "operations": list(ops)}
    if date:
        p["date"] = date
    return json.dumps(p)


def texts(data):
    """Every body paragraph's text, tabs and breaks included, table cells too."""
    out = []
    for p in docx.Document(io.BytesIO(data)).element.body.iter(f"{{{W}}}p"):
        s = ""
        for e in p.iter():
            if e.tag == f"{{{W}}}t":
                s += e.text or ""
            elif e.tag == f"{{{W}}}tab" and e.getparent().tag == f"{{{W}}}r":
                s += "\t"
            elif e.tag == f"{{{W}}}br":
                s += "\n"
        out.append(s)
    return out


def clean_paragraphs(data):
    """(index, text) of the body paragraphs that hold no tracked change and some words."""
    out = []
    for i, p in enumerate(docx.Document(io.BytesIO(data)).element.body.iter(f"{{{W}}}p")):
        text = "".join(t.text or "" for t in p.iter(f"{{{W}}}t"))
        if not any(e.tag in REVISION_TAGS for e in p.iter()) and len(text.split()) >= 2:
            out.append((i, text))
    return out


def revision_ids(data):
    """(part, id, author) of every revision element."""
    out = []
    for name, content in parts(data).items():
        if name.endswith(".xml"):
            for ident, author in re.findall(r'<w:(?:ins|del|moveFrom|moveTo|rPrChange|pPrChange)\b[^>]*?'
                                            r'w:id="([^"]+)"[^>]*?w:author="([^"]*)"', content.decode()):
                out.append((name, ident, author))
    return out


def check_keep(doc, data):
    """Every XML part parses strictly; comment, bookmark and drawing ids are unique; the document's own
    revisions keep their ids and the plan's take ids of their own (some writers repeat ids already)."""
    drawings = collections.Counter()
    for name, content in parts(data).items():
        if not (name.endswith(".xml") or name.endswith(".rels")):
            continue
        xml.dom.minidom.parseString(content)
        text = content.decode()
        bookmarks = re.findall(r"<w:bookmarkStart\b[^>]*?w:id=\"([^\"]+)\"", text)
        assert len(bookmarks) == len(set(bookmarks)), name
        drawings.update(re.findall(r"<wp:docPr\b[^>]*?\bid=\"([^\"]+)\"", text))
        if name.endswith("comments.xml"):
            ids = re.findall(r"<w:comment\b[^>]*?w:id=\"([^\"]+)\"", text)
            assert len(ids) == len(set(ids)), name
    assert all(n == 1 for n in drawings.values()), drawings
    old = [r for r in revision_ids(data) if r[2] != AUTHOR]
    # A run the plan cuts keeps its formatting change in both pieces.
    assert set(old) == set(revision_ids(doc))
    new = [i for _, i, a in revision_ids(data) if a == AUTHOR]
    assert len(new) == len(set(new)) and not set(new) & {i for _, i, _ in old}


def run_keep(doc, text):
    ok, clean, redline, report = _native.edit_json(doc, text)
    assert ok, report
    report = json.loads(report)
    assert [o["status"] for o in report["operations"]] == ["ok"] * len(report["operations"])
    check_keep(doc, clean)
    check_keep(doc, redline)
    assert texts(_native.accept_revisions(redline)) == texts(_native.accept_revisions(clean))
    return clean, redline, report


def own(changes):
    return [c for c in changes if (c.get("author"), c.get("date")) == (AUTHOR, DATE)]


def plans_for(doc):
    """Plans of every kind the keep road writes, on paragraphs without tracked changes."""
    free = clean_paragraphs(doc)
    assert len(free) >= 6, free
    (a, ta), (b, tb), (c, tc), (d, td), (e, _), (f, _) = free[:6]
    def word(t, k):
        words = t.split()
        return words[min(k, len(words) - 1)].strip(".,;:")

    return {
        "text": [
            {"kind": "replace", "paragraph": f"p{a}", "find": word(ta, 1), "replacement": "REPLACED",
             "comment": "why"},
            {"kind": "insert", "paragraph": f"p{a}", "position": "end", "text": " (amended)"},
            {"kind": "delete", "paragraph": f"p{b}", "find": word(tb, 2), "occurrence": 1},
            {"kind": "format_run", "paragraph": f"p{c}", "find": word(tc, 0), "format": {"bold": True},
             "occurrence": 1},
            {"kind": "comment", "paragraph": f"p{d}", "find": word(td, 1), "text": "a note", "occurrence": 1},
            {"kind": "rewrite", "paragraph": f"p{e}", "text": "A paragraph written anew."},
        ],
        "blocks": [
            {"kind": "insert_paragraph", "paragraph": f"p{a}", "runs": [{"text": "New clause."}], "comment": "c"},
            {"kind": "insert_table", "paragraph": f"p{b}", "rows": [["x", "y"], ["1", "2"]]},
            {"kind": "insert_image", "paragraph": f"p{c}", "image_base64": PNG, "alt": "red"},
            {"kind": "format_paragraph", "paragraph": f"p{d}", "alignment": "center"},
            {"kind": "delete_paragraph", "paragraph": f"p{e}", "comment": "gone"},
            {"kind": "list", "paragraphs": [f"p{f}"], "kind_of_list": "decimal"},
        ],
        "merge": [{"kind": "merge_paragraphs", "paragraph": f"p{a}", "separator": " "}],
    }


CASES = [(path, name) for path in TRACKED for name in ("text", "blocks", "merge")]


@pytest.mark.parametrize("path, name", CASES, ids=[f"{p.name.split('.')[0]}-{n}" for p, n in CASES])
def test_keep_plans_on_tracked_fixtures(path, name):
    doc = path.read_bytes()
    before = json.loads(_native.list_changes_json(doc))
    assert before, "the fixture holds tracked changes"
    clean, redline, report = run_keep(doc, plan(*plans_for(doc)[name]))
    after = json.loads(_native.list_changes_json(redline))
    assert [c for c in after if c not in own(after)] == before
    assert texts(_native.reject_revisions(redline)) == texts(_native.reject_revisions(doc))
    mine = own(after)
    counts = report["revisions"]
    assert counts["total"] == len(mine) > 0
    for key, kind in (("inserted", "insertion"), ("deleted", "deletion"), ("moved", "move"),
                      ("format_changed", "formatting")):
        assert counts[key] == sum(1 for c in mine if c["kind"] == kind)
    assert (report["paragraphs"]["from"], report["paragraphs"]["to"]) == (len(texts(doc)), len(texts(clean)))
    # The clean copy keeps the document's own changes and none of the plan's.
    assert own(json.loads(_native.list_changes_json(clean))) == []


def test_new_ids_start_above_every_id_and_every_new_comment():
    doc = fixture("contract")
    free = clean_paragraphs(doc)
    clean, redline, report = run_keep(doc, plan(
        {"kind": "comment", "paragraph": f"p{free[0][0]}", "text": "one"},
        {"kind": "replace", "paragraph": f"p{free[1][0]}", "find": free[1][1].split()[0], "replacement": "X",
         "occurrence": 1}))
    source = parts(doc)
    largest = max(int(i) for name in ("word/document.xml", "word/styles.xml") if name in source
                  for i in re.findall(r'\bw:id="(\d+)"', source[name].decode()))
    largest = max([largest] + [o["comment_id"] for o in report["operations"] if "comment_id" in o])
    main = parts(redline)["word/document.xml"].decode()
    new = sorted(int(i) for i in re.findall(rf'<w:(?:ins|del) w:id="(\d+)" w:author="{AUTHOR}"', main))
    assert new == list(range(largest + 1, largest + 1 + len(new))) and new


def test_a_plan_without_date_stamps_the_report_date():
    doc = fixture("contract")
    free = clean_paragraphs(doc)
    ok, clean, redline, report = _native.edit_json(doc, plan(
        {"kind": "insert", "paragraph": f"p{free[0][0]}", "position": "end", "text": "!"}, date=None))
    assert ok
    stamped = {(c["author"], c["date"]) for c in json.loads(_native.list_changes_json(redline))
               if c["author"] == AUTHOR}
    assert stamped == {(AUTHOR, json.loads(report)["date"])}


def test_one_character_pieces_in_a_replaced_range_are_deleted_too():
    d = docx.Document()
    p = d.add_paragraph("Name")
    p.add_run().add_tab()
    p.add_run("Value")
    p.runs[-1].add_break()
    p.add_run("end")
    out = io.BytesIO()
    d.save(out)
    doc = out.getvalue()
    for find, replacement in (("e\tV", "e: V"), ("\t", " "), ("\n", ""), ("Name\tValue\nend", "all")):
        clean, redline, _ = run_keep(doc, plan(
            {"kind": "replace", "paragraph": "p0", "find": find, "replacement": replacement}))
        assert texts(_native.accept_revisions(redline))[0] == "Name\tValue\nend".replace(find, replacement)
        assert texts(_native.reject_revisions(redline)) == texts(doc)


@pytest.mark.parametrize("op, kind", [
    ({"kind": "insert_footnote", "paragraph": "p0", "after": "Alpha", "text": "n"}, "insert_footnote"),
    ({"kind": "page_setup", "orientation": "landscape"}, "page_setup"),
])
def test_kinds_the_keep_road_does_not_write_are_refused_in_preview_too(op, kind):
    doc = build(["Alpha beta gamma.", "Second."])
    message = (f'{kind} is not emitted as tracked changes under existing_revisions "keep" yet; accept or reject '
               "the existing revisions first")
    for call in (lambda: _native.edit_json(doc, plan(op))[3], lambda: _native.preview_json(doc, plan(op))[1]):
        refusal = json.loads(call())
        assert (refusal["code"], refusal["message"]) == ("UNSUPPORTED_STRUCTURE", message)
        assert refusal["outcomes"][0]["status"] == "failed"


def test_keep_on_a_document_with_another_authors_insertion_counts_only_the_plan():
    tracked = _native.compare_documents(build(["Alpha beta gamma.", "Second paragraph here."]),
                                        build(["Alpha beta gamma.", "Second paragraph here, changed."]),
                                        "Other", "2025-01-01T00:00:00Z")
    clean, redline, report = run_keep(tracked, plan(
        {"kind": "replace", "paragraph": "p0", "find": "beta", "replacement": "BETA"}))
    listed = json.loads(_native.list_changes_json(redline))
    assert {c["author"] for c in listed} == {"Other", AUTHOR}
    assert report["revisions"] == {"inserted": 1, "deleted": 1, "moved": 0, "format_changed": 0, "total": 2}
    assert texts(_native.accept_revisions(redline)) == ["Alpha BETA gamma.", "Second paragraph here, changed."]
    assert texts(_native.reject_revisions(redline)) == ["Alpha beta gamma.", "Second paragraph here."]


def test_deleting_paragraphs_before_a_table_accepts_as_the_clean_copy():
    d = docx.Document()
    for text in ("First words here.", "Second words here."):
        d.add_paragraph(text)
    d.add_table(rows=1, cols=1).cell(0, 0).text = "cell"
    d.add_paragraph("After the table.")
    out = io.BytesIO()
    d.save(out)
    doc = out.getvalue()
    for ops in ([{"kind": "delete_paragraph", "paragraph": "p1"}],
                [{"kind": "delete_paragraph", "paragraph": "p1"}, {"kind": "delete_paragraph", "paragraph": "p0"}],
                [{"kind": "delete_paragraph", "paragraph": "p0"}, {"kind": "delete_paragraph", "paragraph": "p1"}]):
        clean, redline, _ = run_keep(doc, plan(*ops))
        assert texts(_native.accept_revisions(redline)) == texts(clean)
        assert texts(_native.reject_revisions(redline)) == texts(doc)
