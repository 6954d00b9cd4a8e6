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

def test_a_row_is_cut_on_pages_whose_body_holds_a_line():
    # A page of 20 pt of body: each line of the cell goes on a page of its
    # own, none of them painted past the page's foot.
    sect = ('<w:sectPr><w:pgSz w:w="12240" w:h="15840"/><w:pgMar w:top="7720" w:bottom="7720" w:left="1440" '
            'w:right="1440" w:header="0" w:footer="0"/></w:sectPr>')
    lines = "".join(f'<w:p><w:pPr><w:spacing w:before="0" w:after="0"/></w:pPr><w:r><w:t>line{k}</w:t></w:r></w:p>'
                    for k in range(4))

    def doc(tr_pr=""):
        return package(f'<w:tbl><w:tblPr/><w:tblGrid><w:gridCol w:w="4000"/></w:tblGrid><w:tr>{tr_pr}<w:tc>{lines}'
                       '</w:tc></w:tr></w:tbl><w:p/>', sect=sect)
    assert [p["text"] for p in report(doc())["pages"]][:4] == [f"line{k}\n" for k in range(4)]
    # A row that may not be cut still goes whole.
    firm = report(doc("<w:trPr><w:cantSplit/></w:trPr>"))
    assert firm["pages"][0]["text"] == "line0\nline1\nline2\nline3\n"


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
