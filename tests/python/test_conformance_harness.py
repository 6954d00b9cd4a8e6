"""The conformance run's own checks (bench/conformance.py): each detects the
fault it is there for, on small built documents, without the corpus or
LibreOffice."""
import io
import os
import pathlib
import sys
import time
import zipfile

import pytest

from builders import W, build, with_body
from quorvel_redlines import _native

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "bench"))
import conformance  # noqa: E402
import conformance_read  # noqa: E402
import seeded_counts  # noqa: E402

WHO = {"author": conformance.AUTHOR, "date": conformance.DATE}
TRACK = f'w:author="{conformance.AUTHOR}" w:date="{conformance.DATE}"'


def p(text, marks=""):
    ppr = f"<w:pPr><w:rPr>{marks}</w:rPr></w:pPr>" if marks else ""
    return f'<w:p>{ppr}<w:r><w:t xml:space="preserve">{text}</w:t></w:r></w:p>'


def doc(body):
    return with_body(build(["x"]), body)


def test_the_reader_accepts_and_rejects_one_authors_changes():
    body = (f'<w:p><w:pPr><w:rPr><w:del w:id="1" {TRACK}/></w:rPr></w:pPr><w:r><w:t>Kept </w:t></w:r>'
            f'<w:del w:id="2" {TRACK}><w:r><w:delText>gone</w:delText></w:r></w:del></w:p>'
            f'<w:p><w:ins w:id="3" {TRACK}><w:r><w:t>new </w:t></w:r></w:ins><w:r><w:t>tail</w:t></w:r></w:p>'
            '<w:p><w:del w:id="4" w:author="Other"><w:r><w:delText>old</w:delText></w:r></w:del>'
            '<w:r><w:t>other</w:t></w:r></w:p>')
    data = doc(body)
    assert conformance_read.paragraphs(data) == ["Kept new tail", "other"]
    assert conformance_read.paragraphs(data, reject=conformance.AUTHOR) == ["Kept gone", "tail", "other"]
    assert conformance_read.paragraphs(data, reject="*") == ["Kept gone", "tail", "oldother"]
    assert conformance.check_resolved_all(data, _native.reject_revisions(data), "reject") == []
    assert conformance.check_resolved_all(data, _native.accept_revisions(data), "accept") == []
    assert conformance.check_resolved_all(data, _native.accept_revisions(data), "reject")


@pytest.mark.parametrize("content, stays", [
    ('<w:r><w:commentReference w:id="0"/></w:r>', True),
    ('<w:r><w:drawing/></w:r>', True),
    (f'<w:ins w:id="9" {TRACK}><w:r><w:commentReference w:id="0"/></w:r></w:ins>', False),
    ("", False),
])
def test_a_last_paragraph_whose_mark_goes_stays_where_it_holds_shown_content(content, stays):
    # No paragraph follows the story's last one for it to join: where its
    # mark goes it stays all the same if something shows in it (a comment's
    # reference, a picture), as the resolved document holds it; empty, it goes.
    body = p("First") + f'<w:p><w:pPr><w:rPr><w:ins w:id="8" {TRACK}/></w:rPr></w:pPr>{content}</w:p>'
    rejected = conformance_read.paragraphs(doc(body), reject=conformance.AUTHOR)
    assert rejected == (["First", ""] if stays else ["First"])


@pytest.mark.parametrize("reject, box", [(None, ["Boxed", "Added"]), (conformance.AUTHOR, ["Boxed"])])
def test_a_text_box_paragraph_whose_mark_goes_joins_the_next_one_of_the_box(reject, box):
    # A text box's content is a story: a paragraph added at its end marks
    # the mark before it, and rejecting joins the two as in the body.
    inner = (p("Boxed", f'<w:ins w:id="5" {TRACK}/>') +
             f'<w:p><w:ins w:id="6" {TRACK}><w:r><w:t>Added</w:t></w:r></w:ins></w:p>')
    body = (f'<w:p><w:r><w:pict><v:shape xmlns:v="urn:schemas-microsoft-com:vml"><v:textbox><w:txbxContent>{inner}'
            '</w:txbxContent></v:textbox></v:shape></w:pict></w:r><w:r><w:t>Holder</w:t></w:r></w:p>')
    assert conformance_read.paragraphs(doc(body), reject=reject) == box + ["Holder"]


def test_a_deliberately_wrong_redline_is_detected_and_a_right_one_holds():
    original = build(["Alpha beta gamma.", "Second paragraph here.", "Third one."])
    modified = build(["Alpha delta gamma.", "Third one.", "A new paragraph."])
    right = _native.compare_documents(original, modified, **WHO)
    assert conformance.check_invariant(original, modified, right) == []
    # The modified document itself, or a redline whose rejection keeps an
    # insertion, are wrong.
    assert conformance.check_invariant(original, modified, modified)[0].startswith("reject: paragraph 0")
    wrong = doc(f'<w:p><w:r><w:t>Alpha </w:t></w:r><w:ins w:id="1" {TRACK}><w:r><w:t>delta</w:t></w:r></w:ins>'
                '<w:r><w:t> gamma.</w:t></w:r></w:p>' + p("Third one.") + p("A new paragraph."))
    problems = conformance.check_invariant(original, modified, wrong)
    assert problems == ["reject: paragraph 0: expected 'Alpha beta gamma.', got 'Alpha  gamma.'"]
    # The engine's own accepting of the author's changes, read the same way.
    own = conformance.json.dumps({"authors": [conformance.AUTHOR]})
    assert conformance.check_resolved(modified, _native.accept_changes(right, own), "accept") == []
    assert conformance.check_resolved(original, _native.accept_changes(right, own), "reject")


def test_changes_where_nothing_changed_and_a_view_that_does_not_come_back_are_detected():
    docx = build(["Alpha beta.", "Gamma delta."])
    text = _native.markdown(docx, "accept")
    back = _native.redline_documents(docx, text, **WHO)
    changes = conformance.json.loads(_native.list_changes_json(back))
    assert conformance.check_no_change(changes) == []
    # A view that comes back with a word lost.
    lost = _native.redline_documents(docx, text.replace("beta", ""), **WHO)
    changes = conformance.json.loads(_native.list_changes_json(lost))
    assert conformance.check_no_change(changes)[0].startswith("1 changes where none: deletion/text 1")
    assert conformance.check_one_edit(changes, "beta", "zyxwv")
    edited = _native.redline_documents(docx, text.replace("beta", "zyxwv"), **WHO)
    changes = conformance.json.loads(_native.list_changes_json(edited))
    assert conformance.check_one_edit(changes, "beta", "zyxwv") == []
    assert conformance.check_view_invariant(docx, edited, "beta", "zyxwv") == []
    assert conformance.check_view_invariant(docx, lost, "beta", "zyxwv")


def test_a_hunk_away_from_the_changed_paragraph_is_detected():
    paragraphs = ["First words.", "Second words."]
    hunk = {"at": "body:p:1", "text": "[-Second-]{+Zyxwv+} words."}
    assert conformance.check_hunks([hunk], paragraphs, "Second", "Zyxwv") == []
    moved = dict(hunk, at="body:p:0")
    assert conformance.check_hunks([moved], paragraphs, "Second", "Zyxwv") == [
        "hunk at body:p:0 which reads 'First words.'"]
    assert conformance.check_hunks([hunk, moved], paragraphs, "Second", "Zyxwv")[0].startswith("2 hunks")
    # Emphasis and links shown around the change are no other change.
    shown = dict(hunk, text="[-**[Second](http://x/)**-]{+**[Zyxwv](http://x/)**+} words.")
    assert conformance.check_hunks([shown], paragraphs, "Second", "Zyxwv") == []
    wider = dict(hunk, text="[-Second words.-]{+Zyxwv words.+}")
    assert conformance.check_hunks([wider], paragraphs, "Second", "Zyxwv")[0].startswith("hunk text")


@pytest.mark.parametrize("ours, fraction, short", [
    ("one two three four", 1.0, False),
    ("one three four", 0.75, True),                   # a word lost
    ("four three two one", 0.25, True),               # every word, out of order
    ("\u2022 one two.... three four \uf0b7", 1.0, False),  # bullets and leaders are no words
    ("on e two threefour", 1.0, False),               # the same letters split into other words
    ("one tw o thre four", 0.75, True),               # a letter lost loses its word
    ("one four two three", 0.75, True),               # rejoining keeps the order
    ("One TWO three Four", 1.0, False),               # capitals are drawing, not other words
])
def test_a_render_that_loses_a_word_is_detected(ours, fraction, short):
    got, problems = conformance.check_render_words("one two\nthree four", ours, 0.95)
    assert got == pytest.approx(fraction) and bool(problems) == short


def test_change_counts_join_one_kind_of_change_in_a_row():
    deleted = [{"kind": "deletion", "target": "paragraph_mark"}, {"kind": "deletion", "target": "text"}]
    rewritten = [{"kind": "deletion", "target": "text"}, {"kind": "insertion", "target": "text"}] * 3
    assert conformance.reviewer_units(deleted) == 1
    assert conformance.reviewer_units(deleted * 2) == 1
    assert conformance.reviewer_units(rewritten) == 6


def test_validation_findings_the_inputs_did_not_have_are_detected():
    had = [{"code": "A", "part": "word/document.xml"}]
    assert conformance.check_new_findings(had, had) == []
    assert conformance.check_new_findings(had + [{"code": "B", "part": "x", "message": "m"}], had) == [
        "new validation finding B: m"]


def test_calls_end_in_a_result_a_coded_refusal_or_a_named_fault():
    from quorvel_redlines import QuorvelError

    def refuse(text):
        raise QuorvelError(text)

    cases = [
        (lambda: 7, "ok"),
        (lambda: refuse("INVALID_PACKAGE: not a ZIP file"), "refused"),
        (lambda: refuse("something went wrong"), "uncoded"),
        (lambda: {}["x"], "error"),
        (lambda: os.abort(), "crash"),
        (lambda: time.sleep(5), "timeout"),
        (lambda: bytearray(1 << 33), "memory"),
    ]
    for fn, kind in cases:
        call = conformance.run_call("f", fn, timeout=1.0, memory_mb=512)
        assert call.kind == kind, (kind, call.text)
        assert (conformance.outcome_problem(call) is None) == (kind in ("ok", "refused"))
    assert conformance.run_call("f", lambda: 7).value == 7


def test_seeded_edits_are_reproducible_and_leave_the_rest():
    data = build(["Alpha beta gamma.", "Second paragraph here.", "Third one."], table=[["cell words", "more"]])
    for kind in conformance.EDITS:
        one = conformance.make_edit(data, kind, conformance.random.Random(f"1:{kind}"))
        two = conformance.make_edit(data, kind, conformance.random.Random(f"1:{kind}"))
        assert one is not None and one[1] == two[1], kind
        before, after = conformance_read.paragraphs(data), conformance_read.paragraphs(one[0])
        if kind == "delete":
            assert len(after) == len(before) - 1
        elif kind == "insert":
            assert conformance.INSERTED in after and len(after) == len(before) + 1
        elif kind == "bold":
            assert after == before
        else:
            assert sum(a != b for a, b in zip(before, after)) == 1 and len(after) == len(before)


def test_calls_that_disagree_on_admitting_a_document_are_detected():
    same = [("markdown", "refused", "INVALID_XML"), ("inspect_json", "refused", "INVALID_XML")]
    assert conformance.check_agreement(same) == []
    assert conformance.check_agreement([("markdown", "ok", None), ("inspect_json", "ok", None)]) == []
    assert conformance.check_agreement(same[:1] + [("accept_revisions", "ok", None)])
    assert conformance.check_agreement(same[:1] + [("inspect_json", "refused", "INVALID_PACKAGE")])


def test_a_redline_that_changes_a_header_is_detected():
    original = build(["Alpha beta."], header="Head words")
    modified = build(["Alpha gamma."], header="Head words")
    right = _native.compare_documents(original, modified, **WHO)
    assert conformance.check_story_invariant(original, modified, right) == []
    assert conformance_read.stories(right)["header:default:0"] == ["Head words"]
    wrong = build(["Alpha gamma."], header="Head other")
    assert conformance.check_story_invariant(original, modified, wrong) == [
        "accept header:default:0: paragraph 0: expected 'Head words', got 'Head other'",
        "reject header:default:0: paragraph 0: expected 'Head words', got 'Head other'"]


def test_a_section_break_on_a_deleted_paragraph_mark_ends_no_section_once_accepted():
    data = build(["x"], header="Head words")
    rid = conformance.re.search(rb'headerReference[^>]*r:id="(\w+)"', conformance_read.main_part(data)[1]).group(1)
    sect = f'<w:sectPr><w:headerReference w:type="default" r:id="{rid.decode()}"/></w:sectPr>'
    body = f'<w:p><w:pPr><w:rPr><w:del w:id="1" {TRACK}/></w:rPr>{sect}</w:pPr><w:r><w:t>One</w:t></w:r></w:p>'
    data = with_body(data, body + p("Two"))  # the body's own final section kept
    headers = lambda s: sorted(k for k in s if k.startswith("header"))  # noqa: E731
    assert headers(conformance_read.stories(data)) == ["header:default:0"]
    assert headers(conformance_read.stories(data, reject=conformance.AUTHOR)) == [
        "header:default:0", "header:default:1"]


def test_seeded_count_pairs_keep_their_key_across_saves_and_sort_by_cause():
    data = build(["Alpha beta gamma.", "Second paragraph here."])

    def stamped(docx, when):
        out = io.BytesIO()
        with zipfile.ZipFile(io.BytesIO(docx)) as src, zipfile.ZipFile(out, "w") as dst:
            for info in src.infolist():
                dst.writestr(zipfile.ZipInfo(info.filename, when), src.read(info.filename))
        return out.getvalue()

    edited = conformance.make_edit(data, "word", conformance.random.Random("1:word"))[0]
    early, late = stamped(edited, (2020, 1, 1, 0, 0, 0)), stamped(edited, (2024, 6, 1, 12, 30, 0))
    assert early != late
    assert seeded_counts.pair_key(data, early) == seeded_counts.pair_key(data, late)
    assert seeded_counts.pair_key(data, early) != seeded_counts.pair_key(data, data)
    rows = [  # (row, cause)
        ({"case": "a.docx bold", "reviewer": 1, "ours": 1, "lo": 0, "lo_kinds": {}},
         "LibreOffice records no formatting change"),
        ({"case": "a.docx word", "reviewer": 2, "ours": 2, "lo": 1, "lo_kinds": {"Insert": 1}},
         "LibreOffice records less than the edit (word)"),
        ({"case": "a.docx delete", "reviewer": 1, "ours": 3, "lo": 1, "lo_kinds": {"Delete": 1},
          "our_kinds": {"entries": 4, "deletion/text": 2, "deletion/paragraph_mark": 1, "formatting/properties": 1}},
         "ours over the reviewer's: paragraph_mark, properties, text"),
    ]
    for row, cause in rows:
        assert seeded_counts.cause(row) == cause
