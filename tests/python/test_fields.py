"""update_fields end to end: tables of contents rebuilt from the headings,
REF, PAGEREF, NUMPAGES and SEQ results from the engine's own layout, and the
report; outputs open in python-docx and (when installed) LibreOffice."""
import io
import json
import pathlib
import zipfile

import docx
import pytest

from quorvel_redlines import _native

from builders import with_body

FIXTURES = pathlib.Path(__file__).resolve().parents[2].parent / "shared" / "fixtures"
if not FIXTURES.exists():
    FIXTURES = pathlib.Path("/work/shared/fixtures")


def field(instr, result=""):
    return ('<w:r><w:fldChar w:fldCharType="begin"/></w:r>'
            f'<w:r><w:instrText xml:space="preserve">{instr}</w:instrText></w:r>'
            '<w:r><w:fldChar w:fldCharType="separate"/></w:r>'
            f'{result}<w:r><w:fldChar w:fldCharType="end"/></w:r>')


def heading(level, text):
    return (f'<w:p><w:pPr><w:pStyle w:val="Heading{level}"/></w:pPr>'
            f'<w:r><w:t>{text}</w:t></w:r></w:p>')


def part(data, name):
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        return z.read(name).decode()


def toc_document():
    base = io.BytesIO()
    d = docx.Document()
    for level in range(1, 5):
        d.add_heading(f"h{level}", level)  # brings the heading styles in
    d.save(base)
    body = ('<w:p>' + field(' TOC \\o "1-3" \\h \\z \\u ', '<w:r><w:t>Update me</w:t></w:r>') + '</w:p>'
            + heading(1, "Scope") + '<w:p><w:r><w:t>Figure </w:t></w:r>'
            + field("SEQ Figure \\* ARABIC", "<w:r><w:t>9</w:t></w:r>") + '</w:p>'
            + '<w:p><w:r><w:br w:type="page"/></w:r></w:p>' + heading(2, "Terms") + heading(4, "Detail") + heading(3, "Payment")
            + '<w:p><w:r><w:t>Figure </w:t></w:r>' + field("SEQ Figure", "<w:r><w:t>9</w:t></w:r>")
            + field("NUMPAGES", "<w:r><w:t>1</w:t></w:r>") + '</w:p>')
    return with_body(base.getvalue(), body)


def test_toc_is_rebuilt_and_reported_before_its_page_refs():
    out, report = _native.update_fields(toc_document())
    rep = json.loads(report)
    assert list(rep) == ["fields", "page_count"]
    assert rep["page_count"] == 2
    kinds = [(f["kind"], f["new"]) for f in rep["fields"]]
    assert kinds[0][0] == "TOC"
    assert kinds[0][1] == "Scope\t1\nTerms\t2\nPayment\t2"
    assert kinds[1:] == [("PAGEREF", "1"), ("PAGEREF", "2"), ("PAGEREF", "2"),
                         ("SEQ", "1"), ("SEQ", "2"), ("NUMPAGES", "2")]
    assert all(list(f) == ["code", "kind", "new", "old", "paragraph"] for f in rep["fields"])
    assert rep["fields"][0]["old"] == "Update me"
    assert rep["fields"][0]["paragraph"] == "body:p:0"
    main = part(out, "word/document.xml")
    assert main.count('w:name="_Toc1000000') == 3
    assert 'w:anchor="_Toc100000001"' in main
    styles = part(out, "word/styles.xml")
    for sid in ("TOC1", "TOC2", "TOC3", "TOCHeading"):
        assert f'w:styleId="{sid}"' in styles
    opened = docx.Document(io.BytesIO(out))
    assert [p.style.name for p in opened.paragraphs[:3]] == ["toc 1", "toc 2", "toc 3"]
    # A second run finds nothing new to write.
    _, again = _native.update_fields(out)
    assert [f["new"] for f in json.loads(again)["fields"]] == [f["new"] for f in rep["fields"]]


def insert_before_sect(data, xml):
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        parts = {n: z.read(n) for n in z.namelist()}
    main = parts["word/document.xml"].decode()
    at = main.rindex("<w:sectPr")
    parts["word/document.xml"] = (main[:at] + xml + main[at:]).encode()
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        for n, b in parts.items():
            z.writestr(n, b)
    return buf.getvalue()


def test_ref_to_a_libreoffice_bookmark_gets_its_text():
    data = (FIXTURES / "notes.docx").read_bytes()
    data = insert_before_sect(data, "<w:p>" + field("REF clause_payment \\h", "<w:r><w:t>?</w:t></w:r>")
                              + field("PAGEREF clause_payment", "<w:r><w:t>?</w:t></w:r>")
                              + field("REF nowhere", "<w:r><w:t>?</w:t></w:r>") + "</w:p>")
    out, report = _native.update_fields(data)
    rep = json.loads(report)
    got = [(f["kind"], f["new"]) for f in rep["fields"]]
    assert got[1] == ("PAGEREF", "1")
    assert got[2] == ("REF", "Error! Reference source not found.")
    # LibreOffice writes the bookmark as a point before the clause: its text is empty.
    assert got[0] == ("REF", "")
    assert rep["fields"][0]["old"] == "?"
    assert rep["fields"][0]["paragraph"].startswith("body:p:")
    docx.Document(io.BytesIO(out))


def test_page_fields_stay_untouched():
    data = (FIXTURES / "header-lists.docx").read_bytes()
    out, report = _native.update_fields(data)
    assert json.loads(report)["fields"] == []
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        footers = [n for n in z.namelist() if n.startswith("word/footer")]
    assert footers
    for name in footers:
        assert part(out, name) == part(data, name)


def test_errors():
    with pytest.raises(_native.QuorvelError):
        _native.update_fields(b"not a zip")
    with pytest.raises(TypeError):
        _native.update_fields("text")


@pytest.mark.slow
def test_libreoffice_lists_exactly_the_headings_in_range():
    from test_libreoffice import _office_ready, readings
    if not _office_ready():
        pytest.skip("LibreOffice with python3-uno is not installed")
    out, _ = _native.update_fields(toc_document())
    texts = readings(out)["accepted"]
    toc = [t for t in texts if "\t" in t]
    assert [t.split("\t")[0] for t in toc] == ["Scope", "Terms", "Payment"]


@pytest.mark.slow
def test_a_libreoffice_written_toc_is_rebuilt_and_opens_again():
    import shutil
    import subprocess
    import tempfile
    from test_libreoffice import _office_ready, readings
    if not _office_ready():
        pytest.skip("LibreOffice with python3-uno is not installed")
    first, _ = _native.update_fields(toc_document())
    with tempfile.TemporaryDirectory() as tmp:
        src = pathlib.Path(tmp) / "in.docx"
        src.write_bytes(first)
        subprocess.run([shutil.which("soffice"), "--headless", "--convert-to", "docx:MS Word 2007 XML",
                        "--outdir", str(pathlib.Path(tmp) / "out"), str(src)],
                       capture_output=True, timeout=180, check=True)
        written = (pathlib.Path(tmp) / "out" / "in.docx").read_bytes()
    out, report = _native.update_fields(written)
    rep = json.loads(report)
    assert rep["fields"][0]["kind"] == "TOC"
    assert rep["fields"][0]["new"] == "Scope\t1\nTerms\t2\nPayment\t2"
    assert [f["kind"] for f in rep["fields"][1:4]] == ["PAGEREF"] * 3
    docx.Document(io.BytesIO(out))
    toc = [t for t in readings(out)["accepted"] if "\t" in t]
    assert [t.split("\t")[0] for t in toc] == ["Scope", "Terms", "Payment"]
