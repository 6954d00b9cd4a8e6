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
import struct
import zipfile
import zlib

import docx
import docx.enum.style
import docx.shared
import pytest
from lxml import etree

import builders

from quorvel_redlines import _native

W = "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}"
HERE = pathlib.Path(__file__).resolve().parent
RESAVES = HERE.parent / "fixtures" / "resave"
CORPUS = HERE.parents[2] / "shared" / "corpus" / "real"


def paragraphs(data):
    """Each paragraph's text, a symbol read as the character it shows."""
    def text(el):
        if el.tag == W + "sym":
            return chr(int(el.get(W + "char"), 16))
        return el.text or ""
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        body = etree.fromstring(z.read("word/document.xml")).find(W + "body")
    return ["".join(text(t) for t in p.iter(W + "t", W + "sym")) for p in body.iter(W + "p")]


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
    # Pictures: a VML picture written as DrawingML with its VML kept as the
    # fallback, drawings with other ids, locks and empty crops, an embedded
    # object under another id with its original size left out.
    "pandoc-inline_images": True,
    "poi-tika-3388": True,
    # A picture inside a link given the link's character style.
    "pandoc-golden-inline_images": True,
    # Tables of cell properties in compatibility mode 14: every cell
    # paragraph's widow control switched off, cell widths a twip apart.
    "pydocx-tbl-cell-props": True,
    # Body Text and List, styles LibreOffice adds and nothing uses, whose
    # ids the glossary's own styles part names among its latent styles.
    "poi-Bug64561": True,
    # Styles nothing uses (Caption, Index Heading, a frame style, lists and
    # table styles) written as LibreOffice defines them.
    "pandoc-dummy_item_after_paragraph": True,
    "pydocx-par-known-styles": True,
    # A table as wide as the text width whose grid LibreOffice writes again
    # in twips of the page, in the same proportions, with the cell widths
    # and the table style's cell margins written out.
    "pandoc-golden-table_one_row": True,
    # Tables as wide as the text width of a section that names no page,
    # written again in twips of the default page; the table style's
    # first-row line of no stated width written on the cells with the
    # width it is drawn.
    "pandoc-golden-tables": True,
    "pandoc-golden-table_with_list_cell": True,
    # Tables laid out by their content narrower than their cells ask, as
    # Word saved them in the grid, written with the grid's widths and a
    # fixed layout.
    "pandoc-table_one_header_row": True,
    "pydocx-blk-paras-and-tables": True,
    # Simple merge fields written as complex ones. The other way round the
    # complex fields stay as they are, against simple ones.
    "poi-52449": False,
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


def test_a_style_libreoffice_adds_is_marked_where_a_paragraph_takes_it():
    original, resaved = resave_pair("poi-Bug64561")
    used = edited(resaved, "word/document.xml",
                  lambda xml: xml.replace('<w:body><w:p><w:pPr><w:pStyle w:val="Normal"/>',
                                          '<w:body><w:p><w:pPr><w:pStyle w:val="TextBody"/>', 1))
    assert listed(original, used)


def test_a_style_libreoffice_adds_for_the_text_of_frames_is_marked_only_where_it_reads_otherwise():
    # LibreOffice gives the text of text boxes its style Frame Contents,
    # which rests on Normal and sets nothing: the paragraphs read as before
    # and the style, which the original names nowhere, lists nothing. Made
    # bold, accepting gives the bold style and rejecting the original.
    original, resaved = resave_pair("pandoc-image_with_textbox_caption")
    assert [c for c in listed(original, resaved) if c["id"].startswith("styles:")] == []
    bold = edited(resaved, "word/styles.xml", in_style("FrameContents", "<w:rPr>", "<w:rPr><w:b/>"))
    redline = _native.compare_documents(original, bold)
    assert listed(bold, _native.accept_revisions(redline)) == []
    assert listed(original, _native.reject_revisions(redline)) == []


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


def paragraph_props(props, text="A second"):
    """Gives the paragraph whose text starts with text the properties props."""
    return lambda xml: xml.replace(f"<w:p><w:r><w:t>{text}", f"<w:p><w:pPr>{props}</w:pPr><w:r><w:t>{text}", 1)


def table_document(style="Table Grid"):
    """Two by two cells, one of them empty, in a table of the style."""
    d = docx.Document()
    d.add_paragraph("Before the table.")
    t = d.add_table(rows=2, cols=2)
    if style:
        t.style = style
    for (r, c), text in {(0, 0): "North", (0, 1): "South", (1, 0): "East"}.items():
        t.cell(r, c).text = text
    out = io.BytesIO()
    d.save(out)
    return out.getvalue()


def tables(change):
    """An edit of the document's first table by lxml: change(table, w)
    where w("name") is the qualified name."""
    def edit(xml):
        root = etree.fromstring(xml.encode("utf-8"))
        change(root.find(f".//{W}tbl"), lambda n: W + n)
        return etree.tostring(root, xml_declaration=True, encoding="UTF-8", standalone=True).decode("utf-8")
    return edit


def cells(table):
    return [(r, c, tc) for r, tr in enumerate(table.findall(W + "tr")) for c, tc in enumerate(tr.findall(W + "tc"))]


def props(parent, name, first=True):
    """parent's child of that name, made (first of its children, or last)."""
    found = parent.find(W + name)
    if found is None:
        found = etree.Element(W + name)
        if first:
            parent.insert(0, found)
        else:
            parent.append(found)
    return found


def side(name, size="4", colour="auto"):
    return etree.fromstring(f'<w:{name} xmlns:w="{W[1:-1]}" w:val="single" w:sz="{size}" w:space="0" w:color="{colour}"/>')


def table_borders(size="4", colour="auto"):
    def change(tbl, w):
        borders = props(props(tbl, "tblPr"), "tblBorders", first=False)
        for name in ("top", "left", "bottom", "right", "insideH", "insideV"):
            borders.append(side(name, size, colour))
    return change


def cell_borders(tbl, w):
    """The table's borders written on its cells, as LibreOffice writes them."""
    tbl.find(w("tblPr")).remove(tbl.find(w("tblPr")).find(w("tblBorders")))
    for r, c, tc in cells(tbl):
        borders = props(props(tc, "tcPr"), "tcBorders", first=False)
        for name in ("top", "left", "bottom", "right"):
            borders.append(side(name))


def cell_widths(width=None, grid=None, kind="dxa"):
    def change(tbl, w):
        for col in tbl.find(w("tblGrid")):
            if grid:
                col.set(w("w"), grid)
        for r, c, tc in cells(tbl):
            tcw = tc.find(w("tcPr")).find(w("tcW"))
            tcw.set(w("type"), kind)
            tcw.set(w("w"), width)
    return change


def table_width(width, kind):
    def change(tbl, w):
        tbl_w = props(tbl, "tblPr").find(w("tblW"))
        tbl_w.set(w("type"), kind)
        tbl_w.set(w("w"), width)
    return change


def cell_margins(where, left):
    def change(tbl, w):
        if where == "cells":
            for r, c, tc in cells(tbl):
                mar = props(props(tc, "tcPr"), "tcMar", first=False)
                mar.append(etree.fromstring(f'<w:left xmlns:w="{W[1:-1]}" w:w="{left}" w:type="dxa"/>'))
        else:
            mar = props(props(tbl, "tblPr"), "tblCellMar", first=False)
            mar.append(etree.fromstring(f'<w:left xmlns:w="{W[1:-1]}" w:w="{left}" w:type="dxa"/>'))
    return change


def both(*changes):
    def change(tbl, w):
        for c in changes:
            c(tbl, w)
    return change


def hide_mark(row, col):
    def change(tbl, w):
        props(props(cells(tbl)[row * 2 + col][2], "tcPr"), "hideMark", first=False)
    return change


def cell_paragraphs(spacing):
    def change(tbl, w):
        for p in tbl.iter(w("p")):
            ppr = props(p, "pPr")
            ppr.append(etree.fromstring(f'<w:spacing xmlns:w="{W[1:-1]}" {spacing}/>'))
    return change


def row_height(value, rule):
    def change(tbl, w):
        tr_pr = props(tbl.find(w("tr")), "trPr")
        tr_pr.append(etree.fromstring(f'<w:trHeight xmlns:w="{W[1:-1]}" w:val="{value}" w:hRule="{rule}"/>'))
    return change


def skipping_rows(after="7", stated=True, side="After"):
    """A grid column of after twips past the table's cells (before them,
    where side is "Before") that every row skips (w:gridAfter, w:gridBefore)
    with that width after (before) it, where stated."""
    def change(tbl, w):
        grid = tbl.find(w("tblGrid"))
        grid.insert(len(grid) if side == "After" else 0,
                    etree.fromstring(f'<w:gridCol xmlns:w="{W[1:-1]}" w:w="{after}"/>'))
        for tr in tbl.findall(w("tr")):
            tr_pr = props(tr, "trPr")
            tr_pr.append(etree.fromstring(f'<w:grid{side} xmlns:w="{W[1:-1]}" w:val="1"/>'))
            if stated:
                tr_pr.append(etree.fromstring(f'<w:w{side} xmlns:w="{W[1:-1]}" w:w="{after}" w:type="dxa"/>'))
    return change


def width_after(width, row=0):
    """The row's width after its cells written as width."""
    def change(tbl, w):
        tbl.findall(w("tr"))[row].find(w("trPr")).find(w("wAfter")).set(w("w"), width)
    return change


def filler_after(width, row=0, side="After"):
    """The row's skipped column written as an empty cell of width width
    after its cells (before them, where side is "Before"), as LibreOffice
    writes it."""
    def change(tbl, w):
        tr = tbl.findall(w("tr"))[row]
        tr_pr = tr.find(w("trPr"))
        for name in (f"grid{side}", f"w{side}"):
            if tr_pr.find(w(name)) is not None:
                tr_pr.remove(tr_pr.find(w(name)))
        cell = etree.fromstring(f'<w:tc xmlns:w="{W[1:-1]}"><w:tcPr><w:tcW w:w="{width}" w:type="dxa"/></w:tcPr>'
                                '<w:p/></w:tc>')
        if side == "After":
            tr.append(cell)
        else:
            tr.insert(tr.index(tr.find(w("tc"))), cell)
    return change


TABLE = table_document()
BORDERED = edited(table_document(style=None), "word/document.xml", tables(table_borders()))
MARGINED = edited(TABLE, "word/document.xml", tables(cell_margins("cells", "150")))
SKIPPING = edited(table_document(style=None), "word/document.xml", tables(skipping_rows()))
AUTO_WIDTHS = edited(TABLE, "word/document.xml", tables(cell_widths("0", kind="auto")))

def with_style(xml, default="a", note="x-note", spacing="90"):
    """The styles with the default paragraph style under the id default and
    an unused style resting on it under the id note, as documents and their
    re-saves hold them."""
    xml = xml.replace('w:styleId="Normal"', f'w:styleId="{default}"').replace('w:val="Normal"', f'w:val="{default}"')
    return xml.replace("</w:styles>", f'<w:style w:type="paragraph" w:customStyle="1" w:styleId="{note}">'
                       f'<w:name w:val="x-note"/><w:basedOn w:val="{default}"/>'
                       f'<w:pPr><w:spacing w:before="{spacing}" w:after="90"/></w:pPr></w:style></w:styles>')


def plain_styles():
    with zipfile.ZipFile(io.BytesIO(document())) as z:
        return z.read("word/styles.xml").decode("utf-8")


def styles_renamed(spacing="90"):
    return lambda xml: with_style(plain_styles(), "Normal", "Xnote", spacing)


STYLED = edited(document(), "word/styles.xml", lambda xml: with_style(xml))
STYLED_USED = edited(STYLED, "word/document.xml", paragraph_props('<w:pStyle w:val="x-note"/>'))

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
    ("styles under other ids resting on the default style under another id", STYLED, "word/styles.xml",
     styles_renamed(), False),
    # A style's definition shows only where a paragraph takes it.
    ("a style under another id really changed", STYLED_USED, ("word/styles.xml", "word/document.xml"),
     (styles_renamed("400"), lambda xml: xml.replace('w:val="x-note"', 'w:val="Xnote"')), True),
    ("a style a paragraph takes under another id", STYLED_USED, ("word/styles.xml", "word/document.xml"),
     (styles_renamed(), lambda xml: xml.replace('w:val="x-note"', 'w:val="Xnote"')), False),
    ("a style nothing uses under another id changed", STYLED, "word/styles.xml", styles_renamed("400"), False),
    # Tables as LibreOffice writes them again, and real changes of the same
    # properties.
    ("cell and column widths a twip apart", TABLE, "word/document.xml",
     tables(cell_widths("4319", grid="4319")), False),
    ("a cell width really changed", TABLE, "word/document.xml", tables(cell_widths("3000", grid="3000")), True),
    ("cell widths written out where the grid gives them", AUTO_WIDTHS, "word/document.xml",
     tables(cell_widths("4320")), False),
    ("the table's borders written on its cells", BORDERED, "word/document.xml", tables(cell_borders), False),
    ("a border really changed", BORDERED, "word/document.xml",
     lambda xml: xml.replace('<w:top w:val="single" w:sz="4"', '<w:top w:val="single" w:sz="12"', 1), True),
    ("an automatic border colour written as black", BORDERED, "word/document.xml",
     lambda xml: xml.replace('w:color="auto"', 'w:color="000000"'), False),
    ("a border colour really changed", BORDERED, "word/document.xml",
     lambda xml: xml.replace('w:color="auto"', 'w:color="FF0000"'), True),
    ("cell margins written on the table", MARGINED, "word/document.xml",
     tables(both(lambda tbl, w: [tc.find(w("tcPr")).remove(tc.find(w("tcPr")).find(w("tcMar")))
                                 for _, _, tc in cells(tbl)], cell_margins("table", "150"))), False),
    ("a cell margin really changed", MARGINED, "word/document.xml",
     lambda xml: xml.replace('w:w="150"', 'w:w="400"', 1), True),
    # Widths as a share of the text width (fiftieths of a per cent) on one
    # side and twips on the other. The page of python-docx has 8640 twips of
    # text width; the table fills it in two columns of 4320.
    ("the table's width written as the whole text width", TABLE, "word/document.xml",
     tables(table_width("5000", "pct")), False),
    ("the table's width written as half the text width", TABLE, "word/document.xml",
     tables(table_width("2500", "pct")), True),
    ("cell widths written as shares of the table's width", TABLE, "word/document.xml",
     tables(cell_widths("2500", kind="pct")), False),
    ("cell widths written as other shares of the table's width", TABLE, "word/document.xml",
     tables(cell_widths("1500", kind="pct")), True),
    ("a row's width after its cells a twip apart", SKIPPING, "word/document.xml", tables(width_after("6")), False),
    ("a row's width after its cells really changed", SKIPPING, "word/document.xml", tables(width_after("600")),
     True),
    ("a row height of none written out", TABLE, "word/document.xml", tables(row_height("0", "auto")), False),
    ("a row height really set", TABLE, "word/document.xml", tables(row_height("800", "atLeast")), True),
    ("the end mark hidden in a cell of text", TABLE, "word/document.xml", tables(hide_mark(0, 0)), False),
    ("the end mark hidden in an empty cell", TABLE, "word/document.xml", tables(hide_mark(1, 1)), True),
    ("the table style's spacing written on its paragraphs", TABLE, "word/document.xml",
     tables(cell_paragraphs('w:after="0" w:line="240" w:lineRule="auto"')), False),
    ("spacing in a styled table really changed", TABLE, "word/document.xml",
     tables(cell_paragraphs('w:after="400"')), True),
]



def compat_mode(mode):
    return lambda xml: xml.replace('w:name="compatibilityMode" w:uri="http://schemas.microsoft.com/office/word" w:val="14"',
                                   f'w:name="compatibilityMode" w:uri="http://schemas.microsoft.com/office/word" w:val="{mode}"')


def widow_control_off(where):
    """Widow control switched off on every paragraph in the table's cells
    (as LibreOffice writes them), or on the paragraph before the table."""
    def edit(xml):
        off = '<w:pPr><w:widowControl w:val="false"/></w:pPr>'
        if where == "before":
            return xml.replace("<w:p><w:r><w:t>Before", f"<w:p>{off}<w:r><w:t>Before", 1)
        head, tbl = xml.split("<w:tbl>", 1)
        return head + "<w:tbl>" + re.sub(r"<w:p>(?!<w:pPr>)", f"<w:p>{off}", tbl).replace("<w:p/>", f"<w:p>{off}</w:p>")
    return edit


def no_wrap(tbl, w):
    for _, _, tc in cells(tbl):
        props(tc, "tcPr").append(etree.fromstring(f'<w:noWrap xmlns:w="{W[1:-1]}"/>'))


def fixed_layout(tbl, w):
    props(tbl, "tblPr").append(etree.fromstring(f'<w:tblLayout xmlns:w="{W[1:-1]}" w:type="fixed"/>'))


# python-docx lays its documents out in compatibility mode 14.
TABLE_15 = edited(TABLE, "word/settings.xml", compat_mode(15))
FIXED_AUTO_WIDTHS = edited(AUTO_WIDTHS, "word/document.xml", tables(fixed_layout))

CASES += [
    # Widow control of a cell's paragraphs shows only in compatibility
    # mode 15 or later; LibreOffice switches it off in every cell.
    ("widow control off in cells laid out before mode 15", TABLE, "word/document.xml", widow_control_off("cells"),
     False),
    ("widow control off in cells laid out in mode 15", TABLE_15, "word/document.xml", widow_control_off("cells"), True),
    ("widow control off outside a table laid out before mode 15", TABLE, "word/document.xml",
     widow_control_off("before"), True),
    # Keeping a cell's text from wrapping shows only in a cell of no stated
    # width in a table laid out by its content.
    ("no wrapping in cells of a stated width", TABLE, "word/document.xml", tables(no_wrap), False),
    ("no wrapping in cells of a table of fixed layout", FIXED_AUTO_WIDTHS, "word/document.xml", tables(no_wrap), False),
    ("no wrapping in cells of automatic width", AUTO_WIDTHS, "word/document.xml", tables(no_wrap), True),
    # A border whose style is none draws what no border draws.
    ("a run border of none written out", document(), "word/document.xml",
     run_props('<w:bdr w:val="none" w:sz="0" w:space="0" w:color="auto"/>'), False),
    ("a run given a border", document(), "word/document.xml",
     run_props('<w:bdr w:val="single" w:sz="4" w:space="0" w:color="auto"/>'), True),
    ("a paragraph border of none written out", document(), "word/document.xml",
     paragraph_props('<w:pBdr><w:top w:val="nil"/><w:bottom w:val="none" w:sz="0" w:space="0" w:color="auto"/></w:pBdr>'),
     False),
    ("a paragraph given a border", document(), "word/document.xml",
     paragraph_props('<w:pBdr><w:bottom w:val="single" w:sz="4" w:space="1" w:color="auto"/></w:pBdr>'), True),
]


# Three columns of a header line: positional tabs at the centre and the
# right margin, as Word writes them, or plain tabs to the Header style's
# stops at half the text width and the text width, as LibreOffice writes
# them. python-docx's page has 8640 twips of text width, its Header style
# stops at 4680 and 9360: with margins of 1440 they fall where the
# positional tabs go.
POSITIONAL = ('<w:p><w:pPr><w:pStyle w:val="Header"/></w:pPr><w:r><w:t>Left</w:t></w:r>'
              '<w:r><w:ptab w:relativeTo="margin" w:alignment="center" w:leader="none"/></w:r><w:r><w:t>Middle</w:t></w:r>'
              '<w:r><w:ptab w:relativeTo="margin" w:alignment="right" w:leader="none"/></w:r><w:r><w:t>Right</w:t></w:r></w:p>')


def header_line(xml, margins="1440"):
    """The first paragraph (of the body, or the header's) as POSITIONAL,
    the page's side margins set to margins."""
    xml = re.sub(r'w:(left|right)="1800"', lambda m: f'w:{m.group(1)}="{margins}"', xml)
    return re.sub(r"<w:p>.*?</w:p>", lambda m: POSITIONAL, xml, count=1, flags=re.S)


def plain_tabs(xml):
    return re.sub(r"<w:ptab [^>]*/>", "<w:tab/>", xml)


TABBED = edited(document(), "word/document.xml", header_line)
TABBED_OFF_STOPS = edited(document(), "word/document.xml", lambda xml: header_line(xml, margins="1800"))
TABBED_HEADER = edited(edited(document(header=True), "word/document.xml", lambda xml: re.sub(
    r'w:(left|right)="1800"', lambda m: f'w:{m.group(1)}="1440"', xml)), "word/header1.xml", header_line)


def section_settings(cols=None, grid=None):
    """The section's columns and grid written as cols and grid."""
    def edit(xml):
        if cols is not None:
            xml = re.sub(r"<w:cols [^>]*/>", cols, xml, count=1)
        if grid is not None:
            xml = re.sub(r"<w:docGrid [^>]*/>", grid, xml, count=1)
        return xml
    return edit


TWO_COLUMNS = edited(document(), "word/document.xml", section_settings(cols='<w:cols w:num="2" w:space="720"/>'))
LINES_GRID = edited(document(), "word/document.xml",
                    section_settings(grid='<w:docGrid w:type="lines" w:linePitch="360"/>'))
CHARACTERS_GRID = edited(document(), "word/document.xml",
                         section_settings(grid='<w:docGrid w:type="linesAndChars" w:linePitch="360"/>'))

SHADED_BORDER = edited(document(), "word/document.xml", paragraph_props(
    '<w:pBdr><w:top w:val="thinThickSmallGap" w:sz="24" w:space="1" w:color="622423" w:themeColor="accent2"'
    ' w:themeShade="7F"/></w:pBdr>'))
AUTO_BORDER = edited(document(), "word/document.xml", paragraph_props(
    '<w:pBdr><w:top w:val="single" w:sz="4" w:space="1" w:color="auto"/></w:pBdr>'))
UNDERLINE_OF_NO_STYLE = edited(document(), "word/document.xml", run_props('<w:u w:color="000000"/>'))
LIST_TAB = edited(document(), "word/document.xml", lambda xml: xml.replace(
    "<w:p><w:r><w:t>Plain", '<w:p><w:pPr><w:tabs><w:tab w:val="num" w:pos="720"/></w:tabs></w:pPr><w:r><w:t>Plain', 1))

CASES += [
    # A shaded theme colour whose value is written too paints that value.
    ("a shaded theme colour of a border written as its value", SHADED_BORDER, "word/document.xml",
     lambda xml: xml.replace(' w:themeColor="accent2" w:themeShade="7F"', ""), False),
    ("a shaded theme colour of a border written as another value", SHADED_BORDER, "word/document.xml",
     lambda xml: xml.replace(' w:color="622423" w:themeColor="accent2" w:themeShade="7F"', ' w:color="00FF00"'), True),
    # An automatic border colour draws black.
    ("an automatic paragraph border colour written as black", AUTO_BORDER, "word/document.xml",
     lambda xml: xml.replace('w:color="auto"', 'w:color="000000"'), False),
    ("a paragraph border of no colour written as black", AUTO_BORDER, "word/document.xml",
     lambda xml: xml.replace(' w:color="auto"', ""), False),
    ("a paragraph border colour really changed", AUTO_BORDER, "word/document.xml",
     lambda xml: xml.replace('w:color="auto"', 'w:color="FF0000"'), True),
    # An underline of no style draws no line, whatever its colour.
    ("an underline of none with a colour written out", document(), "word/document.xml",
     run_props('<w:u w:val="none" w:color="FF0000"/>'), False),
    ("an underline of no style written as one of none", UNDERLINE_OF_NO_STYLE, "word/document.xml",
     lambda xml: xml.replace('<w:u w:color="000000"/>', '<w:u w:val="none" w:color="000000"/>'), False),
    ("an underline with a colour drawn", document(), "word/document.xml",
     run_props('<w:u w:val="single" w:color="FF0000"/>'), True),
    # A list's number tab stop sends text as a left stop does.
    ("a list tab stop written as a left tab stop", LIST_TAB, "word/document.xml",
     lambda xml: xml.replace('w:val="num" w:pos="720"', 'w:val="left" w:pos="720"'), False),
    ("a list tab stop written as a right tab stop", LIST_TAB, "word/document.xml",
     lambda xml: xml.replace('w:val="num" w:pos="720"', 'w:val="right" w:pos="720"'), True),
    ("positional tabs written as tabs to stops where they go", TABBED, "word/document.xml", plain_tabs, False),
    ("positional tabs written as tabs to stops elsewhere", TABBED_OFF_STOPS, "word/document.xml", plain_tabs, True),
    ("positional tabs of a header written as tabs to stops where they go", TABBED_HEADER, "word/header1.xml",
     plain_tabs, False),
    # A line between columns switched off draws none, as no such setting;
    # a grid of lines lays out no character pitch.
    ("a line between columns switched off written out", TWO_COLUMNS, "word/document.xml",
     section_settings(cols='<w:cols w:num="2" w:space="720" w:sep="false"/>'), False),
    ("a line between columns drawn", TWO_COLUMNS, "word/document.xml",
     section_settings(cols='<w:cols w:num="2" w:space="720" w:sep="1"/>'), True),
    ("a character pitch written in a grid of lines", LINES_GRID, "word/document.xml",
     section_settings(grid='<w:docGrid w:type="lines" w:linePitch="360" w:charSpace="6143"/>'), False),
    ("a character pitch set in a grid of lines and characters", CHARACTERS_GRID, "word/document.xml",
     section_settings(grid='<w:docGrid w:type="linesAndChars" w:linePitch="360" w:charSpace="6143"/>'), True),
]

# Snapping to the document grid places text only in a section laid out on a
# grid (python-docx's section names a line pitch but no grid type: no grid).
# LibreOffice leaves out a snapToGrid switched off where no grid is.
SNAP_OFF = '<w:snapToGrid w:val="0"/>'
NO_GRID_WRITTEN = edited(document(), "word/document.xml",
                         section_settings(grid='<w:docGrid w:type="default" w:linePitch="360"/>'))
SNAPPING_RUN = edited(document(), "word/document.xml", run_props(SNAP_OFF))
SNAPPING_RUN_ON_GRID = edited(CHARACTERS_GRID, "word/document.xml", run_props(SNAP_OFF))


def snapping_left_out(xml):
    return xml.replace(f"<w:rPr>{SNAP_OFF}</w:rPr>", "", 1)


SNAPPING = [
    ("snapping to the grid switched off on a run where no section has a grid", document(), "word/document.xml",
     run_props(SNAP_OFF), False),
    ("snapping to the grid switched off on a paragraph where no section has a grid", document(), "word/document.xml",
     paragraph_props(SNAP_OFF), False),
    ("snapping to the grid switched off on a run of a section whose grid is written as none", NO_GRID_WRITTEN,
     "word/document.xml", run_props(SNAP_OFF), False),
    ("snapping to the grid switched off left out where no section has a grid", SNAPPING_RUN, "word/document.xml",
     snapping_left_out, False),
    ("snapping to the grid switched off on a run in a grid of lines and characters", CHARACTERS_GRID,
     "word/document.xml", run_props(SNAP_OFF), True),
    ("snapping to the grid switched off on a paragraph in a grid of lines", LINES_GRID, "word/document.xml",
     paragraph_props(SNAP_OFF), True),
    ("snapping to the grid switched off left out in a grid of lines and characters", SNAPPING_RUN_ON_GRID,
     "word/document.xml", snapping_left_out, True),
    # The grid set up in the modified alone: the run's snapping shows there.
    ("snapping to the grid switched off as the section takes a grid", SNAPPING_RUN, "word/document.xml",
     lambda xml: section_settings(grid='<w:docGrid w:type="linesAndChars" w:linePitch="360"/>')(
         snapping_left_out(xml)), True),
]
CASES += SNAPPING


def png(width, height):
    """A PNG of one colour, width by height pixels."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    rows = b"".join(b"\x00" + b"\xc8\x1e\x1e" * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def picture_document():
    """An inline picture of 96 by 72 points between two paragraphs."""
    d = docx.Document()
    d.add_paragraph("Before the picture.")
    d.add_picture(io.BytesIO(png(4, 3)), width=docx.shared.Pt(96))
    d.add_paragraph("After the picture.")
    out = io.BytesIO()
    d.save(out)
    return out.getvalue()


PICTURE = picture_document()
DRAWING = re.compile(r"<w:drawing>.*?</w:drawing>", re.S)


def picture_rel():
    with zipfile.ZipFile(io.BytesIO(PICTURE)) as z:
        return re.search(r'r:embed="(\w+)"', z.read("word/document.xml").decode()).group(1)


def vml(style="width:96pt;height:72pt", alt=""):
    return (f'<w:pict><v:shapetype id="_x0000_t75" coordsize="21600,21600" o:spt="75" filled="f" stroked="f">'
            f'<v:path o:extrusionok="f" gradientshapeok="t" o:connecttype="rect"/></v:shapetype>'
            f'<v:shape id="_x0000_i1025" type="#_x0000_t75" style="{style}"{f" alt={chr(34)}{alt}{chr(34)}" if alt else ""}>'
            f'<v:imagedata r:id="{picture_rel()}" o:title=""/></v:shape></w:pict>')


def picture(change):
    """An edit of the picture's w:drawing: change(drawing) gives its new markup."""
    return lambda xml: DRAWING.sub(lambda m: change(m.group(0)), xml, count=1)


def rewritten(drawing):
    """The same picture with another program's bookkeeping: other ids and
    names, an effect extent, an empty crop, no fill and an outline of no fill."""
    out = drawing.replace('<wp:inline ', '<wp:inline distT="0" distB="0" distL="0" distR="0" ')
    out = out.replace('<wp:docPr id="1" name="Picture 1"/>',
                      '<wp:effectExtent l="0" t="0" r="0" b="0"/><wp:docPr id="7" name="Grafik 3" descr=""/>')
    out = out.replace('<pic:cNvPr id="0" name="image.png"/>', '<pic:cNvPr id="5" name="Grafik 3" descr=""/>')
    out = out.replace('<a:stretch>', '<a:srcRect/><a:stretch>')
    return out.replace('<a:prstGeom prst="rect"/>', '<a:prstGeom prst="rect"><a:avLst/></a:prstGeom><a:noFill/>'
                       '<a:ln w="9525"><a:noFill/><a:miter lim="800000"/></a:ln>')


def character_styles(xml):
    """Two character styles: one that colours text only, one that underlines."""
    return xml.replace("</w:styles>", '<w:style w:type="character" w:customStyle="1" w:styleId="LinkColour">'
                       '<w:name w:val="Link Colour"/><w:rPr><w:color w:val="156082"/><w:sz w:val="30"/></w:rPr>'
                       '</w:style><w:style w:type="character" w:customStyle="1" w:styleId="Underlined">'
                       '<w:name w:val="Underlined"/><w:rPr><w:u w:val="single"/></w:rPr></w:style></w:styles>')


# The picture with both character styles defined and used by no run.
STYLED_PICTURE = edited(PICTURE, "word/styles.xml", character_styles)


def picture_run_style(style):
    """Gives the run of the picture the character style style."""
    return lambda xml: xml.replace("<w:r><w:drawing>", f'<w:r><w:rPr><w:rStyle w:val="{style}"/></w:rPr><w:drawing>', 1)


def object_edit(change):
    return lambda xml: re.sub(r"<w:object .*?</w:object>", lambda m: change(m.group(0)), xml, count=1, flags=re.S)


OBJECT = (RESAVES / "poi-tika-3388.docx").read_bytes()


def conditional_style(row_format):
    """A table style "Ruled" whose first row has the format row_format."""
    return lambda xml: xml.replace("</w:styles>", '<w:style w:type="table" w:customStyle="1" w:styleId="Ruled">'
                                   '<w:name w:val="Ruled"/><w:basedOn w:val="TableNormal"/><w:tblPr/>'
                                   f'<w:tblStylePr w:type="firstRow">{row_format}</w:tblStylePr></w:style></w:styles>')


def ruled(row_format):
    """The two by two table in the style "Ruled" of the first row's format."""
    styled = edited(table_document(style=None), "word/styles.xml", conditional_style(row_format))
    return edited(styled, "word/document.xml",
                  lambda xml: re.sub(r"<w:tblPr>(<w:tblStyle [^>]*/>)?", '<w:tblPr><w:tblStyle w:val="Ruled"/>', xml,
                                     count=1))


def cell_runs(props):
    """Gives every run in the table the properties props."""
    def change(tbl, w):
        for r in tbl.iter(w("r")):
            r.insert(0, etree.fromstring(f'<w:rPr xmlns:w="{W[1:-1]}">{props}</w:rPr>'))
    return tables(change)


def with_field(field):
    """The first paragraph with the markup field after its text."""
    return edited(document(), "word/document.xml",
                  lambda xml: xml.replace("Plain Latin text.</w:t></w:r>", f"Plain Latin text.</w:t></w:r>{field}", 1))


def complex_field(instruction, result="1"):
    runs = ['<w:fldChar w:fldCharType="begin"/>', f'<w:instrText xml:space="preserve">{instruction}</w:instrText>',
            '<w:fldChar w:fldCharType="separate"/>', f"<w:t>{result}</w:t>", '<w:fldChar w:fldCharType="end"/>']
    return "".join(f"<w:r>{r}</w:r>" for r in runs)


SIMPLE_FIELD = '<w:fldSimple w:instr=" PAGE   \\* MERGEFORMAT "><w:r><w:t>1</w:t></w:r></w:fldSimple>'
FIELDED = with_field(SIMPLE_FIELD)
DATED = with_field(complex_field(' DATE \\@ "d MMMM yyyy" \\* MERGEFORMAT ', "4 May 2026"))
TIPPED_LINK = with_field(complex_field(' HYPERLINK "https://example.org/terms" \\l "part" \\o "" ', "terms"))


UNSEPARATED_END = '<w:r><w:fldChar w:fldCharType="end"/></w:r>'
SEPARATOR = '<w:r><w:fldChar w:fldCharType="separate"/></w:r>'
UNSEPARATED = with_field('<w:r><w:fldChar w:fldCharType="begin"/></w:r>'
                         '<w:r><w:instrText xml:space="preserve"> FORMCHECKBOX </w:instrText></w:r>' + UNSEPARATED_END)


def field(markup):
    return lambda xml: xml.replace(SIMPLE_FIELD, markup, 1)


COMPLEX = with_field(complex_field(" PAGE "))
# A PAGE field standing in the result of a QUOTE field.
NESTED = with_field(complex_field(" QUOTE ", "</w:t></w:r>" + complex_field(" PAGE ") + "<w:r><w:t>"))


def complex_as(markup):
    return lambda xml: xml.replace(complex_field(" PAGE "), markup, 1)


RULED_CELLS = ruled('<w:tcPr><w:tcBorders><w:bottom w:val="single" w:sz="4" w:space="0" w:color="auto"/>'
                    '</w:tcBorders></w:tcPr>')
# The same table with its first row a header row, the flag written "on".
RULED_HEADED = edited(RULED_CELLS, "word/document.xml",
                      lambda xml: xml.replace("</w:tblGrid><w:tr>",
                                              '</w:tblGrid><w:tr><w:trPr><w:tblHeader w:val="on"/></w:trPr>', 1))


def row_cells(row, tc_pr):
    """Gives each cell of the row the cell properties tc_pr (markup inside
    w:tcPr, after what the cell has), as LibreOffice writes a table style's
    row format out on the cells."""
    def change(tbl, w):
        for r, c, tc in cells(tbl):
            if r == row:
                for el in etree.fromstring(f'<w:tcPr xmlns:w="{W[1:-1]}">{tc_pr}</w:tcPr>'):
                    props(tc, "tcPr").append(el)
    return change


def table_flags(**flags):
    def change(tbl, w):
        look = tbl.find(w("tblPr")).find(w("tblLook"))
        for k, v in flags.items():
            look.set(w(k), v)
    return change


FIRST_ROW_BORDER = '<w:tcBorders><w:bottom w:val="single" w:sz="4" w:space="0" w:color="000000"/></w:tcBorders>'

CASES += [
    # Pictures as other programs write them again, and real changes of them.
    ("a picture with another program's ids, locks and empty crop", PICTURE, "word/document.xml",
     picture(rewritten), False),
    ("a picture written as VML", PICTURE, "word/document.xml", picture(lambda d: vml()), False),
    ("a picture written as VML of a size a rounding apart", PICTURE, "word/document.xml",
     picture(lambda d: vml("width:95.95pt;height:72.05pt")), False),
    ("a picture written as alternate content with a VML fallback", PICTURE, "word/document.xml",
     picture(lambda d: f'<mc:AlternateContent><mc:Choice Requires="wps">{rewritten(d)}</mc:Choice>'
                       f'<mc:Fallback>{vml()}</mc:Fallback></mc:AlternateContent>'), False),
    # LibreOffice gives a picture inside a link the link's character style:
    # its colour and size show on no picture; an underline shows under it.
    ("a picture given a character style of text colour and size", STYLED_PICTURE, "word/document.xml",
     picture_run_style("LinkColour"), False),
    ("a picture given a character style that underlines", STYLED_PICTURE, "word/document.xml",
     picture_run_style("Underlined"), True),
    ("a picture resized", PICTURE, "word/document.xml",
     picture(lambda d: d.replace('cx="1219200"', 'cx="1524000"')), True),
    ("a picture written as VML of another size", PICTURE, "word/document.xml",
     picture(lambda d: vml("width:120pt;height:72pt")), True),
    ("a picture cropped", PICTURE, "word/document.xml",
     picture(lambda d: d.replace("<a:stretch>", '<a:srcRect l="20000"/><a:stretch>')), True),
    ("a picture given an outline", PICTURE, "word/document.xml",
     picture(lambda d: d.replace('<a:prstGeom prst="rect"/>', '<a:prstGeom prst="rect"/><a:ln w="9525">'
                                 '<a:solidFill><a:srgbClr val="000000"/></a:solidFill></a:ln>')), True),
    ("a picture given another alternative text", PICTURE, "word/document.xml",
     picture(lambda d: d.replace('name="Picture 1"', 'name="Picture 1" descr="A red square"')), True),
    ("a picture written as VML placed apart from the text", PICTURE, "word/document.xml",
     picture(lambda d: vml("position:absolute;margin-left:10pt;margin-top:5pt;width:96pt;height:72pt")), True),
    ("a picture's run given fonts, a size, weight, colour and no proofing", PICTURE, "word/document.xml",
     lambda xml: xml.replace("<w:r><w:drawing>", '<w:r><w:rPr><w:rFonts w:ascii="Verdana" w:hAnsi="Verdana"/><w:b/>'
                             '<w:noProof/><w:color w:val="FF0000"/><w:sz w:val="34"/></w:rPr><w:drawing>', 1), False),
    ("a picture's run raised", PICTURE, "word/document.xml",
     lambda xml: xml.replace("<w:r><w:drawing>", '<w:r><w:rPr><w:position w:val="6"/></w:rPr><w:drawing>', 1), True),
    ("a picture's run hidden", PICTURE, "word/document.xml",
     lambda xml: xml.replace("<w:r><w:drawing>", "<w:r><w:rPr><w:vanish/></w:rPr><w:drawing>", 1), True),
    ("a run of text made bold and coloured", document(), "word/document.xml",
     run_props('<w:b/><w:color w:val="FF0000"/>'), True),
    ("an embedded object under another id with its original size left out", OBJECT, "word/document.xml",
     object_edit(lambda o: re.sub(r' w:dxaOrig="\d+" w:dyaOrig="\d+"', "", o).replace("_1681919503", "_230015255")),
     False),
    ("an embedded object shown as its content instead of an icon", OBJECT, "word/document.xml",
     object_edit(lambda o: o.replace('DrawAspect="Icon"', 'DrawAspect="Content"')), True),
    ("an embedded object resized", OBJECT, "word/document.xml",
     object_edit(lambda o: o.replace("width:76.2pt", "width:120pt")), True),
    # Text in a table whose style formats its first row's cells alone reads
    # through its styles as elsewhere.
    ("the default size written out in a table whose style formats a row's cells", RULED_CELLS,
     "word/document.xml", cell_runs('<w:sz w:val="22"/><w:szCs w:val="22"/>'), False),
    ("another size in a table whose style formats a row's cells", RULED_CELLS, "word/document.xml",
     cell_runs('<w:sz w:val="40"/>'), True),
    # The table style's first-row format written out on the row's cells
    # (and empty border sets on the others) reads as the style gives it;
    # the same borders on another row, another border, or the first-row
    # format turned off by the table's flags are changes.
    ("a style's first-row borders written on the row's cells", RULED_CELLS, "word/document.xml",
     tables(both(row_cells(0, FIRST_ROW_BORDER), row_cells(1, "<w:tcBorders/>"))), False),
    ("a style's first-row borders written on the second row's cells", RULED_CELLS, "word/document.xml",
     tables(row_cells(1, FIRST_ROW_BORDER)), True),
    ("another border on the first row's cells", RULED_CELLS, "word/document.xml",
     tables(row_cells(0, FIRST_ROW_BORDER.replace('w:sz="4"', 'w:sz="12"'))), True),
    ("a style's first-row format turned off by the table's flags", RULED_CELLS, "word/document.xml",
     tables(table_flags(firstRow="0")), True),
    # The flags are the table's own: turned off, they are marked on the
    # table even where the cells write out what they gave.
    ("a style's first-row format turned off, its borders written on the row's cells", RULED_CELLS,
     "word/document.xml", tables(both(table_flags(firstRow="0"), row_cells(0, FIRST_ROW_BORDER))), True),
    ("a header row flag written as true", RULED_HEADED, "word/document.xml",
     lambda xml: xml.replace('<w:tblHeader w:val="on"/>', '<w:tblHeader w:val="true"/>'), False),
    ("a header row flag turned off", RULED_HEADED, "word/document.xml",
     lambda xml: xml.replace('<w:tblHeader w:val="on"/>', '<w:tblHeader w:val="off"/>'), True),
    # Fields: a simple field written out as a complex one, an instruction
    # spelt anew, and real changes of the field.
    ("a simple field written as a complex one", FIELDED, "word/document.xml",
     field(complex_field(" PAGE   \\* MERGEFORMAT ")), False),
    ("a simple field written as a complex one spelt anew", FIELDED, "word/document.xml",
     field(complex_field(" PAGE ")), False),
    ("a simple field written as a complex one of another field", FIELDED, "word/document.xml",
     field(complex_field(" NUMPAGES ")), True),
    ("a simple field written as a complex one with another result", FIELDED, "word/document.xml",
     field(complex_field(" PAGE ", "2")), True),
    ("an instruction's switches in another order and spacing", DATED, "word/document.xml",
     lambda xml: xml.replace(' DATE \\@ "d MMMM yyyy" \\* MERGEFORMAT ', 'DATE  \\* MERGEFORMAT \\@ "d MMMM yyyy"'),
     False),
    ("an instruction's date picture changed", DATED, "word/document.xml",
     lambda xml: xml.replace('"d MMMM yyyy"', '"MMMM d, yyyy"'), True),
    # LibreOffice writes a quoted argument's spaces as escapes, with no
    # space before it.
    ("a date picture's spaces written as escapes", DATED, "word/document.xml",
     lambda xml: xml.replace(' DATE \\@ "d MMMM yyyy" \\* MERGEFORMAT ', ' DATE \\@"d\\ MMMM\\ yyyy" '), False),
    ("a date picture written with escapes changed", DATED, "word/document.xml",
     lambda xml: xml.replace(' DATE \\@ "d MMMM yyyy" \\* MERGEFORMAT ', ' DATE \\@"d\\ MMM\\ yyyy" '), True),
    # LibreOffice leaves out a link's empty screen tip; a tip of words shows
    # when the pointer rests on the link.
    ("a link's empty screen tip left out", TIPPED_LINK, "word/document.xml", lambda xml: xml.replace(' \\o "" ', ""), False),
    ("a link given a screen tip", TIPPED_LINK, "word/document.xml",
     lambda xml: xml.replace('\\o ""', '\\o "Terms of sale"'), True),
    ("a link's empty screen tip left out and its place changed", TIPPED_LINK, "word/document.xml",
     lambda xml: xml.replace(' \\o "" ', "").replace('"part"', '"annex"'), True),
    # A field of no result (a check box) written with a separator before
    # its end, and the same field given a result.
    ("a field of no result written with a separator", UNSEPARATED, "word/document.xml",
     lambda xml: xml.replace(UNSEPARATED_END, SEPARATOR + UNSEPARATED_END, 1), False),
    ("a field of no result given one", UNSEPARATED, "word/document.xml",
     lambda xml: xml.replace(UNSEPARATED_END, SEPARATOR + "<w:r><w:t>x</w:t></w:r>" + UNSEPARATED_END, 1), True),
    # The other way round: a complex field written as a simple one.
    ("a complex field written as a simple one", COMPLEX, "word/document.xml", complex_as(SIMPLE_FIELD), False),
    ("a complex field written as a simple one of another field", COMPLEX, "word/document.xml",
     complex_as(SIMPLE_FIELD.replace("PAGE", "NUMPAGES")), True),
    ("a complex field written as a simple one with another result", COMPLEX, "word/document.xml",
     complex_as(SIMPLE_FIELD.replace("<w:t>1</w:t>", "<w:t>2</w:t>")), True),
    # A field inside another is left in its form (marked); both readings
    # stay right.
    ("a field in another field's result written as a simple one", NESTED, "word/document.xml",
     lambda xml: xml.replace(complex_field(" PAGE "), SIMPLE_FIELD, 1), True),
]


def linked_document(anchor="", target="https://example.org/terms?a=1&b=2"):
    """A paragraph holding a hyperlink to the target (and the anchor)."""
    d = docx.Document()
    p = d.add_paragraph("See ")
    rid = d.part.relate_to(target,
                           "http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink",
                           is_external=True)
    at = f' w:anchor="{anchor}"' if anchor else ""
    p._p.append(etree.fromstring(f'<w:hyperlink xmlns:w="{W[1:-1]}" xmlns:r="http://schemas.openxmlformats.org/'
                                 f'officeDocument/2006/relationships" r:id="{rid}"{at} w:history="1">'
                                 '<w:r><w:t>the terms</w:t></w:r></w:hyperlink>'))
    out = io.BytesIO()
    d.save(out)
    return out.getvalue()


LINKED = linked_document()
ANCHORED = linked_document("part2")
FRAGMENT = linked_document(target="https://example.org/terms?a=1&b=2#part2")


def link_as_field(instruction, result="the terms"):
    """The hyperlink written as a HYPERLINK field of the instruction."""
    return lambda xml: re.sub(r"<w:hyperlink .*?</w:hyperlink>",
                              lambda m: complex_field(instruction, result).replace("<w:r><w:t>", "<w:r><w:t>", 1),
                              xml, count=1, flags=re.S)


CASES += [
    # A hyperlink written as a HYPERLINK field of the same target, as
    # LibreOffice writes some, and real changes of the link.
    ("a hyperlink written as a field", LINKED, "word/document.xml",
     link_as_field(' HYPERLINK "https://example.org/terms?a=1&amp;b=2" '), False),
    ("a hyperlink with an anchor written as a field", ANCHORED, "word/document.xml",
     link_as_field(' HYPERLINK "https://example.org/terms?a=1&amp;b=2" \\l "part2" '), False),
    # The location of a field is the fragment of the element's target.
    ("a hyperlink to a fragment written as a field with a location", FRAGMENT, "word/document.xml",
     link_as_field(' HYPERLINK "https://example.org/terms?a=1&amp;b=2" \\l "part2" '), False),
    ("a hyperlink to a fragment written as a field with another location", FRAGMENT, "word/document.xml",
     link_as_field(' HYPERLINK "https://example.org/terms?a=1&amp;b=2" \\l "part3" '), True),
    ("a hyperlink written as a field of another target", LINKED, "word/document.xml",
     link_as_field(' HYPERLINK "https://example.org/other" '), True),
    ("a hyperlink written as a field of another anchor", ANCHORED, "word/document.xml",
     link_as_field(' HYPERLINK "https://example.org/terms?a=1&amp;b=2" \\l "part3" '), True),
    ("a hyperlink written as a field with another text", LINKED, "word/document.xml",
     link_as_field(' HYPERLINK "https://example.org/terms?a=1&amp;b=2" ', "the rules"), True),
]


WPS = "http://schemas.microsoft.com/office/word/2010/wordprocessingShape"
WP = "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing"
WPG = "http://schemas.microsoft.com/office/word/2010/wordprocessingGroup"


def text_box(cx=2286000, cy=914400, offset=457200, body='lIns="91440" tIns="45720" anchor="t"',
             line="<a:ln><a:noFill/></a:ln>", fill="<a:noFill/>", extra="", text="Boxed words", rank="251659264"):
    """A floating text box as a drawing of one shape."""
    return (f'<w:drawing><wp:anchor distT="0" distB="0" distL="114300" distR="114300" simplePos="0" '
            f'relativeHeight="{rank}" behindDoc="0" locked="0" layoutInCell="1" allowOverlap="1">'
            '<wp:simplePos x="0" y="0"/><wp:positionH relativeFrom="column">'
            f'<wp:posOffset>{offset}</wp:posOffset></wp:positionH><wp:positionV relativeFrom="paragraph">'
            f'<wp:posOffset>0</wp:posOffset></wp:positionV><wp:extent cx="{cx}" cy="{cy}"/>'
            '<wp:effectExtent l="0" t="0" r="0" b="0"/><wp:wrapSquare wrapText="bothSides"/>'
            '<wp:docPr id="7" name="Text Box 7"/><wp:cNvGraphicFramePr/>'
            '<a:graphic xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main">'
            '<a:graphicData uri="http://schemas.microsoft.com/office/word/2010/wordprocessingShape">'
            f'<wps:wsp><wps:cNvSpPr txBox="1"/><wps:spPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="{cx}" cy="{cy}"/>'
            f'</a:xfrm><a:prstGeom prst="rect"><a:avLst/></a:prstGeom>{fill}{line}</wps:spPr>{extra}'
            f'<wps:txbx><w:txbxContent><w:p><w:r><w:t>{text}</w:t></w:r></w:p></w:txbxContent></wps:txbx>'
            f'<wps:bodyPr {body}><a:noAutofit/></wps:bodyPr></wps:wsp></a:graphicData></a:graphic>'
            '</wp:anchor></w:drawing>')


def grouped_boxes(scale=1.0, second_y=1000000):
    """Two text boxes in a group whose children's coordinates are scaled
    by scale against the group's own."""
    def child(y, words):
        return (f'<wps:wsp><wps:cNvSpPr txBox="1"/><wps:spPr><a:xfrm><a:off x="0" y="{round(y * scale)}"/>'
                f'<a:ext cx="{round(1800000 * scale)}" cy="{round(900000 * scale)}"/></a:xfrm>'
                '<a:prstGeom prst="rect"><a:avLst/></a:prstGeom><a:noFill/></wps:spPr><wps:txbx><w:txbxContent>'
                f'<w:p><w:r><w:t>{words}</w:t></w:r></w:p></w:txbxContent></wps:txbx><wps:bodyPr/></wps:wsp>')
    return (text_box().split("<a:graphic ")[0] +
            '<a:graphic xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main">'
            '<a:graphicData uri="http://schemas.microsoft.com/office/word/2010/wordprocessingGroup"><wpg:wgp>'
            '<wpg:cNvGrpSpPr/><wpg:grpSpPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="1800000" cy="1900000"/>'
            f'<a:chOff x="0" y="0"/><a:chExt cx="{round(1800000 * scale)}" cy="{round(1900000 * scale)}"/></a:xfrm>'
            f'</wpg:grpSpPr>{child(0, "North box")}{child(second_y, "South box")}</wpg:wgp></a:graphicData>'
            '</a:graphic></wp:anchor></w:drawing>')


def boxed_document():
    d = docx.Document()
    d.add_paragraph("Before the box.")
    d.add_paragraph("Plain Latin text.")
    d.add_paragraph("After the box.")
    out = io.BytesIO()
    d.save(out)
    def declared(xml):
        head = xml[:xml.index(">", xml.index("<w:document"))]
        more = "".join(f' xmlns:{p}="{u}"' for p, u in (("wps", WPS), ("wp", WP), ("wpg", WPG))
                       if f"xmlns:{p}=" not in head)
        return xml.replace("<w:document ", f"<w:document{more} ", 1)
    return edited(out.getvalue(), "word/document.xml", lambda xml: declared(xml).replace(
        "Plain Latin text.</w:t></w:r>", f"Plain Latin text.</w:t></w:r><w:r>{text_box()}</w:r>", 1))


BOXED = boxed_document()
GROUPED = edited(BOXED, "word/document.xml",
                 lambda xml: re.sub(r"<w:drawing>.*?</w:drawing>", lambda m: grouped_boxes(), xml, count=1, flags=re.S))


def group(**changes):
    return lambda xml: re.sub(r"<w:drawing>.*?</w:drawing>", lambda m: grouped_boxes(**changes), xml, count=1,
                              flags=re.S)


def box(**changes):
    return lambda xml: re.sub(r"<w:drawing>.*?</w:drawing>", lambda m: text_box(**changes), xml, count=1, flags=re.S)


# Another program's text box: lengths a twip or a hundredth of a millimetre
# apart, the default insets written out, no outline written as one of no
# width, theme references of index 0, another stacking rank.
REDRAWN = dict(cx=2286635, cy=914040, offset=457560, rank="3",
               body='lIns="91440" tIns="45720" rIns="91440" bIns="45720" anchor="t" rot="0" vert="horz" wrap="square"',
               line='<a:ln w="0"><a:noFill/></a:ln>',
               extra='<wps:style><a:lnRef idx="0"/><a:fillRef idx="0"/><a:effectRef idx="0"/>'
                     '<a:fontRef idx="minor"/></wps:style>')

CASES += [
    # Text boxes drawn again by another program, and real changes of them.
    ("a text box drawn again a rounding apart", BOXED, "word/document.xml", box(**REDRAWN), False),
    ("a text box drawn again and moved", BOXED, "word/document.xml", box(**(REDRAWN | {"offset": 900000})), True),
    ("a text box drawn again and resized", BOXED, "word/document.xml", box(**(REDRAWN | {"cx": 2400000})), True),
    ("a text box drawn again and filled", BOXED, "word/document.xml",
     box(**(REDRAWN | {"fill": '<a:solidFill><a:srgbClr val="FF0000"/></a:solidFill>'})), True),
    ("a text box drawn again with wider insets", BOXED, "word/document.xml",
     box(**(REDRAWN | {"body": 'lIns="180000" anchor="t"'})), True),
    ("a text box drawn again with other words", BOXED, "word/document.xml",
     box(**(REDRAWN | {"text": "Boxed letters"})), True),
    ("a group of text boxes in the group's own coordinates", GROUPED, "word/document.xml", group(scale=1.5), False),
    ("a group of text boxes one of them moved", GROUPED, "word/document.xml",
     group(scale=1.5, second_y=1100000), True),
]


def test_shapes_nested_deep_or_of_huge_lengths_compare_safely():
    def nested(depth, length):
        inner = (f'<wps:wsp><wps:spPr><a:xfrm><a:off x="{length}" y="0"/><a:ext cx="{length}" cy="1"/></a:xfrm>'
                 '</wps:spPr><wps:txbx><w:txbxContent><w:p><w:r><w:t>Deep</w:t></w:r></w:p></w:txbxContent>'
                 '</wps:txbx><wps:bodyPr/></wps:wsp>')
        for _ in range(depth):
            inner = (f'<wpg:grpSp><wpg:grpSpPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="{length}" cy="1"/>'
                     f'<a:chOff x="0" y="0"/><a:chExt cx="1" cy="1"/></a:xfrm></wpg:grpSpPr>{inner}</wpg:grpSp>')
        drawing = grouped_boxes()
        return re.sub(r"</wpg:grpSpPr>.*</wpg:wgp>", lambda m: f"</wpg:grpSpPr>{inner}</wpg:wgp>", drawing, flags=re.S)

    for depth, length in ((40, 1000), (3, 999999999999999), (3, -999999999999999)):
        a = edited(GROUPED, "word/document.xml",
                   lambda xml: re.sub(r"<w:drawing>.*?</w:drawing>", lambda m: nested(depth, length), xml, flags=re.S))
        b = edited(a, "word/document.xml", lambda xml: xml.replace("<w:t>Deep</w:t>", "<w:t>Deeper</w:t>"))
        assert listed(a, b)


def test_a_text_box_drawn_again_keeps_its_words_changed_inside():
    changed = edited(BOXED, "word/document.xml", box(**(REDRAWN | {"text": "Boxed letters"})))
    changes = listed(BOXED, changed)
    # The words inside the box are marked, not the whole box.
    assert sorted(c["text"] for c in changes) == ["letters", "words"], changes


def row_exceptions(inner):
    """Gives every row of the table the exceptions (w:tblPrEx) inner."""
    def change(tbl, w):
        for tr in tbl.findall(w("tr")):
            tr.insert(0, etree.fromstring(f'<w:tblPrEx xmlns:w="{W[1:-1]}">{inner}</w:tblPrEx>'))
    return change


def exception_sides(size="4", colour="auto"):
    return "<w:tblBorders>" + "".join(
        f'<w:{n} w:val="single" w:sz="{size}" w:space="0" w:color="{colour}"/>'
        for n in ("top", "left", "bottom", "right", "insideH", "insideV")) + "</w:tblBorders>"


EXCEPTION_MARGINS = edited(TABLE, "word/document.xml",
                           tables(row_exceptions('<w:tblCellMar><w:left w:w="150" w:type="dxa"/></w:tblCellMar>')))
EXCEPTION_BORDERS = edited(table_document(style=None), "word/document.xml", tables(row_exceptions(exception_sides())))

CASES += [
    # Rows whose exceptions (w:tblPrEx) stand for the table's properties in
    # them, which LibreOffice writes on the table or its cells instead.
    ("row exceptions' cell margins written on the table", EXCEPTION_MARGINS, "word/document.xml",
     tables(both(lambda tbl, w: [tr.remove(tr.find(w("tblPrEx"))) for tr in tbl.findall(w("tr"))],
                 cell_margins("table", "150"))), False),
    ("row exceptions' cell margins written on the cells", EXCEPTION_MARGINS, "word/document.xml",
     tables(both(lambda tbl, w: [tr.remove(tr.find(w("tblPrEx"))) for tr in tbl.findall(w("tr"))],
                 cell_margins("cells", "150"))), False),
    ("a row exception's cell margin really changed", EXCEPTION_MARGINS, "word/document.xml",
     lambda xml: xml.replace('<w:left w:w="150"', '<w:left w:w="400"', 1), True),
    ("row exceptions' borders written on the cells", EXCEPTION_BORDERS, "word/document.xml",
     tables(lambda tbl, w: ([tr.remove(tr.find(w("tblPrEx"))) for tr in tbl.findall(w("tr"))],
                            table_borders()(tbl, w), cell_borders(tbl, w))), False),
    ("row exceptions repeating the table's borders", BORDERED, "word/document.xml",
     tables(row_exceptions(exception_sides())), False),
    ("a row exception's border really changed", EXCEPTION_BORDERS, "word/document.xml",
     lambda xml: xml.replace('<w:top w:val="single" w:sz="4"', '<w:top w:val="single" w:sz="12"', 1), True),
    ("row exceptions' borders written on the cells in another colour", EXCEPTION_BORDERS, "word/document.xml",
     tables(lambda tbl, w: ([tr.remove(tr.find(w("tblPrEx"))) for tr in tbl.findall(w("tr"))],
                            table_borders()(tbl, w), cell_borders(tbl, w),
                            [b.set(w("color"), "FF0000") for b in tbl.iter(w("top"))])), True),
    ("a row indented by its exceptions", TABLE, "word/document.xml",
     tables(row_exceptions('<w:tblInd w:w="720" w:type="dxa"/>')), True),
]


def test_rejecting_gives_back_a_row_exception_that_changed():
    changed = edited(EXCEPTION_MARGINS, "word/document.xml",
                     lambda xml: xml.replace('<w:left w:w="150"', '<w:left w:w="400"'))
    redline = _native.compare_documents(EXCEPTION_MARGINS, changed)

    def margins(data):
        with zipfile.ZipFile(io.BytesIO(data)) as z:
            body = etree.fromstring(z.read("word/document.xml"))
        return [e.get(W + "w") for tr in body.iter(W + "tr") for e in tr.find(W + "tblPrEx").iter(W + "left")]

    assert margins(_native.reject_revisions(redline)) == ["150", "150"]
    assert margins(_native.accept_revisions(redline)) == ["400", "400"]


# A field's characters and instruction show on no page: LibreOffice writes
# them with the formatting of the text around them. Unless the field's
# result takes the instruction's formatting, that is no change.
def field_document(instruction=" DATE "):
    runs = ('<w:r><w:fldChar w:fldCharType="begin"/></w:r>'
            f'<w:r><w:instrText xml:space="preserve">{instruction}</w:instrText></w:r>'
            '<w:r><w:fldChar w:fldCharType="separate"/></w:r><w:r><w:t>5/1/2017</w:t></w:r>'
            '<w:r><w:fldChar w:fldCharType="end"/></w:r>')
    return edited(document(), "word/document.xml",
                  lambda xml: xml.replace("<w:r><w:t>Plain Latin text.</w:t></w:r>",
                                          "<w:r><w:t>Last update: </w:t></w:r>" + runs, 1))


def bold_runs(holding):
    return lambda xml: re.sub(r"<w:r>(<w:(?:%s)[ >])" % holding, r"<w:r><w:rPr><w:b/></w:rPr>\1", xml)


CASES += [
    ("bold field characters and instruction", field_document(), "word/document.xml",
     bold_runs("fldChar|instrText"), False),
    ("bold field result", field_document(), "word/document.xml",
     lambda xml: xml.replace("<w:r><w:t>5/1/2017", "<w:r><w:rPr><w:b/></w:rPr><w:t>5/1/2017"), True),
    ("bold instruction of a result taking its formatting", field_document(r" DATE \* CHARFORMAT "),
     "word/document.xml", bold_runs("instrText"), True),
]


def styled_document(style=None, based_on=None):
    """Two paragraphs of the default style and one of the style (one
    python-docx defines, or "Inner" resting on based_on)."""
    d = docx.Document()
    d.add_paragraph("Plain Latin text.")
    if based_on:
        inner = d.styles.add_style("Inner", docx.enum.style.WD_STYLE_TYPE.PARAGRAPH)
        inner.base_style = d.styles[based_on]
        style = "Inner"
    d.add_paragraph("A quoted paragraph.", style=style)
    d.add_paragraph("A second paragraph.")
    out = io.BytesIO()
    d.save(out)
    return out.getvalue()


def in_style(style_id, old, new):
    """Replaces old by new inside the definition of the style style_id."""
    def edit(xml):
        found = re.search(r'<w:style [^>]*w:styleId="%s".*?</w:style>' % re.escape(style_id), xml, re.S)
        return xml[:found.start()] + found.group(0).replace(old, new, 1) + xml[found.end():]
    edit.style = style_id
    return edit


def canonical(el):
    return (el.tag, sorted(el.attrib.items()), sorted(canonical(c) for c in el))


def style_properties(data, style_id):
    """The property sets of the style style_id, in any order of their
    properties."""
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        root = etree.fromstring(z.read("word/styles.xml"))
    style = next(s for s in root.iter(W + "style") if s.get(W + "styleId") == style_id)
    return [canonical(c) for c in style if c.tag in {W + n for n in ("pPr", "rPr", "tblPr", "trPr", "tcPr")} and len(c)]


QUOTE_BOLD = in_style("Quote", "<w:rPr><w:i/>", "<w:rPr><w:b/><w:i/>")
ITALIC_NORMAL = edited(styled_document(), "word/styles.xml",
                       in_style("Normal", "</w:style>", "<w:rPr><w:i/></w:rPr></w:style>"))
SPACED_NORMAL = edited(styled_document(), "word/styles.xml",
                       in_style("Normal", "</w:style>", '<w:pPr><w:spacing w:after="100"/></w:pPr></w:style>'))

# The first list level of the numbering part names the style Quote.
LEVEL_STYLED, LEVEL_STYLED_USED = (
    edited(d, "word/numbering.xml",
           lambda xml: xml.replace('<w:numFmt w:val="decimal"/>', '<w:numFmt w:val="decimal"/><w:pStyle w:val="Quote"/>', 1))
    for d in (styled_document(), styled_document("Quote")))

# A style's definition shows only where something uses it: LibreOffice
# writes the styles it knows (Caption, Index Heading, the table styles) in
# its own way whether the document uses them or not.
CASES += [
    ("a style nothing uses defined otherwise", styled_document(), "word/styles.xml", QUOTE_BOLD, False),
    ("a style a paragraph takes defined otherwise", styled_document("Quote"), "word/styles.xml", QUOTE_BOLD, True),
    ("a style a used style rests on defined otherwise", styled_document(based_on="Quote"), "word/styles.xml",
     QUOTE_BOLD, True),
    ("the default style that no paragraph names defined otherwise", SPACED_NORMAL, "word/styles.xml",
     in_style("Normal", 'w:after="100"', 'w:after="300"'), True),
    ("a table style nothing uses defined otherwise", TABLE, "word/styles.xml",
     in_style("LightShading", 'w:themeShade="BF"', 'w:themeShade="80"'), False),
    # A list level names the paragraph style that takes it: no paragraph
    # takes the style by that.
    ("a style only a list level names defined otherwise", LEVEL_STYLED, "word/styles.xml", QUOTE_BOLD, False),
    ("a style a list level names and a paragraph takes defined otherwise", LEVEL_STYLED_USED, "word/styles.xml",
     QUOTE_BOLD, True),
    ("the table style a table takes defined otherwise", TABLE, "word/styles.xml",
     in_style("TableGrid", '<w:spacing w:after="0"', '<w:spacing w:after="400"'), True),
]


# Style definitions that change what a reader sees where the body's markup
# stays as it was: the redline carries the modified document's definition
# under a style change record, so that accepting gives what the modified
# document shows and rejecting what the original shows.
@pytest.mark.parametrize("original,edit", [
    (styled_document(), in_style("Normal", "</w:style>", "<w:rPr><w:caps/></w:rPr></w:style>")),
    (ITALIC_NORMAL, in_style("Normal", "<w:i/>", "<w:caps/>")),
    (TABLE, in_style("TableGrid", "</w:style>",
                     '<w:tcPr><w:shd w:val="clear" w:color="auto" w:fill="FF0000"/></w:tcPr></w:style>')),
    (edited(styled_document(), "word/document.xml", run_props('<w:rStyle w:val="Strong"/>')),
     in_style("Strong", "<w:b/>", "<w:caps/>")),
], ids=["run properties given to the default style", "run properties of the default style",
        "cell shading given to the table style a table takes",
        "run properties of the character style a run takes"])
def test_a_used_style_defined_otherwise_is_marked(original, edit):
    modified = edited(original, "word/styles.xml", edit)
    assert listed(original, modified)
    redline = _native.compare_documents(original, modified)
    accepted = _native.accept_revisions(redline)
    assert style_properties(accepted, edit.style) == style_properties(modified, edit.style)
    assert listed(modified, accepted) == []
    assert listed(original, _native.reject_revisions(redline)) == []


# A table style's own table properties (its borders) take no change record
# inside the style: the table states the modified style's borders over a
# record of its own properties, so that each reading shows its document's.
def test_the_borders_of_a_used_table_style_are_marked():
    edit = in_style("TableGrid", '<w:top w:val="single" w:sz="4"', '<w:top w:val="single" w:sz="12"')
    modified = edited(TABLE, "word/styles.xml", edit)
    assert listed(TABLE, modified)
    redline = _native.compare_documents(TABLE, modified)
    assert listed(modified, _native.accept_revisions(redline)) == []
    assert listed(TABLE, _native.reject_revisions(redline)) == []


# The same kinds of change where nothing shows them, or where they write
# the same values in another form.
CASES += [
    ("run properties given to a style nothing uses", styled_document(), "word/styles.xml",
     in_style("NoSpacing", "</w:style>", "<w:rPr><w:caps/></w:rPr></w:style>"), False),
    ("run properties of the default style written in another form", ITALIC_NORMAL, "word/styles.xml",
     in_style("Normal", "<w:i/>", '<w:i w:val="1"/>'), False),
    ("borders of a table style no table takes", TABLE, "word/styles.xml",
     in_style("LightShading", '<w:top w:val="single" w:sz="8"', '<w:top w:val="single" w:sz="12"'), False),
    ("run properties of a character style nothing uses", styled_document(), "word/styles.xml",
     in_style("Strong", "<w:b/>", "<w:caps/>"), False),
]


def shaded_table(paragraph_style=None):
    """Four rows of two cells in Light Shading Accent 1 (header row, first
    column and banded rows on); the cells' paragraphs in paragraph_style, a
    style giving a space after, when one is named."""
    d = docx.Document()
    d.add_paragraph("Before the table.")
    if paragraph_style:
        d.styles.add_style(paragraph_style, docx.enum.style.WD_STYLE_TYPE.PARAGRAPH).paragraph_format.space_after = \
            docx.shared.Pt(6)
    t = d.add_table(rows=4, cols=2)
    t.style = "Light Shading Accent 1"
    for r in range(4):
        for c in range(2):
            t.cell(r, c).text = f"R{r}C{c}"
            if paragraph_style:
                t.cell(r, c).paragraphs[0].style = paragraph_style
    out = io.BytesIO()
    d.save(out)
    return out.getvalue()


SHADED = shaded_table()
SHADED_STYLED = shaded_table("Cell Text")


def cell_text(rows, runs="", spacing=None, columns=(0, 1)):
    """Gives the runs of the cells of the rows and columns the run
    properties runs, and their paragraphs the spacing, as LibreOffice writes
    out what the table style gives them."""
    def change(tbl, w):
        for r, c, tc in cells(tbl):
            if r not in rows or c not in columns:
                continue
            for p in tc.iter(w("p")):
                if spacing:
                    props(p, "pPr").append(etree.fromstring(f'<w:spacing xmlns:w="{W[1:-1]}" {spacing}/>'))
                for run in p.iter(w("r")):
                    if runs:
                        run.insert(0, etree.fromstring(f'<w:rPr xmlns:w="{W[1:-1]}">{runs}</w:rPr>'))
    return tables(change)


def cell_shading(rows, fill="D3DFEE"):
    def change(tbl, w):
        for r, c, tc in cells(tbl):
            if r in rows:
                props(tc, "tcPr").append(
                    etree.fromstring(f'<w:shd xmlns:w="{W[1:-1]}" w:val="clear" w:color="auto" w:fill="{fill}"/>'))
    return tables(change)


STYLE_SPACING = 'w:before="0" w:after="0" w:line="240" w:lineRule="auto"'
STYLE_COLOUR = '<w:color w:val="365F91"/>'
BOLD = "<w:b/><w:bCs/>"

CASES += [
    # A table style's row and column formats written out on the cells they
    # format, as LibreOffice writes them: the header row's and the first
    # column's bold, the style's spacing and its shaded theme colour as a
    # value on every paragraph and run, the first band's shading on the
    # rows after the header row; and real changes of the same properties.
    ("a table style's formats written out on the text of the cells they format", SHADED, "word/document.xml",
     lambda xml: cell_text({1, 2, 3}, STYLE_COLOUR, STYLE_SPACING, columns=(1,))(
         cell_text({0}, BOLD + STYLE_COLOUR, STYLE_SPACING)(
             cell_text({1, 2, 3}, BOLD + STYLE_COLOUR, STYLE_SPACING, columns=(0,))(xml))), False),
    ("a cell's text made bold outside the header row and first column", SHADED, "word/document.xml",
     cell_text({2}, BOLD, columns=(1,)), True),
    ("the text of a table style's cells given another colour", SHADED, "word/document.xml",
     cell_text({2}, '<w:color w:val="FF0000"/>', columns=(1,)), True),
    ("the header row's paragraphs given a space after the table style does not give", SHADED, "word/document.xml",
     cell_text({0}, spacing='w:after="200"'), True),
    ("a table style's first band's shading written on its rows", SHADED, "word/document.xml",
     cell_shading({1, 3}), False),
    ("a first band's shading written on the second band's row", SHADED, "word/document.xml", cell_shading({2}), True),
    # The cells' paragraph style gives a space after that the table style
    # gives otherwise: the paragraph style's stands.
    ("a cell paragraph style's spacing written out over a table style's", SHADED_STYLED, "word/document.xml",
     cell_text({0, 1, 2, 3}, spacing='w:before="0" w:after="120" w:line="240" w:lineRule="auto"'), False),
    ("a cell paragraph given the table style's spacing over its style's", SHADED_STYLED, "word/document.xml",
     cell_text({2}, spacing=STYLE_SPACING, columns=(1,)), True),
]

# A theme colour shaded to the value it states, written as that value alone;
# shaded otherwise, it shows another colour.
SHADED_RUN = edited(document(), "word/document.xml",
                    run_props('<w:color w:val="365F91" w:themeColor="accent1" w:themeShade="BF"/>'))

CASES += [
    ("a shaded theme colour written as the value it states", SHADED_RUN, "word/document.xml",
     lambda xml: xml.replace(' w:themeColor="accent1" w:themeShade="BF"', ""), False),
    ("a shaded theme colour shaded otherwise", SHADED_RUN, "word/document.xml",
     lambda xml: xml.replace('w:themeShade="BF"', 'w:themeShade="80"'), True),
]

# A shaded theme colour stating the value another theme gave it: Word shows
# the colour this theme gives, whatever value stands beside it.
STALE_SHADED_RUN = edited(document(), "word/document.xml",
                          run_props('<w:color w:val="2E74B5" w:themeColor="accent1" w:themeShade="BF"/>'))

CASES += [
    ("a shaded theme colour stating the value of another theme, written with its own", STALE_SHADED_RUN,
     "word/document.xml", lambda xml: xml.replace('w:val="2E74B5"', 'w:val="366091"'), False),
    ("a shaded theme colour stating another value of no theme", STALE_SHADED_RUN, "word/document.xml",
     lambda xml: xml.replace('w:val="2E74B5"', 'w:val="00FF00"'), False),
    ("a shaded theme colour stating another value shaded otherwise", STALE_SHADED_RUN, "word/document.xml",
     lambda xml: xml.replace('w:themeShade="BF"', 'w:themeShade="80"'), True),
    ("a shaded theme colour stating another value given another theme colour", STALE_SHADED_RUN,
     "word/document.xml", lambda xml: xml.replace('w:themeColor="accent1"', 'w:themeColor="accent2"'), True),
]


def columns(*widths):
    """Each grid column and the cells in it given the width (twips)."""
    def change(tbl, w):
        for col, width in zip(tbl.find(w("tblGrid")), widths):
            col.set(w("w"), width)
        for r, c, tc in cells(tbl):
            tcw = tc.find(w("tcPr")).find(w("tcW"))
            tcw.set(w("type"), "dxa")
            tcw.set(w("w"), widths[c])
    return change


def cell_side(row, col, side, line="single"):
    """The cell at row, col given a border on that side."""
    def change(tbl, w):
        borders = props(props(cells(tbl)[row * 2 + col][2], "tcPr"), "tcBorders", first=False)
        borders.append(etree.fromstring(
            f'<w:{side} xmlns:w="{W[1:-1]}" w:val="{line}" w:sz="4" w:space="0" w:color="auto"/>'))
    return change


def cell_spacing(tbl, w):
    props(tbl, "tblPr", first=False).append(etree.fromstring(f'<w:tblCellSpacing xmlns:w="{W[1:-1]}" w:w="40" w:type="dxa"/>'))


# A table as wide as the text width, its two columns given by a grid that
# adds up to less (as pandoc writes it): Word lays the columns out across
# the table in the grid's proportions, as LibreOffice writes them again in
# twips of the page.
SHARED_WIDTH = edited(TABLE, "word/document.xml",
                      tables(both(table_width("5000", "pct"), cell_widths("0", grid="3960", kind="auto"))))
# Cells with no borders of their own, one of them drawing a line on its
# right edge; and the same with the cells set apart.
PLAIN_TABLE = table_document(style=None)
RIGHT_EDGE = edited(PLAIN_TABLE, "word/document.xml", tables(cell_side(0, 0, "right")))
SPACED_EDGE = edited(RIGHT_EDGE, "word/document.xml", tables(cell_spacing))

CASES += [
    ("a table of the text width, its grid written to another total in the same proportions", SHARED_WIDTH,
     "word/document.xml", tables(columns("4320", "4320")), False),
    ("a table of the text width, its columns in other proportions", SHARED_WIDTH, "word/document.xml",
     tables(columns("2880", "5760")), True),
    ("a table of another share of the text width, its columns in the same proportions", SHARED_WIDTH,
     "word/document.xml", tables(both(table_width("4000", "pct"), columns("3456", "3456"))), True),
    # Two cells side by side show one line on the edge they share:
    # LibreOffice writes it on both cells.
    ("a line between cells written on the cell beside it too", RIGHT_EDGE, "word/document.xml",
     tables(cell_side(0, 1, "left")), False),
    ("another line between cells written on the cell beside it", RIGHT_EDGE, "word/document.xml",
     tables(cell_side(0, 1, "left", "double")), True),
    ("a line given to a cell set apart from the one beside it", SPACED_EDGE, "word/document.xml",
     tables(cell_side(0, 1, "left")), True),
]


def unsized(xml):
    """The section's page size and margins left out: the default page."""
    return re.sub(r"<w:pgSz [^>]*/>|<w:pgMar [^>]*/>", "", xml)


def letter_page(xml):
    """The default page written out: Letter, an inch each side."""
    return xml.replace("<w:cols ", '<w:pgSz w:w="12240" w:h="15840"/><w:pgMar w:top="1440" w:right="1440" '
                       'w:bottom="1440" w:left="1440" w:header="720" w:footer="720" w:gutter="0"/><w:cols ', 1)


def in_twips(table, *widths, page=None):
    """The table written as wide as table twips, its columns and cells the
    widths, on the page written out (page) where given."""
    edit = tables(both(table_width(table, "dxa"), columns(*widths)))
    return (lambda xml: edit(page(xml))) if page else edit


def border_size(size):
    """Every line of the table written with the width size."""
    return lambda xml: xml.replace('w:val="single" w:space="0"', f'w:val="single" w:sz="{size}" w:space="0"')


# The same table on a section that names no page: Word lays it out on the
# default page, 9360 twips between the margins.
UNSIZED_SHARED_WIDTH = edited(SHARED_WIDTH, "word/document.xml", unsized)
# The table's lines stated with no width.
UNSIZED_BORDERS = edited(BORDERED, "word/document.xml", lambda xml: xml.replace(' w:sz="4"', ""))

CASES += [
    # A table as wide as a share of the text width shows its columns as
    # their share of its width in twips, as LibreOffice writes them.
    ("a table of the text width written in twips of the page", SHARED_WIDTH, "word/document.xml",
     in_twips("8640", "4320", "4320"), False),
    ("a table of the text width written in twips, its columns in other proportions", SHARED_WIDTH,
     "word/document.xml", in_twips("8640", "2880", "5760"), True),
    ("a table of the text width of a section naming no page written in twips of the default page",
     UNSIZED_SHARED_WIDTH, "word/document.xml", in_twips("9360", "4680", "4680", page=letter_page), False),
    ("a table of the text width of a section naming no page written in twips of another page",
     UNSIZED_SHARED_WIDTH, "word/document.xml", in_twips("8640", "4320", "4320", page=letter_page), True),
    ("a table of the text width of a section naming no page, its columns in other proportions",
     UNSIZED_SHARED_WIDTH, "word/document.xml", in_twips("9360", "3120", "6240", page=letter_page), True),
    # A line of no stated width is drawn six eighths of a point wide.
    ("lines of no stated width written with the width they are drawn", UNSIZED_BORDERS, "word/document.xml",
     border_size("6"), False),
    ("lines of no stated width written thinner", UNSIZED_BORDERS, "word/document.xml", border_size("2"), True),
    ("lines of no stated width written wider", UNSIZED_BORDERS, "word/document.xml", border_size("12"), True),
]

# Cells asking for more than the layout Word saved in the grid of a table
# laid out by its content, as Word saves a table it narrowed; and the same
# laid out by the cells' stated widths.
LAID_OUT = edited(TABLE, "word/document.xml", tables(cell_widths("4428")))
LAID_OUT_FIXED = edited(LAID_OUT, "word/document.xml", tables(fixed_layout))

CASES += [
    ("cells laid out narrower than they ask written as the widths they show", LAID_OUT, "word/document.xml",
     tables(both(cell_widths("4320"), fixed_layout)), False),
    ("cells laid out narrower than they ask written narrower still", LAID_OUT, "word/document.xml",
     tables(both(cell_widths("3000", grid="3000"), fixed_layout)), True),
    ("cells laid out narrower than they ask asking for other widths", LAID_OUT, "word/document.xml",
     tables(cell_widths("3000")), True),
    ("cells laid out by their stated widths written as the grid's", LAID_OUT_FIXED, "word/document.xml",
     tables(cell_widths("4320")), True),
    ("cells of a table laid out by its content asking for more than its grid", TABLE, "word/document.xml",
     tables(cell_widths("4428")), True),
]


def header_table(width, kind, *columns):
    """A table of two cells of text before the header's paragraph, as wide
    as width of the kind, its columns the widths (the cells stating them
    where the table is in twips)."""
    grid = "".join(f'<w:gridCol w:w="{c}"/>' for c in columns)
    stated = lambda c: f'<w:tcPr><w:tcW w:w="{c}" w:type="dxa"/></w:tcPr>' if kind == "dxa" else ""
    cells = "".join(f"<w:tc>{stated(c)}<w:p><w:r><w:t>Cell {k}</w:t></w:r></w:p></w:tc>" for k, c in enumerate(columns))
    table = (f'<w:tbl><w:tblPr><w:tblW w:w="{width}" w:type="{kind}"/><w:tblLayout w:type="fixed"/></w:tblPr>'
             f"<w:tblGrid>{grid}</w:tblGrid><w:tr>{cells}</w:tr></w:tbl>")
    return lambda xml: re.sub(r"<w:tbl>.*</w:tbl>", "", xml).replace("<w:p>", table + "<w:p>", 1)


# A header's table as wide as the text width every section shares, its
# grid adding up to less.
HEADER_SHARED_WIDTH = edited(document(header=True), "word/header1.xml", header_table("5000", "pct", "3960", "3960"))

CASES += [
    ("a header's table of the text width written in twips of the page", HEADER_SHARED_WIDTH, "word/header1.xml",
     header_table("8640", "dxa", "4320", "4320"), False),
    ("a header's table of the text width written in twips, its columns in other proportions", HEADER_SHARED_WIDTH,
     "word/header1.xml", header_table("8640", "dxa", "2880", "5760"), True),
    ("a header's table of the text width written narrower in twips", HEADER_SHARED_WIDTH, "word/header1.xml",
     header_table("6000", "dxa", "3000", "3000"), True),
]


def list_document(between=None):
    """Three items of a bullet list after a plain paragraph, each spaced
    automatically before and after (as a page made from HTML is); between,
    a plain paragraph of that text after the second item."""
    d = docx.Document()
    d.add_paragraph("Before the list.")
    for text in ("one", "two", "three"):
        d.add_paragraph(text, style="List Bullet")
        if text == "two" and between:
            d.add_paragraph(between)
    out = io.BytesIO()
    d.save(out)
    return edited(out.getvalue(), "word/document.xml", item_spacing(
        {t: 'w:before="100" w:beforeAutospacing="1" w:after="100" w:afterAutospacing="1"'
         for t in ("one", "two", "three")}))


def item_spacing(spacings):
    """Gives each list item of the text the spacing attributes given."""
    def change(xml):
        for text, spacing in spacings.items():
            xml = re.sub(r'(<w:pPr><w:pStyle w:val="ListBullet"/>)(?:<w:spacing [^>]*/>)?(</w:pPr><w:r><w:t>%s<)' % text,
                         r'\1<w:spacing %s/>\2' % spacing, xml, count=1)
        return xml
    return change


# Automatic spacing comes before a list's first item and after its last,
# not between two items: LibreOffice writes it out so.
ITEMS_AS_SPACED = {"one": 'w:beforeAutospacing="1" w:after="0"', "two": 'w:before="0" w:after="0"',
                   "three": 'w:before="0" w:afterAutospacing="1"'}

CASES += [
    ("automatic spacing between list items written as none", list_document(), "word/document.xml",
     item_spacing(ITEMS_AS_SPACED), False),
    ("the automatic spacing before a list taken away", list_document(), "word/document.xml",
     item_spacing(dict(ITEMS_AS_SPACED, one='w:before="0" w:after="0"')), True),
    ("automatic spacing after an item a plain paragraph follows written as none",
     list_document(between="Between."), "word/document.xml",
     item_spacing({"one": ITEMS_AS_SPACED["one"], "two": ITEMS_AS_SPACED["two"]}), True),
]


SYMBOLED = with_field('<w:r><w:rPr><w:sz w:val="28"/></w:rPr><w:sym w:font="Wingdings" w:char="F0FC"/></w:r>')


def symbol_as_text(font="Wingdings", character="\uf0fc"):
    """The symbol written as its character in a run of the font, as
    LibreOffice writes it."""
    return lambda xml: xml.replace(
        '<w:rPr><w:sz w:val="28"/></w:rPr><w:sym w:font="Wingdings" w:char="F0FC"/>',
        f'<w:rPr><w:rFonts w:ascii="{font}" w:hAnsi="{font}" w:eastAsia="{font}" w:cs="{font}"/><w:sz w:val="28"/>'
        f'</w:rPr><w:t>{character}</w:t>', 1)


CASES += [
    ("a symbol written as its character in its font", SYMBOLED, "word/document.xml", symbol_as_text(), False),
    ("a symbol written as its character in another font", SYMBOLED, "word/document.xml",
     symbol_as_text(font="Symbol"), True),
    ("a symbol written as another character", SYMBOLED, "word/document.xml", symbol_as_text(character="\uf0fb"), True),
]

# Namespace declarations written again on every property element, as one
# program's copy of a style or paragraph holds them: no property.
W_NS = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
CENTRED = edited(document(), "word/document.xml", paragraph_props('<w:jc w:val="center"/><w:spacing w:after="90"/>'))


def declared(xml, start="<w:body>", end="</w:body>"):
    """Every element between start and end written with its own declaration
    of the w prefix."""
    i, j = xml.index(start), xml.index(end)
    return xml[:i] + re.sub(r"<(w:\w+)(?=[ />])", rf'<\1 xmlns:w="{W_NS}"', xml[i:j]) + xml[j:]


CASES += [
    ("paragraph properties with namespace declarations", CENTRED, "word/document.xml", declared, False),
    ("paragraph properties with namespace declarations really changed", CENTRED, "word/document.xml",
     lambda xml: declared(xml).replace('w:val="center"', 'w:val="right"'), True),
    ("a used style with namespace declarations", STYLED_USED, "word/styles.xml",
     lambda xml: declared(xml, '<w:style w:type="paragraph" w:customStyle="1"', "</w:styles>"), False),
    ("a used style with namespace declarations really changed", STYLED_USED, "word/styles.xml",
     lambda xml: declared(xml, '<w:style w:type="paragraph" w:customStyle="1"', "</w:styles>").replace(
         'w:before="90"', 'w:before="400"'), True),
]

def cell_sides(spec):
    """Each cell's borders written anew: spec gives, by (row, column), each
    side's line as "nil" or a size of a single line; a side it leaves out
    is not written."""
    def change(tbl, w):
        for r, c, tc in cells(tbl):
            tc_pr = props(tc, "tcPr")
            if tc_pr.find(w("tcBorders")) is not None:
                tc_pr.remove(tc_pr.find(w("tcBorders")))
            borders = props(tc_pr, "tcBorders", first=False)
            for name in ("top", "left", "bottom", "right"):
                line = spec.get((r, c), {}).get(name)
                if line == "nil":
                    borders.append(etree.fromstring(f'<w:{name} xmlns:w="{W[1:-1]}" w:val="nil"/>'))
                elif line:
                    borders.append(side(name, line))
    return change


def merged_first_column(tbl, w):
    """The first column's two cells merged into one, its lower cell emptied."""
    upper, lower = (tr.findall(w("tc"))[0] for tr in tbl.findall(w("tr")))
    props(props(upper, "tcPr"), "vMerge", first=False).set(w("val"), "restart")
    props(props(lower, "tcPr"), "vMerge", first=False)
    for run in lower.iter(w("r")):
        run.getparent().remove(run)


def sides_of(lines):
    return dict(zip(("top", "left", "bottom", "right"), lines))


# Word's form: the merged cell's bottom on its lower piece, the inside edge
# nil on both; the line between the rows of the second column on the lower
# cell only. LibreOffice writes the merged cell's bottom on both pieces and
# the line between the rows on the upper cell.
EDGES_AS_WORD = {(0, 0): sides_of(("4", "4", "nil", "4")), (1, 0): sides_of(("nil", "4", "4", "4")),
                 (0, 1): sides_of(("4", "4", "nil", "4")), (1, 1): sides_of(("8", "4", "4", "4"))}
EDGES_AS_LIBREOFFICE = {(0, 0): sides_of(("4", "4", "4", "4")), (1, 0): sides_of((None, "4", "4", "4")),
                        (0, 1): sides_of(("4", "4", "8", "4")), (1, 1): sides_of((None, "4", "4", "4"))}
EDGED = edited(table_document(style=None), "word/document.xml",
               tables(both(merged_first_column, cell_sides(EDGES_AS_WORD))))

CASES += [
    ("the edges between rows written on the other cell", EDGED, "word/document.xml",
     tables(cell_sides(EDGES_AS_LIBREOFFICE)), False),
    ("a merged cell's bottom really changed", EDGED, "word/document.xml",
     tables(cell_sides({**EDGES_AS_LIBREOFFICE, (1, 0): sides_of((None, "4", "12", "4"))})), True),
    ("a line between rows really changed", EDGED, "word/document.xml",
     tables(cell_sides({**EDGES_AS_LIBREOFFICE, (0, 1): sides_of(("4", "4", "12", "4"))})), True),
    ("a line between rows taken off", EDGED, "word/document.xml",
     tables(cell_sides({**EDGES_AS_WORD, (0, 1): sides_of(("4", "4", "nil", "4")),
                        (1, 1): sides_of(("nil", "4", "4", "4"))})), True),
]


def no_exceptions(keep_table_borders=True):
    """The rows' exceptions (w:tblPrEx) left out, and the table's borders
    too unless keep_table_borders."""
    def change(tbl, w):
        for tr in tbl.findall(w("tr")):
            if tr.find(w("tblPrEx")) is not None:
                tr.remove(tr.find(w("tblPrEx")))
        if not keep_table_borders:
            tbl.find(w("tblPr")).remove(tbl.find(w("tblPr")).find(w("tblBorders")))
    return change


def first_row_bottom(tbl, w):
    """A double line written under each cell of the first row."""
    for tc in tbl.find(w("tr")).findall(w("tc")):
        borders = props(props(tc, "tcPr"), "tcBorders", first=False)
        borders.append(etree.fromstring(f'<w:bottom xmlns:w="{W[1:-1]}" w:val="double" w:sz="6" w:space="0" '
                                        'w:color="auto"/>'))


# A row's exceptions stand for the table's borders in that row: their top
# line shows over the table's first row alone, their bottom line under its
# last, their inside lines between its cells and rows. LibreOffice leaves
# out what shows nowhere, and that is no change; it draws an exception's
# bottom line under its own row and turns inside lines of none into the
# table's, and a line so drawn is a change.
EXCEPTION_BOTTOM = edited(BORDERED, "word/document.xml", lambda xml: xml.replace(
    "<w:tr>", '<w:tr><w:tblPrEx><w:tblBorders><w:bottom w:val="double" w:sz="6" w:space="0" w:color="auto"/>'
    "</w:tblBorders></w:tblPrEx>", 1))
UNLINED_INSIDE = edited(BORDERED, "word/document.xml", tables(row_exceptions(
    '<w:tblBorders><w:insideH w:val="none" w:sz="0" w:space="0" w:color="auto"/>'
    '<w:insideV w:val="none" w:sz="0" w:space="0" w:color="auto"/></w:tblBorders>')))
OUTER_SIDES = {(0, 0): sides_of(("4", "4", None, None)), (0, 1): sides_of(("4", None, None, "4")),
               (1, 0): sides_of((None, "4", "4", None)), (1, 1): sides_of((None, None, "4", "4"))}
ROUND_EVERY_CELL = {(r, c): sides_of(("4", "4", "4", "4")) for r in (0, 1) for c in (0, 1)}

CASES += [
    ("a row exception's bottom line over a row that is not the last left out", EXCEPTION_BOTTOM,
     "word/document.xml", tables(no_exceptions()), False),
    ("a row exception's bottom line drawn under a row that is not the last", EXCEPTION_BOTTOM,
     "word/document.xml", tables(both(no_exceptions(), first_row_bottom)), True),
    ("row exceptions' inside lines of none written as the cells' outer sides", UNLINED_INSIDE,
     "word/document.xml", tables(both(no_exceptions(False), cell_sides(OUTER_SIDES))), False),
    ("row exceptions' inside lines of none drawn round every cell", UNLINED_INSIDE,
     "word/document.xml", tables(both(no_exceptions(False), cell_sides(ROUND_EVERY_CELL))), True),
]


WP14 = "http://schemas.microsoft.com/office/word/2010/wordprocessingDrawing"


def relative_size(width, height):
    """Word's sizes relative to the page: shares in thousandths of a per cent."""
    return (f'<wp14:sizeRelH xmlns:wp14="{WP14}" relativeFrom="page"><wp14:pctWidth>{width}</wp14:pctWidth>'
            f'</wp14:sizeRelH><wp14:sizeRelV xmlns:wp14="{WP14}" relativeFrom="page"><wp14:pctHeight>{height}'
            '</wp14:pctHeight></wp14:sizeRelV>')


def anchored(drawing, relative="", frame='distL="114300" distR="114300" layoutInCell="1"'):
    """The inline picture drawing anchored at its paragraph, no text
    wrapping round it, with the relative sizes and the frame's wrap
    distances and layout given."""
    m = re.search(r"<wp:inline([^>]*)>(.*)</wp:inline>", drawing, re.S)
    inner = m.group(2)
    extent = inner.index("/>") + 2
    return (drawing[:m.start()] + f'<wp:anchor{m.group(1)} distT="0" distB="0" {frame} simplePos="0" '
            'relativeHeight="2" behindDoc="0" locked="0" allowOverlap="1"><wp:simplePos x="0" y="0"/>'
            '<wp:positionH relativeFrom="column"><wp:posOffset>0</wp:posOffset></wp:positionH>'
            '<wp:positionV relativeFrom="paragraph"><wp:posOffset>0</wp:posOffset></wp:positionV>'
            + inner[:extent] + "<wp:wrapNone/>" + inner[extent:] + relative + "</wp:anchor>" + drawing[m.end():])


ANCHORED_PICTURE = edited(PICTURE, "word/document.xml", picture(lambda d: anchored(d, relative_size("0", "0"))))


def anchored_again(relative=""):
    """The anchored picture as LibreOffice writes it again: no relative size
    (or the one given), no wrap distances, not laid out in a cell (it stands
    in none)."""
    inline = DRAWING.search(zipfile.ZipFile(io.BytesIO(PICTURE)).read("word/document.xml").decode()).group(0)
    return picture(lambda d: anchored(inline, relative, 'distL="0" distR="0" layoutInCell="0"'))


CASES += [
    ("an anchored picture's relative size of nothing left out", ANCHORED_PICTURE, "word/document.xml", anchored_again(),
     False),
    ("an anchored picture given a size relative to the page", ANCHORED_PICTURE, "word/document.xml",
     anchored_again(relative_size("50000", "0")), True),
]


@pytest.mark.parametrize("name,original,part,edit,marked", CASES, ids=[c[0] for c in CASES])
def test_what_a_reader_sees_decides_whether_a_property_changed(name, original, part, edit, marked):
    modified = original
    for one_part, one_edit in zip(part, edit) if isinstance(part, tuple) else [(part, edit)]:
        modified = edited(modified, one_part, one_edit)
    changes = listed(original, modified)
    assert bool(changes) == marked, changes


# A note's reference mark shows what its character style gives, not the
# style's name: Word may write the mark's superscript directly where
# LibreOffice gives it its own reference style as well.
REFERENCE_STYLE = ('<w:style w:type="character" w:styleId="FootnoteReference"><w:name w:val="footnote reference"/>'
                   '<w:rPr><w:vertAlign w:val="superscript"/></w:rPr></w:style></w:styles>')


def noted(mark_props):
    """A paragraph holding a footnote reference whose run has the properties
    mark_props, in a document defining the reference style."""
    import builders
    base = edited(document(), "word/styles.xml", lambda xml: xml.replace("</w:styles>", REFERENCE_STYLE, 1))
    data = builders.with_notes(base, [("Body text", [1])], [(1, "A note.")])
    if mark_props == STYLED_MARK:
        return data
    return edited(data, "word/document.xml", lambda xml: xml.replace(
        f"<w:rPr>{STYLED_MARK}</w:rPr><w:footnoteReference", f"<w:rPr>{mark_props}</w:rPr><w:footnoteReference", 1))


STYLED_MARK = '<w:rStyle w:val="FootnoteReference"/>'
DIRECT_MARK = '<w:vertAlign w:val="superscript"/>'
# (name, original mark, modified mark, whether a change is listed)
NOTE_MARKS = [
    ("the reference style written as the superscript it gives", STYLED_MARK, DIRECT_MARK, False),
    ("the reference style added over a direct superscript", DIRECT_MARK, STYLED_MARK + DIRECT_MARK, False),
    ("the reference style left out with its superscript", STYLED_MARK, "", True),
    ("the reference style written as a bold superscript", STYLED_MARK, DIRECT_MARK + "<w:b/>", True),
    ("a bold style given a direct superscript's mark", DIRECT_MARK, '<w:rStyle w:val="Strong"/>' + DIRECT_MARK, True),
]


def mark_props(data):
    """The properties of the body's footnote reference run, as written."""
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        body = etree.fromstring(z.read("word/document.xml"))
    run = next(body.iter(W + "footnoteReference")).getparent()
    props = run.find(W + "rPr")
    return sorted((c.tag, tuple(sorted(c.attrib.items()))) for c in (props if props is not None else [])
                  if not c.tag.endswith("Change"))


@pytest.mark.parametrize("name,original,modified,marked", NOTE_MARKS, ids=[c[0] for c in NOTE_MARKS])
def test_a_note_reference_reads_by_what_its_style_gives(name, original, modified, marked):
    original, modified = noted(original), noted(modified)
    changes = listed(original, modified)
    assert bool(changes) == marked, changes
    redline = _native.compare_documents(original, modified)
    assert mark_props(_native.accept_revisions(redline)) == mark_props(modified)
    if marked:
        assert mark_props(_native.reject_revisions(redline)) == mark_props(original)


def snapping(data):
    """Where the second paragraph, or its first run, switches snapping to the
    grid off: "paragraph", "run" or None."""
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        body = etree.fromstring(z.read("word/document.xml")).find(W + "body")
    p = body.findall(W + "p")[1]
    for where, props in (("paragraph", p.find(W + "pPr")), ("run", p.find(f"{W}r/{W}rPr"))):
        if props is not None and props.find(W + "snapToGrid") is not None:
            return where
    return None


@pytest.mark.parametrize("name,original,part,edit,marked", SNAPPING, ids=[c[0] for c in SNAPPING])
def test_snapping_to_the_grid_reads_as_each_document_in_its_reading(name, original, part, edit, marked):
    modified = edited(original, part, edit)
    redline = _native.compare_documents(original, modified)
    if marked:
        assert snapping(_native.accept_revisions(redline)) == snapping(modified)
        assert snapping(_native.reject_revisions(redline)) == snapping(original)
    else:
        assert snapping(_native.accept_revisions(redline)) in (snapping(original), snapping(modified))


# A paragraph whose properties really change records its mark's properties
# only where they read otherwise: LibreOffice writes the mark's bold twice
# and its shading's colour left out.
MARKED = edited(document(), "word/document.xml",
                paragraph_props('<w:rPr><w:b/><w:shd w:val="clear" w:color="auto" w:fill="FFFFFF"/></w:rPr>'))


@pytest.mark.parametrize("mark,entries", [
    ('<w:b/><w:b/><w:shd w:val="clear" w:fill="FFFFFF"/>', 1),
    ('<w:b/><w:i/><w:shd w:val="clear" w:fill="FFFFFF"/>', 2),
], ids=["written in another form", "made italic"])
def test_a_paragraph_change_records_its_mark_where_the_mark_reads_otherwise(mark, entries):
    modified = edited(MARKED, "word/document.xml", lambda xml: re.sub(
        r"<w:pPr><w:rPr>.*?</w:rPr></w:pPr>", f'<w:pPr><w:jc w:val="center"/><w:rPr>{mark}</w:rPr></w:pPr>', xml, count=1))
    assert len(listed(MARKED, modified)) == entries


# Lists under other ids: a program that writes the numbering part again may
# give every list and definition another id. A paragraph whose list shows
# as before lists no change, and rejecting keeps its list's numbering.
NUMBERING = (f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:numbering xmlns:w="{W[1:-1]}">'
             "{abstracts}{nums}</w:numbering>")


def abstract(aid, fmt, text, left="720"):
    return (f'<w:abstractNum w:abstractNumId="{aid}"><w:multiLevelType w:val="hybridMultilevel"/>'
            f'<w:lvl w:ilvl="0"><w:start w:val="1"/><w:numFmt w:val="{fmt}"/><w:lvlText w:val="{text}"/>'
            f'<w:lvlJc w:val="left"/><w:pPr><w:ind w:left="{left}" w:hanging="360"/></w:pPr></w:lvl></w:abstractNum>')


def listed_document(abstracts, nums, num_id):
    """document() with a numbering part of the definitions abstracts and the
    lists nums ({numId: abstractNumId}), both paragraphs in list num_id."""
    numbering = NUMBERING.format(abstracts="".join(abstracts), nums="".join(
        f'<w:num w:numId="{n}"><w:abstractNumId w:val="{a}"/></w:num>' for n, a in nums.items()))
    data = edited(document(), "word/numbering.xml", lambda xml: numbering)
    para = f'<w:p><w:pPr><w:numPr><w:ilvl w:val="0"/><w:numId w:val="{num_id}"/></w:numPr></w:pPr>'
    return edited(data, "word/document.xml", lambda xml: xml.replace("<w:p>", para))


def list_formats(data):
    """The number format of each list paragraph, read through the numbering."""
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        body = etree.fromstring(z.read("word/document.xml"))
        numbering = etree.fromstring(z.read("word/numbering.xml"))
    abstracts = {a.get(W + "abstractNumId"): a.find(f"{W}lvl/{W}numFmt").get(W + "val")
                 for a in numbering.findall(W + "abstractNum")}
    nums = {n.get(W + "numId"): n.find(W + "abstractNumId").get(W + "val") for n in numbering.findall(W + "num")}
    return [abstracts[nums[n.get(W + "val")]] for n in body.iter(W + "numId")]


DECIMAL, LETTERS = abstract("0", "decimal", "%1."), abstract("1", "lowerLetter", "%1)")
RENUMBERED_LISTS = [
    # The same definitions and lists under exchanged ids.
    ("the same list under another id", {"1": "0", "2": "1"}, "1",
     [abstract("0", "lowerLetter", "%1)"), abstract("1", "decimal", "%1.")], {"2": "1", "1": "0"}, "2", False),
    # The definition written again with a tab stop no line reaches.
    ("the same list written again", {"1": "0", "2": "1"}, "1",
     [abstract("0", "lowerLetter", "%1)"), abstract("1", "decimal", "%1.").replace(
         "<w:pPr>", '<w:pPr><w:tabs><w:tab w:val="num" w:pos="0"/></w:tabs>')], {"2": "1", "1": "0"}, "2", False),
    ("a list of another format under the same id", {"1": "0", "2": "1"}, "1",
     [LETTERS.replace('"1"', '"0"', 1), DECIMAL.replace('"0"', '"1"', 1)], {"1": "0", "2": "1"}, "1", True),
    ("a list of another indent under another id", {"1": "0", "2": "1"}, "1",
     [abstract("0", "lowerLetter", "%1)"), abstract("1", "decimal", "%1.", left="1440")], {"2": "1", "1": "0"}, "2",
     True),
]


@pytest.mark.parametrize("name,nums,num_id,abstracts_b,nums_b,num_id_b,marked", RENUMBERED_LISTS,
                         ids=[c[0] for c in RENUMBERED_LISTS])
def test_a_list_under_another_id_is_the_same_list(name, nums, num_id, abstracts_b, nums_b, num_id_b, marked):
    original = listed_document([DECIMAL, LETTERS], nums, num_id)
    modified = listed_document(abstracts_b, nums_b, num_id_b)
    assert bool(listed(original, modified)) == marked
    redline = _native.compare_documents(original, modified)
    assert list_formats(_native.reject_revisions(redline)) == list_formats(original)
    assert list_formats(_native.accept_revisions(redline)) == list_formats(modified)


# A bullet of no character (a space) shows nothing, in whatever font:
# LibreOffice writes it as the Symbol font's space.
BLANK_BULLETS = [
    ("a blank bullet written as the Symbol font's space", '<w:lvlText w:val="\uf020"/>',
     '<w:rPr><w:rFonts w:ascii="Symbol" w:hAnsi="Symbol" w:hint="default"/></w:rPr>', False),
    ("a blank bullet written as a dash", '<w:lvlText w:val="\u2013"/>', "", True),
]


@pytest.mark.parametrize("name,text,label,marked", BLANK_BULLETS, ids=[c[0] for c in BLANK_BULLETS])
def test_a_bullet_of_no_character_shows_nothing_in_any_font(name, text, label, marked):
    blank = abstract("0", "bullet", " ")
    original = listed_document([blank], {"1": "0"}, "1")
    modified = listed_document([blank.replace('<w:lvlText w:val=" "/>', text).replace(
        "</w:pPr></w:lvl>", f"</w:pPr>{label}</w:lvl>")], {"1": "0"}, "1")
    assert bool(listed(original, modified)) == marked


# A restarted list written in another form: Word keeps one list whose
# override restarts its count; LibreOffice writes a restarting first list
# and a plain one for the rest, or a second list as a definition of its
# own. The numbers shown decide; another start or format is still marked.
def level(fmt="decimal", text="%1.", start="1"):
    return (f'<w:lvl w:ilvl="0"><w:start w:val="{start}"/><w:numFmt w:val="{fmt}"/><w:lvlText w:val="{text}"/>'
            '<w:lvlJc w:val="left"/><w:pPr><w:ind w:left="720" w:hanging="360"/></w:pPr></w:lvl>')


def definition(aid, lvl=None):
    return f'<w:abstractNum w:abstractNumId="{aid}"><w:multiLevelType w:val="hybridMultilevel"/>{lvl or level()}</w:abstractNum>'


def num(nid, aid, restart=None):
    override = f'<w:lvlOverride w:ilvl="0"><w:startOverride w:val="{restart}"/></w:lvlOverride>' if restart else ""
    return f'<w:num w:numId="{nid}"><w:abstractNumId w:val="{aid}"/>{override}</w:num>'


def counted_document(abstracts, nums, items):
    """A document of one list paragraph per (text, numId) of items."""
    data = edited(document(), "word/numbering.xml",
                  lambda xml: NUMBERING.format(abstracts="".join(abstracts), nums="".join(nums)))
    body = "".join(f'<w:p><w:pPr><w:numPr><w:ilvl w:val="0"/><w:numId w:val="{n}"/></w:numPr></w:pPr>'
                   f'<w:r><w:t>{t}</w:t></w:r></w:p>' for t, n in items)
    return edited(data, "word/document.xml", lambda xml: re.sub(r"<w:body>.*?(<w:sectPr)", lambda m: "<w:body>" + body + m.group(1), xml, flags=re.S))


def shown_numbers(data):
    """Each list paragraph's format and count, counted by abstract list, a
    list's start override restarting the count at its first paragraph."""
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        body = etree.fromstring(z.read("word/document.xml"))
        numbering = etree.fromstring(z.read("word/numbering.xml"))
    levels = {a.get(W + "abstractNumId"): a.find(W + "lvl") for a in numbering.findall(W + "abstractNum")}
    nums = {n.get(W + "numId"): n for n in numbering.findall(W + "num")}
    counts, met, out = {}, set(), []
    for ref in body.iter(W + "numId"):
        n = nums[ref.get(W + "val")]
        aid = n.find(W + "abstractNumId").get(W + "val")
        lvl = levels[aid]
        override = n.find(f"{W}lvlOverride/{W}startOverride")
        if override is not None and n not in met:
            counts[aid] = int(override.get(W + "val"))
        else:
            counts[aid] = counts[aid] + 1 if aid in counts else int(lvl.find(W + "start").get(W + "val"))
        met.add(n)
        out.append((lvl.find(W + "numFmt").get(W + "val"), counts[aid]))
    return out


ITEMS = [("one", "10"), ("two", "10"), ("three", "10")]
RESTARTED_ONE = ([definition("0")], [num("10", "0", restart="1")], ITEMS)
TWO_LISTS = ([definition("0")], [num("1", "0"), num("2", "0", restart="1")],
             [("a", "1"), ("b", "1"), ("c", "2"), ("d", "2")])
TWO_DEFINITIONS = ([definition("0"), definition("1")], [num("1", "0"), num("2", "1")],
                   [("a", "1"), ("b", "1"), ("c", "2"), ("d", "2")])
NO_STOP = '<w:pPr><w:tabs><w:tab w:val="num" w:pos="0"/></w:tabs>'
RESTARTED_LISTS = [
    ("a restarting first list and a plain one", RESTARTED_ONE,
     ([definition("1")], [num("1", "1"), num("4", "1", restart="1")], [("one", "4"), ("two", "1"), ("three", "1")]),
     False),
    # Read alike; the second definition equals the first but is a list of
    # its own, so the redline keeps it apart and accepting counts it anew.
    ("a restarted second list as a definition of its own", TWO_LISTS,
     ([definition("0"), definition("1")], [num("1", "0"), num("3", "1")],
      [("a", "1"), ("b", "1"), ("c", "3"), ("d", "3")]), False),
    ("a list restarting at another number", RESTARTED_ONE,
     ([definition("1")], [num("1", "1"), num("4", "1", restart="3")], [("one", "4"), ("two", "1"), ("three", "1")]),
     True),
    ("a second list restarting at another number", TWO_LISTS,
     ([definition("0")], [num("1", "0"), num("3", "0", restart="5")], [("a", "1"), ("b", "1"), ("c", "3"), ("d", "3")]),
     True),
    # The numbering part alone holds the change: nothing in the paragraphs
    # differs, so the list's paragraphs are recorded from the original's id.
    ("a list of the same id restarting at another number", TWO_LISTS,
     ([definition("0")], [num("1", "0"), num("2", "0", restart="5")],
      [("a", "1"), ("b", "1"), ("c", "2"), ("d", "2")]), True),
    ("a second list that no longer restarts", TWO_LISTS,
     ([definition("0")], [num("1", "0")], [("a", "1"), ("b", "1"), ("c", "1"), ("d", "1")]), True),
    # Two lists of the same id each, their two like definitions written
    # again under other ids with a list tab stop no line reaches: the
    # redline gives the modified document's definitions ids of their own.
    ("like definitions written again under other ids", TWO_DEFINITIONS,
     ([definition("1", level().replace("<w:pPr>", NO_STOP)), definition("2", level().replace("<w:pPr>", NO_STOP))],
      [num("1", "1"), num("2", "2")], TWO_DEFINITIONS[2]), False),
    ("like definitions written again under other ids starting elsewhere", TWO_DEFINITIONS,
     ([definition("1", level(start="3").replace("<w:pPr>", NO_STOP)), definition("2", level().replace("<w:pPr>", NO_STOP))],
      [num("1", "1"), num("2", "2")], TWO_DEFINITIONS[2]), True),
    ("a list of another format", RESTARTED_ONE,
     ([definition("1", level("lowerLetter", "%1)"))], [num("1", "1"), num("4", "1", restart="1")],
      [("one", "4"), ("two", "1"), ("three", "1")]), True),
]


@pytest.mark.parametrize("name,original,modified,marked", RESTARTED_LISTS,
                         ids=[c.values[0] if hasattr(c, "values") else c[0] for c in RESTARTED_LISTS])
def test_a_restarted_list_reads_by_the_numbers_it_shows(name, original, modified, marked):
    a, b = counted_document(*original), counted_document(*modified)
    assert (shown_numbers(a) == shown_numbers(b)) != marked
    assert bool(listed(a, b)) == marked
    redline = _native.compare_documents(a, b)
    assert shown_numbers(_native.reject_revisions(redline)) == shown_numbers(a)
    assert shown_numbers(_native.accept_revisions(redline)) == shown_numbers(b)
    # The numbers as our own reading shows them (where one list's count
    # goes on in another list, the reading marks the lists apart).
    def numbered(data, selection="accept"):
        return [line for line in _native.markdown(data, selection).splitlines() if line and line != "<!-- -->"]
    assert numbered(redline, "reject") == numbered(a)
    assert numbered(redline, "accept") == numbered(b)



# LibreOffice writes the grid column a row skips after its cells as an empty
# cell of the width it rounds: the rows stay paired, the cell alone inserted,
# where the width is the skipped one within a rounding; a cell of another
# width replaces the row.
@pytest.mark.parametrize("width,kinds", [
    ("7", [("insertion", "table_cell")]),
    ("6", [("insertion", "table_cell")]),
    ("900", [("insertion", "table_row"), ("deletion", "table_row")]),
], ids=["of the skipped width", "a twip apart", "of another width"])
def test_a_skipped_column_written_as_an_empty_cell_keeps_its_row(width, kinds):
    modified = edited(SKIPPING, "word/document.xml", tables(filler_after(width)))
    assert [(c["kind"], c["target"]) for c in listed(SKIPPING, modified)] == kinds


# A row that skips a grid column and states no width for it shows the
# column as wide as the grid makes it: LibreOffice's empty cell of that
# width keeps the row, before the cells or after them; a cell of another
# width replaces it.
@pytest.mark.parametrize("side,width,kinds", [
    ("After", "7", [("insertion", "table_cell")]),
    ("Before", "7", [("insertion", "table_cell")]),
    ("After", "900", [("insertion", "table_row"), ("deletion", "table_row")]),
    ("Before", "900", [("insertion", "table_row"), ("deletion", "table_row")]),
], ids=["after, of the grid's width", "before, of the grid's width", "after, of another width",
        "before, of another width"])
def test_a_skipped_column_of_no_stated_width_is_as_wide_as_the_grid(side, width, kinds):
    original = edited(table_document(style=None), "word/document.xml", tables(skipping_rows(stated=False, side=side)))
    modified = edited(original, "word/document.xml", tables(filler_after(width, side=side)))
    assert [(c["kind"], c["target"]) for c in listed(original, modified)] == kinds


# A list a paragraph takes through its style: the style names its list by
# the id the style's own document gives it. A style the original lacks
# comes with the modified's list under whatever id the merged numbering
# gives that list, and accepting shows the modified's numbers; a style both
# define whose list really changed stays marked.
STEPS = ('<w:style w:type="paragraph" w:customStyle="1" w:styleId="Steps"><w:name w:val="Steps"/>'
         '<w:basedOn w:val="Normal"/><w:pPr><w:numPr><w:numId w:val="{num_id}"/></w:numPr>{spacing}</w:pPr>'
         '{run}</w:style>')


def styled_list_document(definitions, steps_list=None, restarts=None, spacing="", run=""):
    """document() with a numbering part of the definitions (list n names
    definition n - 1, restarting at restarts[n] where given) and, where
    steps_list is given, a style Steps of that list which the first
    paragraph takes, stating the spacing and run properties given."""
    numbering = NUMBERING.format(abstracts="".join(definitions), nums="".join(
        num(str(n + 1), str(n), (restarts or {}).get(str(n + 1))) for n in range(len(definitions))))
    data = edited(document(), "word/numbering.xml", lambda xml: numbering)
    if steps_list is None:
        return data
    data = edited(data, "word/styles.xml", lambda xml: xml.replace("</w:styles>", STEPS.format(
        num_id=steps_list, spacing=spacing, run=run) + "</w:styles>"))
    return edited(data, "word/document.xml",
                  lambda xml: xml.replace("<w:p>", '<w:p><w:pPr><w:pStyle w:val="Steps"/></w:pPr>', 1))


def styled_list_formats(data):
    """The number format each paragraph of style Steps shows, read through
    the style's list."""
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        body = etree.fromstring(z.read("word/document.xml"))
        styles = etree.fromstring(z.read("word/styles.xml"))
        numbering = etree.fromstring(z.read("word/numbering.xml"))
    steps = styles.find(f'{W}style[@{W}styleId="Steps"]')
    if steps is None:
        return []
    list_id = steps.find(f"{W}pPr/{W}numPr/{W}numId").get(W + "val")
    nums = {n.get(W + "numId"): n.find(W + "abstractNumId").get(W + "val") for n in numbering.findall(W + "num")}
    formats = {a.get(W + "abstractNumId"): a.find(f"{W}lvl/{W}numFmt").get(W + "val")
               for a in numbering.findall(W + "abstractNum")}
    return [formats[nums[list_id]] for s in body.iter(W + "pStyle") if s.get(W + "val") == "Steps"]


def styled_list_levels(data):
    """The number format, level text and start each paragraph of style Steps
    shows, read through the style's list and its start override."""
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        body = etree.fromstring(z.read("word/document.xml"))
        styles = etree.fromstring(z.read("word/styles.xml"))
        numbering = etree.fromstring(z.read("word/numbering.xml"))
    steps = styles.find(f'{W}style[@{W}styleId="Steps"]')
    list_id = steps.find(f"{W}pPr/{W}numPr/{W}numId").get(W + "val")
    n = next(n for n in numbering.findall(W + "num") if n.get(W + "numId") == list_id)
    a = next(a for a in numbering.findall(W + "abstractNum")
             if a.get(W + "abstractNumId") == n.find(W + "abstractNumId").get(W + "val"))
    lvl = a.find(W + "lvl")
    restart = n.find(f"{W}lvlOverride/{W}startOverride")
    shown = (lvl.find(W + "numFmt").get(W + "val"), lvl.find(W + "lvlText").get(W + "val"),
             (restart if restart is not None else lvl.find(W + "start")).get(W + "val"))
    return [shown for s in body.iter(W + "pStyle") if s.get(W + "val") == "Steps"]


BULLETS = definition("0", level("bullet", "\u2022"))
# name -> (the original's definitions, its Steps list, the modified's
# definitions, its Steps list, the modified's start overrides, the formats
# the modified's Steps shows, whether the style's list reads otherwise).
STYLED_LISTS = [
    # The original's list 1 is another list than the modified's list 1 that
    # the new style names.
    ("a new style of a list the original numbers otherwise", [definition("0")], None,
     [BULLETS], "1", None, ["bullet"], True),
    ("a new style of the modified's second list", [definition("0")], None,
     [BULLETS, definition("1", level("lowerLetter", "%1)"))], "2", None, ["lowerLetter"], True),
    # The style both define turns from numbers to the modified's letters.
    ("a style whose list really changed", [definition("0")], "1",
     [BULLETS, definition("1", level("lowerLetter", "%1)"))], "2", None, ["lowerLetter"], True),
    # The same list named by another id is no change.
    ("a style of the same list under another id", [definition("0")], "1",
     [BULLETS, definition("1")], "2", None, ["decimal"], False),
    # Both styles name list 1; only what list 1 shows changed.
    ("a style whose list of the same id turns to letters", [definition("0")], "1",
     [definition("0", level("lowerLetter", "%1)"))], "1", None, ["lowerLetter"], True),
    ("a style whose list of the same id takes another label", [definition("0")], "1",
     [definition("0", level("decimal", "(%1)"))], "1", None, ["decimal"], True),
    ("a style whose list of the same id starts elsewhere", [definition("0")], "1",
     [definition("0", level(start="3"))], "1", None, ["decimal"], True),
    ("a style whose list of the same id restarts", [definition("0")], "1",
     [definition("0")], "1", {"1": "4"}, ["decimal"], True),
]


@pytest.mark.parametrize("name,definitions_a,list_a,definitions_b,list_b,restarts_b,shown,marked", STYLED_LISTS,
                         ids=[c[0] for c in STYLED_LISTS])
def test_a_list_taken_through_a_style_reads_as_the_modified_after_accepting(
        name, definitions_a, list_a, definitions_b, list_b, restarts_b, shown, marked):
    original = styled_list_document(definitions_a, list_a)
    modified = styled_list_document(definitions_b, list_b, restarts_b)
    assert styled_list_formats(modified) == shown
    redline = _native.compare_documents(original, modified)
    assert bool(listed(original, modified)) == marked
    accepted, rejected = _native.accept_revisions(redline), _native.reject_revisions(redline)
    assert styled_list_formats(accepted) == shown
    assert styled_list_formats(rejected) == styled_list_formats(original)
    if list_a:
        assert styled_list_levels(accepted) == styled_list_levels(modified)
        assert styled_list_levels(rejected) == styled_list_levels(original)
    assert listed(modified, accepted) == []
    assert listed(original, rejected) == []


# The same with a style that also states its spacing otherwise, in a form
# that reads as the original's over the document defaults, and turns bold:
# its paragraph properties read as before wherever its list shows as
# before, whatever id names it, and only the run properties stay marked.
RESTATED_SPACING = '<w:spacing w:before="240"/>'
RESTATED_SPACING_IN_FULL = '<w:spacing w:before="240" w:after="200" w:line="276" w:lineRule="auto"/>'
# name -> (the modified's definitions, its Steps list, whether the style's
# paragraph properties stay marked).
RESTATED_STYLED_LISTS = [
    ("the same list under another id", [BULLETS, definition("1")], "2", False),
    ("the same list under the same id", [definition("0")], "1", False),
    ("a list that turns to letters under another id",
     [BULLETS, definition("1", level("lowerLetter", "%1)"))], "2", True),
    ("a list of the same id that turns to letters", [definition("0", level("lowerLetter", "%1)"))], "1", True),
    ("a list of the same id that takes another label", [definition("0", level("decimal", "(%1)"))], "1", True),
]


def steps_records(data):
    """The change records the style Steps holds, by name."""
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        styles = etree.fromstring(z.read("word/styles.xml"))
    steps = styles.find(f'{W}style[@{W}styleId="Steps"]')
    return sorted(etree.QName(c).localname for c in steps.iter() if etree.QName(c).localname.endswith("Change"))


@pytest.mark.parametrize("name,definitions_b,list_b,marked", RESTATED_STYLED_LISTS,
                         ids=[c[0] for c in RESTATED_STYLED_LISTS])
def test_a_style_list_read_alike_under_another_id_is_no_change_beside_others(name, definitions_b, list_b, marked):
    original = styled_list_document([definition("0")], "1", spacing=RESTATED_SPACING)
    modified = styled_list_document(definitions_b, list_b, spacing=RESTATED_SPACING_IN_FULL,
                                    run="<w:rPr><w:b/></w:rPr>")
    redline = _native.compare_documents(original, modified)
    assert steps_records(redline) == (["pPrChange"] if marked else []) + ["rPrChange"]
    assert len(listed(original, modified)) == 1 + marked
    accepted, rejected = _native.accept_revisions(redline), _native.reject_revisions(redline)
    assert styled_list_levels(accepted) == styled_list_levels(modified)
    assert styled_list_levels(rejected) == styled_list_levels(original)
    assert listed(modified, accepted) == []
    assert listed(original, rejected) == []


def merged_column(merged, bottom=None):
    """The second column's two cells merged vertically where merged, the
    first of them stating the bottom line bottom ("nil", or a single line)."""
    def change(tbl, w):
        upper, lower = (tr.findall(w("tc"))[1] for tr in tbl.findall(w("tr")))
        if merged:
            for tc, value in ((upper, "restart"), (lower, "continue")):
                props(tc, "tcPr").append(etree.fromstring(f'<w:vMerge xmlns:w="{W[1:-1]}" w:val="{value}"/>'))
        if bottom:
            borders = props(props(upper, "tcPr"), "tcBorders", first=False)
            borders.append(etree.fromstring(f'<w:bottom xmlns:w="{W[1:-1]}" w:val="nil"/>') if bottom == "nil"
                           else side("bottom", "12", "000000"))
    return change


# A line under a cell whose merge goes on in the row below lies inside the
# merged cell and shows nowhere, in rows that skip a grid column as in
# others: LibreOffice writes the merged cell's bottom line on its first
# piece, where Word wrote none. Under a cell of no merge the line shows.
@pytest.mark.parametrize("merged,filled,cells_alone", [
    (True, True, True),
    (True, False, True),
    (False, True, False),
    (False, False, False),
], ids=["inside a merge, the skipped columns written as cells", "inside a merge, the columns skipped",
        "under a cell of no merge, the skipped columns written as cells",
        "under a cell of no merge, the columns skipped"])
def test_a_line_inside_a_vertical_merge_reads_as_none_in_rows_that_skip_columns(merged, filled, cells_alone):
    original = edited(SKIPPING, "word/document.xml", tables(merged_column(merged, "nil")))
    modified = edited(SKIPPING, "word/document.xml", tables(merged_column(merged, "single")))
    if filled:
        modified = edited(modified, "word/document.xml", tables(both(filler_after("6", 0), filler_after("6", 1))))
    kinds = [(c["kind"], c["target"]) for c in listed(original, modified)]
    assert (kinds == [("insertion", "table_cell")] * (2 if filled else 0)) == cells_alone, kinds


# A table that states no look (no w:tblLook) takes its style's first-row
# format: that format written on the row's cells, the table's borders
# written on its cells, or a look written with the first row on (as
# LibreOffice writes the look it applied) read as before; the first row
# turned off, the format written on another row, or a border really
# changed are changes. Each is compared again against both readings:
# accepting gives the modified, rejecting the original.
def no_look(tbl, w):
    tbl.find(w("tblPr")).remove(tbl.find(w("tblPr")).find(w("tblLook")))


def look(**flags):
    attributes = "".join(f' w:{k}="{v}"' for k, v in flags.items())
    return lambda tbl, w: tbl.find(w("tblPr")).append(etree.fromstring(f'<w:tblLook xmlns:w="{W[1:-1]}"{attributes}/>'))


RULED_NO_LOOK = edited(RULED_CELLS, "word/document.xml", tables(no_look))
RULED_NO_LOOK_BORDERED = edited(RULED_NO_LOOK, "word/document.xml", tables(table_borders()))
NO_LOOK_ROWS = [
    ("the table's borders written on its cells", RULED_NO_LOOK_BORDERED, tables(cell_borders), False),
    ("the table's borders written on its cells, one of them wider", RULED_NO_LOOK_BORDERED,
     tables(both(cell_borders, lambda tbl, w: tbl.find(f".//{W}tcBorders").find(w("top")).set(w("sz"), "12"))),
     True),
    ("the first-row format written on the row's cells", RULED_NO_LOOK,
     tables(both(row_cells(0, FIRST_ROW_BORDER), row_cells(1, "<w:tcBorders/>"))), False),
    ("the first-row format written on the second row's cells", RULED_NO_LOOK, tables(row_cells(1, FIRST_ROW_BORDER)),
     True),
    ("a look written with the first row on", RULED_NO_LOOK, tables(look(val="0020", firstRow="1")), False),
    ("a look written with the first row off", RULED_NO_LOOK, tables(look(val="0000", firstRow="0")), True),
]


@pytest.mark.parametrize("name,original,edit,marked", NO_LOOK_ROWS, ids=[r[0] for r in NO_LOOK_ROWS])
def test_a_table_of_no_look_reads_its_style_with_the_first_row_on(name, original, edit, marked):
    modified = edited(original, "word/document.xml", edit)
    changes = listed(original, modified)
    assert bool(changes) == marked, changes
    redline = _native.compare_documents(original, modified)
    assert listed(modified, _native.accept_revisions(redline)) == []
    assert listed(original, _native.reject_revisions(redline)) == []


def table_centred(tbl, w):
    props(props(tbl, "tblPr"), "jc", first=False).set(w("val"), "center")


CELL_BORDERED_CENTRED = edited(BORDERED, "word/document.xml", tables(both(cell_borders, table_centred)))
# The table changed as it shows (centred), its borders moved between the
# table and its cells as LibreOffice writes them: rejecting gives the
# original's table back, and with it the original's cells.
TABLE_RECORD_ROWS = [
    ("borders on the table, then on the cells", BORDERED, CELL_BORDERED_CENTRED),
    ("borders on the cells, then on the table", CELL_BORDERED_CENTRED, BORDERED),
]


@pytest.mark.parametrize("name,original,modified", TABLE_RECORD_ROWS, ids=[r[0] for r in TABLE_RECORD_ROWS])
def test_cells_reading_alike_beside_a_changed_table_come_back_with_it(name, original, modified):
    assert listed(original, modified)
    redline = _native.compare_documents(original, modified)
    assert listed(modified, _native.accept_revisions(redline)) == []
    assert listed(original, _native.reject_revisions(redline)) == []


def line_between_rows(upper_bottom, lower_top):
    """The edge between the first column's two cells written anew: the upper
    cell's bottom and the lower cell's top each "nil", a size of a single
    line, or None (not written)."""
    def change(tbl, w):
        upper, lower = (tr.findall(w("tc"))[0] for tr in tbl.findall(w("tr")))
        for tc, name, line in ((upper, "bottom", upper_bottom), (lower, "top", lower_top)):
            if line is None:
                continue
            borders = props(props(tc, "tcPr"), "tcBorders", first=False)
            borders.append(etree.fromstring(f'<w:{name} xmlns:w="{W[1:-1]}" w:val="nil"/>') if line == "nil"
                           else side(name, line))
    return change


def drawn_between_rows(data):
    """The size of the line drawn between the first column's two cells of
    the first table: the upper cell's bottom where it states a line, else
    the lower cell's top; None where neither does."""
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        tbl = etree.fromstring(z.read("word/document.xml")).find(f".//{W}tbl")
    upper, lower = (tr.findall(W + "tc")[0] for tr in tbl.findall(W + "tr"))
    for tc, name in ((upper, "bottom"), (lower, "top")):
        line = tc.find(f"{W}tcPr/{W}tcBorders/{W}{name}")
        if line is not None and line.get(W + "val") not in ("nil", "none"):
            return line.get(W + "sz")
    return None


SKIPPING_BEFORE = edited(table_document(style=None), "word/document.xml", tables(skipping_rows(side="Before")))
ROWS_OF = {"after": SKIPPING, "before": SKIPPING_BEFORE, "none": table_document(style=None)}


# The line between two rows is one line, whichever of the two cells that
# meet there states it, in rows that skip a grid column (w:gridAfter,
# w:gridBefore) as in rows that skip none: Word writes it on the lower
# cell, LibreOffice on the upper one, and writes the skipped column as an
# empty cell (listed as inserted). A row ending in an empty cell of no line
# (one that may stand for a skipped column) meets the row beside it so too.
# A line of another size, or none, stays marked (rows whose skipped column
# is written as cells and whose cells changed are listed as rows replaced).
@pytest.mark.parametrize("rows,upper_bottom,lower_top,filled,kinds", [
    ("after", "8", None, False, []),
    ("before", "8", None, False, []),
    ("after", "8", "8", False, []),
    ("after", "8", None, True, [("insertion", "table_cell")] * 2),
    ("before", "8", None, True, [("insertion", "table_cell")] * 2),
    ("none", "8", None, False, []),
    ("after", "12", None, False, [("formatting", "properties")] * 2),
    ("before", "nil", "nil", False, [("formatting", "properties")]),
    ("after", "12", None, True, [("insertion", "table_row"), ("deletion", "table_row")] * 2),
    ("none", "12", None, False, [("formatting", "properties")] * 2),
], ids=["skipped after, on the upper cell", "skipped before, on the upper cell", "skipped after, on both cells",
        "skipped after, on the upper cell, the column written as cells",
        "skipped before, on the upper cell, the column written as cells",
        "beside a row ending in an empty cell, on the upper cell",
        "skipped after, of another size", "skipped before, taken off",
        "skipped after, of another size, the column written as cells",
        "beside a row ending in an empty cell, of another size"])
def test_a_line_between_rows_that_skip_columns_reads_on_either_cell(rows, upper_bottom, lower_top, filled, kinds):
    original = edited(ROWS_OF[rows], "word/document.xml", tables(line_between_rows("nil", "8")))
    modified = edited(ROWS_OF[rows], "word/document.xml", tables(line_between_rows(upper_bottom, lower_top)))
    if filled:
        side_of = "Before" if rows == "before" else "After"
        modified = edited(modified, "word/document.xml",
                          tables(both(filler_after("7", 0, side=side_of), filler_after("7", 1, side=side_of))))
    assert sorted((c["kind"], c["target"]) for c in listed(original, modified)) == sorted(kinds)
    redline = _native.compare_documents(original, modified)
    assert drawn_between_rows(_native.accept_revisions(redline)) == drawn_between_rows(modified)
    assert drawn_between_rows(_native.reject_revisions(redline)) == drawn_between_rows(original)


ROW_EXCEPTION_READINGS = [c for c in CASES if c[1] in (EXCEPTION_BOTTOM, UNLINED_INSIDE)]


# Both readings of a redline over rows whose exceptions LibreOffice writes
# again read as each document: accepting gives the lines the re-save draws,
# rejecting those the exceptions drew.
@pytest.mark.parametrize("name,original,part,edit,marked", ROW_EXCEPTION_READINGS,
                         ids=[c[0] for c in ROW_EXCEPTION_READINGS])
def test_row_exceptions_written_again_read_as_each_document_both_ways(name, original, part, edit, marked):
    modified = edited(original, part, edit)
    redline = _native.compare_documents(original, modified)
    assert listed(modified, _native.accept_revisions(redline)) == []
    assert listed(original, _native.reject_revisions(redline)) == []
