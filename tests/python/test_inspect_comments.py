"""Inspection snapshot and comment listing through the module, on documents
made with python-docx and on the pandoc review fixture."""
import hashlib
import io
import json
import pathlib

import pytest

from quorvel_redlines import _native

docx = pytest.importorskip("docx")

FIXTURES = pathlib.Path(__file__).resolve().parents[1] / "fixtures"


def build(make):
    document = docx.Document()
    make(document)
    out = io.BytesIO()
    document.save(out)
    return out.getvalue()


def test_inspect_snapshot_of_a_python_docx_document():
    def make(d):
        d.add_heading("Title", level=1)
        p = d.add_paragraph("plain ")
        p.add_run("bold").bold = True
        table = d.add_table(rows=2, cols=2)
        table.cell(0, 0).text = "a"
        table.cell(1, 1).text = "d"
        d.sections[0].header.paragraphs[0].text = "head"

    data = build(make)
    text = _native.inspect_json(data)
    snap = json.loads(text)
    assert list(snap) == ["schema_version", "source_sha256", "summary", "paragraphs", "stories", "tables", "controls"]
    assert snap["source_sha256"] == hashlib.sha256(data).hexdigest() == _native.source_sha256(data)
    assert snap["summary"]["tables"] == 1
    assert snap["summary"]["headers"] == 1
    body = snap["paragraphs"]
    assert body[0]["text"] == "Title" and body[0]["style"] == "Heading1"
    assert body[1]["text"] == "plain bold"
    assert body[1]["runs"] == [
        {"start": 0, "end": 6, "bold": False, "italic": False, "underline": False, "highlight": None},
        {"start": 6, "end": 10, "bold": True, "italic": False, "underline": False, "highlight": None},
    ]
    cells = snap["tables"][0]["rows"]
    assert [c["text"] for c in cells[0]] == ["a", ""]
    assert all(p["in_table"] for p in body[2:6])
    headers = [s for s in snap["stories"] if s["kind"] == "header"]
    assert headers and headers[0]["paragraphs"][0]["text"] == "head"


def test_inspect_refusals_lead_with_the_admission_code():
    with pytest.raises(_native.QuorvelError) as info:
        _native.inspect_json(b"not a zip")
    assert str(info.value).startswith("INVALID_PACKAGE")


def test_list_comments_of_a_python_docx_document():
    def make(d):
        p = d.add_paragraph("before ")
        r = p.add_run("commented")
        p.add_run(" after")
        d.add_comment(r, text="Check this", author="Ann", initials="A")

    listed = json.loads(_native.list_comments_json(build(make)))
    assert len(listed) == 1
    c = listed[0]
    assert (c["author"], c["initials"], c["text"]) == ("Ann", "A", "Check this")
    assert c["paragraph"] == "body:p:0"
    assert (c["before"], c["anchor_text"], c["after"]) == ("before ", "commented", " after")
    assert json.loads(_native.list_comments_json(build(make), author="Bob")) == []


def test_list_comments_of_the_review_fixture():
    data = (FIXTURES / "comments" / "review.docx").read_bytes()
    listed = json.loads(_native.list_comments_json(data, latest=True))
    assert [c["author"] for c in listed] == ["Alice Reviewer"]
    assert listed[0]["anchor_text"] == "all twelve milestones"


def test_list_comments_refusal_leads_with_the_code():
    with pytest.raises(_native.QuorvelError) as info:
        _native.list_comments_json(b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1" + b"\0" * 600)
    assert str(info.value).startswith("LEGACY_DOC")


def _with_binary_parts(data):
    """The package with parts that are not XML under WordprocessingML content
    types: printer settings and an embedded document."""
    import zipfile

    from builders import build

    src = zipfile.ZipFile(io.BytesIO(data))
    out = io.BytesIO()
    wml = "application/vnd.openxmlformats-officedocument.wordprocessingml."
    with zipfile.ZipFile(out, "w") as z:
        for name in src.namelist():
            part = src.read(name)
            if name == "[Content_Types].xml":
                part = part.replace(b"</Types>", (
                    f'<Override PartName="/word/printerSettings/printerSettings1.bin" ContentType="{wml}printerSettings"/>'
                    f'<Default Extension="docx" ContentType="{wml}document"/></Types>').encode())
            z.writestr(name, part)
        z.writestr("word/printerSettings/printerSettings1.bin", bytes(range(256)) * 4)
        z.writestr("word/embeddings/inner.docx", build(["Inner."]))
    return out.getvalue()


def test_parts_that_are_not_xml_are_not_read_as_xml():
    from builders import build

    data = _with_binary_parts(build(["One.", "Two."]))
    assert json.loads(_native.inspect_json(data))
    edited = "One.\n\nTwo, edited.\n"
    redline = _native.redline_documents(data, edited, author="A", date="2026-01-01T00:00:00Z")
    assert "Two, edited." in _native.markdown(_native.accept_revisions(redline), track_changes="all")
    assert _native.diff_json(data, edited, old_name="a.docx", new_name="b.md", author="A", date="2026-01-01T00:00:00Z")
