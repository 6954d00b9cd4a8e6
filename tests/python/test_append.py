"""append_json on real-writer documents: texts, counts and validity add up."""
import io
import json
import pathlib
import shutil
import subprocess
import zipfile

import docx
import pytest

from quorvel_redlines import QuorvelError, _native

FIXTURES = pathlib.Path(__file__).resolve().parents[1] / "fixtures"


def fixture(name):
    return (FIXTURES / ("comments" if name.startswith("review") else "changes") / name).read_bytes()


def texts(data):
    return [p.text for p in docx.Document(io.BytesIO(data)).paragraphs]


def count(data, needle):
    z = zipfile.ZipFile(io.BytesIO(data))
    return sum(z.read(n).count(needle) for n in z.namelist() if n.endswith(".xml"))


def findings(data):
    return {(f["code"], f["part"]) for f in json.loads(_native.validate_json(data))}


@pytest.mark.parametrize("a,b,options", [
    ("contract.docx", "review.docx", {"comments": "drop"}),
    ("contract.docx", "review.docx", {"comments": "carry"}),
    ("table.docx", "notes.docx", {"section_break": "continuous"}),
    ("contract.docx", "header-lists.docx", {"keep_sections": True}),
])
def test_fixture_joins(a, b, options):
    da, db = fixture(a), fixture(b)
    out, warnings = _native.append_json(da, db, json.dumps(options))
    joined = texts(out)
    ta, tb = texts(da), texts(db)
    assert joined[:len(ta)] == ta
    assert joined[-len(tb):] == tb or joined[-len(tb) - 1:-1] == tb
    assert count(out, b"<w:footnoteReference") == count(da, b"<w:footnoteReference") + count(db, b"<w:footnoteReference")
    comments = json.loads(_native.list_comments_json(out))
    expected = len(json.loads(_native.list_comments_json(da)))
    if options.get("comments") == "carry":
        expected += len(json.loads(_native.list_comments_json(db)))
        assert json.loads(warnings) == []
    assert len(comments) == expected
    assert findings(out) <= findings(da) | findings(db)


def test_warnings_and_option_errors():
    out, warnings = _native.append_json(fixture("contract.docx"), fixture("review.docx"), "{}")
    assert json.loads(warnings) == ["COMMENTS_DROPPED: 1 comment of B was not carried"]
    assert _native.append_json(fixture("contract.docx"), fixture("table.docx"), "[]")[1] == "[]"
    with pytest.raises(QuorvelError, match=r"^INVALID_ARGUMENT: invalid append options: "):
        _native.append_json(b"not a zip", fixture("table.docx"), '{"comments": "keep"}')
    with pytest.raises(QuorvelError, match=r"^INVALID_PACKAGE: document B: "):
        _native.append_json(fixture("table.docx"), b"not a zip", "{}")


@pytest.mark.slow
@pytest.mark.skipif(shutil.which("soffice") is None, reason="LibreOffice is not installed")
def test_joined_document_opens_in_libreoffice(tmp_path):
    out, _ = _native.append_json(fixture("contract.docx"), fixture("review.docx"),
                                 '{"comments": "carry", "keep_sections": true}')
    path = tmp_path / "joined.docx"
    path.write_bytes(out)
    subprocess.run(["soffice", "--headless", "--convert-to", "txt:Text", "--outdir", str(tmp_path), str(path)],
                   check=True, capture_output=True, timeout=180)
    text = (tmp_path / "joined.txt").read_text(encoding="utf-8-sig")
    assert "Services Agreement" in text and "Supplier Review" in text
