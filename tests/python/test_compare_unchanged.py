"""Changes where nothing changed: content that stands on both sides, however
its writer laid it out, is no revision. Small python-docx pairs pin the
reviewer's count of each shape and both readings (accept-all gives the
modified document's paragraphs, reject-all the original's); every fixture
re-saved by python-docx, with its XML indented and with CRLF line ends gives
no revision at all; the fault pairs of the shared fixtures pin their counts
and readings."""
import io
import json
import pathlib
import zipfile

import docx
import pytest
from lxml import etree

from quorvel_redlines import _native

from builders import blocks, with_body, with_pictures

W = "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}"
SHARED = pathlib.Path("/work/shared/fixtures")


def paragraphs(data):
    """Every paragraph's text in document order, table cells included."""
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        body = etree.fromstring(z.read("word/document.xml")).find(W + "body")
    return ["".join(t.text or "" for t in p.iter(W + "t")) for p in body.iter(W + "p")]


def rewrite_main(data, change):
    """The package with word/document.xml passed through change (bytes to bytes)."""
    out = io.BytesIO()
    with zipfile.ZipFile(io.BytesIO(data)) as z, zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as w:
        for info in z.infolist():
            part = z.read(info)
            w.writestr(info, change(part) if info.filename == "word/document.xml" else part)
    return out.getvalue()


def rewrite_part(name, data, change):
    """The package with part name passed through change (bytes to bytes)."""
    out = io.BytesIO()
    with zipfile.ZipFile(io.BytesIO(data)) as z, zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as w:
        for info in z.infolist():
            part = z.read(info)
            w.writestr(info, change(part) if info.filename == name else part)
    return out.getvalue()


def typeless_style(part):
    """A style written without type or id (as some writers do) added to a styles part."""
    return part.replace(b"</w:styles>", b'<w:style><w:name w:val="EmptyCellLayoutStyle"/><w:basedOn w:val="Normal"/>'
                        b'<w:rPr><w:sz w:val="2"/></w:rPr></w:style></w:styles>')


def indented(part):
    root = etree.fromstring(part)
    etree.indent(root, space="\t")
    return etree.tostring(root, xml_declaration=True, encoding="UTF-8", standalone=True)


def crlf(part):
    return indented(part).replace(b"\n", b"\r\n")


def resaved(data):
    out = io.BytesIO()
    docx.Document(io.BytesIO(data)).save(out)
    return out.getvalue()


def check(original, modified, count, listed=None):
    """The reviewer's count (the revision list's length), the change list's
    length when given (it also lists paragraph-property changes) and both
    readings."""
    redline = _native.compare_documents(original, modified)
    revisions = json.loads(_native.get_revisions_json(redline))
    assert len(revisions) == count, revisions
    if listed is not None:
        assert len(json.loads(_native.list_changes_json(redline))) == listed
    assert paragraphs(_native.accept_revisions(redline)) == paragraphs(modified)
    assert paragraphs(_native.reject_revisions(redline)) == paragraphs(original)
    return redline


COLOURS = [(200, 0, 0), (0, 200, 0), (0, 0, 200), (200, 200, 0), (0, 200, 200)]
T1 = [["a1", "b1"], ["a2", "b2"]]
LINKED = ["See the %s section for the terms of entry %d." % (w, i) for i, w in enumerate(
    ["first", "second", "third", "fourth", "fifth", "sixth", "seventh", "eighth"])]


def linked(texts):
    """A document of paragraphs; in each text the word "section" is an
    internal hyperlink to a bookmark named after the word before it."""
    body = ""
    for t in texts:
        if " section" not in t:
            body += f'<w:p><w:r><w:t>{t}</w:t></w:r></w:p>'
            continue
        head, tail = t.split(" section", 1)
        body += (f'<w:p><w:r><w:t xml:space="preserve">{head} </w:t></w:r>'
                 f'<w:hyperlink w:anchor="{head.split()[-1]}"><w:r><w:rPr><w:rStyle w:val="Hyperlink"/></w:rPr>'
                 f'<w:t>section</w:t></w:r></w:hyperlink>'
                 f'<w:r><w:t xml:space="preserve">{tail}</w:t></w:r></w:p>')
    return with_body(blocks(["x"]), body)


def edited_links():
    texts = list(LINKED)
    texts[1] = texts[1].replace("terms", "rules")
    texts[4] = texts[4].replace("entry", "item")
    texts[6] = texts[6].replace("See", "Read")
    del texts[3]
    texts.insert(5, "A paragraph inserted without a link.")
    return texts


def styled(texts):
    """Texts holding "entry" as list paragraphs, then an empty styled table."""
    d = docx.Document()
    for t in texts:
        d.add_paragraph(t, style="List Bullet" if "entry" in t else None)
    d.add_table(rows=2, cols=2).style = "Table Grid"
    out = io.BytesIO()
    d.save(out)
    return out.getvalue()


def listed(first_num=1, second_num=1, other_save=False):
    """Two list paragraphs (numIds given; 1 and 20 both name abstract list 8,
    20 being added) and a tabbed paragraph; other_save writes what a
    LibreOffice round trip writes: the default style named, a property
    written twice, a font hint alone, a tab leader of "none"."""
    base = blocks(["x"])
    style = '<w:pStyle w:val="Normal"/>' if other_save else ""
    bold = "<w:b/><w:b/>" if other_save else "<w:b/>"
    hint = '<w:rFonts w:hint="default"/>' if other_save else ""
    leader = ' w:leader="none"' if other_save else ""
    item = ('<w:p><w:pPr>{s}<w:numPr><w:ilvl w:val="0"/><w:numId w:val="{n}"/></w:numPr></w:pPr>'
            '<w:r><w:rPr>{h}{b}</w:rPr><w:t>Item {t}</w:t></w:r></w:p>')
    body = (item.format(s=style, n=first_num, h=hint, b=bold, t="one") +
            item.format(s=style, n=second_num, h=hint, b=bold, t="two") +
            f'<w:p><w:pPr>{style}<w:tabs><w:tab w:val="left" w:pos="720"{leader}/></w:tabs></w:pPr>'
            f'<w:r><w:rPr>{hint}</w:rPr><w:tab/><w:t>Tabbed.</w:t></w:r></w:p><w:p><w:r><w:t>End.</w:t></w:r></w:p>')
    with zipfile.ZipFile(io.BytesIO(base)) as z:
        numbering = z.read("word/numbering.xml").decode()
    numbering = numbering.replace("</w:numbering>", '<w:num w:numId="20"><w:abstractNumId w:val="8"/></w:num></w:numbering>')
    return with_body(base, body, {"word/numbering.xml": numbering})


def looks(other_save=False, change=None):
    """A heading, an indented paragraph with a coloured run in the theme's
    minor font, and a paragraph in the style's list. other_save writes the
    same look as a LibreOffice round trip does: properties the styles give
    copied into the paragraph and run, an explicit default style, on/off
    values written "true", a hanging indent of 0, theme fonts written out by
    name (the template's minor font is Cambria), colours in lower case, empty
    font slots. change names one real change of look instead."""
    heading = '<w:pStyle w:val="Heading1"/>'
    plain, run = '<w:ind w:left="720"/>', '<w:color w:val="1F4E79"/>'
    if other_save:
        heading += '<w:keepNext w:val="true"/><w:keepLines/><w:spacing w:before="480" w:after="0"/>'
        plain = ('<w:pStyle w:val="Normal"/><w:widowControl/><w:ind w:left="720" w:hanging="0"/>'
                 '<w:spacing w:after="200" w:line="276" w:lineRule="auto"/><w:jc w:val="left"/>')
        run = ('<w:rFonts w:ascii="Cambria" w:hAnsi="Cambria" w:eastAsia="" w:cs=""/><w:b w:val="false"/>'
               '<w:color w:val="1f4e79"/><w:sz w:val="22"/>')
    if change == "indent":
        plain = '<w:ind w:left="720" w:hanging="360"/>'
    if change == "font":
        run = '<w:rFonts w:ascii="Calibri" w:hAnsi="Calibri"/><w:color w:val="1F4E79"/>'
    body = (f'<w:p><w:pPr>{heading}</w:pPr><w:r><w:t>Terms</w:t></w:r></w:p>'
            f'<w:p><w:pPr>{plain}</w:pPr><w:r><w:rPr>{run}</w:rPr><w:t>The supplier delivers the goods.</w:t></w:r></w:p>'
            '<w:p><w:r><w:t>End.</w:t></w:r></w:p>')
    return with_body(blocks(["x"]), body)


def split_word(first, second):
    """A paragraph whose last word runs on from one bold run into the next."""
    runs = "".join(f'<w:r><w:rPr><w:b/></w:rPr><w:t xml:space="preserve">{t}</w:t></w:r>' for t in (first, second))
    return with_body(blocks(["x"]), f"<w:p>{runs}</w:p><w:p><w:r><w:t>End.</w:t></w:r></w:p>")


# name: (original, modified, reviewer's count[, change list's count])
PAIRS = {
    # One paragraph inserted into a document of pictures: the pictures stay.
    "paragraph inserted among pictures": (
        lambda: with_pictures(COLOURS), lambda: with_pictures(COLOURS[:1] + ["A new caption."] + COLOURS[1:]), 1),
    "indented pictures, paragraph inserted": (
        lambda: rewrite_main(with_pictures(COLOURS), indented),
        lambda: with_pictures(COLOURS[:1] + ["A new caption."] + COLOURS[1:]), 1),
    # An indented original against a compact edit: a paragraph inserted and
    # a cell edited, the table's properties untouched.
    "indented table, cell edited": (
        lambda: rewrite_main(blocks(["Intro.", T1, "End."]), indented),
        lambda: blocks(["Intro.", "Inserted.", [["a1", "b1"], ["a2", "b2 edited"]], "End."]), 2),
    # Three words replaced, a paragraph deleted and one inserted in a
    # document of hyperlinks laid out with indentation (the insertion joins
    # the replaced word after it).
    "indented hyperlinks": (lambda: rewrite_main(linked(LINKED), indented), lambda: linked(edited_links()), 7),
    "indented list paragraphs and a styled table": (
        lambda: rewrite_main(styled(LINKED), indented), lambda: styled(edited_links()), 7),
    # A document of empty paragraphs: its first paragraph deleted, one
    # inserted before the eleventh; the empty ones stay.
    "runs of empty paragraphs around a replacement": (
        lambda: blocks(["Word document with a background."] + [""] * 11),
        lambda: blocks([""] * 10 + ["A paragraph inserted here."] + [""]), 2, 4),
    "runs of empty paragraphs between replaced ones": (
        lambda: blocks(["Alpha beta gamma.", "", "", "Delta epsilon."]),
        lambda: blocks(["Zeta eta.", "", "", "Theta iota kappa."]), 4, 4),
    # Another program's save of the same properties.
    "properties written another way": (lambda: listed(), lambda: listed(other_save=True), 0, 0),
    # Two ids of one list, the same abstract definition and no overrides.
    "list paragraphs under another id of their list": (lambda: listed(1, 1), lambda: listed(20, 1), 0, 0),
    "a list paragraph moved to another list": (lambda: listed(1, 1), lambda: listed(2, 1), 0, 1),
    # The same look resolved through styles, defaults and the theme.
    "the look written out from the styles and theme": (lambda: looks(), lambda: looks(other_save=True), 0, 0),
    "a hanging indent where there was none": (lambda: looks(), lambda: looks(change="indent"), 0, 1),
    "the theme's minor font replaced by its major one": (lambda: looks(), lambda: looks(change="font"), 1, 1),
    "hyperlinks with CRLF line ends": (lambda: rewrite_main(linked(LINKED), crlf), lambda: linked(edited_links()), 7),
    # The styles part laid out with indentation in the original only, one
    # style in it without type or id: the styles are the same.
    "indented styles part, paragraph inserted": (
        lambda: rewrite_part("word/styles.xml", blocks(["Intro.", "End."]), lambda p: indented(typeless_style(p))),
        lambda: rewrite_part("word/styles.xml", blocks(["Intro.", "Inserted.", "End."]), typeless_style), 1, 2),
}


@pytest.mark.parametrize("name", list(PAIRS))
def test_reviewer_count_of_shapes_around_unchanged_content(name):
    original, modified, *counts = PAIRS[name]
    check(original(), modified(), *counts)


def fixture_documents():
    if not SHARED.exists():
        return []
    # With one real document whose numbering part python-docx writes compact.
    real = SHARED.parent / "corpus" / "real" / "poi-NumberingWithOutOfOrderId.docx"
    return [p for p in sorted(SHARED.rglob("*.docx")) if "perf" not in p.parts] + ([real] if real.exists() else [])


def _python_docx_reads(path):
    try:
        docx.Document(str(path))
    except Exception:  # a fixture python-docx cannot open has no re-save
        return False
    return True


@pytest.mark.skipif(not SHARED.exists(), reason="needs /work/shared/fixtures")
@pytest.mark.parametrize("path", fixture_documents(), ids=lambda p: p.name)
def test_a_fixture_against_its_resaves_gives_no_revision(path):
    original = path.read_bytes()
    try:
        _native.inspect_json(original)
    except _native.QuorvelError as e:  # a package the reading calls refuse has no redline to read back
        pytest.skip(str(e))
    saves = {"indented": rewrite_main(original, indented), "crlf": rewrite_main(original, crlf)}
    if _python_docx_reads(path):
        saves["python-docx"] = resaved(original)
    for how, again in saves.items():
        for a, b in ((original, again), (again, original)):
            redline = _native.compare_documents(a, b)
            assert json.loads(_native.list_changes_json(redline)) == [], how
            assert paragraphs(_native.accept_revisions(redline)) == paragraphs(b), how
            assert paragraphs(_native.reject_revisions(redline)) == paragraphs(a), how


# Fault pairs of the shared fixtures: (list_changes_json count, revision list count).
FAULTS = {
    "pictures": (2, 1),
    "pretty-xml": (0, 0),
    "table-props": (3, 2),
    "hyperlinks": (10, 8),
    "empty-paragraphs": (4, 2),
    # A LibreOffice open and save: what is left is a page number's cached
    # result in the footer. Its lists under other ids of the same look are
    # renumbered in the redline without a record.
    "office-resave": (2, 0),
}


@pytest.mark.skipif(not (SHARED / "faults").exists(), reason="needs /work/shared/fixtures/faults")
@pytest.mark.parametrize("name", list(FAULTS))
def test_fault_pairs_mark_only_what_changed(name):
    original = (SHARED / "faults" / f"{name}.docx").read_bytes()
    modified = (SHARED / "faults" / f"{name}.modified.docx").read_bytes()
    listed, counted = FAULTS[name]
    redline = check(original, modified, counted)
    assert len(json.loads(_native.list_changes_json(redline))) == listed


# A replaced word keeps out of the change what both words share: (original
# runs, modified runs, the revision texts in order). Each run is bold.
KEPT = {
    "word edited in its first run": (["Plain text abcd", "efg"], ["Plain text zyxwv", "efg"], ["zyxwv", "abcd"]),
    "word edited in its last run": (["Plain text abc", "defg more"], ["Plain text abc", "zyxwv more"],
                                    ["zyxwv", "defg"]),
    "plural possessive": (["The parties\u2019 rights stay."], ["The owners\u2019 rights stay."], ["owners", "parties"]),
}


@pytest.mark.parametrize("name", list(KEPT))
def test_a_replaced_word_keeps_out_what_both_words_share(name):
    before, after, texts = KEPT[name]
    redline = check(split_word(*before) if len(before) == 2 else blocks([before[0]]),
                    split_word(*after) if len(after) == 2 else blocks([after[0]]), len(texts))
    assert [r["text"] for r in json.loads(_native.get_revisions_json(redline))] == texts


ROWS = {
    "row appended": ([T1], [T1 + [["a3", "b3"]]], "insertion", "a3\tb3"),
    "row inserted": ([T1], [[T1[0], ["n1", "n2"], T1[1]]], "insertion", "n1\tn2"),
    "row deleted": ([T1 + [["a3", "b3"]]], [T1], "deletion", "a3\tb3"),
}


@pytest.mark.parametrize("name", list(ROWS))
def test_a_row_inserted_or_deleted_whole_is_one_listed_change(name):
    before, after, kind, text = ROWS[name]
    original, modified = blocks(["Intro."] + before + ["End."]), blocks(["Intro."] + after + ["End."])
    redline = check(original, modified, 1)
    listed = json.loads(_native.list_changes_json(redline))
    assert [(c["kind"], c["target"], c["text"]) for c in listed] == [(kind, "table_row", text)]
    # The row's id selects its cells' content with it.
    only = json.dumps({"ids": [listed[0]["id"]]})
    accepted = _native.accept_changes(redline, only)
    assert json.loads(_native.list_changes_json(accepted)) == []
    assert paragraphs(accepted) == paragraphs(modified)
    assert paragraphs(_native.reject_changes(redline, only)) == paragraphs(original)
