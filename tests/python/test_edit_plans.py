"""Edit plans at the module surface: refusals of plans that do not read come
back as data, reports turn into JSON lines, and flag groups into plans."""
import json
import pathlib

import pytest

from quorvel_redlines import _native

DOC = b"PK\x05\x06" + b"\0" * 18
SAMPLES = pathlib.Path(__file__).resolve().parents[2] / "samples"
PLAN = {"schema_version": 1, "author": "A", "operations": []}


def refusal(code, message):
    return {"code": code, "message": message, "outcomes": []}


@pytest.mark.parametrize("plan, expected", [
    ("not json", refusal("INVALID_PLAN", "expected ident at line 1 column 2")),
    ("[1,", refusal("INVALID_PLAN", "EOF while parsing a value at line 1 column 3")),
    ("", refusal("INVALID_PLAN", "EOF while parsing a value at line 1 column 0")),
    ("{}", refusal("INVALID_PLAN", "missing field `schema_version`")),
    (json.dumps({**PLAN, "schema_version": 2}),
     refusal("UNSUPPORTED_SCHEMA", "schema_version 2 is not supported (expected 1)")),
    (json.dumps({**PLAN, "operations": [{"kind": "delete", "zz": 1}]}),
     refusal("INVALID_PLAN", 'operations[0] (delete): unknown field "zz"')),
    (json.dumps({**PLAN, "update_fields": True, "existing_revisions": "keep"}),
     refusal("INVALID_PLAN", 'update_fields cannot be combined with existing_revisions "keep"; refresh the '
                             "fields with `quorvel convert --update-fields` after accepting or rejecting the kept changes")),
])
def test_plans_that_do_not_read_are_refused_as_data(plan, expected):
    ok, clean, redline, text = _native.edit_json(DOC, plan)
    assert (ok, clean, redline) == (False, None, None)
    assert json.loads(text) == expected
    assert list(json.loads(text)) == ["code", "message", "outcomes"]
    assert _native.preview_json(DOC, plan) == (False, text)


def test_a_plan_that_resolves_is_run():
    original = (SAMPLES / "original.docx").read_bytes()
    ok, clean, redline, text = _native.edit_json(original, json.dumps(PLAN))
    assert ok and isinstance(clean, bytes) and isinstance(redline, bytes)
    assert json.loads(text)["revisions"]["total"] == 0
    assert _native.preview_json(original, json.dumps(PLAN))[0]
    # A plan that does not resolve is refused as data by both.
    ok, clean, redline, text = _native.edit_json(DOC, json.dumps(PLAN))
    assert (ok, clean, redline) == (False, None, None) and json.loads(text)["outcomes"] == []
    assert _native.preview_json(DOC, json.dumps(PLAN)) == (False, text)


def test_plan_arguments_are_typed():
    with pytest.raises(TypeError):
        _native.edit_json(bytearray(DOC), "{}")
    with pytest.raises(TypeError):
        _native.preview_json(DOC, b"{}")


REPORT = {
    "schema_version": 1, "ok": True, "source_sha256": "s", "base_sha256": "b", "guarded": False,
    "author": "A", "date": "D", "existing_revisions": "refuse",
    "paragraphs": {"from": 4, "to": 3}, "operations": [], "comments_added": 0,
    "revisions": {"inserted": 0, "deleted": 0, "moved": 0, "format_changed": 0, "total": 0},
}


def test_report_jsonl():
    report = dict(REPORT, unknown={"x": 1}, fields=[{"kind": "k", "code": "c", "paragraph": "p", "old": "o", "new": "n"}],
                  paragraph_ids=[{"from": "p1"}], resolved_revisions={"rejected": ["body:rev:1"]},
                  operations=[{"id": "op-1", "kind": "delete", "status": "OK", "matches": 0}])
    text = _native.report_jsonl(json.dumps(report))
    assert text.endswith("\n")
    lines = text.splitlines()
    assert lines == [
        '{"author":"A","base_sha256":"b","date":"D","ev":"load","existing_revisions":"refuse","guarded":false,'
        '"paragraph_ids":[{"from":"p1","to":null}],"paras":4,"resolved_revisions":{"rejected":["body:rev:1"]},'
        '"sha256":"s"}',
        '{"ev":"op","i":1,"id":"op-1","matches":0,"op":"delete","status":"OK"}',
        '{"comments":{"added":0},"ev":"summary","ops":{"failed":0,"ok":0},"paras":{"d":-1,"from":4,"to":3},'
        '"revs":{"deleted":0,"format_changed":0,"inserted":0,"moved":0,"total":0},"status":"ok"}',
    ]
    assert len(_native.report_jsonl(json.dumps(REPORT)).splitlines()) == 2


@pytest.mark.parametrize("text, message", [
    (json.dumps({k: v for k, v in REPORT.items() if k != "operations"}), "missing field `operations`"),
    ('{"ok":true,"ok":true}', "duplicate field `ok`"),
    (json.dumps(REPORT) + " x", "trailing characters"),
    (json.dumps(dict(REPORT, existing_revisions="Keep")), "unknown variant `Keep`"),
])
def test_report_jsonl_refuses_reports_that_do_not_read(text, message):
    with pytest.raises(_native.QuorvelError) as info:
        _native.report_jsonl(text)
    assert message in str(info.value)
    with pytest.raises(TypeError):
        _native.report_jsonl(b"{}")


def test_flag_plan():
    plan, notes = _native.flag_plan("add", '[{"at":"p3","content":"*Hello*","before":true}]', DOC,
                                    author="A", date="2024-01-01T00:00:00Z", existing="accept")
    assert plan == ('{"schema_version":1,"author":"A","date":"2024-01-01T00:00:00Z","existing_revisions":"accept",'
                    '"operations":[{"kind":"insert_paragraph","paragraph":"p3","position":"before",'
                    '"runs":[{"text":"*Hello*"}]}]}')
    assert notes == ["op-1: content keeps its Markdown marks as text; use --style for formatting"]
    with pytest.raises(ValueError, match=r'^-p p3: add needs --content$'):
        _native.flag_plan("add", '[{"at":"p3"}]', DOC, author="A")
    with pytest.raises(ValueError, match=r"^operations: "):
        _native.flag_plan("edit", "{}", DOC, author="A", existing="Keep")


def test_flag_plan_auto_mode_follows_the_document():
    original = (SAMPLES / "original.docx").read_bytes()
    redline = _native.compare_documents(original, (SAMPLES / "modified.docx").read_bytes())
    ops = '[{"at":"p1","delete":true}]'
    for doc, mode in ((original, "refuse"), (redline, "keep"), (DOC, "refuse")):
        plan, _ = _native.flag_plan("edit", ops, doc, author="A")
        assert json.loads(plan)["existing_revisions"] == mode
        # The plan the flags give is one the plan reader takes.
        ok, text = _native.preview_json(doc, plan)
        assert ok or json.loads(text)["code"] != "INVALID_PLAN"
