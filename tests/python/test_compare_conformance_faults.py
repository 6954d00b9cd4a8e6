"""Redlines the conformance run over real documents found wrong, each shape
built small: accepting all gives the modified document's paragraphs,
rejecting all the original's (as python-docx reads them), and validating
the redline finds nothing its inputs do not have."""
import io
import json
import pathlib
import zipfile

import pytest

from quorvel_redlines import _native

from builders import body_paragraphs, package

REAL = pathlib.Path("/work/shared/corpus/real")


def _codes(data):
    return {f["code"] for f in json.loads(_native.validate_json(data))}


def _sound(original, modified):
    redline = _native.compare_documents(original, modified)
    assert body_paragraphs(_native.accept_revisions(redline)) == body_paragraphs(modified)
    assert body_paragraphs(_native.reject_revisions(redline)) == body_paragraphs(original)
    assert _codes(redline) <= _codes(original) | _codes(modified)
    return redline


def _p(inner):
    return f"<w:p>{inner}</w:p>"


def _r(text, rpr=""):
    return f'<w:r>{rpr}<w:t xml:space="preserve">{text}</w:t></w:r>'


# ---- Text doubled on accepting an inserted paragraph ----

SUPER = '<w:rPr><w:vertAlign w:val="superscript"/></w:rPr>'
SUB = '<w:rPr><w:vertAlign w:val="subscript"/></w:rPr>'
MATHS = [_p(_r("m") + _r("2", SUPER))] * 4 + [_p(_r("m") + _r("2", SUB))] * 4
INSERTED = _p(_r("Conformance inserted this paragraph here."))


@pytest.mark.parametrize("after", [0, 3, 7])
def test_a_paragraph_inserted_among_ones_of_a_raised_run_each(after):
    # Paragraphs alike but for their raised or lowered run: accepting the
    # insertion once read the first paragraph "m2m2".
    modified = MATHS[:after + 1] + [INSERTED] + MATHS[after + 1:]
    _sound(package("".join(MATHS)), package("".join(modified)))


def test_real_document_of_raised_runs_with_a_paragraph_inserted():
    import copy

    import docx
    from docx.oxml.ns import qn

    path = REAL / "pandoc-verbatim_subsuper.docx"
    if not path.exists():
        pytest.skip(f"{path} is not here")
    original = path.read_bytes()
    for after in range(8):
        d = docx.Document(io.BytesIO(original))
        at = [p for p in d.element.body if p.tag == qn("w:p")][after]
        new = copy.deepcopy(at)
        for c in list(new):
            if c.tag != qn("w:pPr"):
                new.remove(c)
        r = new.makeelement(qn("w:r"), {})
        t = r.makeelement(qn("w:t"), {})
        t.text = "Conformance inserted this paragraph here."
        r.append(t)
        new.append(r)
        at.addnext(new)
        out = io.BytesIO()
        d.save(out)
        _sound(original, out.getvalue())


# ---- Ruby text and base in the run a revision wraps whole ----

def _ruby(text, base):
    sized = '<w:rPr><w:sz w:val="11"/></w:rPr>'
    return ('<w:r><w:ruby><w:rubyPr><w:hps w:val="11"/><w:hpsRaise w:val="20"/><w:hpsBaseText w:val="22"/>'
            f'<w:lid w:val="ja-JP"/></w:rubyPr><w:rt>{_r(text, sized)}</w:rt>'
            f'<w:rubyBase>{_r(base)}</w:rubyBase></w:ruby></w:r>')


RUBY = _p(_ruby("とうきょう", "東京"))
PLAIN = _p(_r("A paragraph of plain words beside it."))


@pytest.mark.parametrize("original, modified", [
    (RUBY + PLAIN, PLAIN),
    (PLAIN, RUBY + PLAIN),
    (RUBY + PLAIN, _p(_ruby("zyxwv", "東京")) + PLAIN),
    (RUBY + _p(""), _p(""))
], ids=["deleted", "inserted", "text-replaced", "only-paragraph-deleted"])
def test_a_ruby_in_a_changed_run_is_revised_once(original, modified):
    # The run holding the ruby is wrapped whole; the runs of its text and
    # base were wrapped again, a revision nested in one of its own kind.
    redline = _sound(package(original), package(modified))
    assert "NESTED_SAME_REVISION" not in _codes(redline)


# ---- A bookmark around a drop-down control in a table row ----

def _tc(text):
    return f'<w:tc><w:tcPr><w:tcW w:w="4675" w:type="dxa"/></w:tcPr>{_p(_r(text) if text else "")}</w:tc>'


# The row stands in a content control of rows, as a form's repeating rows do.
DROP_DOWN_ROW = (
    '<w:sdt><w:sdtPr><w:id w:val="4"/></w:sdtPr><w:sdtContent><w:tr><w:bookmarkStart w:id="7" w:name="_Hlk1" w:displacedByCustomXml="next"/>'
    '<w:sdt><w:sdtPr><w:id w:val="5"/><w:showingPlcHdr/><w:dropDownList><w:listItem w:value="Choose an item."/>'
    '<w:listItem w:displayText="Yes" w:value="Yes"/></w:dropDownList></w:sdtPr><w:sdtContent>'
    + _tc("Choose an item.") + '</w:sdtContent></w:sdt><w:bookmarkEnd w:id="7" w:displacedByCustomXml="prev"/>'
    + _tc("Here is just a sample") + '</w:tr></w:sdtContent></w:sdt>')


def _table(*rows):
    return ('<w:tbl><w:tblPr><w:tblW w:w="0" w:type="auto"/></w:tblPr><w:tblGrid><w:gridCol w:w="4675"/>'
            '<w:gridCol w:w="4675"/></w:tblGrid>' + "".join(rows) + "</w:tbl>")


HEAD_ROW = "<w:tr>" + _tc("Note") + _tc("Details") + "</w:tr>"
EMPTY_ROW = "<w:tr>" + _tc("") + _tc("") + "</w:tr>"
OPENING = _p(_r("The opening paragraph of the form."))


@pytest.mark.parametrize("original, modified", [
    (OPENING + _table(HEAD_ROW, DROP_DOWN_ROW, EMPTY_ROW),
     _p(_r("The opening words of the form.")) + _table(HEAD_ROW, DROP_DOWN_ROW, EMPTY_ROW)),
    (OPENING + _table(HEAD_ROW, DROP_DOWN_ROW, EMPTY_ROW), OPENING + _table(HEAD_ROW, EMPTY_ROW)),
    (OPENING + _table(HEAD_ROW, EMPTY_ROW), OPENING + _table(HEAD_ROW, DROP_DOWN_ROW, EMPTY_ROW)),
], ids=["word-edited-before", "row-deleted", "row-inserted"])
def test_a_bookmark_around_a_drop_down_control_stays_out_of_it(original, modified):
    # The bookmark spans the control from outside it: carried by the text it
    # covers, it was placed in the control's paragraph, where Word holds none
    # (and, the row being in a control, left there).
    redline = _sound(package(original), package(modified))
    assert "BOOKMARK_IN_SINGLE_VALUE_CONTROL" not in _codes(redline)
    with zipfile.ZipFile(io.BytesIO(redline)) as z:
        assert 'w:name="_Hlk1"' in z.read("word/document.xml").decode()


# ---- A paragraph inserted into a document of empty sections ----


def _sections_with_headers(page_width=None):
    """Empty paragraphs in three sections, each with a header of its own."""
    import docx
    from docx.shared import Twips

    d = docx.Document()
    for n in range(3):
        if n:
            d.add_section()
        d.add_paragraph()
        d.add_paragraph()
        header = d.sections[n].header
        header.is_linked_to_previous = False
        header.paragraphs[0].text = f"Section {n + 1}"
    if page_width is not None:
        d.sections[0].page_width = Twips(page_width)
    out = io.BytesIO()
    d.save(out)
    return out.getvalue()


def _with_paragraph_appended(data, page_width=None):
    import docx
    from docx.shared import Twips

    d = docx.Document(io.BytesIO(data))
    d.add_paragraph("Conformance inserted this paragraph here.")
    if page_width is not None:
        d.sections[0].page_width = Twips(page_width)
    out = io.BytesIO()
    d.save(out)
    return out.getvalue()


def _changes(redline):
    return [(c["kind"], c["target"], c["text"]) for c in json.loads(_native.list_changes_json(redline))]


def test_a_paragraph_added_to_empty_sections_with_headers_is_the_one_change():
    # A document of nothing but empty paragraphs and section breaks was read
    # as one the modified document replaced: every empty paragraph and
    # section mark was deleted and inserted again beside the new paragraph.
    original = _sections_with_headers()
    redline = _sound(original, _with_paragraph_appended(original))
    assert _changes(redline) == [("insertion", "paragraph_mark", ""),
                                 ("insertion", "text", "Conformance inserted this paragraph here.")]


def test_a_page_size_changed_with_the_paragraph_added_is_still_marked():
    original = _sections_with_headers()
    redline = _sound(original, _with_paragraph_appended(original, page_width=15000))
    # The first section's new page size is the one change besides the paragraph.
    assert _changes(redline) == [("formatting", "properties", ""), ("insertion", "paragraph_mark", ""),
                                 ("insertion", "text", "Conformance inserted this paragraph here.")]
    assert b"w:sectPrChange" in zipfile.ZipFile(io.BytesIO(redline)).read("word/document.xml")


def test_real_document_of_empty_sections_with_a_paragraph_added():
    path = REAL / "poi-Headers.docx"
    if not path.exists():
        pytest.skip("real corpus absent")
    original = path.read_bytes()
    redline = _sound(original, _with_paragraph_appended(original))
    assert _changes(redline) == [("insertion", "paragraph_mark", ""),
                                 ("insertion", "text", "Conformance inserted this paragraph here.")]
