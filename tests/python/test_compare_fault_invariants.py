"""Real documents whose redlines once read wrong: the pairs in
/work/shared/fixtures/faults, each redline accepting to the modified
document's paragraphs and rejecting to the original's (as python-docx reads
them), with the changes a reviewer counts where a pair pins them."""
import io
import json
import pathlib
import zipfile

import pytest

from quorvel_redlines import _native

from builders import DOCUMENT_HEAD, W, body_paragraphs, build, package, png, with_body, with_header, with_notes

FAULTS = pathlib.Path("/work/shared/fixtures/faults")

# name: the revision texts a reviewer reads, or None where only the readings are pinned
PAIRS = {
    "cell-date": ["11/2/2007", "10/17/2003"],
    # The original's closing empty paragraph deleted (the properties the
    # join gives the paragraph before it go with the deletion), and each
    # page-break paragraph's break and mark reformatted as one.
    "loop-page-break": ["\n", "", "", ""],
    "inserted-clause": None,
    "handbook": None,
    "moved-paragraph": ["Moved", "Moved"],
    "loop-closing-mark": None,
}
# The pairs whose style ids the comparison keeps as they stand (it renames
# clashing ones), so that both readings name the styles their documents do.
KEEP_STYLE_IDS = {"loop-page-break", "inserted-clause"}


def paragraph_styles(data):
    """The style id each body paragraph names, None where it names none."""
    import docx

    w = "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}"
    body = docx.Document(io.BytesIO(data)).element.body
    return [next((s.get(w + "val") for s in p.iterfind(f"{w}pPr/{w}pStyle")), None) for p in body.iter(w + "p")]


@pytest.mark.parametrize("name", list(PAIRS))
def test_fault_pair_reads_both_documents(name):
    original_path, modified_path = FAULTS / f"{name}.docx", FAULTS / f"{name}.modified.docx"
    if not original_path.exists() or not modified_path.exists():
        pytest.skip(f"{FAULTS} is not here")
    original, modified = original_path.read_bytes(), modified_path.read_bytes()
    redline = _native.compare_documents(original, modified)
    assert body_paragraphs(_native.accept_revisions(redline)) == body_paragraphs(modified)
    assert body_paragraphs(_native.reject_revisions(redline)) == body_paragraphs(original)
    if name in KEEP_STYLE_IDS:
        assert paragraph_styles(_native.accept_revisions(redline)) == paragraph_styles(modified)
        assert paragraph_styles(_native.reject_revisions(redline)) == paragraph_styles(original)
    if PAIRS[name] is not None:
        revisions = json.loads(_native.get_revisions_json(redline))
        assert [r["type"] if r["type"] == "Moved" else r["text"] for r in revisions] == PAIRS[name]


UNRELATED = pathlib.Path(__file__).resolve().parents[1] / "fixtures" / "comparer"


@pytest.mark.parametrize("original, modified", [("poi-bug66312", "pandoc-inline_images"),
                                                ("pandoc-inline_images", "poi-bug66312")])
def test_unrelated_real_documents_read_both_documents(original, modified):
    # Along the way the finishing passes meet a story that does not read as
    # the two inputs yet: each pass is kept or undone by the story's
    # reading before it, taken only then. A pass kept so leaves the one
    # insertion and the one deletion of the whole text.
    original, modified = (UNRELATED / f"{original}.docx").read_bytes(), (UNRELATED / f"{modified}.docx").read_bytes()
    redline = _native.compare_documents(original, modified)
    assert body_paragraphs(_native.accept_revisions(redline)) == body_paragraphs(modified)
    assert body_paragraphs(_native.reject_revisions(redline)) == body_paragraphs(original)
    assert [r["type"] for r in json.loads(_native.get_revisions_json(redline))] == ["Inserted", "Deleted"]


def _round_trip(original, modified):
    redline = _native.compare_documents(original, modified)
    assert body_paragraphs(_native.accept_revisions(redline)) == body_paragraphs(modified)
    assert body_paragraphs(_native.reject_revisions(redline)) == body_paragraphs(original)
    return redline


def _page_breaks(original, loops):
    # A templating tool's output: page-break paragraphs between "Hello"
    # ones, properties written on indented lines; the modified document's
    # breaks have none, and the original ends in one more empty paragraph.
    def ppr(inner):
        return "<w:pPr>\n  " + inner + "\n</w:pPr>"
    spacer = "<w:p>" + ppr('<w:ind w:left="119"/>') + "</w:p>"
    if original:
        page_break = "<w:p>" + ppr('<w:spacing w:line="180"/>') + '<w:r><w:t/></w:r><w:r><w:br w:type="page"/></w:r></w:p>'
    else:
        page_break = '<w:p><w:r><w:br w:type="page"/></w:r></w:p>'
    tail = "<w:p>" + ppr('<w:ind w:left="403"/>') + "<w:r><w:t/></w:r></w:p>" if original else ""
    return package(spacer * 2 + (page_break + "<w:p><w:r><w:t>Hello</w:t></w:r></w:p>" + spacer) * loops + tail)


@pytest.mark.parametrize("loops", [1, 3])
def test_layout_white_space_in_paragraph_properties_is_no_mark_change(loops):
    # The white space laying out a w:pPr once made its mark differ from the
    # other document's: the break paragraph's two marks fell into one
    # paragraph and accepting joined it with the next.
    _round_trip(_page_breaks(True, loops), _page_breaks(False, loops))


_CLAUSE = ('<w:p><w:r><w:t>Sec. 6</w:t></w:r><w:r><w:tab/><w:t xml:space="preserve">List of Degree Candidates.  '
           'The registrar shall provide the secretary with a list.</w:t></w:r></w:p>')
_DEFINITIONS = "<w:p><w:r><w:t>3.</w:t></w:r><w:r><w:tab/><w:t>Definitions</w:t></w:r></w:p>"


@pytest.mark.parametrize("blank", [
    pytest.param('<w:p><w:pPr><w:pStyle w:val="SubsectionHeading"/></w:pPr></w:p>', id="styled"),
    pytest.param('<w:p><w:pPr><w:jc w:val="center"/></w:pPr></w:p>', id="centred"),
])
def test_blank_paragraph_inserted_before_a_formatted_blank_one_is_kept(blank):
    # The inserted blank paragraph was first paired with the original's
    # formatted one, then slid aside to pair the formatted ones: it kept the
    # identity of the pairing it left, and was rebuilt into the same
    # paragraph as the formatted one.
    original, modified = package(_CLAUSE + blank + _DEFINITIONS), package(_CLAUSE + "<w:p/>" + blank + _DEFINITIONS)
    redline = _round_trip(original, modified)
    assert paragraph_styles(_native.accept_revisions(redline)) == paragraph_styles(modified)
    assert paragraph_styles(_native.reject_revisions(redline)) == paragraph_styles(original)
    assert len(json.loads(_native.get_revisions_json(redline))) == 1


def _sentence(inner):
    return "<w:p>" + inner + "</w:p>"


_PLAIN = _sentence('<w:r><w:t xml:space="preserve">This is a paragraph with SDT test inside</w:t></w:r>')
_WITH = '<w:r><w:t xml:space="preserve">This is a paragraph with '
# Markup the schema does not allow, as real documents hold it: each is read
# by the comparison as the document's own reading (markdown) reads it, or
# refused with the reason.
_NESTED = {
    "run-inside-text": (_sentence(_WITH + "<w:r><w:t>Run</w:t></w:r>SDT test inside</w:t></w:r>"), None),
    "run-at-the-end-of-text": (_sentence(_WITH + "Run<w:r><w:t>SDT</w:t></w:r> test inside</w:t></w:r>"), None),
    "control-inside-text": (_sentence(_WITH + "Run<w:sdt><w:sdtContent><w:r><w:t>SDT</w:t></w:r></w:sdtContent>"
                                      "</w:sdt> test inside</w:t></w:r>"), None),
    "run-inside-proofErr": (_sentence(_WITH + '</w:t></w:r><w:proofErr w:type="spellStart"><w:r><w:t>RunSDT</w:t>'
                                      '</w:r></w:proofErr><w:r><w:t xml:space="preserve"> test inside</w:t></w:r>'), None),
    "control-inside-run": (_sentence(_WITH + "Run</w:t><w:sdt><w:sdtContent><w:r><w:t>SDT</w:t></w:r></w:sdtContent>"
                                     '</w:sdt><w:t xml:space="preserve"> test inside</w:t></w:r>'), None),
    "paragraph-inside-run": (_sentence(_WITH + '</w:t><w:p><w:r><w:t>RunSDT</w:t></w:r></w:p>'
                                       '<w:t xml:space="preserve"> test inside</w:t></w:r>'), None),
    "cell-inside-text": (_sentence(_WITH + "<w:tc><w:p><w:r><w:t>Run</w:t></w:r></w:p></w:tc>SDT test inside</w:t></w:r>"),
                         "Document contains tc inside t"),
    # A block deeper down, and the first text element holding one named.
    "paragraph-inside-linked-text": (_sentence('<w:hyperlink w:anchor="x">' + _WITH + "<w:r><w:p><w:r><w:t>Run</w:t>"
                                               "</w:r></w:p></w:r>SDT test inside</w:t></w:r></w:hyperlink>"),
                                     "Document contains p inside t"),
    "table-inside-instruction": (_sentence('<w:r><w:instrText xml:space="preserve"> REF x <w:tbl><w:tr><w:tc><w:p/>'
                                           "</w:tc></w:tr></w:tbl></w:instrText></w:r>" + _WITH +
                                           "<w:tc><w:p/></w:tc>SDT test inside</w:t></w:r>"),
                                 "Document contains tbl inside instrText"),
}


@pytest.mark.parametrize("name", list(_NESTED))
@pytest.mark.parametrize("direction", ["plain-to-nested", "nested-to-plain"])
def test_schema_invalid_nesting_reads_as_the_document_reads(name, direction):
    nested, refusal = _NESTED[name]
    original, modified = package(_PLAIN), package(nested)
    if direction == "nested-to-plain":
        original, modified = modified, original
    if refusal:
        with pytest.raises(_native.QuorvelError, match=refusal):
            _native.compare_documents(original, modified)
        return
    redline = _native.compare_documents(original, modified)
    assert _native.markdown(_native.accept_revisions(redline)) == _native.markdown(modified)
    assert _native.markdown(_native.reject_revisions(redline)) == _native.markdown(original)


_MOVED = "Whatever the weather, the committee meets on the first Monday of every month."
_STAYING = ["The secretary keeps the minutes of every meeting in the register.",
            "Members may send a deputy who votes in their place on any matter.",
            "A quorum is one half of the members, the chair among them.",
            "The register is open to every member during office hours."]


def _story_document(story, texts):
    if story == "header":
        return with_header(texts)
    if story == "footnote":
        return with_notes(build(["x"]), [("The body refers to a note.", ["1"])],
                          [("1", ["The note begins here."] + texts)])
    return package("".join(_p(t) for t in texts))


def _story_paragraphs(data, story):
    """The story's paragraph texts: the header's as python-docx reads them,
    every paragraph of the notes part, or the body's."""
    import zipfile
    from xml.etree import ElementTree

    import docx

    if story == "header":
        return [p.text for p in docx.Document(io.BytesIO(data)).sections[0].header.paragraphs]
    if story == "footnote":
        with zipfile.ZipFile(io.BytesIO(data)) as z:
            root = ElementTree.fromstring(z.read("word/footnotes.xml"))
        w = "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}"
        return ["".join(t.text or "" for t in p.iter(w + "t")) for p in root.iter(w + "p")]
    return body_paragraphs(data)


@pytest.mark.parametrize("story", ["body", "header", "footnote"])
@pytest.mark.parametrize("before, after", [
    pytest.param(0, 3, id="moved-down"),
    pytest.param(3, 1, id="moved-up"),
    pytest.param(4, 1, id="last-moved-up"),
    pytest.param(0, 4, id="moved-to-the-end"),
])
def test_a_moved_paragraph_moves_its_mark_with_it(story, before, after):
    # Its text was marked moved, its marks deleted and inserted apart from
    # it (only in the body's middle were they moved): four changes where a
    # reviewer reads two, and accepting the move left the marks. The body's
    # last paragraph keeps its mark, and the mark before it stays deleted or
    # inserted in the document (LibreOffice joins no paragraphs at a moved
    # mark whose text stands in the next paragraph); the change list and
    # the revision list list that mark with the move, and accepting the
    # move accepts it.
    def document(at):
        texts = list(_STAYING)
        texts.insert(at, _MOVED)
        return _story_document(story, texts)

    original, modified = document(before), document(after)
    redline = _native.compare_documents(original, modified)
    for resolve, side in ((_native.accept_revisions, modified), (_native.reject_revisions, original)):
        assert _story_paragraphs(resolve(redline), story) == _story_paragraphs(side, story)
    if story != "header":  # the revision list reads the body and the notes
        types = [r["type"] for r in json.loads(_native.get_revisions_json(redline))]
        assert types == ["Moved", "Moved"]
    changes = json.loads(_native.list_changes_json(redline))
    # Marks and text alike are moves, each mark of its text's move.
    name = next(c["move_name"] for c in changes if c["target"] == "text")
    assert {(c["kind"], c.get("move_name"), c.get("move_side")) for c in changes} == {
        ("move", name, "from"), ("move", name, "to")}
    # Accepting the moved text alone accepts its marks with it.
    text = next(c["id"] for c in changes if c["target"] == "text")
    accepted = _native.accept_changes(redline, json.dumps({"ids": [text]}))
    assert json.loads(_native.list_changes_json(accepted)) == []
    assert _story_paragraphs(accepted, story) == _story_paragraphs(modified, story)


def _p(text):
    return f'<w:p><w:r><w:t xml:space="preserve">{text}</w:t></w:r></w:p>'


def _cells(*texts):
    cells = "".join(f"<w:tc>{_p(t)}</w:tc>" for t in texts)
    grid = '<w:gridCol w:w="2000"/>' * len(texts)
    return f"<w:tbl><w:tblPr/><w:tblGrid>{grid}</w:tblGrid><w:tr>{cells}</w:tr></w:tbl>"


def _control(body):
    return f'<w:sdt><w:sdtPr><w:alias w:val="Loop"/></w:sdtPr><w:sdtContent>{body}</w:sdtContent></w:sdt>'


def test_content_control_interleaved_with_the_other_documents_content_keeps_both_orders():
    # The modified document's content sits in a block content control, the
    # original's does not: the control was rebuilt as one element where its
    # first paragraph stood, so the original's paragraphs after it (the
    # closing empty one among them) came out of order on rejecting.
    original = "<w:p/><w:p/>" + _cells("lorem", "ipsum") + "<w:p/>"
    modified = _control("<w:p/>" + _cells("1", "2", "3") + _p("Page"))
    _round_trip(package(original), package(modified))


def test_a_document_of_several_bodies_reads_as_its_first_body():
    # Its readings read the first body alone, the comparison all of them:
    # accepting gave the other bodies' paragraphs as the first's.
    import docx

    def several(first):
        return package("", main=DOCUMENT_HEAD + _p(first) + "</w:body><w:body>" + _p("Second body words")
                       + "</w:body></w:document>")

    def first_body(data):
        return [p.text for p in docx.Document(io.BytesIO(data)).paragraphs]

    for original, modified in ((several("First body words here"), several("First body words there")),
                               (several("First body words here"), package(_p("First body words")))):
        redline = _native.compare_documents(original, modified)
        assert first_body(_native.accept_revisions(redline)) == first_body(modified)
        assert first_body(_native.reject_revisions(redline)) == first_body(original)
        assert _native.markdown(_native.accept_revisions(redline)) == _native.markdown(modified)


def _table(*rows):
    """A four-column table of rows (texts, row properties); "" is an empty cell."""
    def row(texts, properties):
        pr = f"<w:trPr>{properties}</w:trPr>" if properties else ""
        return "<w:tr>" + pr + "".join(f"<w:tc>{_p(t) if t else '<w:p/>'}</w:tc>" for t in texts) + "</w:tr>"
    return "<w:tbl><w:tblPr/><w:tblGrid>" + '<w:gridCol w:w="500"/>' * 4 + "</w:tblGrid>" + "".join(
        row(texts, properties) for texts, properties in rows) + "</w:tbl>"


def _before(n):
    return f'<w:gridBefore w:val="{n}"/>'


def _after(n):
    return f'<w:gridAfter w:val="{n}"/>'


_STEPPED = (("abcd", ""), ("efg", _before(1)), ("hi", _before(2)), ("j", _before(3)))
_SHORTENED = (("abcd", ""), ("efg", _after(1)), ("hi", _after(2)))
_STEPPED_FILLED = (("abcd", ""), (["", "e", "f", "g"], ""), (["", "", "h", "i"], ""), (["", "", "", "j"], ""))
_SHORTENED_FILLED = (("abcd", ""), (["e", "f", "g", ""], ""), (["h", "i", "", ""], ""))


@pytest.mark.parametrize("original, modified", [
    # LibreOffice's save of two adjacent tables whose rows leave grid
    # positions empty: one table, the empty positions filled with cells.
    pytest.param([_STEPPED, _SHORTENED], [_STEPPED_FILLED + _SHORTENED_FILLED], id="joined-and-filled"),
    pytest.param([_STEPPED, _SHORTENED], [_SHORTENED_FILLED + _STEPPED_FILLED], id="joined-in-the-other-order"),
    pytest.param([_STEPPED_FILLED + _SHORTENED_FILLED], [_STEPPED, _SHORTENED], id="split"),
])
def test_tables_joined_or_split_keep_their_rows_in_order(original, modified):
    # The modified table took the unid of the last original table whose row
    # it kept: the rows deleted from the first one were rebuilt in a table of
    # their own after it, and rejecting read them after the second table's.
    _round_trip(package("".join(_table(*t) for t in original) + "<w:p/>"),
                package("".join(_table(*t) for t in modified) + "<w:p/>"))


def _body_tables(data):
    """The rows of each body table, as the texts of their cells."""
    import docx

    return [[[c.text for c in r.cells] for r in t.rows] for t in docx.Document(io.BytesIO(data)).tables]


_EDITED = (("abcd", ""), ("efX", _before(1)), ("hi", _before(2)), ("j", _before(3)))


@pytest.mark.parametrize("original, modified", [
    # Two tables side by side in both documents, no paragraph between them:
    # a cell of one edited, or a paragraph inserted before them. Resolving
    # joined the two into one table.
    pytest.param(["<w:p/>", _STEPPED, _SHORTENED], ["<w:p/>", _EDITED, _SHORTENED], id="cell-edited"),
    pytest.param([_STEPPED, _SHORTENED], ["<w:p><w:r><w:t>New words.</w:t></w:r></w:p>", _STEPPED, _SHORTENED],
                 id="paragraph-before"),
])
def test_tables_side_by_side_stay_apart_in_both_readings(original, modified):
    def body(blocks):
        return package("".join(b if isinstance(b, str) else _table(*b) for b in blocks) + "<w:p/>")

    a, b = body(original), body(modified)
    redline = _round_trip(a, b)
    assert _body_tables(_native.accept_revisions(redline)) == _body_tables(b)
    assert _body_tables(_native.reject_revisions(redline)) == _body_tables(a)
    everyone = json.dumps({"authors": sorted({c["author"] for c in json.loads(_native.list_changes_json(redline))})})
    assert _body_tables(_native.accept_changes(redline, everyone)) == _body_tables(b)
    assert _body_tables(_native.reject_changes(redline, everyone)) == _body_tables(a)


_COMPARER_FIXTURES = pathlib.Path(__file__).resolve().parents[1] / "fixtures" / "comparer"
_HYPERLINKED = ["A picture.", "", "Here is "]
_CELLS = ('<w:tbl><w:tblPr><w:tblW w:w="0" w:type="auto"/></w:tblPr><w:tblGrid><w:gridCol w:w="2000"/>'
          '<w:gridCol w:w="2000"/></w:tblGrid><w:tr><w:tc><w:p><w:r><w:t>c0</w:t></w:r></w:p></w:tc>'
          '<w:tc><w:p><w:r><w:t>c1</w:t></w:r></w:p></w:tc></w:tr></w:tbl>')
_SECTION_BREAK = '<w:p><w:pPr><w:sectPr><w:pgSz w:w="11906" w:h="16838"/></w:sectPr></w:pPr></w:p>'


def _ending_in_a_link(texts):
    """A python-docx document of paragraphs, the last one's text followed by
    an external hyperlink and more text."""
    import docx
    from docx.opc.constants import RELATIONSHIP_TYPE
    from docx.oxml import parse_xml

    d = docx.Document()
    for text in texts[:-1]:
        d.add_paragraph(text)
    p = d.add_paragraph(texts[-1])
    rid = d.part.relate_to("http://example.com/", RELATIONSHIP_TYPE.HYPERLINK, is_external=True)
    p._p.append(parse_xml(f'<w:hyperlink xmlns:w="{W}" xmlns:r="http://schemas.openxmlformats.org/officeDocument/'
                          f'2006/relationships" r:id="{rid}"><w:r><w:t>one</w:t></w:r></w:hyperlink>'))
    p.add_run(" that links.")
    out = io.BytesIO()
    d.save(out)
    return out.getvalue()


def _unrelated_pair(name):
    import docx

    if name == "real":
        path = _COMPARER_FIXTURES / "pandoc-table_variable_width.docx"
        return path.read_bytes(), (_COMPARER_FIXTURES / "pandoc-inline_images.docx").read_bytes()
    texts, tail = {
        "one-link-paragraph-after-a-table": (["Here is "], "<w:p/>"),
        "link-paragraphs-after-a-table": (_HYPERLINKED, "<w:p/>"),
        "link-paragraphs-after-a-table-and-two-blanks": (_HYPERLINKED, "<w:p/><w:p/>"),
        "link-paragraphs-after-a-table-and-a-section-break": (_HYPERLINKED, _SECTION_BREAK + "<w:p/>"),
    }[name]
    out = io.BytesIO()
    docx.Document().save(out)
    return with_body(out.getvalue(), _CELLS + tail), _ending_in_a_link(texts)


@pytest.mark.parametrize("name", ["one-link-paragraph-after-a-table", "link-paragraphs-after-a-table",
                                  "link-paragraphs-after-a-table-and-two-blanks",
                                  "link-paragraphs-after-a-table-and-a-section-break", "real"])
@pytest.mark.parametrize("direction", ["table-first", "links-first"])
def test_unrelated_documents_one_ending_in_a_table_the_other_in_a_link(name, direction):
    # A document ending in a table and blank paragraphs against one whose
    # last paragraph holds an external hyperlink. Accepting kept an empty
    # paragraph too many: the linked paragraph stayed before the deleted
    # table with an inserted mark (the hyperlink, not yet an inserted field,
    # stopped its content moving to the closing paragraph), or, the other
    # way, the deleted paragraph before the inserted table kept its emptied
    # hyperlink and so did not go.
    original, modified = _unrelated_pair(name)
    if direction == "links-first":
        original, modified = modified, original
    _round_trip(original, modified)


def _both_readings_hold(original, modified):
    """The redline of the pair, checked in python-docx's reading of the
    accepted and rejected documents and in the conformance run's own
    reading of the redline."""
    import sys

    sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "bench"))
    import conformance_read

    redline = _round_trip(original, modified)
    author = "quorvel"
    assert conformance_read.paragraphs(redline) == conformance_read.paragraphs(modified)
    assert conformance_read.paragraphs(redline, reject=author) == conformance_read.paragraphs(original)
    return redline


def _column(*texts):
    return ('<w:tbl><w:tblPr/><w:tblGrid><w:gridCol w:w="2000"/></w:tblGrid>'
            + "".join(f"<w:tr><w:tc>{_p(t)}</w:tc></w:tr>" for t in texts) + "</w:tbl>")


_PAGE = '<w:sectPr><w:pgSz w:w="12240" w:h="15840"/></w:sectPr>'
_BOTH = {"Inserted", "Deleted"}

# original body, modified body: the modified one ends in a table (or a
# block content control) with no paragraph after it; the revision types the redline must hold at least
# (the real change stays marked).
_ENDING_IN_A_TABLE = {
    "unrelated": (_p("Alpha one") + _p("Beta two") + _PAGE, _p("Gamma") + _column("x", "y") + _PAGE, _BOTH),
    "no-section-properties": (_p("Alpha one") + _p("Beta two"), _p("Gamma") + _column("x", "y"), _BOTH),
    "a-table-alone": (_p("Alpha one") + _PAGE, _column("x", "y") + _PAGE, _BOTH),
    "two-tables": (_p("Alpha one") + _p("Beta") + _PAGE, _p("Gamma") + _column("x", "y") + _column("u") + _PAGE, _BOTH),
    "last-paragraph-becomes-a-table": (_p("Alpha one") + _p("Beta") + _PAGE, _p("Alpha one") + _column("x", "y") + _PAGE,
                                       _BOTH),
    "closing-blank-dropped": (_p("Alpha one") + _column("x", "y") + "<w:p/>" + _PAGE,
                              _p("Alpha one") + _column("x", "y") + _PAGE, set()),
    # The whole modified body in one block content control.
    "a-control-alone": (_p("Page 1") + "<w:p/><w:p/>" + _PAGE,
                        _control(_p("Test Paragraph1") + "<w:p/>" + _p("Test Paragraph3")) + _PAGE, _BOTH),
    "a-table-in-a-control": (_p("Page 1") + "<w:p/>" + _PAGE, _control(_p("Test") + _column("x")) + _PAGE, _BOTH),
    # The original's own closing table deleted between the modified one's
    # and the closing paragraphs.
    "after-the-other-documents-table": (_p("Alpha one") + _column("a", "b") + "<w:p/><w:p/>" + _PAGE,
                                        _p("Gamma") + _column("x", "y", "z") + _PAGE, _BOTH),
}


@pytest.mark.parametrize("name", list(_ENDING_IN_A_TABLE))
@pytest.mark.parametrize("direction", ["to-the-table", "from-the-table"])
def test_a_document_ending_in_a_table_or_control_reads_without_a_closing_paragraph(name, direction):
    # The original's closing paragraph stayed after the modified document's
    # closing table with its mark kept, its text deleted: accepting gave one
    # empty paragraph too many. Its mark is now deleted (or, the other way,
    # inserted), so the side ending in the table reads without it.
    original, modified, types = _ENDING_IN_A_TABLE[name]
    original, modified = package(original), package(modified)
    if direction == "from-the-table":
        original, modified = modified, original
    redline = _both_readings_hold(original, modified)
    revisions = json.loads(_native.get_revisions_json(redline))
    assert revisions and types <= {r["type"] for r in revisions}


@pytest.mark.parametrize("tables", [1, 2, 3])
@pytest.mark.parametrize("direction", ["to-the-text", "from-the-text"])
def test_tables_side_by_side_between_deleted_marks_join_the_text_to_the_closing_paragraph(tables, direction):
    # The new text's paragraph, its mark deleted, stands before the deleted
    # tables: accepting joined it over one deleted table to the paragraph
    # after it, but stopped at the second of two side by side, keeping an
    # empty closing paragraph too many.
    original = package("<w:p/>" + "".join(_column(f"cell {i}") for i in range(tables)) + "<w:p/>" + _PAGE)
    modified = package(_p("Hello, this costs ten euros.") + _PAGE)
    if direction == "from-the-text":
        original, modified = modified, original
    _both_readings_hold(original, modified)


_WRAPPED_TEXT = {
    "simple-field": '<w:fldSimple w:instr=" FILENAME "><w:r><w:t>Report.docx</w:t></w:r></w:fldSimple>',
    "smart-tags": ('<w:r><w:t xml:space="preserve">Copied from the </w:t></w:r><w:smartTag w:element="place">'
                   '<w:smartTag w:element="PlaceName"><w:r><w:t>Carnegie</w:t></w:r></w:smartTag></w:smartTag>'),
}


@pytest.mark.parametrize("wrapper", list(_WRAPPED_TEXT))
@pytest.mark.parametrize("direction", ["to-the-table", "from-the-table"])
def test_a_paragraph_of_wrapped_text_against_a_table_reads_both_documents(wrapper, direction):
    # The wrapped text's paragraph stands before the other document's table:
    # resolving emptied the field or the smart tags but kept them as
    # content, so the paragraph stayed as an empty one.
    text_document = package("<w:p>" + _WRAPPED_TEXT[wrapper] + "</w:p>" + _PAGE)
    table_document = package(_column("Cell with text", "A") + _PAGE)
    original, modified = (text_document, table_document) if direction == "to-the-table" else (
        table_document, text_document)
    _both_readings_hold(original, modified)


_THREE = _p("This picture is an identicon.") + "<w:p/>" + _p("Here is one that links.") + _PAGE


_TWO_CONTROLS = _control(_p("Rich text one")) + _control(_p("Rich text two"))


@pytest.mark.parametrize("body", [
    pytest.param(_TWO_CONTROLS + _column("Cell two") + "<w:p/>", id="table-and-closing-paragraph"),
    pytest.param(_TWO_CONTROLS + _column("Cell two") + _column("Cell three") + "<w:p/>",
                 id="two-tables-and-closing-paragraph"),
    pytest.param(_TWO_CONTROLS + _control(_p("Rich text three")) + "<w:p/>", id="control-and-closing-paragraph"),
    pytest.param(_control(_p("Contents") + "<w:p/>") + _p("Open folder") + _p("Close folder") + "<w:p/>",
                 id="paragraphs-and-closing-paragraph"),
])
@pytest.mark.parametrize("direction", ["from-the-controls", "to-the-controls"])
def test_the_closing_paragraph_stays_after_content_controls_and_tables(body, direction):
    # Paragraphs in block content controls, then tables or paragraphs and
    # the closing paragraph, against three plain paragraphs: the two closing
    # marks were paired, the closing paragraph stood before the controls,
    # and rejecting read it first and not last.
    controls = package(body + _PAGE)
    original, modified = (controls, package(_THREE)) if direction == "from-the-controls" else (
        package(_THREE), controls)
    _both_readings_hold(original, modified)


@pytest.mark.parametrize("original, modified", [("pandoc-image_with_textbox_caption", "poi-TestTableCellAlign"),
                                                ("poi-TestTableCellAlign", "pandoc-image_with_textbox_caption")])
def test_a_text_box_paragraph_after_a_table_keeps_the_closing_paragraph(original, modified):
    # The text box's paragraph, its content deleted, stood after the other
    # document's table: its mark was taken for one that goes on accepting,
    # its text box's own paragraphs counted as its, and accepting lost the
    # modified document's closing paragraph.
    _both_readings_hold((_COMPARER_FIXTURES / f"{original}.docx").read_bytes(),
                        (_COMPARER_FIXTURES / f"{modified}.docx").read_bytes())


def _body_paragraph_texts(data):
    """The texts of the paragraphs standing in the body itself (not in cells)."""
    import docx

    body = docx.Document(io.BytesIO(data)).element.body
    return ["".join(t.text or "" for t in p.iter(f"{{{W}}}t")) for p in body.iterfind(f"{{{W}}}p")]


# The table's last cell, edited, and what follows the table on the side that
# has a paragraph after it.
_EDITED_LAST_CELL = {
    "empty-closing-paragraph": "<w:p/>",
    "closing-paragraph-of-text": _p("New closing words"),
}


@pytest.mark.parametrize("after", list(_EDITED_LAST_CELL))
@pytest.mark.parametrize("direction", ["paragraph-added", "paragraph-dropped"])
def test_an_edited_last_cell_keeps_its_mark_apart_from_the_closing_paragraph(after, direction):
    # The cell's last mark was paired with the other document's closing
    # mark after the table: the cell's paragraph took the inserted mark and
    # the closing paragraph none, so rejecting kept an empty paragraph too
    # many (or, the other way, the closing paragraph moved into the cell).
    plain = package(_cells("Alpha", "Beta gamma") + _PAGE)
    followed = package(_cells("Alpha", "Beta delta") + _EDITED_LAST_CELL[after] + _PAGE)
    original, modified = (plain, followed) if direction == "paragraph-added" else (followed, plain)
    redline = _both_readings_hold(original, modified)
    assert _body_paragraph_texts(_native.accept_revisions(redline)) == _body_paragraph_texts(modified)
    assert _body_paragraph_texts(_native.reject_revisions(redline)) == _body_paragraph_texts(original)
    # The cell's edit stays marked, word for word.
    revisions = json.loads(_native.get_revisions_json(redline))
    texts = {kind: " ".join(r["text"] for r in revisions if r["type"] == kind) for kind in ("Inserted", "Deleted")}
    assert "delta" in texts["Inserted" if direction == "paragraph-added" else "Deleted"]
    assert "gamma" in texts["Deleted" if direction == "paragraph-added" else "Inserted"]


_DRAWING_NAMESPACES = ('xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing" '
                       'xmlns:wps="http://schemas.microsoft.com/office/word/2010/wordprocessingShape" '
                       'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"')


def _text_box_paragraph(text):
    """A paragraph holding nothing but an anchored text box of one paragraph."""
    return (f'<w:p><w:r><w:drawing {_DRAWING_NAMESPACES}><wp:anchor distT="0" distB="0" distL="0" distR="0" '
            'simplePos="0" relativeHeight="1" behindDoc="0" locked="0" layoutInCell="1" allowOverlap="1">'
            '<wp:simplePos x="0" y="0"/><wp:positionH relativeFrom="column"><wp:posOffset>0</wp:posOffset>'
            '</wp:positionH><wp:positionV relativeFrom="paragraph"><wp:posOffset>0</wp:posOffset></wp:positionV>'
            '<wp:extent cx="1800000" cy="900000"/><wp:effectExtent l="0" t="0" r="0" b="0"/><wp:wrapTopAndBottom/>'
            '<wp:docPr id="2" name="Text Box 2"/><wp:cNvGraphicFramePr/><a:graphic>'
            '<a:graphicData uri="http://schemas.microsoft.com/office/word/2010/wordprocessingShape"><wps:wsp>'
            '<wps:cNvSpPr txBox="1"/><wps:spPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="1800000" cy="900000"/>'
            '</a:xfrm><a:prstGeom prst="rect"><a:avLst/></a:prstGeom></wps:spPr><wps:txbx><w:txbxContent>'
            f'<w:p><w:r><w:t>{text}</w:t></w:r></w:p></w:txbxContent></wps:txbx><wps:bodyPr/></wps:wsp>'
            '</a:graphicData></a:graphic></wp:anchor></w:drawing></w:r></w:p>')


@pytest.mark.parametrize("before", ["", _p("Opening words")], ids=["alone", "after-a-paragraph"])
@pytest.mark.parametrize("direction", ["from-the-box", "to-the-box"])
def test_a_deleted_text_box_paragraph_is_no_paragraph_of_the_body(before, direction):
    # A body whose last paragraph holds a text box alone, against two
    # paragraphs of text: the finishing passes read the deleted box's own
    # paragraph as one of the body's and dropped the closing paragraph's
    # mark, so accepting lost the modified document's closing paragraph.
    boxed = package(before + _text_box_paragraph("Caption words here") + _PAGE)
    plain = package(before + _p("Un due tre prova") + "<w:p/>" + _PAGE)
    original, modified = (boxed, plain) if direction == "from-the-box" else (plain, boxed)
    redline = _both_readings_hold(original, modified)
    assert _body_paragraph_texts(_native.accept_revisions(redline)) == _body_paragraph_texts(modified)
    assert _body_paragraph_texts(_native.reject_revisions(redline)) == _body_paragraph_texts(original)
    revisions = json.loads(_native.get_revisions_json(redline))
    inserted = " ".join(r["text"] for r in revisions if r["type"] == "Inserted")
    deleted = " ".join(r["text"] for r in revisions if r["type"] == "Deleted")
    assert "Un due tre prova" in (inserted if direction == "from-the-box" else deleted)


_NBSP = "\u00a0"


def _space_form_document(shape, space, edited):
    """A document holding "Net{space}30 days" in the given shape, and
    somewhere else words the edited one adds (the change a reviewer reads
    besides the space)."""
    terms = f"Net{space}30 days"
    due = "Payment is due" + (" on receipt" if edited else "")
    if shape in ("body", "header", "footnote"):
        return _story_document(shape, [terms, due])
    if shape == "alone":
        return package(_p(terms))
    if shape == "cell":  # the words added in the same cell
        return package(_cells(terms + (" or sooner" if edited else ""), "Due") + "<w:p/>")
    if shape == "row":  # the row equal but for the space, a row inserted after it
        rows = [_cell(terms) + _cell("Due") + _cell("Now")] + ([_cell("New") + _cell("row") + _cell("here")] if edited else [])
        return package(_row_table(*rows) + "<w:p/>")
    return package(_text_box_paragraph(terms) + _p(due))  # a text box


# shape: the change besides the space (inserted in the edited document), or None
_SPACE_FORM_SHAPES = {
    "body": " on receipt",
    "alone": None,
    "cell": " or sooner",
    "row": "New\trow\there",
    "text-box": " on receipt",
    "header": " on receipt",
    "footnote": " on receipt",
}


@pytest.mark.parametrize("shape", list(_SPACE_FORM_SHAPES))
@pytest.mark.parametrize("spaces", [(" ", _NBSP), (_NBSP, " "), (_NBSP, _NBSP)],
                         ids=["to-no-break", "to-plain", "no-break-kept"])
@pytest.mark.parametrize("direction", ["edited", "edit-undone"])
def test_a_space_against_a_no_break_space_keeps_each_documents_own(shape, spaces, direction):
    # The comparison takes a space and a no-break space for one character;
    # the equal text was written in the modified document's form, so
    # rejecting gave back the other space. Now the space alone is marked,
    # deleted in the original's form and inserted in the modified's.
    original = _space_form_document(shape, spaces[0], direction != "edited")
    modified = _space_form_document(shape, spaces[1], direction == "edited")
    redline = _native.compare_documents(original, modified)
    story = shape if shape in ("header", "footnote") else "body"
    for resolve, side in ((_native.accept_revisions, modified), (_native.reject_revisions, original)):
        assert _story_paragraphs(resolve(redline), story) == _story_paragraphs(side, story)
    changes = sorted((c["kind"], c["text"]) for c in json.loads(_native.list_changes_json(redline)))
    expected = [] if spaces[0] == spaces[1] else [("deletion", spaces[0]), ("insertion", spaces[1])]
    if _SPACE_FORM_SHAPES[shape]:
        expected.append(("insertion" if direction == "edited" else "deletion", _SPACE_FORM_SHAPES[shape]))
    assert changes == sorted(expected)


def _field_document(space, edited):
    """A hyperlink field whose instruction's screen tip holds the space, and
    a paragraph the edited document adds words to."""
    return package('<w:p><w:r><w:t xml:space="preserve">See </w:t></w:r><w:r><w:fldChar w:fldCharType="begin"/></w:r>'
                   '<w:r><w:instrText xml:space="preserve"> HYPERLINK "http://a.example/x" \\o '
                   f'"Go{space}there" </w:instrText></w:r><w:r><w:fldChar w:fldCharType="separate"/></w:r>'
                   '<w:r><w:t>the site</w:t></w:r><w:r><w:fldChar w:fldCharType="end"/></w:r></w:p>'
                   + _p("Payment is due" + (" on receipt" if edited else "")))


def _instructions(data):
    import re

    main = zipfile.ZipFile(io.BytesIO(data)).read("word/document.xml").decode()
    return re.findall(r"<w:(?:instrText|delInstrText)[^>]*>([^<]*)<", main)


@pytest.mark.parametrize("spaces", [(" ", _NBSP), (_NBSP, " "), (_NBSP, _NBSP)],
                         ids=["to-no-break", "to-plain", "no-break-kept"])
@pytest.mark.parametrize("direction", ["edited", "edit-undone"])
def test_a_space_against_a_no_break_space_in_a_field_instruction_keeps_each_documents_own(spaces, direction):
    # The instruction is one atom whose hash folds the two spaces: it paired
    # as equal and was written in the modified document's form, so rejecting
    # gave back the other space. Now the instruction is written twice, the
    # original's deleted and the modified's inserted.
    original = _field_document(spaces[0], direction != "edited")
    modified = _field_document(spaces[1], direction == "edited")
    redline = _round_trip(original, modified)
    assert _instructions(_native.accept_revisions(redline)) == _instructions(modified)
    assert _instructions(_native.reject_revisions(redline)) == _instructions(original)
    changes = sorted(c["kind"] for c in json.loads(_native.list_changes_json(redline)) if not c["text"])
    assert changes == ([] if spaces[0] == spaces[1] else ["deletion", "insertion"])
    words = [c["text"] for c in json.loads(_native.list_changes_json(redline)) if c["text"]]
    assert words == [" on receipt"]


def _row_table(*rows):
    """A three-column table of rows, each the XML of its cells."""
    grid = '<w:gridCol w:w="2000"/>' * 3
    return f"<w:tbl><w:tblPr/><w:tblGrid>{grid}</w:tblGrid>" + "".join(f"<w:tr>{r}</w:tr>" for r in rows) + "</w:tbl>"


def _cell(text):
    return f"<w:tc>{_p(text)}</w:tc>"


def _cell_in_control(text):
    return f'<w:sdt><w:sdtPr><w:alias w:val="Cell"/></w:sdtPr><w:sdtContent>{_cell(text)}</w:sdtContent></w:sdt>'


# original row(s), modified row(s), a word each side's revisions must hold
# (the real change stays marked).
_CELLS_IN_CONTROLS = {
    "a-cell-in-a-control-dropped": ([_cell("one") + _cell_in_control("two") + _cell("three")],
                                    [_cell("one") + _cell("three")], "two"),
    "under-a-header-row": ([_cell("head a") + _cell("head b") + _cell("head c"),
                            _cell("one") + _cell_in_control("two") + _cell("three")],
                           [_cell("head a") + _cell("head b") + _cell("head c"), _cell("one") + _cell("three four")],
                           "two"),
    "edited-in-its-control": ([_cell("one") + _cell_in_control("two words") + _cell("three")],
                              [_cell("one") + _cell_in_control("two others") + _cell("three")], "words"),
}


@pytest.mark.parametrize("name", list(_CELLS_IN_CONTROLS))
@pytest.mark.parametrize("direction", ["forward", "backward"])
def test_a_cell_in_a_content_control_counts_among_its_rows_cells(name, direction):
    # A row of three cells, one wrapped in a content control, paired with a
    # row of two as rows of one shape: the redline held a row of four cells,
    # and each reading kept an empty cell of the other document's.
    before, after, word = _CELLS_IN_CONTROLS[name]
    original, modified = package(_row_table(*before) + "<w:p/>" + _PAGE), package(_row_table(*after) + "<w:p/>" + _PAGE)
    if direction == "backward":
        original, modified = modified, original
    redline = _both_readings_hold(original, modified)
    revisions = json.loads(_native.get_revisions_json(redline))
    gone = " ".join(r["text"] for r in revisions if r["type"] == ("Deleted" if direction == "forward" else "Inserted"))
    assert word in gone


def _own_control(body):
    return f'<w:sdt><w:sdtPr><w:alias w:val="own"/><w:id w:val="5"/></w:sdtPr><w:sdtContent>{body}</w:sdtContent></w:sdt>'


_ENDING_IN_A_CONTROL = _p("Delta words here") + "<w:p/>" + _own_control(_p("Closing in a control"))


@pytest.mark.parametrize("original, modified", [
    pytest.param(package(_p("Alpha beta") + _p("Gamma delta") + _PAGE), package(_ENDING_IN_A_CONTROL + _PAGE),
                 id="built-to-the-control"),
    pytest.param(package(_ENDING_IN_A_CONTROL + _PAGE), package(_p("Alpha beta") + _p("Gamma delta") + _PAGE),
                 id="built-from-the-control"),
    pytest.param(package(_ENDING_IN_A_CONTROL + _PAGE),
                 package(_p("Alpha") + '<w:p><w:pPr><w:jc w:val="center"/></w:pPr><w:r><w:t>Alpha beta gamma</w:t>'
                         '</w:r></w:p>' + _PAGE), id="built-from-the-control-to-a-centred-paragraph"),
    pytest.param("pandoc-golden-inline_code", "poi-55966", id="real-to-the-control"),
    pytest.param("poi-55966", "pandoc-golden-inline_code", id="real-from-the-control"),
])
def test_a_closing_paragraph_in_a_content_control_keeps_one_mark(original, modified):
    # The modified document's closing paragraph is a block content control
    # of its own, the original's paragraphs deleted before it: the control
    # came out twice around them, the inserted text with a mark of its own
    # in the first copy and the closing mark in the second, so that both
    # readings held a paragraph too many. The other way, the control's
    # deleted paragraph kept its mark beside the closing one.
    if isinstance(original, str):
        original = (_COMPARER_FIXTURES / f"{original}.docx").read_bytes()
        modified = (_COMPARER_FIXTURES / f"{modified}.docx").read_bytes()
    redline = _both_readings_hold(original, modified)
    # The closing paragraph's text stays marked on its side.
    revisions = json.loads(_native.get_revisions_json(redline))
    assert any("entire paragraph" in r["text"] or "Closing in a control" in r["text"] for r in revisions)


def _centred(text):
    return f'<w:p><w:pPr><w:jc w:val="center"/></w:pPr><w:r><w:t xml:space="preserve">{text}</w:t></w:r></w:p>'


# original, modified: the modified document's closing paragraph stands in a
# block content control, its mark paired with the original's closing one;
# the text that stays marked on its side.
_CLOSING_IN_A_CONTROL = {
    # The two closing marks differ in their properties.
    "closing-mark-reformatted": (_centred("Different"), _own_control(_p("Other")), "Other"),
    "closing-mark-reformatted-after-a-paragraph": (_p("Alpha beta") + _centred("Different"),
                                                   _p("Alpha beta") + _own_control(_p("Other")), "Other"),
    # Empty paragraphs of the original deleted before its closing one, the
    # control holding no properties.
    "bare-control-after-deleted-marks": ("<w:p/><w:p/><w:p/>",
                                         _p("Second") + "<w:sdt><w:sdtContent>" + _p("Closing in a control")
                                         + "</w:sdtContent></w:sdt>", "Closing in a control"),
    # Real documents (copied from the shared corpus): a list document
    # against one ending in a control of its own, a word of its closing
    # paragraph paired with a word of the original's; a letter against a
    # form whose closing paragraph is a control.
    "real-list-against-a-control": ("pandoc-lists", "poi-55966", "Content control that is the entire"),
    "real-letter-against-a-form": ("poi-56392", "cover-table", None),
}


@pytest.mark.parametrize("name", list(_CLOSING_IN_A_CONTROL))
@pytest.mark.parametrize("direction", ["to-the-control", "from-the-control"])
def test_content_of_a_closing_paragraph_in_a_control_stays_in_its_paragraph(name, direction):
    # The inserted content of the control's paragraph stood before the
    # original's deleted paragraphs, its mark after them: it went with the
    # first deleted paragraph, whose chain has no control, so the control
    # came out twice and the inserted content took a mark of its own. Where
    # the two closing marks differed in their properties, the control was
    # not aligned with the original's paragraph at all, and the original's
    # closing content kept a paragraph of its own before it. Both readings
    # held a paragraph too many.
    original, modified, marked = _CLOSING_IN_A_CONTROL[name]
    if name.startswith("real-"):
        original = (_COMPARER_FIXTURES / f"{original}.docx").read_bytes()
        modified = (_COMPARER_FIXTURES / f"{modified}.docx").read_bytes()
    else:
        original, modified = package(original + _PAGE), package(modified + _PAGE)
    if direction == "from-the-control":
        original, modified = modified, original
    redline = _both_readings_hold(original, modified)
    revisions = json.loads(_native.get_revisions_json(redline))
    assert {"Inserted", "Deleted"} <= {r["type"] for r in revisions}
    if marked:
        kind = "Inserted" if direction == "to-the-control" else "Deleted"
        assert marked in " ".join(r["text"] for r in revisions if r["type"] == kind)


_REFERENCE_ONLY = ('<w:p><w:commentRangeStart w:id="0"/><w:commentRangeEnd w:id="0"/>'
                   '<w:r><w:commentReference w:id="0"/></w:r></w:p>')
_ONE_CELL = '<w:tbl><w:tblPr/><w:tblGrid><w:gridCol w:w="2000"/></w:tblGrid><w:tr><w:tc><w:p/></w:tc></w:tr></w:tbl>'


@pytest.mark.parametrize("direction", ["to-the-control", "from-the-control"])
def test_a_control_paragraph_runs_on_past_deleted_tables_into_its_paired_words(direction):
    # Real documents cut down to the blocks that show it (from the shared
    # corpus): a résumé whose first paragraph in a block content control
    # pairs a few words with an article's paragraph after two tables. The
    # control paragraph's inserted opening stood before the deleted tables
    # and took a mark of its own there: accepting read one paragraph too many
    # and rejecting an empty one before the article.
    article = (_COMPARER_FIXTURES / "poi-bug59058-cut.docx").read_bytes()
    resume = (_COMPARER_FIXTURES / "poi-60316-cut.docx").read_bytes()
    original, modified = (article, resume) if direction == "to-the-control" else (resume, article)
    redline = _both_readings_hold(original, modified)
    opening = "Getting the perfect job might be challenging, but a great-looking"
    reading = _native.accept_revisions(redline) if direction == "to-the-control" else _native.reject_revisions(redline)
    assert any(p.startswith(opening) for p in body_paragraphs(reading))


@pytest.mark.parametrize("direction", ["forward", "backward"])
def test_the_closing_marks_pair_past_a_table_when_the_original_goes_whole(direction):
    # A one-paragraph document against paragraphs, a table and a closing
    # paragraph holding only a comment's reference: the original's paragraph
    # was deleted in front, the insertions (split by the table) after it, and
    # the closing marks were left apart, the modified one inserted. Rejecting
    # kept the comment's reference in a last paragraph of its own.
    original = with_body(build(), "<w:p/>")
    modified = with_body(build(comment=("Noted", "A remark")),
                         _p("Uzbek") + "<w:p><w:hyperlink/></w:p>" + _ONE_CELL + _REFERENCE_ONLY)
    if direction == "backward":
        original, modified = modified, original
    redline = _both_readings_hold(original, modified)
    revisions = json.loads(_native.get_revisions_json(redline))
    assert "Uzbek" in " ".join(r["text"] for r in revisions
                               if r["type"] == ("Inserted" if direction == "forward" else "Deleted"))


_COMMENTED = ('<w:p><w:commentRangeStart w:id="0"/><w:r><w:t>Paragraph six</w:t></w:r><w:commentRangeEnd w:id="0"/>'
              '<w:r><w:commentReference w:id="0"/></w:r></w:p>')


@pytest.mark.parametrize("after", [
    pytest.param(_p("Paragraph seven"), id="a-paragraph-after-it"),
    pytest.param("<w:p/>", id="an-empty-paragraph-after-it"),
    pytest.param("", id="alone"),
])
@pytest.mark.parametrize("direction", ["forward", "backward"])
def test_a_comment_on_paragraphs_replaced_by_a_closing_table_goes_with_them(after, direction):
    # A commented paragraph (and what follows it) against a document that
    # ends in a table: the paragraphs are deleted, their marks with them.
    # The comment's reference was moved out of the deletion, so that
    # accepting kept it in a paragraph of its own, joined to nothing.
    original = with_body(build(comment=("Noted", "A remark")), _COMMENTED + after)
    modified = with_body(build(), _cells("cell c", "cell d"))
    if direction == "backward":
        original, modified = modified, original
    redline = _both_readings_hold(original, modified)
    revisions = json.loads(_native.get_revisions_json(redline))
    gone = "Deleted" if direction == "forward" else "Inserted"
    assert "Paragraph six" in " ".join(r["text"] for r in revisions if r["type"] == gone)


_FIELD_PARAGRAPH = ('<w:p><w:fldSimple w:instr=" FILENAME "><w:r><w:t>FldSimple.docx</w:t></w:r></w:fldSimple>'
                    '</w:p>')

# original body, modified body: the original ends in a table and closing
# paragraphs, the modified one is a single paragraph.
_ONE_PARAGRAPH_AGAINST_A_TABLE = {
    "a-field": (_cells("h3", "h4") + _SECTION_BREAK + "<w:p/>", _FIELD_PARAGRAPH),
    "text": (_cells("h3", "h4") + _SECTION_BREAK + "<w:p/>", _p("Gamma delta")),
    "no-section-break": (_cells("h3", "h4") + "<w:p/>", _FIELD_PARAGRAPH),
    "after-a-paragraph": (_p("Alpha one") + _cells("h3", "h4") + _SECTION_BREAK + "<w:p/>",
                          _p("Alpha one") + _FIELD_PARAGRAPH),
}


@pytest.mark.parametrize("name", list(_ONE_PARAGRAPH_AGAINST_A_TABLE) + ["real"])
@pytest.mark.parametrize("direction", ["from-the-table", "to-the-table"])
def test_one_paragraph_against_a_table_and_closing_paragraphs_takes_the_closing_mark(name, direction):
    # The modified document's only paragraph was inserted in front of the
    # original's deleted table with a mark of its own, while its closing
    # mark paired with the original's last one after the table: accepting
    # read one paragraph too many.
    if name == "real":
        original = (_COMPARER_FIXTURES / "pandoc-table_variable_width.docx").read_bytes()
        modified = (_COMPARER_FIXTURES / "poi-FldSimple.docx").read_bytes()
        kept = "FldSimple.docx"
    else:
        before, after = _ONE_PARAGRAPH_AGAINST_A_TABLE[name]
        original, modified = with_body(build(), before), with_body(build(), after)
        kept = "FldSimple.docx" if "fldSimple" in after else "Gamma delta"
    if direction == "to-the-table":
        original, modified = modified, original
    redline = _both_readings_hold(original, modified)
    revisions = json.loads(_native.get_revisions_json(redline))
    kind = "Inserted" if direction == "from-the-table" else "Deleted"
    assert kept in " ".join(r["text"] for r in revisions if r["type"] == kind)
    assert "h3" in " ".join(r["text"] for r in revisions if r["type"] != kind)


# original body, modified body: a paragraph holding only a comment (the
# modified document's, or the original's), its mark inserted or deleted at
# the story's end or before a table, against the other document's content.
_COMMENT_ALONE = {
    "at-the-end-after-a-control": (_control(_p("Test Paragraph1") + "<w:p/>" + _p("Test Paragraph3")),
                                   _REFERENCE_ONLY, "Test Paragraph1"),
    "at-the-end-after-paragraphs": (_p("Test Paragraph1") + _p("Test Paragraph3"), _REFERENCE_ONLY,
                                    "Test Paragraph1"),
    "before-a-table": (_cells("cell a", "cell b") + "<w:p/>" + _cells("cell c", "cell d"), _REFERENCE_ONLY,
                       "cell a"),
}


@pytest.mark.parametrize("name", list(_COMMENT_ALONE) + ["real-control", "real-tables"])
@pytest.mark.parametrize("direction", ["to-the-comment", "from-the-comment"])
def test_a_paragraph_holding_only_a_comment_goes_with_its_mark(name, direction):
    # A paragraph of nothing but a comment's markers and reference, its mark
    # inserted as the story's last or deleted before a table: the reference
    # stood outside any revision, so in the reading where the mark goes the
    # paragraph stayed, empty, one paragraph too many.
    if name.startswith("real"):
        other = "pandoc-nested_sdt" if name == "real-control" else "pandoc-golden-tables_separated_with_rawblock"
        original = (_COMPARER_FIXTURES / f"{other}.docx").read_bytes()
        modified = (_COMPARER_FIXTURES / "poi-comment.docx").read_bytes()
        text = "Test Paragraph1" if name == "real-control" else "a"
    else:
        before, after, text = _COMMENT_ALONE[name]
        original = with_body(build(), before)
        modified = with_body(build(comment=("Noted", "A remark")), after)
    if direction == "from-the-comment":
        original, modified = modified, original
    redline = _both_readings_hold(original, modified)
    revisions = json.loads(_native.get_revisions_json(redline))
    gone = "Deleted" if direction == "to-the-comment" else "Inserted"
    assert text in " ".join(r["text"] for r in revisions if r["type"] == gone)
    # The comment itself is carried into the redline.
    assert b"commentReference" in zipfile.ZipFile(io.BytesIO(redline)).read("word/document.xml")


_W14 = "http://schemas.microsoft.com/office/word/2010/wordml"


@pytest.mark.parametrize("direction", ["forward", "backward"])
def test_the_modified_documents_last_paragraph_stays_before_deleted_paragraphs_and_a_table(direction):
    # The modified document's last paragraph, an empty one with its own
    # paragraph id, stood inserted before the original's deleted paragraph
    # and table, after another empty inserted paragraph: it was taken for a
    # stray copy of the last paragraph and removed, and accepting read one
    # paragraph too few.
    original = package(_p("") + _cells("cell") + _PAGE)
    modified = package(_p("Table 1") + "<w:p/>" + f'<w:p xmlns:w14="{_W14}" w14:paraId="4A7BA28D"/>' + _PAGE)
    if direction == "backward":
        original, modified = modified, original
    redline = _both_readings_hold(original, modified)
    revisions = json.loads(_native.get_revisions_json(redline))
    assert "Table 1" in " ".join(r["text"] for r in revisions
                                 if r["type"] == ("Inserted" if direction == "forward" else "Deleted"))


@pytest.mark.parametrize("original, modified", [("poi-drawing", "poi-checkboxes"),
                                                ("poi-checkboxes", "poi-drawing")])
def test_a_cell_keeps_its_paragraph_after_a_nested_table_deleted_from_it(original, modified):
    # Real documents (copied from the shared corpus): a cell whose nested
    # table goes and whose closing paragraph pairs with the other cell's
    # only paragraph. The inserted content was put before the deleted
    # table, so that the cell ended in it and rejecting read an empty
    # paragraph too many there.
    original = (_COMPARER_FIXTURES / f"{original}.docx").read_bytes()
    modified = (_COMPARER_FIXTURES / f"{modified}.docx").read_bytes()
    redline = _both_readings_hold(original, modified)
    assert {"Inserted", "Deleted"} <= {r["type"] for r in json.loads(_native.get_revisions_json(redline))}


def _ending_section(text, width):
    run = f"<w:r><w:t>{text}</w:t></w:r>" if text else ""
    return f'<w:p><w:pPr><w:sectPr><w:pgSz w:w="{width}" w:h="15840"/></w:sectPr></w:pPr>{run}</w:p>'


def _section_layout(data):
    """Each body paragraph's text, with the page width of the section it
    ends where it ends one."""
    from lxml import etree

    w = "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}"
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        body = etree.fromstring(z.read("word/document.xml")).find(w + "body")
    out = []
    for p in body.iter(w + "p"):
        size = p.find(f"{w}pPr/{w}sectPr/{w}pgSz")
        out.append(("".join(t.text or "" for t in p.iter(w + "t")), None if size is None else size.get(w + "w")))
    return out


# original body, modified body: paragraphs alike (empty ones) some of which
# end a section, one of them deleted.
_SECTION_BREAKS = {
    "one-break": ("<w:p/>" + _ending_section("", 12001) + "<w:p/>", _ending_section("", 12001) + "<w:p/>"),
    "two-breaks": ("<w:p/>" + _ending_section("", 12001) + "<w:p/>" + _ending_section("", 12002) + "<w:p/>",
                   _ending_section("", 12001) + "<w:p/>" + _ending_section("", 12002) + "<w:p/>"),
    "break-after-two": ("<w:p/><w:p/>" + _ending_section("", 12001) + "<w:p/>",
                        "<w:p/>" + _ending_section("", 12001) + "<w:p/>"),
    "text-closing": ("<w:p/>" + _ending_section("", 12001) + "<w:p/>" + _p("End"),
                     _ending_section("", 12001) + "<w:p/>" + _p("End")),
    "text-breaks": (_p("a") + _ending_section("b", 12001) + _p("c"), _ending_section("b", 12001) + _p("c")),
    "in-a-control": ("<w:p/>" + _control(_ending_section("", 12001)) + "<w:p/>",
                     _control(_ending_section("", 12001)) + "<w:p/>"),
}


@pytest.mark.parametrize("name", list(_SECTION_BREAKS))
@pytest.mark.parametrize("direction", ["deleted", "inserted"])
def test_section_breaks_keep_their_paragraphs_among_paragraphs_alike(name, direction):
    # An empty paragraph deleted before empty paragraphs that end sections:
    # the marks were paired in order, so the section break went with
    # another paragraph (taken over silently) and the deleted one carried a
    # copy of it. Rejecting read a section too many, or lost one, and each
    # section took another's headers.
    original, modified = (package(body + _PAGE) for body in _SECTION_BREAKS[name])
    if direction == "inserted":
        original, modified = modified, original
    redline = _both_readings_hold(original, modified)
    assert _section_layout(_native.accept_revisions(redline)) == _section_layout(modified)
    assert _section_layout(_native.reject_revisions(redline)) == _section_layout(original)
    # The paragraph that went stays marked (beside a run of empty ones the
    # marks may still be rewritten).
    assert ("Deleted" if direction == "deleted" else "Inserted") in {
        r["type"] for r in json.loads(_native.get_revisions_json(redline))}


# original body, modified body: the same paragraphs, a section break on
# another one of them.
_MOVED_BREAKS = {
    "to-the-last-paragraph": (_p("a") + _ending_section("b", 12001) + _p("c"),
                              _p("a") + _p("b") + _ending_section("c", 12001)),
    "to-the-next-paragraph": (_p("a") + _ending_section("b", 12001) + _p("c") + _p("d"),
                              _p("a") + _p("b") + _ending_section("c", 12001) + _p("d")),
    "two-paragraphs-on": (_ending_section("a", 12001) + _p("b") + _p("c") + _p("d"),
                          _p("a") + _p("b") + _ending_section("c", 12001) + _p("d")),
    "one-of-two-breaks": (_ending_section("a", 12001) + _p("b") + _ending_section("c", 12002) + _p("d"),
                          _ending_section("a", 12001) + _ending_section("b", 12002) + _p("c") + _p("d")),
    "a-break-added": (_p("a") + _p("b") + _p("c"), _p("a") + _ending_section("b", 12001) + _p("c")),
    "with-a-word-changed": (_p("a") + _ending_section("b words", 12001) + _p("c"),
                            _p("a") + _p("b others") + _ending_section("c", 12001)),
}


@pytest.mark.parametrize("name", list(_MOVED_BREAKS))
@pytest.mark.parametrize("direction", ["forward", "backward"])
def test_a_section_break_moved_to_another_paragraph_is_marked(name, direction):
    # The same paragraphs, a section break ending another of them: the two
    # marks of each paragraph were paired and the break taken over silently,
    # so that rejecting kept the modified document's sections. Each mark
    # whose break came or went is now marked on its own side.
    original, modified = (package(body + _PAGE) for body in _MOVED_BREAKS[name])
    if direction == "backward":
        original, modified = modified, original
    redline = _both_readings_hold(original, modified)
    assert _section_layout(_native.accept_revisions(redline)) == _section_layout(modified)
    assert _section_layout(_native.reject_revisions(redline)) == _section_layout(original)
    revisions = json.loads(_native.get_revisions_json(redline))
    assert {"Inserted", "Deleted"} <= {r["type"] for r in revisions}
    if name == "with-a-word-changed":
        # The word's change stays marked beside the marks'.
        gone = "Deleted" if direction == "forward" else "Inserted"
        assert any("words" in r["text"] for r in revisions if r["type"] == gone)


@pytest.mark.parametrize("closing", ["", "Closing words."])
@pytest.mark.parametrize("direction", ["deleted", "inserted"])
def test_the_closing_paragraph_after_a_section_break_deleted_or_inserted(closing, direction):
    # The body's last paragraph goes (or comes) right after a paragraph that
    # ends a section: the two closing marks were paired, so the section's
    # mark went in the closing one's place (or the closing one's in the
    # section's), and a reading gained or lost the section break with its
    # headers and page settings.
    original = package(_p("Alpha") + _ending_section("Beta", 12001) + (_p(closing) if closing else "<w:p/>") + _PAGE)
    modified = package(_p("Alpha") + _ending_section("Beta", 12001) + _PAGE)
    if direction == "inserted":
        original, modified = modified, original
    redline = _both_readings_hold(original, modified)
    assert _section_layout(_native.accept_revisions(redline)) == _section_layout(modified)
    assert _section_layout(_native.reject_revisions(redline)) == _section_layout(original)
    revisions = json.loads(_native.get_revisions_json(redline))
    kind = "Deleted" if direction == "deleted" else "Inserted"
    assert kind in {r["type"] for r in revisions}
    if closing:
        assert any(closing in r["text"] for r in revisions if r["type"] == kind)


# original body, modified body: the last section's paragraphs go (or come)
# after a paragraph that ends a section, with other edits beside them; a
# word each redline must hold on the side that went.
_AFTER_A_SECTION_END = {
    "two-paragraphs": (_p("Alpha") + _ending_section("Beta", 12001) + _p("x y") + _p("z w"),
                       _p("Alpha") + _ending_section("Beta", 12001), "z w"),
    "the-break-paragraph-edited": (_p("Alpha") + _ending_section("Beta two", 12001) + _p("Gamma"),
                                   _p("Alpha") + _ending_section("Beta one", 12001), "Gamma"),
    "a-table-before-the-break": (_cells("x", "y") + _ending_section("Beta", 12001) + _p("Gamma"),
                                 _cells("x", "y") + _ending_section("Beta", 12001), "Gamma"),
    # The original's last paragraph ends a section of its own, the last
    # section holding no paragraph; nothing of it in the modified document.
    "an-empty-last-section": (_p("Zebra quartz") + _ending_section("", 12001),
                              _p("Lorem ipsum dolor") + _p("sit amet consectetur"), "Zebra"),
}


@pytest.mark.parametrize("name", list(_AFTER_A_SECTION_END))
@pytest.mark.parametrize("direction", ["deleted", "inserted"])
def test_the_last_sections_paragraphs_after_a_section_end(name, direction):
    # The two closing marks, or a section's mark and the closing one, were
    # paired by their hashes alone (every mark hashed alike): the section
    # break went with the other paragraph, or a deleted mark took it away.
    before, after, word = _AFTER_A_SECTION_END[name]
    original, modified = package(before + _PAGE), package(after + _PAGE)
    if direction == "inserted":
        original, modified = modified, original
    redline = _both_readings_hold(original, modified)
    assert _section_layout(_native.accept_revisions(redline)) == _section_layout(modified)
    assert _section_layout(_native.reject_revisions(redline)) == _section_layout(original)
    kind = "Deleted" if direction == "deleted" else "Inserted"
    assert any(word in r["text"] for r in json.loads(_native.get_revisions_json(redline)) if r["type"] == kind)


def _normal_of_its_own(body):
    """A python-docx document of the given body whose styles part makes no
    style the default paragraph style: its Normal, centred, is a style as
    any other, given only where a paragraph names it."""
    import re

    import docx

    out = io.BytesIO()
    docx.Document().save(out)
    with zipfile.ZipFile(io.BytesIO(out.getvalue())) as z:
        styles = z.read("word/styles.xml").decode()
    styles, n = re.subn(r'<w:style w:type="paragraph" w:default="1" w:styleId="Normal">(.*?)</w:style>',
                        r'<w:style w:type="paragraph" w:styleId="Normal">\1<w:pPr><w:jc w:val="center"/></w:pPr>'
                        r'</w:style>', styles, flags=re.S)
    assert n == 1
    return with_body(out.getvalue(), body, {"word/styles.xml": styles})


def _normal(text):
    return f'<w:p><w:pPr><w:pStyle w:val="Normal"/></w:pPr><w:r><w:t>{text}</w:t></w:r></w:p>'


def _python_docx(body):
    """A python-docx document (its styles: Quote among them) of the given body."""
    import docx

    out = io.BytesIO()
    docx.Document().save(out)
    return with_body(out.getvalue(), body)


def _quote(text):
    return f'<w:p><w:pPr><w:pStyle w:val="Quote"/></w:pPr><w:r><w:t>{text}</w:t></w:r></w:p>'


def _linked(link, attributes=""):
    """A python-docx document of one paragraph, and with `link` a second one
    reading "See the page" whose last words link to an outside page (the
    link element of the given attributes besides its relationship)."""
    import docx
    from docx.opc.constants import RELATIONSHIP_TYPE
    from lxml import etree

    d = docx.Document()
    d.add_paragraph("Kept as it was.")
    if link:
        paragraph = d.add_paragraph("See ")
        rid = d.part.relate_to("http://example.com/page", RELATIONSHIP_TYPE.HYPERLINK, is_external=True)
        paragraph._p.append(etree.fromstring(
            f'<w:hyperlink xmlns:w="{W}" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/'
            f'relationships" r:id="{rid}" {attributes}><w:r><w:t>the page</w:t></w:r></w:hyperlink>'))
    out = io.BytesIO()
    d.save(out)
    return out.getvalue()


_AROUND = ('<w:bookmarkStart w:id="9" w:name="whole"/>', '<w:bookmarkEnd w:id="9"/>')


def _table_stating_no_look(style):
    """A table of two rows naming the python-docx table style, with no
    w:tblLook."""
    cells = "".join(f'<w:tc><w:p><w:r><w:t>{t}</w:t></w:r></w:p></w:tc>' for t in ("A", "B"))
    named = f'<w:tblStyle w:val="{style}"/>' if style else ""
    return (f'<w:tbl><w:tblPr>{named}<w:tblW w:w="0" w:type="auto"/></w:tblPr><w:tblGrid><w:gridCol w:w="2000"/>'
            f'<w:gridCol w:w="2000"/></w:tblGrid><w:tr>{cells}</w:tr><w:tr>{cells}</w:tr></w:tbl>')


def _contents_entry(tab_first, added=""):
    """A python-docx document of a contents entry linking to its heading: the
    entry's text, a tab and a PAGEREF field of the page, the tab before the
    field or in its result; its runs of no character style."""
    tab = "<w:r><w:tab/></w:r>"
    page = ('<w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText xml:space="preserve"> PAGEREF _Toc1 \\h '
            '</w:instrText></w:r><w:r><w:fldChar w:fldCharType="separate"/></w:r>' + ("" if tab_first else tab) +
            '<w:r><w:t>1</w:t></w:r><w:r><w:fldChar w:fldCharType="end"/></w:r>')
    return _python_docx('<w:p><w:hyperlink w:anchor="_Toc1"><w:r><w:t>Introduction</w:t></w:r>' +
                        (tab if tab_first else "") + page + '</w:hyperlink></w:p>' + added +
                        '<w:p><w:bookmarkStart w:id="1" w:name="_Toc1"/><w:r><w:t>Introduction</w:t></w:r>'
                        '<w:bookmarkEnd w:id="1"/></w:p>')

_PAGE_BREAK = '<w:p><w:r><w:br w:type="page"/></w:r></w:p>'
# A page break where the last layout broke the page: Word writes the mark
# on saving, our redlines leave it out.
_LAYOUT_BREAK = '<w:p><w:r><w:lastRenderedPageBreak/><w:br w:type="page"/></w:r></w:p>'

_EMPTY_REF = '<w:p><w:fldSimple w:instr="REF {}"/></w:p>'
_EMPTY_REF_RUNS = ('<w:p><w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText>REF {}</w:instrText></w:r>'
                   '<w:r><w:fldChar w:fldCharType="separate"/></w:r><w:r><w:fldChar w:fldCharType="end"/></w:r></w:p>')
def _embedded_workbook(*before):
    """A python-docx document of the paragraphs before, then a workbook
    embedded whole (its object related as a package) shown by a picture."""
    import docx
    from docx.opc.constants import RELATIONSHIP_TYPE
    from docx.opc.packuri import PackURI
    from docx.opc.part import Part
    from lxml import etree

    d = docx.Document()
    for text in before:
        d.add_paragraph(text)
    package = d.part.package
    sheet = Part(PackURI("/word/embeddings/Workbook1.xlsx"),
                 "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", b"PK\x05\x06" + bytes(18), package)
    picture = Part(PackURI("/word/media/image9.png"), "image/png", png(0, 0, 255), package)
    sheet_id = d.part.relate_to(sheet, RELATIONSHIP_TYPE.PACKAGE)
    picture_id = d.part.relate_to(picture, RELATIONSHIP_TYPE.IMAGE)
    d.add_paragraph()._p.append(etree.fromstring(
        f'<w:r xmlns:w="{W}" xmlns:v="urn:schemas-microsoft-com:vml" xmlns:o="urn:schemas-microsoft-com:office:office" '
        'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><w:object w:dxaOrig="3123" '
        'w:dyaOrig="891"><v:shape id="s1" style="width:156pt;height:44.25pt" o:ole=""><v:imagedata '
        f'r:id="{picture_id}" o:title=""/></v:shape><o:OLEObject Type="Embed" ProgID="Excel.Sheet.12" ShapeID="s1" '
        f'DrawAspect="Content" ObjectID="_1" r:id="{sheet_id}"/></w:object></w:r>'))
    out = io.BytesIO()
    d.save(out)
    return out.getvalue()



_CHART = "http://schemas.openxmlformats.org/drawingml/2006/chart"
_RELS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"


def _charts_of_workbooks(*after):
    """A python-docx document of two charts, each drawn from an embedded
    workbook of its own (c:externalData), their parts written as Word writes
    them (a standalone declaration, empty elements closed tight), then the
    paragraphs after."""
    import docx
    from docx.opc.constants import RELATIONSHIP_TYPE
    from docx.opc.packuri import PackURI
    from docx.opc.part import Part
    from lxml import etree

    d = docx.Document()
    package = d.part.package
    for n in (1, 2):
        chart = Part(PackURI(f"/word/charts/chart{n}.xml"),
                     "application/vnd.openxmlformats-officedocument.drawingml.chart+xml", b"", package)
        sheet = Part(PackURI(f"/word/embeddings/Workbook{n}.xlsx"),
                     "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
                     b"PK\x05\x06" + bytes(17) + bytes([n]), package)
        sheet_id = chart.relate_to(sheet, RELATIONSHIP_TYPE.PACKAGE)
        chart._blob = (f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\r\n<c:chartSpace '
                       f'xmlns:c="{_CHART}" xmlns:r="{_RELS}"><c:roundedCorners val="0"/><c:chart><c:plotArea>'
                       f'<c:layout/><c:barChart><c:varyColors val="{n - 1}"/></c:barChart></c:plotArea></c:chart>'
                       f'<c:externalData r:id="{sheet_id}"><c:autoUpdate val="0"/></c:externalData>'
                       '</c:chartSpace>').encode()
        chart_id = d.part.relate_to(chart, RELATIONSHIP_TYPE.CHART)
        d.add_paragraph()._p.append(etree.fromstring(
            f'<w:r xmlns:w="{W}" xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing" '
            'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"><w:drawing><wp:inline><wp:extent '
            f'cx="5486400" cy="3200400"/><wp:docPr id="{n}" name="Chart {n}"/><a:graphic><a:graphicData '
            f'uri="{_CHART}"><c:chart xmlns:c="{_CHART}" xmlns:r="{_RELS}" r:id="{chart_id}"/></a:graphicData>'
            '</a:graphic></wp:inline></w:drawing></w:r>'))
    for text in after:
        d.add_paragraph(text)
    out = io.BytesIO()
    d.save(out)
    return out.getvalue()


# A text box of a caption: a sequence field, then a name the spelling check
# marked.
_SPELLING = '<w:proofErr w:type="spellStart"/>'
_CAPTION_BOX = (
    '<w:p><w:r><w:pict><v:shape xmlns:v="urn:schemas-microsoft-com:vml" id="s1" style="width:100pt;height:50pt">'
    '<v:textbox><w:txbxContent><w:p><w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText '
    'xml:space="preserve"> SEQ Figure \\* ARABIC </w:instrText></w:r><w:r><w:fldChar w:fldCharType="separate"/></w:r>'
    '<w:r><w:t>1</w:t></w:r><w:r><w:fldChar w:fldCharType="end"/></w:r><w:r><w:t xml:space="preserve"> Daniel </w:t>'
    f'</w:r>{_SPELLING}<w:r><w:t>Schliebner</w:t></w:r>{_SPELLING.replace("Start", "End")}<w:r>'
    '<w:t xml:space="preserve"> wrote.</w:t></w:r></w:p></w:txbxContent></v:textbox></v:shape></w:pict></w:r></w:p>')

# name: (original, modified, revisions listed); each also the other way round.
_ROUND_TRIPS = {
    # A simple field whose paragraph was deleted kept its element outside the
    # deletion: accepting left the field, emptied, to show the merge value
    # again on its next update (and, the other way, rejecting did).
    "a paragraph of a simple field deleted": (
        lambda: package('<w:p><w:fldSimple w:instr=" MERGEFIELD Phone "><w:r><w:t>«Phone»</w:t></w:r></w:fldSimple>'
                        '</w:p>' + _p("Kept.") + _PAGE),
        lambda: package(_p("Kept.") + _PAGE), 1),
    # The deleted field of no result is written out with a separator, and
    # rejecting gives it so: the simple one of the original was read as
    # another field than that.
    "the last of two paragraphs of an empty simple field deleted": (
        lambda: package(_p("Figures.") + _EMPTY_REF.format("one") + _EMPTY_REF.format("two") + _PAGE),
        lambda: package(_p("Figures.") + _EMPTY_REF.format("one") + _PAGE), 1),
    # An embedded object related as a package, not as an OLE object, lost
    # its relationship in the redline: both readings showed a picture of a
    # workbook that is no longer there.
    "a paragraph inserted before a workbook embedded whole": (
        lambda: _embedded_workbook("Kept."), lambda: _embedded_workbook("Inserted.", "Kept."), 1),
    # A chart part the redline writes in its own form read as another chart
    # than the document's (its bytes were compared): the chart read as
    # deleted and inserted again.
    "a paragraph inserted after two charts of workbooks": (
        lambda: _charts_of_workbooks(), lambda: _charts_of_workbooks("Inserted."), 1),
    # The spelling marks in a text box holding a field made its paragraph
    # read as another one than the redline's, which leaves them out: the
    # box read as moved. (The revision list reads the box as a story of its
    # own: the word's deletion and insertion.)
    "a word replaced in a text box holding a field and spelling marks": (
        lambda: package(_p("Before.") + _CAPTION_BOX + _PAGE),
        lambda: package(_p("Before.") + _CAPTION_BOX.replace("wrote", "said") + _PAGE), 2),
    # The mark of the last layout's page break made the page-break
    # paragraphs of a document of no other text read as other paragraphs
    # than the redline's, which leaves the mark out.
    "first paragraph deleted before page breaks the last layout recorded": (
        lambda: package(_p("Page 1") + _PAGE_BREAK + _LAYOUT_BREAK + "<w:p/>" + _PAGE),
        lambda: package(_PAGE_BREAK + _LAYOUT_BREAK + "<w:p/>" + _PAGE), 1),
    # An inserted outside link becomes a HYPERLINK field in the redline; the
    # field's \h switch kept the comparison from reading it as the link
    # the modified document holds, and its text as the same text.
    "an outside link inserted": (lambda: _linked(False), lambda: _linked(True), 1),
    # The field made of it dropped the link's tooltip and target frame.
    "an outside link of a tooltip and a target frame inserted": (
        lambda: _linked(False), lambda: _linked(True, 'w:tooltip="The page" w:tgtFrame="_blank"'), 1),
    # A bookmark's end after the last paragraph hid which paragraph closes
    # the body: with the last paragraph deleted, the closing mark kept no
    # style, and accepting took the Quote style off the paragraph before it.
    "last paragraph deleted before a bookmark's end": (
        lambda: _python_docx(_AROUND[0] + _quote("First.") + _quote("Second.") + _quote("Third.") + _AROUND[1]),
        lambda: _python_docx(_AROUND[0] + _quote("First.") + _quote("Second.") + _AROUND[1]), 1),
    "last paragraph deleted after a bookmark's end": (
        lambda: _python_docx(_AROUND[0] + _quote("First.") + _quote("Second.") + _AROUND[1] + _quote("Third.")),
        lambda: _python_docx(_AROUND[0] + _quote("First.") + _quote("Second.") + _AROUND[1]), 1),
    # Inserted paragraphs lost a w:pStyle "Normal" as if it named the default
    # style, and accepting gave them no style, not the centred one.
    "paragraph naming a Normal that is no default": (
        lambda: _normal_of_its_own(_normal("Kept as it was.")),
        lambda: _normal_of_its_own(_normal("Inserted before it.") + _normal("Kept as it was.")), 1),
    "two of them around a kept paragraph": (
        lambda: _normal_of_its_own(_normal("Kept as it was.")),
        lambda: _normal_of_its_own(_normal("One.") + _normal("Kept as it was.") + _normal("Two.")), 2),
    # A table stating no look under a style with a header row's format was
    # given Word's usual look in the redline, which turns formats on as the
    # document read without one may not: the redline read as another table.
    "a table stating no look under a style formatting rows": (
        lambda: _python_docx(_quote("First.") + _table_stating_no_look("LightShading") + _quote("Last.")),
        lambda: _python_docx(_quote("First.") + _quote("Inserted.") + _table_stating_no_look("LightShading")
                             + _quote("Last.")), 1),
    # The runs of a link to a bookmark were given the Hyperlink character
    # style when the link was taken apart, in both readings, though neither
    # document styles them; and the piece of such a link holding only a
    # revision became a HYPERLINK field of its own inside the page number.
    "contents entry beside an added paragraph": (
        lambda: _contents_entry(True), lambda: _contents_entry(True, '<w:p><w:r><w:t>Added.</w:t></w:r></w:p>'), 1),
    "contents entry whose tab moved into its page number": (
        lambda: _contents_entry(True), lambda: _contents_entry(False), 2),
}


@pytest.mark.parametrize("name", list(_ROUND_TRIPS))
@pytest.mark.parametrize("backwards", [False, True], ids=["forwards", "backwards"])
def test_accepting_and_rejecting_compare_equal_to_the_documents(name, backwards):
    # Compared again with the document it should equal, the accepted or the
    # rejected redline lists no change: formatting and styles included.
    make_original, make_modified, revisions = _ROUND_TRIPS[name]
    original, modified = make_original(), make_modified()
    if backwards:
        original, modified = modified, original
    redline = _native.compare_documents(original, modified)
    assert len(json.loads(_native.get_revisions_json(redline))) == revisions
    for side, resolved in ((modified, _native.accept_revisions(redline)), (original, _native.reject_revisions(redline))):
        assert body_paragraphs(resolved) == body_paragraphs(side)
        assert json.loads(_native.list_changes_json(_native.compare_documents(side, resolved))) == []
        assert paragraph_styles(resolved) == paragraph_styles(side)


def test_a_reworded_paragraph_whose_centring_went_keeps_its_indents_on_rejecting():
    # Where only the centring of a reworded paragraph changed, its record of
    # the old properties held the centring alone: rejecting lost the
    # indents both documents give it.
    indents = '<w:ind w:left="85" w:right="85"/>'
    original = package(f'<w:p><w:pPr>{indents}<w:jc w:val="center"/></w:pPr><w:r><w:t>3</w:t></w:r></w:p>'
                       + _p("Kept here.") + _PAGE)
    modified = package(f'<w:p><w:pPr>{indents}</w:pPr><w:r><w:t>Three metal surfaces primed.</w:t></w:r></w:p>'
                       + _p("Kept here.") + _PAGE)
    redline = _native.compare_documents(original, modified)
    for side, resolved in ((modified, _native.accept_revisions(redline)), (original, _native.reject_revisions(redline))):
        assert body_paragraphs(resolved) == body_paragraphs(side)
        assert json.loads(_native.list_changes_json(_native.compare_documents(side, resolved))) == []


def _chart_workbooks(data):
    """Per chart the main part relates to, the part its c:externalData leads
    to (None where it has none or leads nowhere)."""
    import posixpath

    from lxml import etree

    z = zipfile.ZipFile(io.BytesIO(data))
    rels = "{http://schemas.openxmlformats.org/package/2006/relationships}Relationship"

    def targets(part):
        folder, name = part.rsplit("/", 1)
        found = {}
        rels_name = f"{folder}/_rels/{name}.rels"
        if rels_name in z.namelist():
            for rel in etree.fromstring(z.read(rels_name)).iter(rels):
                found[rel.get("Id")] = posixpath.normpath(posixpath.join(folder, rel.get("Target")))
        return found

    out = []
    for target in targets("word/document.xml").values():
        if not target.startswith("word/charts/"):
            continue
        link = etree.fromstring(z.read(target)).find(f"{{{_CHART}}}externalData")
        part = targets(target).get(link.get(f"{{{_RELS}}}id")) if link is not None else None
        out.append(part if part in z.namelist() else None)
    return out


@pytest.mark.parametrize("backwards", [False, True], ids=["forwards", "backwards"])
def test_charts_keep_their_workbooks_in_both_readings(backwards):
    # Preparing the documents cut the charts' data links out, and the
    # redline kept the prepared charts: neither reading could open a
    # chart's data.
    original, modified = _charts_of_workbooks(), _charts_of_workbooks("Inserted.")
    if backwards:
        original, modified = modified, original
    redline = _native.compare_documents(original, modified)
    for data in (redline, _native.accept_revisions(redline), _native.reject_revisions(redline)):
        assert _chart_workbooks(data) == ["word/embeddings/Workbook1.xlsx", "word/embeddings/Workbook2.xlsx"]


# original body, modified body, whether the comparison lists a change.
_SHOWING_NOTHING = {
    "page breaks before a closing paragraph": (_PAGE_BREAK + _LAYOUT_BREAK + "<w:p/>",
                                                _PAGE_BREAK + _PAGE_BREAK + "<w:p/>", False),
    "one page break": (_LAYOUT_BREAK + "<w:p/>", _PAGE_BREAK + "<w:p/>", False),
    "the layout's mark alone": ("<w:p><w:r><w:lastRenderedPageBreak/></w:r></w:p><w:p/>", "<w:p/><w:p/>", False),
    "the page break itself removed": (_LAYOUT_BREAK + "<w:p/>", "<w:p/><w:p/>", True),
    "spelling marks in a text box holding a field": (_CAPTION_BOX, _CAPTION_BOX.replace(_SPELLING, ""), False),
    "a word of that text box replaced": (_CAPTION_BOX, _CAPTION_BOX.replace("wrote", "said"), True),
    # A field of no result, simple and written out with a separator.
    "an empty simple field and the same written out": (_p("A") + _EMPTY_REF.format("x"),
                                                        _p("A") + _EMPTY_REF_RUNS.format("x"), False),
    "an empty simple field and another written out": (_p("A") + _EMPTY_REF.format("x"),
                                                      _p("A") + _EMPTY_REF_RUNS.format("y"), True),
}


@pytest.mark.parametrize("name", list(_SHOWING_NOTHING))
@pytest.mark.parametrize("backwards", [False, True], ids=["forwards", "backwards"])
def test_marks_that_show_nothing_are_no_content(name, backwards):
    original, modified, changed = _SHOWING_NOTHING[name]
    original, modified = package(original + _PAGE), package(modified + _PAGE)
    if backwards:
        original, modified = modified, original
    assert bool(json.loads(_native.list_changes_json(_native.compare_documents(original, modified)))) == changed
    _round_trip(original, modified)


_BOOKMARKED = '<w:p><w:bookmarkStart w:id="0" w:name="place"/>{}<w:bookmarkEnd w:id="0"/></w:p>'
_SMART_TAG = ('<w:smartTag w:uri="urn:schemas-microsoft-com:office:smarttags" w:element="place">'
              '<w:smartTagPr><w:attr w:name="kind" w:val="city"/></w:smartTagPr>{}</w:smartTag>')
# original body, modified body, the changes listed: a body with no
# paragraph shows one empty paragraph, as one holding only that does.
_EMPTY_BODIES = {
    "an empty paragraph": ("", "<w:p/>", []),
    "an empty paragraph of its own properties": ("", '<w:p><w:pPr><w:jc w:val="center"/></w:pPr></w:p>',
                                                 ["formatting"]),
    "two empty paragraphs": ("", "<w:p/><w:p/>", ["insertion"]),
    "an empty paragraph of an empty run": ("", "<w:p><w:r><w:rPr><w:b/></w:rPr></w:r></w:p>", []),
    # A bookmark marks a place and shows nothing.
    "an empty paragraph holding a bookmark": ("", _BOOKMARKED.format(""), []),
    "an empty paragraph of its own properties holding a bookmark": (
        "", _BOOKMARKED.replace("<w:p>", '<w:p><w:pPr><w:jc w:val="center"/></w:pPr>').format(""), ["formatting"]),
    # So does a smart tag of no text (accepting leaves one where its text
    # was deleted), nested or beside a bookmark; one of text is content.
    "an empty paragraph holding an empty smart tag": ("", f"<w:p>{_SMART_TAG.format('')}</w:p>", []),
    "an empty paragraph holding nested empty smart tags": (
        "", "<w:p>" + _SMART_TAG.format(_SMART_TAG.format("<w:r/>")) + "</w:p>", []),
    "an empty smart tag holding a bookmark": ("", _BOOKMARKED.format(_SMART_TAG.format("")), []),
    # (Inserted, the mark and the text are listed; deleted, only the text:
    # the empty body keeps the paragraph it shows.)
    "a smart tag of text": ("", "<w:p>" + _SMART_TAG.format("<w:r><w:t>Paris</w:t></w:r>") + "</w:p>",
                            (["insertion", "insertion"], ["deletion"])),
    "an empty smart tag beside text": (
        "", "<w:p>" + _SMART_TAG.format("") + "<w:r><w:t>Paris</w:t></w:r></w:p>",
        (["insertion", "insertion"], ["deletion"])),
}
_BACKWARDS = {"insertion": "deletion", "formatting": "formatting"}


@pytest.mark.parametrize("name", list(_EMPTY_BODIES))
@pytest.mark.parametrize("backwards", [False, True], ids=["forwards", "backwards"])
def test_an_empty_body_reads_as_one_empty_paragraph(name, backwards):
    # Deleting the only paragraph's text leaves its mark: accepting gave one
    # empty paragraph where the modified body held none, and comparing the
    # two listed that mark inserted.
    original, modified, kinds = _EMPTY_BODIES[name]
    original, modified = package(original + _PAGE), package(modified + _PAGE)
    if backwards:
        original, modified = modified, original
    listed = json.loads(_native.list_changes_json(_native.compare_documents(original, modified)))
    if isinstance(kinds, tuple):
        expected = kinds[1] if backwards else kinds[0]
    else:
        expected = [_BACKWARDS[k] if backwards else k for k in kinds]
    assert [c["kind"] for c in listed] == expected
    # The deleted paragraph's bookmark stays, in the paragraph accepting
    # leaves; an empty closing paragraph of its own properties, which
    # accepting keeps, takes the properties of the paragraph the empty body
    # shows.
    centred = '<w:p><w:pPr><w:jc w:val="center"/></w:pPr></w:p>'
    # A smart tag whose text is deleted whole is left empty by accepting,
    # which shows the modified's empty body.
    tagged = "<w:p>" + _SMART_TAG.format(_SMART_TAG.format("<w:r><w:t>Deleted</w:t></w:r>") + "<w:r><w:t> text.</w:t></w:r>") + "</w:p>"
    for deleted in (_p(""), _p("Deleted."), _BOOKMARKED.format("<w:r><w:t>Deleted.</w:t></w:r>"), centred,
                    _p("Deleted.") + centred, _p("Deleted.") + centred.replace("<w:pPr>", '<w:pPr><w:pStyle w:val="Title"/>'),
                    tagged, _BOOKMARKED.format(_SMART_TAG.format("<w:r><w:t>Deleted.</w:t></w:r>"))):
        original, modified = package(deleted + _PAGE), package(_PAGE)
        if backwards:
            original, modified = modified, original
        redline = _native.compare_documents(original, modified)
        for side, resolved in ((modified, _native.accept_revisions(redline)),
                               (original, _native.reject_revisions(redline))):
            assert (body_paragraphs(resolved) or [""]) == (body_paragraphs(side) or [""])
            assert json.loads(_native.list_changes_json(_native.compare_documents(side, resolved))) == []


def _links(order, *links):
    """A python-docx document of a paragraph "See <text>" for each (text,
    target) of links, linking text to its outside target; the relationships
    made in the order of the targets given in order."""
    import docx
    from docx.opc.constants import RELATIONSHIP_TYPE
    from lxml import etree

    d = docx.Document()
    ids = {target: d.part.relate_to(target, RELATIONSHIP_TYPE.HYPERLINK, is_external=True) for target in order}
    for text, target in links:
        paragraph = d.add_paragraph("See ")
        paragraph._p.append(etree.fromstring(
            f'<w:hyperlink xmlns:w="{W}" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/'
            f'relationships" r:id="{ids[target]}"><w:r><w:t>{text}</w:t></w:r></w:hyperlink>'))
    out = io.BytesIO()
    d.save(out)
    return out.getvalue()


def _link_targets(data):
    """The target of each outside link of the body in order, as a link
    element's relationship or a HYPERLINK field's instruction gives it."""
    import re

    with zipfile.ZipFile(io.BytesIO(data)) as z:
        body = z.read("word/document.xml").decode()
        rels = z.read("word/_rels/document.xml.rels").decode()
    targets = {re.search(r'Id="([^"]*)"', r).group(1): re.search(r'Target="([^"]*)"', r).group(1)
               for r in re.findall(r"<Relationship [^>]*>", rels)}
    return [targets.get(m.group(1)) if m.group(1) else m.group(2)
            for m in re.finditer(r'<w:hyperlink [^>]*r:id="([^"]*)"|HYPERLINK "([^"]*)"', body)]


_A, _B, _C = "http://a.example/", "http://b.example/", "http://c.example/"
_TWO = (("the first page", _A), ("the second page", _B))

# name: (original, modified, revisions listed); each also the other way round.
# The modified document's relationship ids name the original's other
# targets, as another program's save numbers them afresh: each link keeps
# its own target in both readings.
_RENUMBERED_LINKS = {
    "two links, their ids swapped": (lambda: _links([_A, _B], *_TWO), lambda: _links([_B, _A], *_TWO), 0),
    "a third link added before them": (
        lambda: _links([_A, _B], *_TWO), lambda: _links([_C, _B, _A], *_TWO, ("the third page", _C)), 1),
}


@pytest.mark.parametrize("name", list(_RENUMBERED_LINKS))
@pytest.mark.parametrize("backwards", [False, True], ids=["forwards", "backwards"])
def test_links_keep_their_targets_where_the_ids_are_renumbered(name, backwards):
    make_original, make_modified, revisions = _RENUMBERED_LINKS[name]
    original, modified = make_original(), make_modified()
    if backwards:
        original, modified = modified, original
    redline = _native.compare_documents(original, modified)
    assert len(json.loads(_native.get_revisions_json(redline))) == revisions
    assert _link_targets(_native.accept_revisions(redline)) == _link_targets(modified)
    assert _link_targets(_native.reject_revisions(redline)) == _link_targets(original)
    assert body_paragraphs(_native.accept_revisions(redline)) == body_paragraphs(modified)
    assert body_paragraphs(_native.reject_revisions(redline)) == body_paragraphs(original)


def _anchors(data):
    """The place each link of the body leads to, as a link element or a
    HYPERLINK field names it; a link written in pieces one after another
    read once."""
    import re

    with zipfile.ZipFile(io.BytesIO(data)) as z:
        body = z.read("word/document.xml").decode()
    found = [m.group(1) or m.group(2)
             for m in re.finditer(r'<w:hyperlink [^>]*w:anchor="([^"]*)"|HYPERLINK +\\l "([^"]*)"', body)]
    return [a for i, a in enumerate(found) if i == 0 or found[i - 1] != a]


@pytest.mark.parametrize("name", ["contents entry beside an added paragraph",
                                  "contents entry whose tab moved into its page number"])
@pytest.mark.parametrize("backwards", [False, True], ids=["forwards", "backwards"])
def test_links_to_places_stay_in_both_readings(name, backwards):
    # Every link to a bookmark was taken apart into plain runs, in both
    # readings, whether or not anything in it changed.
    make_original, make_modified, _ = _ROUND_TRIPS[name]
    original, modified = make_original(), make_modified()
    if backwards:
        original, modified = modified, original
    redline = _native.compare_documents(original, modified)
    assert _anchors(_native.accept_revisions(redline)) == _anchors(modified) == ["_Toc1"]
    assert _anchors(_native.reject_revisions(redline)) == _anchors(original) == ["_Toc1"]


def _styled_story(story, paragraphs):
    """A python-docx document whose header (or body) holds the paragraphs,
    each (text, properties XML) under the Header style."""
    import docx
    from docx.oxml import parse_xml

    document = docx.Document()
    target = document.sections[0].header if story == "header" else document
    if story == "header":
        for p in list(target.paragraphs):
            p._p.getparent().remove(p._p)
    for text, properties in paragraphs:
        p = target.add_paragraph(text, style="Header")
        for xml in properties:
            p._p.get_or_add_pPr().append(parse_xml(xml.replace(" ", f' xmlns:w="{W}" ', 1)))
    if story == "header":
        document.add_paragraph("Body.")
    out = io.BytesIO()
    document.save(out)
    return out.getvalue()


@pytest.mark.parametrize("story", ["header", "body"])
@pytest.mark.parametrize("own", [
    pytest.param('<w:ind w:left="720"/>', id="indent"),
    pytest.param('<w:framePr w:wrap="around" w:vAnchor="text" w:hAnchor="margin" w:xAlign="right" w:y="1"/>',
                 id="frame"),
    pytest.param('<w:keepNext w:val="1"/>', id="keep-next"),
])
def test_a_replaced_paragraph_keeps_its_own_properties_on_rejecting(story, own):
    # A page-number paragraph of its own properties, then another, replaced
    # by one paragraph of other text: the folded paragraph showed the new
    # paragraph's properties in both readings, so rejecting lost the old
    # one's (a frame, an indent) in a header.
    original = _styled_story(story, [("2", [own]), ("Page 1", ['<w:ind w:right="360"/>'])])
    modified = _styled_story(story, [("No text of the specified style.", [])])
    redline = _native.compare_documents(original, modified)
    assert json.loads(_native.list_changes_json(redline))
    for resolve, side in ((_native.reject_revisions, original), (_native.accept_revisions, modified)):
        again = _native.compare_documents(side, resolve(redline))
        assert json.loads(_native.list_changes_json(again)) == []


def _top_blocks(data):
    """The body's blocks in order: "table" for a table, a paragraph's text."""
    import docx

    w = "{" + W + "}"
    body = docx.Document(io.BytesIO(data)).element.body
    return ["table" if e.tag == w + "tbl" else "".join(t.text or "" for t in e.iter(w + "t"))
            for e in body if e.tag in (w + "tbl", w + "p")]


@pytest.mark.parametrize("original", [
    pytest.param(_cells("", "") + "<w:p/>", id="a table and the closing paragraph"),
    pytest.param(_cells("", "") + "<w:p/><w:p/>" + _cells("", "") + "<w:p/>", id="two empty paragraphs between tables"),
    pytest.param(_cells("", "") + "<w:p/>" + _cells("", "") + "<w:p/>", id="an empty paragraph between tables"),
    pytest.param(_cells("", "") + _p("Words after the table") + _cells("", "") + "<w:p/>",
                 id="a paragraph of text between tables"),
])
def test_paragraphs_after_a_deleted_table_stay_after_it(original):
    # A document that starts with a table of empty cells against one of a
    # single paragraph of other text: the original's empty paragraph after
    # the table went before it, and rejecting read it there. A reading of
    # texts alone cannot tell where an empty paragraph stands beside empty
    # cells.
    original, modified = package(original), package(_p("Nothing alike"))
    redline = _round_trip(original, modified)
    assert _top_blocks(_native.accept_revisions(redline)) == _top_blocks(modified)
    assert _top_blocks(_native.reject_revisions(redline)) == _top_blocks(original)


def _one_cell_table(cell=""):
    return (f'<w:tbl><w:tblGrid><w:gridCol w:w="4000"/></w:tblGrid><w:tr><w:tc>'
            f'{_p(cell) if cell else "<w:p/>"}</w:tc></w:tr></w:tbl>')


def _tail_over(properties, last="The end of the original text."):
    """A kept table, an empty paragraph of the given properties, a table of
    an empty cell and a last paragraph."""
    return package(_one_cell_table("Kept") + f"<w:p><w:pPr>{properties}</w:pPr></w:p>" + _one_cell_table()
                   + _p(last) + _PAGE)


def _two_new_last_paragraphs():
    return package(_one_cell_table("Kept") + _p("Added first.") + _p("Added last.") + _PAGE)


_CORPUS = pathlib.Path(__file__).resolve().parents[2] / ".." / "shared" / "corpus" / "real"
_NEEDS_CORPUS = pytest.mark.skipif(not _CORPUS.exists(), reason="needs the shared corpus of real documents")

# name: (original, modified, the texts of the paragraphs whose properties
# the redline lists as changed, or None where they are not pinned).
_FUSED_TAILS = {
    "right-aligned": (lambda: _tail_over('<w:jc w:val="right"/>'), _two_new_last_paragraphs, ["Added last."]),
    "spaced": (lambda: _tail_over('<w:spacing w:before="100" w:after="100"/>'), _two_new_last_paragraphs,
               ["Added last."]),
    "spaced, other words": (lambda: _tail_over('<w:spacing w:before="100" w:after="100"/>', "The end words"),
                            _two_new_last_paragraphs, ["Added last."]),
    "properties alike": (lambda: _tail_over(""), _two_new_last_paragraphs, []),
    # The real pair the shapes come from: a long article of tables and
    # pictures against a short test document, whose last paragraph was fused
    # into a paragraph of the Normal (Web) style holding a bookmark.
    "real pair": (lambda: (_CORPUS / "poi-bug59058.docx").read_bytes(),
                  lambda: (_CORPUS / "pydocx-sct-inner-content.docx").read_bytes(), None),
}


@pytest.mark.parametrize("name", [pytest.param(n, marks=_NEEDS_CORPUS) if n == "real pair" else n
                                  for n in _FUSED_TAILS])
@pytest.mark.parametrize("backwards", [False, True], ids=["forwards", "backwards"])
def test_new_last_paragraphs_over_an_empty_one_keep_their_own_properties(name, backwards):
    # The last new paragraph was fused into the original's empty one, whose
    # mark both readings keep: it kept the deleted paragraph's properties
    # with no record of them, and accepting showed the original's alignment
    # or spacing. It shows the new paragraph's now, the old ones recorded.
    make_original, make_modified, listed = _FUSED_TAILS[name]
    original, modified = make_original(), make_modified()
    if backwards:
        original, modified = modified, original
    redline = _native.compare_documents(original, modified)
    for side, resolved in ((modified, _native.accept_revisions(redline)), (original, _native.reject_revisions(redline))):
        assert body_paragraphs(resolved) == body_paragraphs(side)
        assert json.loads(_native.list_changes_json(_native.compare_documents(side, resolved))) == []
    if not backwards and listed is not None:
        formatting = [c["text"] for c in json.loads(_native.list_changes_json(redline)) if c["kind"] == "formatting"]
        assert formatting == listed


# The original's text stands in nested smart tags and the modified's body
# holds no paragraph: accepting left one paragraph of the emptied tags,
# which compared with the modified as an inserted paragraph mark.
@_NEEDS_CORPUS
@pytest.mark.parametrize("pair", [("pandoc-nested_smart_tags", "poi-Bug60341"),
                                  ("poi-Bug60341", "pandoc-nested_smart_tags")], ids="->".join)
def test_real_smart_tags_against_an_empty_body_resolve_to_both(pair):
    original, modified = ((_CORPUS / f"{name}.docx").read_bytes() for name in pair)
    redline = _native.compare_documents(original, modified)
    assert json.loads(_native.list_changes_json(redline))
    for side, resolved in ((modified, _native.accept_revisions(redline)),
                           (original, _native.reject_revisions(redline))):
        assert (body_paragraphs(resolved) or [""]) == (body_paragraphs(side) or [""])
        assert json.loads(_native.list_changes_json(_native.compare_documents(side, resolved))) == []
