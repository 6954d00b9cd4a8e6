"""Edit plan outputs opened in LibreOffice (headless, as a black box): the
redline lists the plan's changes under the plan's author, and accepting or
rejecting them all reads as our own readings of the clean copy and the
source do."""
import json
import pathlib
import subprocess
import tempfile

import pytest

from quorvel_redlines import _native

from builders import build, body_paragraphs
from test_libreoffice import SYSTEM_PYTHON, ROOT, _office_ready, readings

pytestmark = [
    pytest.mark.slow,
    pytest.mark.skipif(not _office_ready(), reason="LibreOffice with python3-uno is not installed"),
]

DOC = build(["Alpha beta gamma.", "Second paragraph here.", "Third one.", "Fourth para."])
AUTHOR = "Edna Editor"


def changes(data):
    with tempfile.TemporaryDirectory() as tmp:
        path = pathlib.Path(tmp) / "doc.docx"
        path.write_bytes(data)
        out = subprocess.run([SYSTEM_PYTHON, str(ROOT / "scripts" / "lo_changes.py"), str(path)],
                             capture_output=True, text=True, timeout=180, check=True)
        return json.loads(out.stdout)


PLANS = {
    "text_edits": [
        {"kind": "replace", "paragraph": {"index": 0}, "find": "beta", "replacement": "BETA", "comment": "why"},
        {"kind": "insert", "paragraph": {"index": 1}, "position": "end", "text": " more"},
        {"kind": "delete", "paragraph": {"index": 2}, "find": " one"},
    ],
    "blocks": [
        {"kind": "insert_paragraph", "paragraph": {"index": 0}, "runs": [{"text": "A new clause."}]},
        {"kind": "delete_paragraph", "paragraph": {"index": 2}},
        {"kind": "insert_table", "paragraph": {"index": 1}, "rows": [["a", "b"], ["c", "d"]]},
    ],
    "whole_and_merge": [
        {"kind": "replace", "paragraph": {"index": 0}, "find": "beta gamma", "replacement": "beta delta",
         "whole": True},
        {"kind": "merge_paragraphs", "paragraph": {"index": 1}, "separator": " "},
    ],
}


@pytest.mark.parametrize("name", sorted(PLANS))
def test_libreoffice_opens_edit_outputs_and_agrees(name):
    plan = {"schema_version": 1, "author": AUTHOR, "date": "2026-02-03T04:05:06Z", "operations": PLANS[name]}
    ok, clean, redline, _ = _native.edit_json(DOC, json.dumps(plan))
    assert ok
    listed = changes(redline)
    assert listed["changes"] > 0 and listed["authors"] == [AUTHOR]
    seen = readings(redline)
    assert seen["accepted"] == readings(clean)["accepted"]
    assert seen["rejected"] == readings(DOC)["rejected"]
    assert [p for p in seen["accepted"] if p] == [p for p in body_paragraphs(clean) if p]


def view(data):
    with tempfile.TemporaryDirectory() as tmp:
        path = pathlib.Path(tmp) / "doc.docx"
        path.write_bytes(data)
        out = subprocess.run([SYSTEM_PYTHON, str(ROOT / "scripts" / "lo_document_view.py"), str(path)],
                             capture_output=True, text=True, timeout=180, check=True)
        return json.loads(out.stdout)


def two_sections():
    import io
    import docx
    from docx.enum.section import WD_SECTION
    d = docx.Document()
    d.add_paragraph("First section.")
    d.add_section(WD_SECTION.NEW_PAGE)
    d.add_paragraph("Second section.")
    out = io.BytesIO()
    d.save(out)
    return out.getvalue()


def test_libreoffice_shows_footnotes_watermarks_and_new_page_setup():
    plan = {"schema_version": 1, "author": AUTHOR, "date": "2026-02-03T04:05:06Z", "operations": [
        {"kind": "insert_footnote", "paragraph": {"index": 0}, "after": "beta", "text": "A note."},
        {"kind": "watermark", "text": "DRAFT"}]}
    ok, clean, redline, _ = _native.edit_json(DOC, json.dumps(plan))
    assert ok
    for data in (clean, redline):
        seen = view(data)
        assert seen["footnotes"] == [" A note."] and "PowerPlusWaterMarkObject1" in seen["shapes"]
    assert {tuple(c) for c in view(redline)["changes"]} == {("Insert", AUTHOR)}
    # LibreOffice reads no tracked section change from DOCX, so the redline
    # shows the new pages; our own rejection gives the old ones back.
    doc = two_sections()
    plan["operations"] = [{"kind": "page_setup", "section": "all", "orientation": "landscape"}]
    ok, clean, redline, _ = _native.edit_json(doc, json.dumps(plan))
    assert ok
    assert view(clean)["landscape"] == [True, True] and view(redline)["landscape"] == [True, True]
    assert view(_native.reject_revisions(redline))["landscape"] == [False, False]


def test_libreoffice_reads_keep_redlines_as_our_own_readings():
    from test_edit_keep import FIXTURES, plans_for, plan
    path = FIXTURES / "contract.tracked.docx"
    if not path.exists():
        pytest.skip("shared fixtures are not present")
    doc = path.read_bytes()
    ops = plans_for(doc)
    ok, clean, redline, _ = _native.edit_json(doc, plan(*ops["text"]))
    assert ok
    listed = changes(redline)
    assert "Kay Keeper" in listed["authors"] and len(listed["authors"]) > 1
    seen = readings(redline)
    assert seen["accepted"] == readings(clean)["accepted"]
    assert seen["rejected"] == readings(doc)["rejected"]
    ok, clean, redline, _ = _native.edit_json(doc, plan(*ops["blocks"]))
    assert ok
    seen = readings(redline)
    assert seen["accepted"] == readings(clean)["accepted"]
    assert seen["rejected"] == readings(doc)["rejected"]
