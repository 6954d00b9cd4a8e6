"""Block content controls of one document only, around a paragraph the other
document holds with other content and no control, and the reference marks of
notes.

A control whose paragraph pairs with the other document's by its mark alone
stays with its own document's reading: accepting gives the modified
document's footer (or body) with its controls, rejecting the original's with
its controls, and the replaced content is still marked. Each row checks both
readings' paragraphs with the number of controls each paragraph stands in.

A note's reference mark (w:footnoteRef) is written anew in the redline's
notes; both readings give the mark run the properties its document gives it
(its style reference aside, which the comparison names by the redline's
ids), and a mark whose properties changed is marked."""
import io
import json
import pathlib
import re
import zipfile
import xml.etree.ElementTree as ET

import docx
import pytest

from quorvel_redlines import _native

from builders import W, with_notes

w = "{%s}" % W


def _replace_parts(data, edits):
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        parts = {n: z.read(n) for n in z.namelist()}
    for name, edit in edits.items():
        parts[name] = edit(parts[name].decode()).encode()
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for n, part in parts.items():
            z.writestr(n, part)
    return out.getvalue()


def _paragraph(text):
    run = f'<w:r><w:t xml:space="preserve">{text}</w:t></w:r>' if text else ""
    return f'<w:p><w:pPr><w:pStyle w:val="Footer"/></w:pPr>{run}</w:p>'


def _controls(inner, depth):
    for _ in range(depth):
        inner = f"<w:sdt><w:sdtContent>{inner}</w:sdtContent></w:sdt>"
    return inner


def footer_document(text, depth):
    """A python-docx document whose footer is one paragraph of text (none
    when empty) standing in depth nested block controls."""
    d = docx.Document()
    d.add_paragraph("The body stays as it is.")
    d.sections[0].footer.paragraphs[0].text = "x"
    out = io.BytesIO()
    d.save(out)

    def footer(xml):
        head = re.search(r"<w:ftr[^>]*>", xml)
        return xml[:head.end()] + _controls(_paragraph(text), depth) + "</w:ftr>"

    return _replace_parts(out.getvalue(), {"word/footer1.xml": footer})


def body_document(text, depth):
    """A python-docx document whose body is that one paragraph instead."""
    d = docx.Document()
    out = io.BytesIO()
    d.save(out)

    def body(xml):
        start = xml.index("<w:body>") + len("<w:body>")
        return xml[:start] + _controls(_paragraph(text), depth) + xml[xml.index("<w:sectPr"):]

    return _replace_parts(out.getvalue(), {"word/document.xml": body})


def story_reading(data, part):
    """(number of controls around it, text) of each paragraph of the part."""
    root = ET.fromstring(zipfile.ZipFile(io.BytesIO(data)).read(part))
    parents = {c: p for p in root.iter() for c in p}
    out = []
    for p in root.iter(w + "p"):
        depth, up = 0, parents.get(p)
        while up is not None:
            depth += up.tag == w + "sdt"
            up = parents.get(up)
        out.append((depth, "".join(t.text or "" for t in p.iter(w + "t"))))
    return out


def footer_part(data):
    """The part the body's last section references as its default footer."""
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        main = ET.fromstring(z.read("word/document.xml"))
        rels = ET.fromstring(z.read("word/_rels/document.xml.rels"))
    rid = [r for r in main.iter(w + "footerReference")][-1].get(
        "{http://schemas.openxmlformats.org/officeDocument/2006/relationships}id")
    target = next(r.get("Target") for r in rels if r.get("Id") == rid)
    return "word/" + target.lstrip("/").removeprefix("word/")


def revisions_in(data, part):
    xml = zipfile.ZipFile(io.BytesIO(data)).read(part).decode()
    return len(re.findall(r"<w:(?:ins|del) ", xml))


PAGE = "Page 2 of 2"

# name: (builder, (original text, its controls), (modified text, its controls))
CONTROL_ROWS = {
    "nested controls around text, an empty paragraph without": (footer_document, (PAGE, 2), ("", 0)),
    "nested controls around text, other text without": (footer_document, (PAGE, 2), ("Other words", 0)),
    "one control around text, other text without": (footer_document, (PAGE, 1), ("Other words", 0)),
    "an empty paragraph without, nested controls around text": (footer_document, ("", 0), (PAGE, 2)),
    "other text without, nested controls around text": (footer_document, ("Other words", 0), (PAGE, 2)),
    "body: nested controls around text, other text without": (body_document, (PAGE, 2), ("Other words", 0)),
    "body: other text without, one control around text": (body_document, ("Other words", 0), (PAGE, 1)),
    # The paragraph of one side holds nothing but its mark.
    "nested controls around an empty paragraph, other text without": (footer_document, ("", 2), ("Other words", 0)),
    "other text without, nested controls around an empty paragraph": (footer_document, ("Other words", 0), ("", 2)),
    "body: one control around an empty paragraph, other text without": (body_document, ("", 1), ("Other words", 0)),
    # Both documents hold the controls: the text changes inside them.
    "nested controls in both, the text changed": (footer_document, (PAGE, 2), ("Page 3 of 3", 2)),
}


@pytest.mark.parametrize("name", list(CONTROL_ROWS))
def test_a_control_of_one_document_stays_in_its_reading(name):
    build, before, after = CONTROL_ROWS[name]
    original, modified = build(*before), build(*after)
    redline = _native.compare_documents(original, modified)
    part = "word/document.xml" if build is body_document else footer_part(redline)
    accepted, rejected = _native.accept_revisions(redline), _native.reject_revisions(redline)
    def reading(data):
        return story_reading(data, "word/document.xml" if build is body_document else footer_part(data))
    assert reading(accepted) == reading(modified)
    assert reading(rejected) == reading(original)
    assert revisions_in(redline, part) > 0


REAL = pathlib.Path(__file__).resolve().parents[2] / ".." / "shared" / "corpus" / "real"
needs_corpus = pytest.mark.skipif(not REAL.exists(), reason="needs the shared corpus of real documents")


def real(name):
    return (REAL / f"{name}.docx").read_bytes()


# poi-Bug60341's footer holds its page numbers in two nested block controls;
# poi-form_footnotes's footer is one empty paragraph without a control.
@needs_corpus
@pytest.mark.parametrize("pair", [("poi-Bug60341", "poi-form_footnotes"), ("poi-form_footnotes", "poi-Bug60341")],
                         ids="->".join)
def test_real_footers_keep_their_controls(pair):
    original, modified = real(pair[0]), real(pair[1])
    redline = _native.compare_documents(original, modified)
    accepted, rejected = _native.accept_revisions(redline), _native.reject_revisions(redline)
    for reading, document in ((accepted, modified), (rejected, original)):
        assert story_reading(reading, footer_part(reading)) == story_reading(document, footer_part(document))


# Both documents hold a control around the paragraph, one of them a second
# control inside it, and the text is replaced: the paragraph stays in the
# control both hold, so the split above is not made there.
SHARED_ROWS = {
    "nested controls around an empty paragraph, one around other text": (footer_document, ("", 2), ("Other words", 1)),
    "nested controls around text, one around an empty paragraph": (footer_document, (PAGE, 2), ("", 1)),
    "body: one control around text, nested ones around other text": (body_document, (PAGE, 1), ("Other words", 2)),
}


def _readings(name):
    build, before, after = SHARED_ROWS[name]
    original, modified = build(*before), build(*after)
    redline = _native.compare_documents(original, modified)
    part = (lambda data: "word/document.xml") if build is body_document else footer_part
    read = lambda data: story_reading(data, part(data))
    return redline, part(redline), read, original, modified


@pytest.mark.parametrize("name", list(SHARED_ROWS))
def test_a_control_both_hold_keeps_the_accepted_reading(name):
    redline, part, read, original, modified = _readings(name)
    assert read(_native.accept_revisions(redline)) == read(modified)
    assert revisions_in(redline, part) > 0


# The original's control of its own inside the shared one stays in the
# rejected reading (and the modified's stays out of it): the paragraph is
# split by its mark within the control both hold.
@pytest.mark.parametrize("name", list(SHARED_ROWS))
def test_a_control_both_hold_keeps_the_rejected_reading(name):
    redline, part, read, original, modified = _readings(name)
    assert read(_native.reject_revisions(redline)) == read(original)


# Every footer and body of one paragraph in 0 to 3 nested controls against
# one of other text (or none) in 0 to 3: both readings give their
# documents' paragraphs, each in its own number of controls, and the
# replaced text is marked. Where both hold controls, the outer ones are
# held by both.
SHAPE_TEXTS = (PAGE, "", "Other words")
SHAPES = [(build, (a, da), (b, db))
          for build in (footer_document, body_document)
          for a in SHAPE_TEXTS for b in SHAPE_TEXTS if a != b
          for da in range(4) for db in range(4)]


@pytest.mark.parametrize("shape", SHAPES, ids=lambda s: f"{s[0].__name__}-{s[1]}-{s[2]}")
def test_built_control_shapes_keep_both_readings(shape):
    build, before, after = shape
    original, modified = build(*before), build(*after)
    redline = _native.compare_documents(original, modified)
    def read(data):
        return story_reading(data, "word/document.xml" if build is body_document else footer_part(data))
    assert read(_native.accept_revisions(redline)) == read(modified)
    assert read(_native.reject_revisions(redline)) == read(original)
    assert revisions_in(redline, "word/document.xml" if build is body_document else footer_part(redline)) > 0


# Two paragraphs of nothing but their marks, a control around one of them:
# nothing of the paragraph changed, so nothing of it is marked (rejecting
# gives it outside the original's control, or in the modified's, as for any
# content both hold).
UNCHANGED_ROWS = {
    "nested controls around an empty paragraph, an empty paragraph without": (footer_document, ("", 2), ("", 0)),
    "an empty paragraph without, one control around an empty paragraph": (footer_document, ("", 0), ("", 1)),
    "body: an empty paragraph without, nested controls around one": (body_document, ("", 0), ("", 2)),
}


@pytest.mark.parametrize("name", list(UNCHANGED_ROWS))
def test_an_empty_paragraph_in_a_control_of_one_document_is_not_marked(name):
    build, before, after = UNCHANGED_ROWS[name]
    original, modified = build(*before), build(*after)
    redline = _native.compare_documents(original, modified)
    part = "word/document.xml" if build is body_document else footer_part(redline)
    assert revisions_in(redline, part) == 0
    accepted = _native.accept_revisions(redline)
    assert story_reading(accepted, part) == story_reading(modified, part if build is body_document
                                                          else footer_part(modified))


# Real pairs where an empty paragraph of a control of one document pairs
# with the other's empty paragraph: each reading, compared with its
# document, lists no change.
@needs_corpus
@pytest.mark.parametrize("pair", [("pandoc-instrText_hyperlink", "poi-Bug54771a"),
                                  ("poi-EmptyDocumentWithHeaderFooter", "pandoc-nested_sdt")], ids="->".join)
def test_real_empty_paragraphs_in_controls_of_one_document_read_again_unchanged(pair):
    original, modified = real(pair[0]), real(pair[1])
    redline = _native.compare_documents(original, modified)
    accepted, rejected = _native.accept_revisions(redline), _native.reject_revisions(redline)
    assert json.loads(_native.list_changes_json(_native.compare_documents(modified, accepted))) == []
    assert json.loads(_native.list_changes_json(_native.compare_documents(original, rejected))) == []


# ---- Note reference marks ----

PLAIN = '<w:rStyle w:val="FootnoteReference"/>'
COURIER = '<w:rStyle w:val="FootnoteReference"/><w:rFonts w:ascii="Courier New" w:hAnsi="Courier New"/>'
TIMES_BOLD = '<w:rStyle w:val="FootnoteReference"/><w:rFonts w:ascii="Times New Roman" w:hAnsi="Times New Roman"/><w:b/>'


def note_document(note_text, mark_properties):
    """A document with one footnote of the text whose mark run has the
    properties; None for no note at all."""
    d = docx.Document()
    out = io.BytesIO()
    d.save(out)
    if note_text is None:
        return with_notes(out.getvalue(), [("A paragraph without a note.", [])], [])
    data = with_notes(out.getvalue(), [("A paragraph with a note.", [1])], [(1, note_text)])
    mark = '<w:r><w:rPr><w:rStyle w:val="FootnoteReference"/></w:rPr><w:footnoteRef/></w:r>'
    return _replace_parts(data, {"word/footnotes.xml": lambda xml: xml.replace(
        mark, f"<w:r><w:rPr>{mark_properties}</w:rPr><w:footnoteRef/></w:r>")})


def mark_properties(data):
    """The properties of each note mark run, its style reference aside."""
    root = ET.fromstring(zipfile.ZipFile(io.BytesIO(data)).read("word/footnotes.xml"))
    out = []
    for r in root.iter(w + "r"):
        if r.find(w + "footnoteRef") is None:
            continue
        rpr = r.find(w + "rPr")
        out.append(sorted((c.tag, tuple(sorted(c.attrib.items()))) for c in (rpr if rpr is not None else [])
                          if c.tag != w + "rStyle"))
    return out


def listed_formatting(redline, story):
    return [c for c in json.loads(_native.list_changes_json(redline))
            if c["id"].startswith(story + ":") and c["kind"] == "formatting"]


# name: ((original note text, its mark), (modified note text, its mark), mark change listed)
MARK_ROWS = {
    "the same fonts, the note's text changed": (("A note.", COURIER), ("A note, longer.", COURIER), False),
    "fonts given to the mark": (("A note.", PLAIN), ("A note.", COURIER), True),
    "fonts taken from the mark": (("A note.", COURIER), ("A note.", PLAIN), True),
    "other fonts and bold, the text changed too": (("A note.", COURIER), ("Another note.", TIMES_BOLD), True),
    "a note inserted, its mark in its fonts": ((None, None), ("A new note.", COURIER), False),
    "a note deleted, its mark in its fonts": (("An old note.", TIMES_BOLD), (None, None), False),
    # Nothing of the marks changed: none is listed.
    "plain marks, the note's text changed": (("A note.", PLAIN), ("A note, longer.", PLAIN), False),
}


@pytest.mark.parametrize("name", list(MARK_ROWS))
def test_a_note_mark_keeps_its_run_properties_in_both_readings(name):
    before, after, listed = MARK_ROWS[name]
    original, modified = note_document(*before), note_document(*after)
    redline = _native.compare_documents(original, modified)
    accepted, rejected = _native.accept_revisions(redline), _native.reject_revisions(redline)
    assert mark_properties(accepted) == mark_properties(modified)
    assert mark_properties(rejected) == mark_properties(original)
    marks = [c for c in listed_formatting(redline, "footnotes") if c.get("text", "") == ""]
    assert bool(marks) == listed


# poi-bug65649's note marks carry fonts of their own (Times New Roman);
# poi-footnotes's carry its style alone.
@needs_corpus
@pytest.mark.parametrize("pair", [("poi-bug65649", "poi-footnotes"), ("poi-footnotes", "poi-bug65649")],
                         ids="->".join)
def test_real_note_marks_keep_their_fonts(pair):
    original, modified = real(pair[0]), real(pair[1])
    redline = _native.compare_documents(original, modified)
    assert mark_properties(_native.accept_revisions(redline)) == mark_properties(modified)
    assert mark_properties(_native.reject_revisions(redline)) == mark_properties(original)


# ---- A note mark's look moved between its run and its character style ----
#
# Another program's save may write what the mark shows (bold, its vertical
# position) in the mark's character style instead of on its run, or the
# other way round. Where the mark reads alike through its style no change is
# listed; where it reads otherwise, or where one style of one name changed
# its definition (rejecting reads the style as the original defines it), the
# mark's change is listed. Both readings resolve the mark as its document.

SUPER = '<w:vertAlign w:val="superscript"/>'
BOLD = '<w:b/>'


def styled_mark_document(style_id, style_name, style_properties, own_properties):
    """A document with one footnote whose mark run names the character
    style (of that id, name and properties) and has the properties of its
    own; the text's reference keeps a style of its own."""
    styles = (f'<w:style w:type="character" w:styleId="{style_id}"><w:name w:val="{style_name}"/>'
              f'<w:rPr>{style_properties}</w:rPr></w:style>'
              '<w:style w:type="character" w:styleId="FootnoteReference"><w:name w:val="footnote reference"/>'
              f'<w:rPr>{SUPER}</w:rPr></w:style>')
    data = note_document("A note.", f'<w:rStyle w:val="{style_id}"/>{own_properties}')
    return _replace_parts(data, {"word/styles.xml": lambda xml: xml.replace("</w:styles>", styles + "</w:styles>")})


def mark_looks(data):
    """Each note mark's bold and vertical position, as its character style
    (and the styles it is based on) and its own properties give them."""
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        styles = ET.fromstring(z.read("word/styles.xml"))
        notes = ET.fromstring(z.read("word/footnotes.xml"))
    by_id = {s.get(w + "styleId"): s for s in styles.iter(w + "style") if s.get(w + "type") == "character"}

    def given(rpr, look):
        if rpr is None:
            return
        b = rpr.find(w + "b")
        if b is not None:
            look["b"] = b.get(w + "val", "true") not in ("0", "false", "off")
        v = rpr.find(w + "vertAlign")
        if v is not None:
            look["vertAlign"] = v.get(w + "val")

    out = []
    for r in notes.iter(w + "r"):
        if r.find(w + "footnoteRef") is None:
            continue
        look = {"b": False, "vertAlign": "baseline"}
        rpr = r.find(w + "rPr")
        style = rpr.find(w + "rStyle") if rpr is not None else None
        chain, sid = [], style.get(w + "val") if style is not None else None
        while sid in by_id and len(chain) < 10:
            chain.append(by_id[sid])
            based = by_id[sid].find(w + "basedOn")
            sid = based.get(w + "val") if based is not None else None
        for s in reversed(chain):
            given(s.find(w + "rPr"), look)
        given(rpr, look)
        out.append(look)
    return out


# name: (original mark: style id, style name, style properties, own properties; the modified's; change listed)
MOVED_ROWS = {
    # The mark reads alike: nothing is listed.
    "bold moved into a style of another name": (
        ("NoteMark", "note mark", SUPER, BOLD), ("NoteCharacters", "note characters", SUPER + BOLD, ""), False),
    "bold moved out of a style of another name": (
        ("NoteCharacters", "note characters", SUPER + BOLD, ""), ("NoteMark", "note mark", SUPER, BOLD), False),
    "superscript moved into a style of another name": (
        ("NoteMark", "note mark", "", SUPER), ("NoteCharacters", "note characters", SUPER, ""), False),
    # One style whose definition changed: rejecting reads the original's
    # definition, so the mark's own bold is recorded.
    "bold moved into the mark's own style": (
        ("NoteMark", "note mark", SUPER, BOLD), ("NoteMark", "note mark", SUPER + BOLD, ""), True),
    "bold moved into a style of the same name": (
        ("NoteMark", "note mark", SUPER, BOLD), ("NoteMarkTwo", "note mark", SUPER + BOLD, ""), True),
    # The mark's look changed: its change is listed.
    "bold dropped, the style of another name": (
        ("NoteMark", "note mark", SUPER, BOLD), ("NoteCharacters", "note characters", SUPER, ""), True),
    "bold dropped": (("NoteMark", "note mark", SUPER, BOLD), ("NoteMark", "note mark", SUPER, ""), True),
    "superscript lost with the style of another name": (
        ("NoteMark", "note mark", SUPER, ""), ("NoteCharacters", "note characters", "", ""), True),
}


@pytest.mark.parametrize("name", list(MOVED_ROWS))
def test_a_note_mark_whose_look_moves_into_its_style(name):
    before, after, listed = MOVED_ROWS[name]
    original, modified = styled_mark_document(*before), styled_mark_document(*after)
    redline = _native.compare_documents(original, modified)
    assert mark_looks(_native.accept_revisions(redline)) == mark_looks(modified)
    assert mark_looks(_native.reject_revisions(redline)) == mark_looks(original)
    marks = [c for c in listed_formatting(redline, "footnotes") if c.get("text", "") == ""]
    assert bool(marks) == listed


# ---- A control both hold around more than the replaced paragraph ----

def kept_line_document(where, text, depth):
    """A footer of one control holding a kept line and, before or after
    it, the paragraph of text standing in depth controls of its own
    ("between": after the kept line and before a last kept line)."""
    inner = _controls(_paragraph(text), depth)
    kept = _paragraph("Kept line")
    body = {"before": kept + inner, "after": inner + kept, "between": kept + inner + _paragraph("Last line")}
    xml = _controls(body[where], 1)

    def footer(part):
        head = re.search(r"<w:ftr[^>]*>", part)
        return part[:head.end()] + xml + "</w:ftr>"

    return _replace_parts(footer_document("x", 0), {"word/footer1.xml": footer})


# name: (where the paragraph stands, (original text, its controls), (modified's)).
# An empty paragraph in a control of one document replaced where the
# replaced paragraph closes the shared control: the deleted (or inserted)
# paragraph's mark vanishes from its reading, and the shared control is
# put back around the kept line and the empty paragraph both.
KEPT_LINE_ROWS = {
    "a kept line, then other text against an empty paragraph in a control": ("before", (PAGE, 0), ("", 1)),
    "a kept line, then an empty paragraph in a control against other text": ("before", ("", 1), (PAGE, 0)),
    "a kept line, then other text against an empty paragraph in two controls": ("before", ("Other words", 0), ("", 2)),
    "a kept line, then an empty paragraph in two controls against other text": ("before", ("", 2), (PAGE, 1)),
}
# Controls of their own around the paragraph in both documents, one of them
# nested deeper, before a kept line: the paragraph replaced last in the
# deeper control is deleted (or inserted) whole, its mark with it, and its
# removal joins nothing of the kept line to that control in either reading.
KEPT_AFTER_ROWS = {
    "text in one control against other text in two, then a kept line": ("after", (PAGE, 1), ("Other words", 2)),
    "text in two controls against other text in one, then a kept line": ("after", (PAGE, 2), ("Other words", 1)),
    "text in three controls against other text in one, then a kept line": ("after", (PAGE, 3), ("Other words", 1)),
    "text in one control against an empty paragraph in two, then a kept line": ("after", (PAGE, 1), ("", 2)),
    "an empty paragraph in two controls against text in one, then a kept line": ("after", ("", 2), (PAGE, 1)),
    "an empty paragraph in three controls against text in two, then a kept line": ("after", ("", 3), ("Other words", 2)),
}


def _kept_line_readings(where, before, after):
    original, modified = kept_line_document(where, *before), kept_line_document(where, *after)
    redline = _native.compare_documents(original, modified)
    read = lambda data: story_reading(data, footer_part(data))
    return redline, read, original, modified


@pytest.mark.parametrize("name", list(KEPT_LINE_ROWS))
def test_a_control_both_hold_around_a_kept_line_keeps_both_readings(name):
    redline, read, original, modified = _kept_line_readings(*KEPT_LINE_ROWS[name])
    assert read(_native.accept_revisions(redline)) == read(modified)
    assert read(_native.reject_revisions(redline)) == read(original)
    assert revisions_in(redline, footer_part(redline)) > 0


@pytest.mark.parametrize("name", list(KEPT_AFTER_ROWS))
def test_a_kept_line_after_controls_of_each_documents_own_stays_out_of_them(name):
    redline, read, original, modified = _kept_line_readings(*KEPT_AFTER_ROWS[name])
    assert read(_native.accept_revisions(redline)) == read(modified)
    assert read(_native.reject_revisions(redline)) == read(original)
    assert revisions_in(redline, footer_part(redline)) > 0


# Every shared control holding a kept line and, before or after it (or
# between it and a last line), one paragraph in 0 to 3 controls of its own
# against one of other text (or none) in 0 to 3: both readings give their
# documents' paragraphs, each in its own number of controls, and the
# replaced paragraph is marked.
KEPT_LINE_SHAPES = [(where, (a, da), (b, db))
                    for where in ("before", "after", "between")
                    for a in SHAPE_TEXTS for b in SHAPE_TEXTS if a != b
                    for da in range(4) for db in range(4)]


@pytest.mark.parametrize("shape", KEPT_LINE_SHAPES, ids=lambda s: f"{s[0]}-{s[1]}-{s[2]}")
def test_built_kept_line_shapes_keep_both_readings(shape):
    redline, read, original, modified = _kept_line_readings(*shape)
    assert read(_native.accept_revisions(redline)) == read(modified)
    assert read(_native.reject_revisions(redline)) == read(original)
    assert revisions_in(redline, footer_part(redline)) > 0
