"""Faults first seen on real documents, each shown by a small pair built here:
the redline must accept to the modified document and reject to the original
(as python-docx reads them), and documents that already carry changes must
resolve to what their markup says."""
import io
import re
import zipfile

import pytest

from quorvel_redlines import _native

from builders import DOCUMENT_HEAD, W, body_paragraphs, package, with_pictures


def _p(text=""):
    return f'<w:p><w:r><w:t xml:space="preserve">{text}</w:t></w:r></w:p>' if text else "<w:p/>"


def _table(rows):
    grid = '<w:gridCol w:w="2000"/>' * len(rows[0])
    cells = "".join("<w:tr>" + "".join(f"<w:tc>{_p(c)}</w:tc>" for c in row) + "</w:tr>" for row in rows)
    return f"<w:tbl><w:tblPr/><w:tblGrid>{grid}</w:tblGrid>{cells}</w:tbl>"


def _round_trip(original, modified):
    redline = _native.compare_documents(original, modified)
    assert body_paragraphs(_native.accept_revisions(redline)) == body_paragraphs(modified)
    assert body_paragraphs(_native.reject_revisions(redline)) == body_paragraphs(original)


@pytest.mark.parametrize(
    "original, modified",
    [
        pytest.param([["", ""], ["", ""]], [["x", ""], ["", ""]], id="typed-into-first-row"),
        pytest.param([["", ""], ["", ""]], [["", ""], ["", "x"]], id="typed-into-last-row"),
        pytest.param([[""], [""]], [["x"], [""]], id="one-column"),
        pytest.param([["y", ""], ["", ""]], [["", ""], ["", ""]], id="cell-cleared"),
    ],
)
def test_text_typed_into_an_empty_cell_keeps_every_row(original, modified):
    # The row holding the edited cell was once marked inserted (or deleted)
    # as a whole, so one reading lost the row both documents share.
    _round_trip(package(_table(original)), package(_table(modified)))


def _item(text, num=2):
    numbering = f'<w:numPr><w:ilvl w:val="0"/><w:numId w:val="{num}"/></w:numPr>'
    return f'<w:p><w:pPr><w:pStyle w:val="ListParagraph"/>{numbering}</w:pPr><w:r><w:t>{text}</w:t></w:r></w:p>'


@pytest.mark.parametrize(
    "original, modified",
    [
        pytest.param(_p("alpha entry") + _item("item continue") + "<w:p/>", _item("alpha") + _item("second"),
                     id="list-continued-without-the-closing-empty-paragraph"),
        pytest.param(_p("alpha entry") + _p("x") + "<w:p/>", _p("alpha") + _item("second"), id="closing-list-item"),
        pytest.param(_table([[""]]) + "<w:p/>" + _p("text gamma text"), _p("row") + "<w:p/>",
                     id="table-replaced-by-a-paragraph-and-an-empty-one"),
        pytest.param(_table([["x"]]) + _p("text gamma text"), _p("row") + "<w:p/>", id="table-and-paragraph-replaced"),
    ],
)
def test_accepting_gives_no_extra_closing_paragraph(original, modified):
    # The original's empty closing paragraph once stayed beside the modified
    # document's last one.
    _round_trip(package(original), package(modified))


_LONG = "Neither party limits its liability for death or personal injury caused by its negligence, or for fraud."
_NEXT = "Subject to the above, the total liability of each party shall not exceed the Fees paid before the claim."


def _joined(*texts):
    return "<w:p>" + "".join(f'<w:r><w:t xml:space="preserve">{t}</w:t></w:r>' for t in texts) + "</w:p>"


@pytest.mark.parametrize(
    "original, modified",
    [
        pytest.param(_p("Head") + _p(_LONG) + _p(_NEXT) + _table([["Item"]]) + _p("End"),
                     _p("Head") + _joined(_LONG, " ", _NEXT) + _table([["Item"]]) + _p("End"), id="moved-words"),
        pytest.param(_p(_LONG) + _p("Subject to it.") + _table([["Item"]]),
                     _joined(_LONG, " ", "Subject to it.") + _table([["Item"]]), id="short-words-table-last"),
        pytest.param(_p(_LONG) + _p(_NEXT) + _p("Mid") + _table([["Item"]]) + _p("End"),
                     _joined(_LONG, " ", _NEXT) + _p("Mid") + _table([["Item"]]) + _p("End"), id="paragraph-between"),
    ],
)
def test_paragraphs_joined_before_a_table_keep_the_deleted_mark(original, modified):
    # The words after the joined mark, up to the table, were once promoted
    # into an inserted and a deleted copy around the mark: the deleted mark
    # fell after the copy, so rejecting all left the two paragraphs joined.
    _round_trip(package(original), package(modified))


def test_merging_paragraphs_before_a_table_by_an_edit_plan_rejects_to_the_base():
    import json

    import docx

    d = docx.Document()
    for text in ("Liability", _LONG, _NEXT):
        d.add_paragraph(text)
    d.add_table(rows=1, cols=2).cell(0, 0).text = "Item"
    d.add_paragraph("End")
    out = io.BytesIO()
    d.save(out)
    base = out.getvalue()
    plan = json.dumps({"schema_version": 1, "author": "E", "date": "2026-01-01T00:00:00Z",
                       "operations": [{"kind": "merge_paragraphs", "paragraph": {"index": 1}, "separator": " "}]})
    ok, clean, redline, report = _native.edit_json(base, plan)
    assert ok, report
    assert body_paragraphs(clean)[1] == _LONG + " " + _NEXT
    assert body_paragraphs(_native.accept_revisions(redline)) == body_paragraphs(clean)
    assert body_paragraphs(_native.reject_revisions(redline)) == body_paragraphs(base)


_A = 'w:author="a" w:date="2020-01-01T00:00:00Z"'


def _moved(kind, rev, text):
    return f'<w:p><w:{kind} w:id="{rev}" {_A}><w:r><w:t>{text}</w:t></w:r></w:{kind}></w:p>'


def test_moved_paragraphs_whose_marks_are_not_tracked_stay_in_both_readings():
    # Whole paragraphs inside the move ranges, only their runs moved: every
    # mark stays, as LibreOffice reads the same markup.
    body = (_p("Start")
            + f'<w:moveFromRangeStart w:id="1" w:name="m" {_A}/>'
            + _moved("moveFrom", 2, "Moved one") + _moved("moveFrom", 3, "Moved two") + "<w:p/>"
            + '<w:moveFromRangeEnd w:id="1"/>' + _p("Middle")
            + f'<w:moveToRangeStart w:id="4" w:name="m" {_A}/>'
            + _moved("moveTo", 5, "Moved one") + _moved("moveTo", 6, "Moved two") + "<w:p/>"
            + '<w:moveToRangeEnd w:id="4"/>' + _p("End"))
    tracked = package(body)
    assert body_paragraphs(_native.accept_revisions(tracked)) == [
        "Start", "", "", "", "Middle", "Moved one", "Moved two", "", "End"]
    assert body_paragraphs(_native.reject_revisions(tracked)) == [
        "Start", "Moved one", "Moved two", "", "Middle", "", "", "", "End"]


# An old table as a word processor's comparison writes it: the cell's text
# and paragraph marks deleted around a nested table.
_DELETED_MARK = f'<w:pPr><w:rPr><w:del w:id="1" {_A}/></w:rPr></w:pPr>'
_CELL_WITH_NESTED_TABLE = (
    f'<w:tbl><w:tblPr/><w:tblGrid><w:gridCol w:w="4000"/></w:tblGrid><w:tr><w:tc>'
    f'<w:p>{_DELETED_MARK}<w:del w:id="2" {_A}><w:r><w:delText>a</w:delText></w:r></w:del></w:p>'
    f'{_table([["inner"]])}<w:p>{_DELETED_MARK}</w:p></w:tc></w:tr></w:tbl>')


def cells_without_paragraph(data):
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        main = z.read("word/document.xml").decode()
    import xml.etree.ElementTree as ET

    root = ET.fromstring(main)
    return [tc for tc in root.iter(f"{{{W}}}tc") if not any(c.tag == f"{{{W}}}p" for c in tc)]


def test_every_surviving_cell_keeps_a_paragraph():
    tracked = package(_p("Before") + _CELL_WITH_NESTED_TABLE + _p("After"))
    for resolve in (_native.accept_revisions, _native.reject_revisions):
        assert cells_without_paragraph(resolve(tracked)) == []
    assert body_paragraphs(_native.accept_revisions(tracked)) == ["Before", "inner", "", "After"]


def test_a_main_part_without_a_root_element_gets_the_same_refusal_everywhere():
    # An undefined entity ahead of the root would leave the part without one:
    # every reader refuses it as it stands.
    broken = package("", main=DOCUMENT_HEAD.replace("<w:document", "&undefined;<w:document", 1)
                     + _p("x") + "</w:body></w:document>")
    good = package(_p("x"))
    calls = [lambda: _native.compare_documents(broken, good), lambda: _native.compare_documents(good, broken),
             lambda: _native.accept_revisions(broken), lambda: _native.reject_revisions(broken),
             lambda: _native.accept_changes(broken, "{}"), lambda: _native.reject_changes(broken, "{}"),
             lambda: _native.list_changes_json(broken), lambda: _native.get_revisions_json(broken)]
    for call in calls:
        with pytest.raises(_native.QuorvelError,
                           match=re.compile("^INVALID_XML: .*word/document.xml: unsupported XML entity reference: undefined")):
            call()


@pytest.mark.parametrize(
    "original, modified",
    [
        pytest.param([("A", "H1", "F1")], [("A", "H1", "F1"), ("B", "H2", "F2")], id="section-added"),
        pytest.param([("A", "H1", "F1"), ("B", "H2", "F2")], [("A", "H1", "F1")], id="section-removed"),
        pytest.param([("A", "H1", "F1"), ("B", "H2", "F2")], [("A", "H1", "F1"), ("N", "H3", "F3"), ("B", "H2", "F2")],
                     id="section-inserted-between"),
        pytest.param([("B", "H3", "F1"), ("B", "H2", "F2")], [("D", "H1", "F1", "First"), ("A", "H2", "F2")],
                     id="first-page-header-added-to-the-first-section"),
        pytest.param([("D", "H1", "F1", "First")], [("C", "H1", "F2", "First"), ("A", "H2", "F2"), ("B", "H1", "F1")],
                     id="sections-inserted-before-one-with-its-own-first-page-header"),
        # The inheriting section gets a first-page header of its own: the
        # original's part may not be compared against two counterparts.
        pytest.param([("A", "H1", "F1", "First"), None], [("A", "H1", "F1", "P1"), ("B", "H1", "F1", "")],
                     id="inherited-part-gets-its-own"),
        pytest.param([("A", "H3", "F1"), None], [("A", "H1", "F1"), None, ("C", "H3", "F2"), ("D", "H3", "F1", "First")],
                     id="final-section-shows-another-part"),
        # An inserted section with headers of its own before a section that
        # inherits: rejecting must not carry them over.
        pytest.param([("A", "H1", "F2"), None], [("A", "H3", "F1"), ("C", "H2", "F2"), None],
                     id="inserted-section-before-an-inheriting-one"),
        pytest.param([("A", "H2", "F1"), ("B", "H2", "F2"), None], [("A", "H1", "F2"), None, ("C", "H1", "F2", "P1")],
                     id="deleted-break-before-an-inserted-one"),
    ],
)
def test_headers_and_footers_of_every_section_resolve_to_both_inputs(original, modified):
    # A section the modified document added once took the original's header
    # part, which the comparison then rewrote for the last section. None
    # stands for a section that inherits every header and footer.
    a, b = _linked_sections(original), _linked_sections(modified)
    redline = _native.compare_documents(a, b)
    assert shown_stories(_native.accept_revisions(redline)) == shown_stories(b)
    assert shown_stories(_native.reject_revisions(redline)) == shown_stories(a)


def _linked_sections(specs, even_pages=False):
    """A python-docx document with one section per spec: None for a section
    that inherits every header and footer, else (body, header, footer) with
    an optional first-page header text."""
    import docx
    from docx.enum.section import WD_SECTION

    d = docx.Document()
    if even_pages:
        d.settings.odd_and_even_pages_header_footer = True
    for i, spec in enumerate(specs):
        section = d.sections[0] if i == 0 else d.add_section(WD_SECTION.NEW_PAGE)
        d.add_paragraph(f"Body {i}" if spec is None else spec[0])
        if spec is None:
            continue
        body, header, footer, *first = spec
        if i > 0:
            for part in (section.header, section.footer, section.even_page_header, section.even_page_footer,
                         section.first_page_header, section.first_page_footer):
                part.is_linked_to_previous = False
        section.header.paragraphs[0].text = header
        section.footer.paragraphs[0].text = footer
        if even_pages:
            section.even_page_header.paragraphs[0].text = header + " even"
            section.even_page_footer.paragraphs[0].text = footer + " even"
        if first:
            section.different_first_page_header_footer = True
            section.first_page_header.paragraphs[0].text = first[0]
    out = io.BytesIO()
    d.save(out)
    return out.getvalue()


def shown_stories(data):
    """Per section, the header, footer, first-page header, and even-page
    header and footer texts it shows (the odd pages' without even-page
    headers)."""
    import docx

    d = docx.Document(io.BytesIO(data))
    even = d.settings.odd_and_even_pages_header_footer
    text = lambda part: part.paragraphs[0].text if part.paragraphs else ""  # noqa: E731
    return [(text(s.header), text(s.footer),
             text(s.first_page_header) if s.different_first_page_header_footer else None,
             text(s.even_page_header if even else s.header), text(s.even_page_footer if even else s.footer))
            for s in d.sections]


@pytest.mark.parametrize("even_pages", [False, True, (False, True), (True, False)],
                         ids=["odd-only", "even-pages", "even-pages-turned-on", "even-pages-turned-off"])
def test_generated_section_and_header_shapes_resolve_to_both_inputs(even_pages):
    # Even-page headers are a setting, not a tracked property: where one
    # document alone has them, the redline shows them on even pages in both
    # readings, the other document's odd-page parts standing in for them.
    even_a, even_b = even_pages if isinstance(even_pages, tuple) else (even_pages, even_pages)
    import random

    rnd = random.Random(7)

    def specs():
        out = []
        for i in range(rnd.randint(1, 4)):
            if i > 0 and rnd.random() < 0.3:
                out.append(None)
                continue
            first = rnd.choice([None, None, "First", "P1"])
            out.append((rnd.choice("ABCD"), rnd.choice(["H1", "H2", "H3"]), rnd.choice(["F1", "F2"]),
                        *([first] if first else [])))
        return out

    for _ in range(40):
        original, modified = specs(), specs()
        a, b = _linked_sections(original, even_a), _linked_sections(modified, even_b)
        redline = _native.compare_documents(a, b)
        assert shown_stories(_native.accept_revisions(redline)) == shown_stories(b), (original, modified)
        assert shown_stories(_native.reject_revisions(redline)) == shown_stories(a), (original, modified)


def _margins(first, last, words=("A", "B")):
    import docx
    from docx.enum.section import WD_SECTION
    from docx.shared import Inches

    d = docx.Document()
    d.add_paragraph(words[0])
    d.sections[0].left_margin = Inches(first)
    d.add_section(WD_SECTION.NEW_PAGE).left_margin = Inches(last)
    d.add_paragraph(words[1])
    out = io.BytesIO()
    d.save(out)
    return out.getvalue()


def left_margins(data):
    import docx

    return [s.left_margin.inches for s in docx.Document(io.BytesIO(data)).sections]


@pytest.mark.parametrize(
    "original, modified",
    [
        pytest.param(_margins(1, 1), _margins(2, 1), id="first-section"),
        pytest.param(_margins(1, 1), _margins(1, 2), id="last-section"),
        pytest.param(_margins(1, 1), _margins(2, 1, ("A changed", "B")), id="first-section-and-text"),
    ],
)
def test_section_properties_of_every_section_are_tracked(original, modified):
    redline = _native.compare_documents(original, modified)
    assert left_margins(_native.accept_revisions(redline)) == left_margins(modified)
    assert left_margins(_native.reject_revisions(redline)) == left_margins(original)
    with zipfile.ZipFile(io.BytesIO(redline)) as z:
        ids = re.findall(r'<w:(?:ins|del|sectPrChange|pPrChange|rPrChange)\b[^>]*\bw:id="(\d+)"',
                         z.read("word/document.xml").decode())
    assert len(ids) == len(set(ids))


def pictures(data):
    """The bytes' digest of every body picture in document order."""
    import hashlib

    with zipfile.ZipFile(io.BytesIO(data)) as z:
        main = z.read("word/document.xml").decode()
        rels = z.read("word/_rels/document.xml.rels").decode()
        targets = {}
        for rel in re.findall(r"<Relationship [^>]*>", rels):
            targets[re.search(r'Id="([^"]+)"', rel).group(1)] = re.search(r'Target="([^"]+)"', rel).group(1)
        return [hashlib.sha1(z.read("word/" + targets[i])).hexdigest() for i in re.findall(r'r:embed="([^"]+)"', main)]


def _renamed(data, old, new):
    """The package with one relationship id of its main part renamed."""
    source = zipfile.ZipFile(io.BytesIO(data))
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name in source.namelist():
            part = source.read(name)
            if name in ("word/document.xml", "word/_rels/document.xml.rels"):
                part = part.replace(f'"{old}"'.encode(), f'"{new}"'.encode())
            z.writestr(name, part)
    return out.getvalue()


def _docpr_renamed(data):
    source = zipfile.ZipFile(io.BytesIO(data))
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name in source.namelist():
            part = source.read(name)
            if name == "word/document.xml":
                part = part.replace(b'id="1" name="Picture 1"', b'id="7" name="Picture 7"')
            z.writestr(name, part)
    return out.getvalue()


_RED, _GREEN, _YELLOW = (255, 0, 0), (0, 255, 0), (255, 255, 0)


@pytest.mark.parametrize(
    "original, modified, changed",
    [
        pytest.param(["Intro", _RED, "Mid", _GREEN], ["Intro", _RED, "Mid", _YELLOW], True, id="replaced-under-its-id"),
        pytest.param(["Intro", _RED, "Mid", _GREEN], ["Intro", _GREEN, "Mid", _RED], True, id="swapped"),
        pytest.param(["Intro", _RED, "Mid", _GREEN], ["Intro", _YELLOW, "Mid", _RED, "Mid", _GREEN], True,
                     id="inserted-before"),
        pytest.param(["Intro", _RED, "Mid", _GREEN], ["Intro", "Mid", _GREEN], True, id="deleted"),
        pytest.param(["Intro", _RED, "End"], "renamed-id", False, id="same-picture-other-id"),
        pytest.param(["Intro", _RED, "End"], "renamed-drawing", False, id="same-picture-other-drawing-name"),
    ],
)
def test_pictures_are_compared_by_content(original, modified, changed):
    a = with_pictures(original)
    if modified == "renamed-id":
        with zipfile.ZipFile(io.BytesIO(a)) as z:
            embed = re.search(r'r:embed="([^"]+)"', z.read("word/document.xml").decode()).group(1)
        b = _renamed(a, embed, "rIdOther")
    elif modified == "renamed-drawing":
        b = _docpr_renamed(a)
    else:
        b = with_pictures(modified)
    redline = _native.compare_documents(a, b)
    assert pictures(_native.accept_revisions(redline)) == pictures(b)
    assert pictures(_native.reject_revisions(redline)) == pictures(a)
    with zipfile.ZipFile(io.BytesIO(redline)) as z:
        main = z.read("word/document.xml").decode()
    assert ("<w:ins " in main or "<w:del " in main) == changed


_COMPARER_FIXTURES = __import__("pathlib").Path(__file__).resolve().parents[1] / "fixtures" / "comparer"


def test_emoji_kept_as_alternate_content_stays_in_the_redline():
    # Word stores the cat as mc:AlternateContent: a symbol-extension choice
    # and a plain-text fallback, which is the character itself.
    original = (_COMPARER_FIXTURES / "emoji.docx").read_bytes()
    modified = (_COMPARER_FIXTURES / "emoji.modified.docx").read_bytes()
    redline = _native.compare_documents(original, modified)
    assert body_paragraphs(_native.accept_revisions(redline)) == ["Hello revised \U0001F431"]
    assert body_paragraphs(_native.reject_revisions(redline)) == ["Hello inline \U0001F431"]
    for data in (original, redline):
        assert "\U0001F431" in _native.markdown(data)
        assert "\U0001F431" in _native.markdown(data, track_changes="all")
