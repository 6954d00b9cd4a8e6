"""Table styles, character styles and table layout on small built documents,
read back from the render report, the PDF's word boxes (pdftotext -bbox) and
its painted rectangles: every conditional format of a table style with the
table look and the band sizes, the East Asian and complex-script faces,
kerning and direction a character style brings, a table at a percentage
without a value, when East Asian spacing applies, rows cut on pages of
little room and cells of vertical text in widths from content."""
import re
import shutil

import pytest
from quorvel_redlines import _native

from test_render import W, content_streams, package
from test_render_page_steps import R
from test_render_table_draw_steps import doc as letter_doc
from test_render_table_draw_steps import starts, table
from test_render_walk_steps import report, run, with_styles, word_boxes

pytestmark = pytest.mark.skipif(shutil.which("pdftotext") is None, reason="needs pdftotext")


def fills(doc):
    """(colour RRGGBB, x, y, width, height) of every filled rectangle."""
    data = content_streams(_native.docx_to_pdf(doc))
    out = []
    for m in re.finditer(rb"([\d.]+) ([\d.]+) ([\d.]+) rg ([\d.]+) ([\d.]+) ([\d.]+) ([\d.]+) re f", data):
        r, g, b, x, y, w, h = (float(v) for v in m.groups())
        out.append(("%02X%02X%02X" % (round(r * 255), round(g * 255), round(b * 255)), x, y, w, h))
    return out


def cell_fills(doc):
    """The fill under each cell's word (words of unfilled cells left out)."""
    cells = [f for f in fills(doc) if f[3] > 50 and f[4] > 10]
    out = {}
    for word, x0, y0, x1, y1 in word_boxes(doc):
        cx, cy = (x0 + x1) / 2, 792 - (y0 + y1) / 2
        for colour, x, y, w, h in cells:
            if x <= cx <= x + w and y <= cy <= y + h:
                out[word] = colour
    return out


def styled_grid(parts, look, style_pr="", tbl_pr="", borders="", n=3):
    """An n x n table of 100 pt columns in table style T, cell words rIcJ."""
    cell = '<w:tc><w:tcPr><w:tcW w:w="2000" w:type="dxa"/></w:tcPr><w:p><w:r><w:t>r{}c{}</w:t></w:r></w:p></w:tc>'
    rows = "".join("<w:tr>" + "".join(cell.format(i, j) for j in range(n)) + "</w:tr>" for i in range(n))
    style = f'<w:style w:type="table" w:styleId="T"><w:tblPr>{style_pr}{borders}</w:tblPr>{parts}</w:style>'
    return with_styles(f'<w:tbl><w:tblPr><w:tblStyle w:val="T"/>{tbl_pr}{look}</w:tblPr><w:tblGrid>'
                       + '<w:gridCol w:w="2000"/>' * n + f'</w:tblGrid>{rows}</w:tbl><w:p/>', style)


def part(kind, fill="", rpr="", edges=""):
    tc = (f'<w:shd w:val="clear" w:fill="{fill}"/>' if fill else "") + (
        f"<w:tcBorders>{edges}</w:tcBorders>" if edges else "")
    return (f'<w:tblStylePr w:type="{kind}">' + (f"<w:rPr>{rpr}</w:rPr>" if rpr else "")
            + (f"<w:tcPr>{tc}</w:tcPr>" if tc else "") + "</w:tblStylePr>")


def look(first_row=1, last_row=0, first_col=0, last_col=0, no_hband=1, no_vband=1):
    return (f'<w:tblLook w:firstRow="{first_row}" w:lastRow="{last_row}" w:firstColumn="{first_col}" '
            f'w:lastColumn="{last_col}" w:noHBand="{no_hband}" w:noVBand="{no_vband}"/>')


GREY, BLUE, RED, GREEN, YELLOW, CYAN = "AAAAAA", "0000FF", "FF0000", "00FF00", "FFFF00", "00FFFF"


def rows_of(*rows):
    """Expected fills by cell word from rows of colours (None: no fill)."""
    return {f"r{i}c{j}": c for i, row in enumerate(rows) for j, c in enumerate(row) if c}


# --- Table styles: every conditional format, the look and the band sizes --------

VBANDS = part("band1Vert", BLUE) + part("band2Vert", RED)
CORNERS = (part("firstRow", GREEN) + part("nwCell", BLUE) + part("neCell", RED) + part("swCell", YELLOW)
           + part("seCell", CYAN))


@pytest.mark.parametrize("parts, tbl_look, style_pr, tbl_pr, want", [
    # The whole table's fill reaches every cell, under the bands.
    (part("wholeTable", GREY) + part("band1Horz", BLUE), look(no_hband=0), "", "",
     rows_of([GREY] * 3, [BLUE] * 3, [GREY] * 3)),
    # Banded columns where the look asks for them, the first row included.
    (VBANDS, look(no_vband=0), "", "", rows_of(*[[BLUE, RED, BLUE]] * 3)),
    (VBANDS, look(no_vband=1), "", "", {}),
    (VBANDS, "", "", "", {}),  # no look: no banded columns
    (VBANDS, '<w:tblLook w:val="0020"/>', "", "", rows_of(*[[BLUE, RED, BLUE]] * 3)),  # the bits: no 0x400
    # The first column stands outside the bands, which count from the second.
    (VBANDS, look(first_col=1, no_vband=0), "", "", rows_of(*[[None, BLUE, RED]] * 3)),
    # Two columns, or two rows, per band: the style's size, or the table's own.
    (VBANDS, look(no_vband=0), '<w:tblStyleColBandSize w:val="2"/>', "", rows_of(*[[BLUE, BLUE, RED]] * 3)),
    (part("band1Horz", BLUE) + part("band2Horz", RED), look(first_row=0, no_hband=0),
     '<w:tblStyleRowBandSize w:val="2"/>', "", rows_of([BLUE] * 3, [BLUE] * 3, [RED] * 3)),
    (part("band1Horz", BLUE) + part("band2Horz", RED), look(first_row=0, no_hband=0),
     '<w:tblStyleRowBandSize w:val="2"/>', '<w:tblStyleRowBandSize w:val="1"/>',
     rows_of([BLUE] * 3, [RED] * 3, [BLUE] * 3)),
    # The corner cells win over the rows and columns they stand in ...
    (CORNERS, look(1, 1, 1, 1), "", "", rows_of([BLUE, GREEN, RED], [], [YELLOW, None, CYAN])),
    # ... and apply only where the look turns on both their row and column.
    (CORNERS, look(1, 1, 0, 0), "", "", rows_of([GREEN] * 3)),
    # The first column over a band, the first row over both.
    (part("firstCol", GREY) + part("band1Horz", BLUE) + part("firstRow", GREEN), look(first_col=1, no_hband=0), "",
     "", rows_of([GREEN] * 3, [GREY, BLUE, BLUE], [GREY, None, None])),
])
def test_a_table_styles_conditional_formats_reach_their_cells(parts, tbl_look, style_pr, tbl_pr, want):
    assert cell_fills(styled_grid(parts, tbl_look, style_pr, tbl_pr)) == want


def bold_words(doc):
    """Whether the render used a bold face at all."""
    return any(f["bold"] for f in report(doc)["fonts"])


@pytest.mark.parametrize("parts, tbl_look, bold", [
    (part("lastRow", rpr="<w:b/>"), look(last_row=1), True),  # a total row in bold
    (part("lastRow", rpr="<w:b/>"), look(last_row=0), False),
    (part("lastCol", rpr="<w:b/>"), look(last_col=1), True),
    (part("wholeTable", rpr="<w:b/>"), look(), True),
    (part("band1Vert", rpr="<w:b/>"), look(no_vband=0), True),
    (part("seCell", rpr="<w:b/>"), look(last_row=1, last_col=1), True),
    (part("seCell", rpr="<w:b/>"), look(last_row=1), False),
])
def test_a_conditional_format_makes_its_cells_text_bold(parts, tbl_look, bold):
    assert bold_words(styled_grid(parts, tbl_look)) == bold


TABLE_RULES = '<w:tblBorders>' + "".join(
    f'<w:{s} w:val="single" w:sz="8" w:color="000000"/>'
    for s in ["top", "left", "bottom", "right", "insideH", "insideV"]) + "</w:tblBorders>"


def rules(doc, colour, vertical):
    """(x, y) of the rules of one colour, vertical or horizontal ones."""
    return sorted((round(x), round(y)) for c, x, y, w, h in fills(doc)
                  if c == colour and ((h > w) == vertical) and min(w, h) <= 4)


def test_a_last_rows_own_top_rule_keeps_the_tables_other_rules():
    # The total row names only its top edge: red and 2 pt, over the table's
    # black rules, which stay on its other sides.
    doc = styled_grid(part("lastRow", edges='<w:top w:val="single" w:sz="16" w:color="FF0000"/>'), look(last_row=1),
                      borders=TABLE_RULES)
    red = rules(doc, RED, vertical=False)
    assert [x for x, _ in red] == [67, 167, 267] and len({y for _, y in red}) == 1
    last_row_y = red[0][1]
    sides = [x for x, y in rules(doc, "000000", vertical=True) if y < last_row_y]
    assert sorted(set(sides)) == [66, 166, 266, 366]  # every side rule of the last row
    # A row outside the look keeps only the table's rules.
    assert not rules(styled_grid(part("lastRow", edges='<w:top w:val="single" w:sz="16" w:color="FF0000"/>'),
                                 look(last_row=0), borders=TABLE_RULES), RED, vertical=False)


def test_a_first_columns_rule_stands_beside_each_of_its_cells():
    doc = styled_grid(part("firstCol", edges='<w:left w:val="single" w:sz="24" w:color="0000FF"/>'),
                      look(first_row=0, first_col=1), borders=TABLE_RULES)
    blue = rules(doc, BLUE, vertical=True)
    assert len(blue) == 3 and len({x for x, _ in blue}) == 1  # one for each row, at the table's left
    assert not rules(styled_grid(part("firstCol", edges='<w:left w:val="single" w:sz="24" w:color="0000FF"/>'),
                                 look(first_row=0, first_col=0), borders=TABLE_RULES), BLUE, vertical=True)


# --- Character styles: East Asian and complex-script faces -----------------------
# (their kerning and direction are checked on the run formatting itself: the
# layout draws no kerning, and the face of Hebrew letters is the
# complex-script one whatever the run's direction)

SCRIPTS = ('<w:style w:type="character" w:styleId="Faces"><w:rPr><w:rFonts w:eastAsia="Liberation Serif" '
           'w:cs="Liberation Mono"/></w:rPr></w:style>'
           '<w:style w:type="character" w:styleId="Rtl"><w:basedOn w:val="Faces"/><w:rPr><w:rtl/></w:rPr></w:style>')


@pytest.mark.parametrize("text, rpr, face", [
    ("漢字", '<w:rStyle w:val="Faces"/>', "Liberation Serif"),    # the style's East Asian face
    ("漢字", "", None),
    ("שלום", '<w:rStyle w:val="Faces"/><w:rtl/>', "Liberation Mono"),  # its complex-script face
    ("שלום", '<w:rStyle w:val="Rtl"/>', "Liberation Mono"),  # through the style it is based on
    ("שלום", "<w:rtl/>", None),
])
def test_a_character_style_brings_its_script_faces_and_direction(text, rpr, face):
    doc = with_styles("<w:p>" + run(text, rpr) + "</w:p>", SCRIPTS)
    requested = {f["requested"] for f in report(doc)["fonts"]}
    if face:
        assert face in requested
    else:
        assert not requested & {"Liberation Serif", "Liberation Mono"}


# --- A table at a percentage without a value --------------------------------------

@pytest.mark.parametrize("tbl_pr, want", [
    ("", [72, 121.9]),                                  # its grid: two 50 pt columns
    ('<w:tblW w:type="pct"/>', [72, 306]),              # no w: the whole column
    ('<w:tblW w:type="pct" w:w="abc"/>', [72, 306]),    # an unreadable w likewise
    ('<w:tblW w:type="pct" w:w="2500"/>', [72, 189]),   # half of it
    ('<w:tblW w:type="pct" w:w="0"/>', [72, 121.9]),    # a width of 0 says nothing
    ('<w:tblW w:type="dxa"/>', [72, 121.9]),
])
def test_a_percentage_table_without_a_width_is_as_wide_as_its_column(tbl_pr, want):
    assert starts(letter_doc(table(["", ""], tbl_pr)), 2) == pytest.approx(want, abs=0.6)


def test_a_cells_percentage_without_a_width_is_no_width():
    cells = ['<w:tcW w:type="pct"/>', ""]
    assert starts(letter_doc(table(cells)), 2) == pytest.approx([72, 121.9], abs=0.6)


# --- When East Asian spacing applies -----------------------------------------------

def spaced(styles, balance=True):
    """Where the word after four spaces starts, under balanced single- and
    double-byte widths, with `styles` as the styles part (None: no part)."""
    parts = [("word/settings.xml", f"<w:settings {W}>" + ("<w:balanceSingleByteDoubleByteWidth/>" if balance else "")
              + "</w:settings>")]
    rels = f'<Relationship Id="rSet" Type="{R}settings" Target="settings.xml"/>'
    if styles is not None:
        parts.append(("word/styles.xml", f"<w:styles {W}>{styles}</w:styles>"))
        rels += f'<Relationship Id="rSty" Type="{R}styles" Target="styles.xml"/>'
    doc = package('<w:p><w:r><w:t xml:space="preserve">aa    bb</w:t></w:r></w:p>', parts=parts, rels=rels)
    return next(x for w, x, *_ in word_boxes(doc) if w == "bb")


def east_asian_default(face):
    return f'<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:eastAsia="{face}"/></w:rPr></w:rPrDefault></w:docDefaults>'


@pytest.mark.parametrize("styles, balanced", [
    (None, True),                                  # no styles part: East Asian layout
    ("", False),                                   # a styles part without styles decides by its (absent) face
    (east_asian_default("MS Mincho"), True),
    (east_asian_default("Times New Roman"), False),
])
def test_east_asian_spacing_follows_the_styles_parts_east_asian_face(styles, balanced):
    assert (abs(spaced(styles) - spaced(styles, balance=False)) > 1) == balanced


# --- Rows cut on pages of little room ----------------------------------------------

def body_of(points):
    """A Letter section whose body is `points` tall (margins of half the rest)."""
    margin = int((792 - points) / 2 * 20)
    return (f'<w:sectPr><w:pgSz w:w="12240" w:h="15840"/><w:pgMar w:top="{margin}" w:bottom="{margin}" '
            'w:left="1440" w:right="1440" w:header="0" w:footer="0"/></w:sectPr>')


def four_line_row(sect, tr_pr=""):
    lines = "".join(f'<w:p><w:pPr><w:spacing w:before="0" w:after="0"/></w:pPr><w:r><w:t>line{k}</w:t></w:r></w:p>'
                    for k in range(4))
    return package(f'<w:tbl><w:tblPr/><w:tblGrid><w:gridCol w:w="4000"/></w:tblGrid><w:tr>{tr_pr}<w:tc>{lines}'
                   '</w:tc></w:tr></w:tbl><w:p/>', sect=sect)


def test_a_row_is_cut_on_pages_whose_body_holds_a_line():
    # A page of 20 pt of body: each line of the cell goes on a page of its
    # own, none of them painted past the page's foot.
    assert [p["text"] for p in report(four_line_row(body_of(20)))["pages"]][:4] == [f"line{k}\n" for k in range(4)]
    # A row that may not be cut still goes whole.
    firm = report(four_line_row(body_of(20), "<w:trPr><w:cantSplit/></w:trPr>"))
    assert firm["pages"][0]["text"] == "line0\nline1\nline2\nline3\n"
    # A body lower than a line: no line is cut through, the row goes whole.
    assert report(four_line_row(body_of(5)))["page_count"] <= 2


# --- Cells of vertical text in widths from content ---------------------------------

def test_a_vertical_text_cell_takes_its_share_of_a_table_sized_by_content():
    # Grid columns without widths: the table is sized from its content, the
    # vertical-text cell's included, so its neighbour stands clear of it
    # (left out, its column took no room and the next cell lay over it).
    cell = '<w:tc><w:tcPr>{}</w:tcPr><w:p><w:r><w:t>{}</w:t></w:r></w:p></w:tc>'
    doc = letter_doc('<w:tbl><w:tblPr><w:tblW w:w="0" w:type="auto"/></w:tblPr><w:tblGrid><w:gridCol/><w:gridCol/>'
                     '</w:tblGrid><w:tr>' + cell.format('<w:textDirection w:val="btLr"/>', "Quarterly revenue")
                     + cell.format("", "Beside") + '</w:tr></w:tbl><w:p/>')
    boxes = {w: (x0, x1) for w, x0, _, x1, _ in word_boxes(doc)}
    assert "Quarterly" in boxes and "revenue" in boxes
    assert boxes["Beside"][0] > max(boxes["Quarterly"][1], boxes["revenue"][1])


# --- Pictures of a paragraph and the floats of the next one ------------------------

WP = 'xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing"'
PIC_REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"


def graphic():
    return ('<a:graphic xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"><a:graphicData '
            'uri="http://schemas.openxmlformats.org/drawingml/2006/picture"><pic:pic xmlns:pic="http://schemas.'
            'openxmlformats.org/drawingml/2006/picture"><pic:blipFill><a:blip r:embed="rP"/></pic:blipFill>'
            '</pic:pic></a:graphicData></a:graphic>')


def inline(cx, cy):
    return (f'<w:r><w:drawing><wp:inline {WP}><wp:extent cx="{int(cx * 12700)}" cy="{int(cy * 12700)}"/>'
            f'{graphic()}</wp:inline></w:drawing></w:r>')


def page_float(cx, cy, x, y, wrap='<wp:wrapSquare wrapText="bothSides"/>'):
    """A picture anchored to the page at (x, y) points from its top left."""
    return (f'<w:r><w:drawing><wp:anchor {WP} distT="0" distB="0" distL="0" distR="0" simplePos="0" '
            'relativeHeight="1" behindDoc="0" locked="0" layoutInCell="1" allowOverlap="1"><wp:simplePos x="0" y="0"/>'
            f'<wp:positionH relativeFrom="page"><wp:posOffset>{int(x * 12700)}</wp:posOffset></wp:positionH>'
            f'<wp:positionV relativeFrom="page"><wp:posOffset>{int(y * 12700)}</wp:posOffset></wp:positionV>'
            f'<wp:extent cx="{int(cx * 12700)}" cy="{int(cy * 12700)}"/>{wrap}{graphic()}</wp:anchor></w:drawing></w:r>')


def text(t):
    return f'<w:r><w:t xml:space="preserve">{t}</w:t></w:r>'


def tight(*runs):
    return '<w:p><w:pPr><w:spacing w:before="0" w:after="0"/></w:pPr>' + "".join(runs) + "</w:p>"


def with_picture(body):
    from test_render_pictures import png
    return package(body, parts=[("word/media/p.png", png(2, 2))],
                   rels=f'<Relationship Id="rP" Type="{PIC_REL}image" Target="media/p.png"/>')


def drawn_pictures(doc):
    """(width, height, x, y) of every picture drawn."""
    data = content_streams(_native.docx_to_pdf(doc))
    return [tuple(round(float(v), 1) for v in m.groups())
            for m in re.finditer(rb"([\d.]+) 0 0 ([\d.]+) ([\d.]+) ([\d.]+) cm /\w+ Do", data)]


def tops(doc):
    return {w: (round(x0, 1), round(y0, 1)) for w, x0, y0, *_ in word_boxes(doc)}


@pytest.mark.parametrize("free, jumps", [
    (0, True),     # a float of the next paragraph across the page: this one's lines go below it
    (10, True),    # 10 pt beside it is no room for text
    (18, False),   # 18 pt is: the line stays where it is
])
def test_the_next_paragraphs_page_float_moves_this_paragraph_below_it(free, jumps):
    doc = with_picture(tight(text("First")) + tight(text("Second"), page_float(612 - 72 - free, 100, 72 + free, 60)))
    first = next(y for w, _, y, *_ in word_boxes(doc) if w.startswith("Fir"))
    assert (first > 159) == jumps  # the float ends 160 pt from the page's top


def test_pictures_that_leave_no_room_for_the_first_word_go_before_the_text():
    # 300 pt of picture and a first word of 230 pt in a 468 pt column: the
    # picture stands alone on the first line, the text below it.
    doc = with_picture(tight(inline(300, 50), text("Supercalifragilisticexpialidociousandmorewordsjoined rest")))
    (w, h, x, y), = drawn_pictures(doc)
    assert (x, y) == (72, 792 - 72 - 50)
    assert tops(doc)["rest"][1] > 72 + 50


def test_inline_pictures_at_a_lines_start_push_its_text_right():
    doc = with_picture(tight(inline(50, 20), inline(60, 20), text("Text")))
    assert [(x, w) for w, _, x, _ in drawn_pictures(doc)] == [(72, 50), (122, 60)]
    assert tops(doc)["Text"][0] == pytest.approx(182, abs=0.5)


def test_a_paragraph_of_a_small_picture_alone_is_an_ordinary_line():
    # A 6 pt picture without text: the paragraph is one empty line, not a
    # row set for its picture.
    doc = with_picture(tight(text("A")) + tight(inline(6, 6)) + tight(text("B")))
    assert tops(doc)["B"][1] - tops(doc)["A"][1] == pytest.approx(2 * 15.4, abs=1)


# --- Header paragraphs: tables, content controls, blank lines, trailing pictures ---

def with_header(header_body):
    header = (f'<w:hdr {W} xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">'
              f"{header_body}</w:hdr>")
    from test_render_pictures import png
    sect = ('<w:sectPr><w:headerReference xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/'
            'relationships" w:type="default" r:id="rH"/><w:pgSz w:w="12240" w:h="15840"/><w:pgMar w:top="1440" '
            'w:bottom="1440" w:left="1440" w:right="1440" w:header="720" w:footer="720"/></w:sectPr>')
    rels = (f'<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            f'<Relationship Id="rP" Type="{PIC_REL}image" Target="media/p.png"/></Relationships>')
    return package(tight(text("Body")), sect=sect,
                   parts=[("word/header1.xml", header), ("word/media/p.png", png(2, 2)),
                          ("word/_rels/header1.xml.rels", rels)],
                   rels=f'<Relationship Id="rH" Type="{PIC_REL}header" Target="header1.xml"/>')


MC = 'xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006"'


@pytest.mark.parametrize("header, shown", [
    # A table inside a content control is the header's table.
    ('<w:sdt><w:sdtContent><w:tbl><w:tblGrid><w:gridCol w:w="3000"/></w:tblGrid><w:tr><w:tc>'
     + tight(text("InTable")) + "</w:tc></w:tr></w:tbl></w:sdtContent></w:sdt>" + tight(text("After")),
     ["InTable", "After"]),
    # A paragraph in a block-level content control stands in the header.
    ("<w:sdt><w:sdtContent>" + tight(text("InControl")) + "</w:sdtContent></w:sdt>", ["InControl"]),
])
def test_header_paragraphs_in_content_controls_and_tables(header, shown):
    words = [w for w, *_ in word_boxes(with_header(header))]
    assert words == shown + ["Body"]


@pytest.mark.parametrize("first", [
    tight(),
    # A picture only in the fallback of an alternative the reader takes is
    # no picture: the paragraph is a blank line.
    f'<w:p><w:pPr><w:spacing w:before="0" w:after="0"/></w:pPr><w:r><mc:AlternateContent {MC}><mc:Choice '
    'Requires="wps" xmlns:wps="http://schemas.microsoft.com/office/word/2010/wordprocessingShape"/><mc:Fallback>'
    '<w:pict/></mc:Fallback></mc:AlternateContent></w:r></w:p>',
])
def test_a_blank_header_paragraph_keeps_its_line(first):
    assert tops(with_header(first + tight(text("Second"))))["Second"][1] == pytest.approx(36 + 15.4, abs=0.6)


def test_a_header_picture_after_text_with_no_room_left_goes_on_a_line_below():
    long_text = "Header text here and more text to be long enough"
    doc = with_header(tight(text(long_text), inline(320, 20)))
    (w, h, x, y), = drawn_pictures(doc)
    assert x == 72 and 792 - y - h > tops(doc)["Header"][1] + 10  # below the text's line
    # With room beside the text it stays on the text's line.
    (w, h, x, y), = drawn_pictures(with_header(tight(text("Short"), inline(320, 20))))
    assert x > 72
