"""The document-wide kinds of an edit plan: footnotes, content-control fills,
page setup (with the inner sections' changes in the redline), the watermark
and the settings part. Every output passes the checks of the other kinds:
accepting the redline reads as the clean copy, rejecting it as the source,
strict XML, unique ids."""
import io
import json
import re

import docx
import pytest
from docx.enum.section import WD_SECTION

from builders import build, body_paragraphs, package, referenced_notes, with_body, with_notes
from quorvel_redlines import _native
from test_edit_apply import AUTHOR, DATE, DOC, parts, plan, run


def sections_doc(count=3, header=None):
    d = docx.Document()
    for k in range(count):
        if k:
            d.add_section(WD_SECTION.NEW_PAGE)
        d.add_paragraph(f"Section {k + 1} text.")
    if header is not None:
        d.sections[0].header.paragraphs[0].text = header
    out = io.BytesIO()
    d.save(out)
    return out.getvalue()


def geometry(data):
    """The pgSz and pgMar of every live section, in order."""
    main = parts(data)["word/document.xml"].decode()
    main = re.sub(r"<w:sectPrChange\b.*?</w:sectPrChange>", "", main).replace(" />", "/>")
    return re.findall(r"<w:pgSz[^>]*>|<w:pgMar[^>]*>", main)


def test_footnotes_land_and_read_through_accept_and_reject():
    doc = with_notes(build(["x"]), [("Alpha beta gamma.", [1]), ("Second one.", [])], [(1, "Old note.")])
    clean, redline, _ = run(doc, plan(
        {"kind": "insert_footnote", "paragraph": {"index": 0}, "after": "beta", "text": "New note."},
        {"kind": "insert_footnote", "paragraph": {"index": 1}, "after": "Second", "text": "Another."}))
    assert referenced_notes(clean) == [" New note.", " Old note.", " Another."]
    assert referenced_notes(_native.accept_revisions(redline)) == referenced_notes(clean)
    assert referenced_notes(_native.reject_revisions(redline)) == [" Old note."]
    ids = re.findall(r'<w:footnote\b[^>]*w:id="(\d+)"', parts(clean)["word/footnotes.xml"].decode())
    assert ids[-2:] == ["2", "3"]


def test_footnote_ids_without_room_are_refused():
    doc = with_notes(build(["x"]), [("Alpha beta gamma.", [4294967295])], [(4294967295, "Last.")])
    ok, clean, redline, text = _native.edit_json(doc, plan(
        {"kind": "insert_footnote", "paragraph": {"index": 0}, "after": "beta", "text": "n"}))
    assert (ok, clean, redline) == (False, None, None)
    refusal = json.loads(text)
    assert (refusal["code"], refusal["message"]) == (
        "INVALID_DOCUMENT", "the source's footnote ids leave no room for new footnotes")


CONTROLS = ('<w:p><w:r><w:t xml:space="preserve">Name: </w:t></w:r><w:sdt><w:sdtPr><w:alias w:val="Name"/>'
            '<w:showingPlcHdr/><w:text/></w:sdtPr><w:sdtContent><w:r><w:rPr><w:rStyle w:val="PlaceholderText"/>'
            '<w:b/></w:rPr><w:t>Click here</w:t></w:r></w:sdtContent></w:sdt></w:p>'
            '<w:p><w:r><w:t xml:space="preserve">Done: </w:t></w:r><w:sdt><w:sdtPr><w14:checkbox>'
            '<w14:checkedState w14:val="2612" w14:font="MS Gothic"/><w14:uncheckedState w14:val="2610" '
            'w14:font="MS Gothic"/></w14:checkbox></w:sdtPr><w:sdtContent><w:r><w:t>\u2610</w:t></w:r></w:sdtContent>'
            '</w:sdt></w:p>'
            '<w:p><w:r><w:t xml:space="preserve">On: </w:t></w:r><w:sdt><w:sdtPr><w:date><w:dateFormat '
            'w:val="d MMMM yyyy"/></w:date></w:sdtPr><w:sdtContent><w:r><w:t>pick</w:t></w:r></w:sdtContent></w:sdt></w:p>')


def test_content_controls_are_filled():
    doc = with_body(build(["x"]), CONTROLS)
    clean, redline, _ = run(doc, plan(
        {"kind": "fill_control", "control": {"alias": "Name"}, "text": "Ada"},
        {"kind": "fill_control", "control": "body:sdt:1", "checked": True},
        {"kind": "fill_control", "control": "body:sdt:2", "date": "2024-03-05"}))
    assert body_paragraphs(clean) == ["Name: Ada", "Done: \u2612", "On: 5 March 2024"]
    main = parts(clean)["word/document.xml"].decode()
    assert "showingPlcHdr" not in main and "PlaceholderText" not in main
    assert 'w14:checked w14:val="1"' in main and 'w:fullDate="2024-03-05T00:00:00Z"' in main


def test_page_setup_of_every_section_is_tracked_in_the_inner_sections_too():
    doc = sections_doc()
    clean, redline, _ = run(doc, plan({"kind": "page_setup", "section": "all", "orientation": "landscape",
                                       "margins_dxa": {"top": 720}}))
    assert len(geometry(clean)) == 6
    assert all('w:orient="landscape"' in g for g in geometry(clean)[::2])
    changes = re.findall(r'<w:sectPrChange\b[^>]*w:author="([^"]*)"[^>]*w:date="([^"]*)"',
                         parts(redline)["word/document.xml"].decode())
    assert changes == [(AUTHOR, DATE)] * 3
    assert geometry(_native.accept_revisions(redline)) == geometry(clean)
    assert geometry(_native.reject_revisions(redline)) == geometry(doc)


def test_page_setup_of_the_last_section_leaves_the_inner_ones():
    doc = sections_doc(2)
    clean, redline, _ = run(doc, plan({"kind": "page_setup", "page": "a4"}))
    assert geometry(clean)[0] == geometry(doc)[0] and '<w:pgSz w:w="11906" w:h="16838"/>' in geometry(clean)[2]
    assert len(re.findall(r"<w:sectPrChange\b", parts(redline)["word/document.xml"].decode())) == 1
    assert geometry(_native.reject_revisions(redline)) == geometry(doc)


def test_page_setup_of_a_body_without_section_properties_gives_it_some():
    clean, redline, _ = run(package("<w:p><w:r><w:t>Bare.</w:t></w:r></w:p>"),
                            plan({"kind": "page_setup", "margins_dxa": {"left": 720, "right": 720}}))
    main = parts(clean)["word/document.xml"].decode().replace(" />", "/>")
    assert main.endswith('</w:p><w:sectPr><w:pgSz w:w="12240" w:h="15840"/><w:pgMar w:top="1440" w:right="720" '
                         'w:bottom="1440" w:left="720" w:header="720" w:footer="720" w:gutter="0"/></w:sectPr>'
                         '</w:body></w:document>')


def header_parts(data):
    return {n: c.decode() for n, c in parts(data).items() if re.fullmatch(r"word/header\d*\.xml", n)}


@pytest.mark.parametrize("doc, headers", [
    (build(["Body."]), 1),                       # a new default header
    (build(["Body."], header="Existing header"), 1),
    (package("<w:p><w:r><w:t>Bare.</w:t></w:r></w:p>"), 1),  # no section properties at all
    (sections_doc(3, header="Shared"), 1),       # one header shared by three sections
])
def test_watermark_lands_in_the_default_headers(doc, headers):
    clean, redline, _ = run(doc, plan({"kind": "watermark", "text": "R&D <draft>", "diagonal": False}))
    for data in (clean, redline):
        marked = [c for c in header_parts(data).values() if "PowerPlusWaterMarkObject" in c]
        assert len(marked) == headers
        assert 'string="R&amp;D &lt;draft&gt;"' in marked[0] and "rotation:315" not in marked[0]
        main = parts(data)["word/document.xml"].decode()
        for section in re.findall(r"<w:sectPr\b.*?</w:sectPr>", main):
            assert len(re.findall(r'<w:headerReference w:type="default"', section)) <= 1
    existing = [c for c in header_parts(clean).values() if "Existing header" in c]
    if existing:
        assert existing[0].index("PowerPlusWaterMarkObject") < existing[0].index("Existing header")


def test_a_dangling_default_header_reference_is_replaced():
    import zipfile
    p = parts(build(["Body."]))
    p["word/document.xml"] = re.sub(r"(<w:sectPr\b[^>]*>)", r'\1<w:headerReference w:type="default" r:id="rId999"/>',
                                    p["word/document.xml"].decode(), count=1).encode()
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        for n, c in p.items():
            z.writestr(n, c)
    clean, redline, _ = run(out.getvalue(), plan({"kind": "watermark", "text": "DRAFT"}))
    for data in (clean, redline):
        refs = re.findall(r'<w:headerReference w:type="default" r:id="([^"]+)"',
                          parts(data)["word/document.xml"].decode())
        assert len(refs) == 1 and refs[0] != "rId999"


@pytest.mark.parametrize("op, present, absent", [
    ({"track_revisions": True, "update_fields": True}, ["<w:trackRevisions/>", "<w:updateFields/>"], []),
    ({"protection": {"edit": "readOnly"}}, ['<w:documentProtection w:edit="readOnly" w:enforcement="1"/>'], []),
    ({"protection": {"edit": "none"}, "track_revisions": False}, [], ["documentProtection", "trackRevisions"]),
])
def test_settings_reach_both_documents(op, present, absent):
    clean, redline, report = run(DOC, plan({"kind": "settings", **op}))
    assert report["operations"][0]["context"].startswith("{settings ")
    for data in (clean, redline):
        settings = parts(data)["word/settings.xml"].decode().replace(" />", "/>")
        for text in present:
            assert text in settings
        for text in absent:
            assert text not in settings
