"""Validation, repair, scrub and the tracked-edit audit through the module."""
import io
import json
import pathlib
import zipfile

import docx
import pytest

from quorvel_redlines import QuorvelError, _native

FIXTURES = pathlib.Path(__file__).resolve().parents[1] / "fixtures"
CLEAN = [FIXTURES / "changes" / n for n in ("contract.docx", "contract.tracked.docx", "table.docx",
                                            "notes.docx", "header-lists.docx")]
REVIEW = FIXTURES / "comments" / "review.docx"


def paragraphs(data):
    return [p.text for p in docx.Document(io.BytesIO(data)).paragraphs]


@pytest.mark.parametrize("path", CLEAN, ids=lambda p: p.name)
def test_real_writer_documents_validate_clean(path):
    data = path.read_bytes()
    assert _native.validate_json(data) == "[]"
    repaired, report = _native.repair_json(data)
    assert repaired == data
    assert report == '{"remaining":[],"repaired":[]}'


def test_repair_report_and_idempotence():
    data = REVIEW.read_bytes()  # pandoc gives an insertion and a deletion one w:id
    findings = json.loads(_native.validate_json(data))
    assert [f["code"] for f in findings] == ["DUPLICATE_REVISION_ID"]
    assert list(findings[0]) == ["code", "part", "path", "message", "word_fatal", "repairable"]
    repaired, report = _native.repair_json(data)
    report = json.loads(report)
    assert report["remaining"] == []
    assert [f["code"] for f in report["repaired"]] == ["DUPLICATE_REVISION_ID"]
    assert list(report["repaired"][0]) == sorted(report["repaired"][0])
    assert paragraphs(repaired) == paragraphs(data)
    assert _native.repair_json(repaired)[0] == repaired


def test_scrub_every_option_leaves_no_trace_of_the_commenter():
    data = REVIEW.read_bytes()
    out = _native.scrub_json(data, json.dumps({"author_alias": "Author", "rsids": True, "docprops": True,
                                                "comments": True}))
    assert json.loads(_native.list_comments_json(out)) == []
    names = zipfile.ZipFile(io.BytesIO(out)).namelist()
    assert not any("comments" in n for n in names)
    for name in names:
        assert b"Alice Reviewer" not in zipfile.ZipFile(io.BytesIO(out)).read(name), name
    assert paragraphs(out) == paragraphs(data)
    assert _native.validate_json(out) == _native.validate_json(data)


@pytest.mark.parametrize("options,message", [
    ('{"colour": true}', "INVALID_ARGUMENT: invalid scrub options: unknown field `colour`"),
    ('{"rsids": 1}', "INVALID_ARGUMENT: invalid scrub options: invalid type"),
    ('{"author_alias": "  "}', "INVALID_ARGUMENT: cannot scrub: author_alias must be a nonempty name without control characters"),
])
def test_scrub_refusals(options, message):
    with pytest.raises(QuorvelError) as err:
        _native.scrub_json(REVIEW.read_bytes(), options)
    assert str(err.value).startswith(message)


def test_scrub_options_are_read_before_the_document():
    with pytest.raises(QuorvelError, match="^INVALID_ARGUMENT: invalid scrub options"):
        _native.scrub_json(b"not a zip", "[")
    assert _native.scrub_json(REVIEW.read_bytes(), "[null, true]")


def test_audit_tracked():
    original = (FIXTURES / "changes" / "contract.docx").read_bytes()
    tracked = (FIXTURES / "changes" / "contract.tracked.docx").read_bytes()
    assert _native.audit_tracked_json(original, original, "Anyone") == "[]"
    assert _native.audit_tracked_json(original, tracked, "Unknown Author") == "[]"
    findings = json.loads(_native.audit_tracked_json(original, tracked, "unknown author"))
    assert {f["code"] for f in findings} == {"FOREIGN_AUTHOR", "UNTRACKED_EDIT"}
    assert findings[0]["message"].endswith(" by Unknown Author")


def test_unreadable_input_raises():
    for fn in (_native.validate_json, _native.repair_json):
        with pytest.raises(QuorvelError, match="^INVALID_PACKAGE: DOCX refused"):
            fn(b"not a zip")


def test_audit_json():
    data = (FIXTURES / "changes" / "table.docx").read_bytes()
    report = json.loads(_native.audit_json(data, ["a11y", " style "]))
    assert list(report) == ["findings", "rules", "layout"]
    assert report["layout"] is False
    assert [f["code"] for f in report["findings"]] == ["TABLE_NO_HEADER_ROW"]
    assert list(report["findings"][0]) == ["code", "rule_set", "severity", "location", "message"]
    with pytest.raises(QuorvelError, match="^INVALID_ARGUMENT: unknown audit rule Style; expected one of a11y, style, structure or HEADING_SKIP"):
        _native.audit_json(data, ["Style"])
    laid_out = json.loads(_native.audit_json(data))
    assert laid_out["layout"] is True and len(laid_out["rules"]) == 9
    with pytest.raises(TypeError):
        _native.audit_json(data, "a11y")


@pytest.mark.slow
@pytest.mark.skipif(__import__("shutil").which("soffice") is None, reason="LibreOffice is not installed")
def test_repaired_documents_open_in_libreoffice(tmp_path):
    import subprocess
    body = ('<w:p><w:del w:id="1" w:author="a"><w:r><w:t>gone</w:t></w:r></w:del><w:r><w:t>kept</w:t></w:r></w:p>'
            '<w:tbl><w:tr><w:tc><w:tcPr/></w:tc></w:tr></w:tbl><w:p><w:r><w:t>after</w:t></w:r></w:p>')
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        z.writestr("[Content_Types].xml", '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
                   '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
                   '<Default Extension="xml" ContentType="application/xml"/><Override PartName="/word/document.xml" '
                   'ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>')
        z.writestr("_rels/.rels", '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                   '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/'
                   'officeDocument" Target="word/document.xml"/></Relationships>')
        z.writestr("word/document.xml", '<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">'
                   '<w:body>%s</w:body></w:document>' % body)
    repaired, report = _native.repair_json(out.getvalue())
    assert json.loads(report)["remaining"] == []
    path = tmp_path / "repaired.docx"
    path.write_bytes(repaired)
    subprocess.run(["soffice", "--headless", "--convert-to", "txt:Text", "--outdir", str(tmp_path), str(path)],
                   check=True, capture_output=True, timeout=120)
    text = (tmp_path / "repaired.txt").read_text(encoding="utf-8-sig")
    assert "kept" in text and "after" in text
    assert paragraphs(repaired)[-1] == "after"
