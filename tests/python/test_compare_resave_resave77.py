"""Another program's save is no edit: a document against its LibreOffice
re-save lists no change where what a reader sees is the same, and a real
change of the same properties stays marked.

The re-saves in tests/fixtures/resave were made with headless LibreOffice
(soffice --convert-to docx) from lo-resave.docx (python-docx) and from
documents of ../shared/corpus/real. Each pins an empty change list, both
ways where the kinds it shows read alike both ways, and both readings."""
import io
import json
import pathlib
import re
import zipfile

import docx
import pytest
from lxml import etree

from quorvel_redlines import _native

W = "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}"
HERE = pathlib.Path(__file__).resolve().parent
RESAVES = HERE.parent / "fixtures" / "resave"
CORPUS = HERE.parents[2] / "shared" / "corpus" / "real"


def paragraphs(data):
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        body = etree.fromstring(z.read("word/document.xml")).find(W + "body")
    return ["".join(t.text or "" for t in p.iter(W + "t")) for p in body.iter(W + "p")]


def listed(original, modified):
    """The change list of the redline, after checking both readings."""
    redline = _native.compare_documents(original, modified)
    assert paragraphs(_native.accept_revisions(redline)) == paragraphs(modified)
    assert paragraphs(_native.reject_revisions(redline)) == paragraphs(original)
    return json.loads(_native.list_changes_json(redline))


# Re-save: what it shows of each kind; whether the other way round (the
# re-save as the original) is clean too.
RESAVED = {
    # Section margins rewritten with no header, theme fonts written out, the
    # Body Text style under LibreOffice's id, theme colours of borders
    # written as values, the styles LibreOffice adds to every document.
    # The other way round LibreOffice's "List Bullet 3" under the id of
    # python-docx's "List 2" reads as a style that changed.
    "lo-resave": False,
    # A list linked to the heading styles through its levels, its settings
    # written in another order, a list tab stop no line reaches.
    "pandoc-enumerated_headings": True,
    # Styles under other ids of the same names, used by the notes.
    "pandoc-golden-comments": True,
    # The default paragraph style "Standard" written as "Normal".
    "poi-bug56075-changeTracking_on": True,
    # An A4 page written in another rounding, a paper code.
    "poi-SampleDoc": True,
    # The first section's continuous start.
    "poi-documentProtection_forms_no_password": True,
    "pydocx-doc-word-default-blank": True,
}


def resave_pair(name):
    original = RESAVES / f"{name}.docx"
    if not original.exists():
        original = CORPUS / f"{name}.docx"
    if not original.exists():
        pytest.skip(f"needs {original}")
    return original.read_bytes(), (RESAVES / f"{name}.libreoffice.docx").read_bytes()


@pytest.mark.parametrize("name", list(RESAVED))
def test_a_document_against_its_libreoffice_resave_lists_no_change(name):
    original, resaved = resave_pair(name)
    assert listed(original, resaved) == []
    assert json.loads(_native.get_revisions_json(_native.compare_documents(original, resaved))) == []
    if RESAVED[name]:
        assert listed(resaved, original) == []


def edited(data, part, change):
    out = io.BytesIO()
    with zipfile.ZipFile(io.BytesIO(data)) as z, zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as w:
        for info in z.infolist():
            body = z.read(info)
            if info.filename == part:
                text = change(body.decode("utf-8"))
                assert text != body.decode("utf-8"), f"the edit of {part} changed nothing"
                body = text.encode("utf-8")
            w.writestr(info, body)
    return out.getvalue()


def document(text="Plain Latin text.", header=False, size=None):
    d = docx.Document()
    d.add_paragraph(text)
    run = d.add_paragraph().add_run("A second paragraph.")
    if size:
        run.font.size = size
    if header:
        d.sections[0].header.paragraphs[0].text = "Header"
    out = io.BytesIO()
    d.save(out)
    return out.getvalue()


def section(change):
    return lambda xml: re.sub(r"<w:pgMar [^>]*/>", lambda m: change(m.group(0)), xml, count=1)


def run_props(props, text="A second"):
    """Gives the run whose text starts with text the properties props."""
    return lambda xml: xml.replace(f"<w:r><w:t>{text}", f"<w:r><w:rPr>{props}</w:rPr><w:t>{text}", 1)


# A run of 28 points kerned from 14 points on.
KERNED = edited(document(), "word/document.xml", run_props('<w:kern w:val="28"/><w:sz w:val="56"/>'))

# (name, original, part, edit, whether a change is listed)
CASES = [
    ("header distance with no header", document(), "word/document.xml",
     section(lambda m: re.sub(r'w:header="\d+"', 'w:header="0"', m)), False),
    ("header distance with a header", document(header=True), "word/document.xml",
     section(lambda m: re.sub(r'w:header="\d+"', 'w:header="200"', m)), True),
    ("left margin moved", document(), "word/document.xml",
     section(lambda m: re.sub(r'w:left="\d+"', 'w:left="2400"', m)), True),
    ("page of the same paper in whole points", document(), "word/document.xml",
     lambda xml: re.sub(r'<w:pgSz w:w="12240" w:h="15840"', '<w:pgSz w:w="12238" w:h="15842"', xml), False),
    ("page of another paper", document(), "word/document.xml",
     lambda xml: re.sub(r'<w:pgSz w:w="12240" w:h="15840"', '<w:pgSz w:w="11906" w:h="16838"', xml), True),
    ("East Asian font with no East Asian text", document(), "word/document.xml",
     run_props('<w:rFonts w:eastAsia="SimSun"/>'), False),
    ("East Asian font over East Asian text", document(text="合同条款"), "word/document.xml",
     run_props('<w:rFonts w:eastAsia="SimSun"/>', "合同"), True),
    ("proofing left out", document(), "word/document.xml", run_props("<w:noProof/>"), False),
    ("kerning from a size the text is below", document(), "word/document.xml",
     run_props('<w:kern w:val="2"/>'), True),
    ("kerning from a size the text reaches either way", KERNED, "word/document.xml",
     lambda xml: xml.replace('<w:kern w:val="28"/>', '<w:kern w:val="2"/>'), False),
    ("tab stop no line reaches", document(), "word/document.xml",
     lambda xml: xml.replace("<w:p><w:r><w:t>Plain", '<w:p><w:pPr><w:tabs><w:tab w:val="left" w:pos="0"/></w:tabs>'
                             "</w:pPr><w:r><w:t>Plain", 1), False),
    ("tab stop a line reaches", document(), "word/document.xml",
     lambda xml: xml.replace("<w:p><w:r><w:t>Plain", '<w:p><w:pPr><w:tabs><w:tab w:val="left" w:pos="720"/></w:tabs>'
                             "</w:pPr><w:r><w:t>Plain", 1), True),
]


@pytest.mark.parametrize("name,original,part,edit,marked", CASES, ids=[c[0] for c in CASES])
def test_what_a_reader_sees_decides_whether_a_property_changed(name, original, part, edit, marked):
    changes = listed(original, edited(original, part, edit))
    assert bool(changes) == marked, changes
