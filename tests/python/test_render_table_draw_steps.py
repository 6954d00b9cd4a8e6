"""Table columns, rules and row heights on small built documents, read back
from the PDF's word boxes (pdftotext -bbox) and its painted rectangles: the
cell-margin allowance of older documents, grids without widths, where the
rules of a cell stand and the room they take in their rows."""
import shutil

import pytest

from test_render import package
from test_render_drawing_steps import LETTER, extent, painted
from test_render_page_steps import R, W, find, pages

pytestmark = pytest.mark.skipif(shutil.which("pdftotext") is None, reason="needs pdftotext")

TIGHT = '<w:spacing w:before="0" w:after="0"/>'


def para(text, ppr=TIGHT):
    return f'<w:p><w:pPr>{ppr}</w:pPr><w:r><w:t xml:space="preserve">{text}</w:t></w:r></w:p>'


def doc(body, mode=None, styles=None):
    """A Letter page of 1 inch margins (a 468 pt column from x 72); with
    `mode` a settings part of that compatibility mode, with `styles` a
    styles part."""
    parts, rels = [], ""
    if mode is not None:
        parts.append(("word/settings.xml", f'<w:settings {W}><w:compat><w:compatSetting w:name="compatibilityMode" '
                      f'w:uri="http://schemas.microsoft.com/office/word" w:val="{mode}"/></w:compat></w:settings>'))
        rels += f'<Relationship Id="rSet" Type="{R}settings" Target="settings.xml"/>'
    if styles is not None:
        parts.append(("word/styles.xml", f"<w:styles {W}>{styles}</w:styles>"))
        rels += f'<Relationship Id="rSty" Type="{R}styles" Target="styles.xml"/>'
    return package(body, sect=LETTER, parts=parts, rels=rels)


def table(cells, tbl_pr="", grid=None, row_pr=""):
    """A one-row table of a word per cell (C0, C1, ...); `cells` are the
    cells' tcPr contents, `grid` the gridCol attributes."""
    grid = grid if grid is not None else ['w:w="1000"'] * len(cells)
    cols = "".join(f"<w:gridCol {g}/>" for g in grid)
    tcs = "".join(f"<w:tc><w:tcPr>{pr}</w:tcPr>{para(f'C{k}')}</w:tc>" for k, pr in enumerate(cells))
    return (f"<w:tbl><w:tblPr>{tbl_pr}</w:tblPr><w:tblGrid>{cols}</w:tblGrid>"
            f"<w:tr><w:trPr>{row_pr}</w:trPr>{tcs}</w:tr></w:tbl>{para('After')}")


def starts(d, n):
    words = pages(d)[0]
    return [round(find(words, f"C{k}")[0][1], 1) for k in range(n)]


MARGINS = ('<w:tblCellMar><w:left w:w="{0}" w:type="dxa"/><w:right w:w="{0}" w:type="dxa"/>'
           '</w:tblCellMar>')
PCT100 = '<w:tblW w:w="5000" w:type="pct"/>'
SIDES = ('<w:tblBorders><w:left w:val="single" w:sz="24" w:color="FF0000"/>'
         '<w:right w:val="single" w:sz="24" w:color="FF0000"/></w:tblBorders>')
A_TABLE_STYLE = '<w:style w:type="table" w:styleId="Plain"><w:name w:val="Plain Table"/></w:style>'


# --- the widths of a table at a percentage of its column -------------------------

@pytest.mark.parametrize("mode, tbl_pr, styles, want", [
    # Before Word 2013 a table that gives its own cell margins may stand out
    # past the column by them: 100 % of 468 pt is 478.8 pt, from 72 - 5.4.
    (14, PCT100 + MARGINS.format(108), None, [72, 72 + 239.4]),
    # So may one in a document whose styles define table styles.
    (14, PCT100, A_TABLE_STYLE, [72, 72 + 239.4]),
    # Neither: the table is as wide as the column.
    (14, PCT100, None, [72, 306]),
    # Margins of 0 allow nothing.
    (14, PCT100 + MARGINS.format(0), None, [72, 306]),
    # From Word 2013 on there is no allowance ...
    (15, PCT100 + MARGINS.format(108), None, [77.4, 311.4]),
    # ... but the outer side rules (3 pt each) are kept out of the width;
    # the first rule's half moves the text right.
    (15, PCT100 + MARGINS.format(108) + SIDES, None, [72 + 1.5 + 5.4, 72 + 1.5 + 232.5 + 5.4]),
])
def test_a_percentage_table_by_compatibility_mode(mode, tbl_pr, styles, want):
    got = starts(doc(table(["", ""], tbl_pr), mode, styles), 2)
    assert got == pytest.approx(want, abs=0.6)


# --- grids that say nothing of the columns ----------------------------------------

WIDE = 'MMMMMMMMMM'  # about 90 pt


@pytest.mark.parametrize("grid, tbl_pr, second_at", [
    # Columns of 100 pt: the second cell starts 100 pt in.
    (['w:w="2000"', 'w:w="2000"'], "", 172),
    # A grid column without a width, or with a type, leaves the columns to
    # the content: "C0" needs a few points only.
    (['w:w="2000"', ""], "", None),
    (['w:w="2000" w:type="dxa"', 'w:w="2000"'], "", None),
    # A fixed table or one of a preferred width keeps its grid.
    (['w:w="2000"', ""], '<w:tblLayout w:type="fixed"/>', 172),
])
def test_a_grid_without_widths_takes_the_columns_from_content(grid, tbl_pr, second_at):
    got = starts(doc(table(["", ""], tbl_pr + MARGINS.format(108), grid)), 2)
    if second_at is None:
        assert got[1] < 72 + 40
    else:
        assert got[1] == pytest.approx(second_at, abs=0.6)


def test_preferred_widths_that_only_move_the_grids_total_give_way_to_the_grid():
    # A 200 pt table over a grid of 100 and 100 whose cells prefer 150 and
    # 50: the second cell's word (about 90 pt) does not fit 50 but fits the
    # grid's 100, so the grid stands.
    cells = ['<w:tcW w:w="3000" w:type="dxa"/>', '<w:tcW w:w="1000" w:type="dxa"/>']
    body = table(cells, '<w:tblW w:w="4000" w:type="dxa"/>' + MARGINS.format(0),
                 ['w:w="2000"', 'w:w="2000"']).replace(">C1<", f">{WIDE}<")
    words = pages(doc(body))[0]
    assert find(words, WIDE)[0][1] == pytest.approx(172, abs=0.6)


# --- where the rules stand ---------------------------------------------------------

def boxed(size, sides=("top", "bottom", "left", "right"), cell_mar=20, extra="", row_pr=""):
    rules = "".join(f'<w:{s} w:val="single" w:sz="{size}" w:color="FF0000"/>' for s in sides)
    return table([""], f'<w:tblW w:w="2000" w:type="dxa"/><w:tblBorders>{rules}</w:tblBorders>'
                 f'<w:tblCellMar><w:left w:w="{cell_mar}" w:type="dxa"/></w:tblCellMar>{extra}',
                 ['w:w="2000"'], row_pr)


@pytest.mark.parametrize("mode, left, right", [
    # A 3 pt left rule on a cell of 1 pt left margin: before Word 2013 it
    # is moved out by what its half exceeds the margin (the table starting
    # a margin left of the text); from then on it starts at the edge.
    (14, 69, 72),
    (15, 72, 75),
])
def test_a_wide_left_rule_by_compatibility_mode(mode, left, right):
    x0, _, x1, _ = extent(painted(doc(boxed(24, ("left",)), mode)))
    assert (x0, x1) == (pytest.approx(left, abs=0.05), pytest.approx(right, abs=0.05))


@pytest.mark.parametrize("mode", [14, 15])
def test_top_and_bottom_rules_stand_inside_the_row(mode):
    # 3 pt rules above and below a one-row table at the body's top (72):
    # the top one hangs from 72, the bottom one ends at the row's foot,
    # where the next paragraph begins.
    d = doc(boxed(24, ("top", "bottom")), mode)
    _, y0, _, y1 = extent(painted(d))
    words = pages(d)[0]
    assert y0 == pytest.approx(72, abs=0.05)
    assert y1 > 72 + 6
    assert find(words, "After")[0][2] >= y1 - 0.05


@pytest.mark.parametrize("size, row_pr, grows", [
    # The rules add to an automatic row: 3 pt above and 3 pt below.
    (24, "", 6),
    (48, "", 12),
    # An exact row keeps its height.
    (24, '<w:trHeight w:val="600" w:hRule="exact"/>', 0),
])
def test_rules_take_room_in_their_rows(size, row_pr, grows):
    def after(rules):
        words = pages(doc(boxed(size, rules, row_pr=row_pr), 15))[0]
        return find(words, "After")[0][2], find(words, "C0")[0][2]

    plain_after, plain_text = after(())
    ruled_after, ruled_text = after(("top", "bottom"))
    # (Positions in the flow stand on a grid of 0.24 pt.)
    assert ruled_after - plain_after == pytest.approx(grows, abs=0.25)
    if grows:
        # The text moves down by the top rule.
        assert ruled_text - plain_text == pytest.approx(grows / 2, abs=0.25)


def test_rules_between_rows_stand_once():
    # Three rows under a 2 pt inside rule: each rule lies in the row below
    # it, and the table grows by the two inside rules only.
    rows = "".join(f"<w:tr><w:tc>{para(f'R{k}')}</w:tc></w:tr>" for k in range(3))

    def tbl(borders):
        return doc(f'<w:tbl><w:tblPr><w:tblW w:w="2000" w:type="dxa"/>{borders}</w:tblPr><w:tblGrid>'
                   f'<w:gridCol w:w="2000"/></w:tblGrid>{rows}</w:tbl>{para("After")}', 15)

    inside = '<w:tblBorders><w:insideH w:val="single" w:sz="16" w:color="FF0000"/></w:tblBorders>'
    plain, ruled = pages(tbl(""))[0], pages(tbl(inside))[0]
    assert find(ruled, "After")[0][2] - find(plain, "After")[0][2] == pytest.approx(4, abs=0.25)
    # (A row's bottom rule and the next row's top rule fall on each other.)
    tops = sorted({round(min(y for _, y in path), 2) for path in painted(tbl(inside))})
    r1, r2 = find(ruled, "R1")[0][2], find(ruled, "R2")[0][2]
    assert len(tops) == 2 and tops[0] < r1 < tops[1] < r2


# --- where a table stands in its column ---------------------------------------------

@pytest.mark.parametrize("mode, jc, width, borders, first_at", [
    # A centred table 400 pt wide in a 468 pt column stands 34 pt in ...
    (14, "center", 8000, "", 72 + 34 + 5.4),
    # ... less half its first rule from Word 2013 on, whose text keeps half
    # the rule from the edge (a 6 pt rule: margins of 5.4 stay).
    (15, "center", 8000, SIDES.replace('"24"', '"48"'), 72 + 34 - 3 + 3 + 5.4),
    # A right-aligned table wider than its column starts at its left.
    (15, "right", 10000, "", 72 + 5.4),
    (15, "right", 8000, "", 72 + 68 + 5.4),
])
def test_a_tables_place_in_its_column(mode, jc, width, borders, first_at):
    body = table([""], f'<w:tblW w:w="{width}" w:type="dxa"/><w:jc w:val="{jc}"/>{borders}'
                 '<w:tblLayout w:type="fixed"/>', [f'w:w="{width}"'])
    assert starts(doc(body, mode), 1)[0] == pytest.approx(first_at, abs=0.6)


def test_a_narrow_margin_keeps_the_text_clear_of_a_wide_rule():
    # From Word 2013 on a 6 pt left rule over a 1 pt margin: the text keeps
    # half the rule (3 pt) from the edge, plus the first rule's half.
    body = table([""], '<w:tblW w:w="2000" w:type="dxa"/><w:tblCellMar><w:left w:w="20" w:type="dxa"/>'
                 '</w:tblCellMar>' + SIDES.replace('"24"', '"48"'), ['w:w="2000"'])
    assert starts(doc(body, 15), 1)[0] == pytest.approx(72 + 3 + 3, abs=0.6)


# --- the table style's text size and face -------------------------------------------

SIZED_STYLES = ('<w:style w:type="table" w:styleId="Small"><w:name w:val="Small"/><w:rPr><w:sz w:val="18"/>'
                '</w:rPr></w:style><w:style w:type="table" w:styleId="Mono"><w:name w:val="Mono"/><w:rPr>'
                '<w:rFonts w:ascii="Courier New" w:hAnsi="Courier New"/></w:rPr></w:style>'
                '<w:style w:type="paragraph" w:styleId="Big"><w:name w:val="Big"/><w:rPr><w:sz w:val="32"/></w:rPr>'
                '</w:style><w:style w:type="paragraph" w:styleId="Plain"><w:name w:val="Plain"/></w:style>'
                '<w:style w:type="character" w:styleId="Mark"><w:name w:val="Mark"/></w:style>')


def styled_cell(style, word, rpr=""):
    ps = f'<w:pStyle w:val="{style}"/>' if style else ""
    return f'<w:tc><w:p><w:pPr>{ps}</w:pPr><w:r><w:rPr>{rpr}</w:rPr><w:t>{word}</w:t></w:r></w:p></w:tc>'


@pytest.mark.parametrize("style, size", [
    (None, 9),       # no paragraph style: the table style's 9 pt
    ("Plain", 9),    # a paragraph style that sets no size
    ("Big", 16),     # one that sets its own size keeps it
    # A character style named as the paragraph's, or a style id the styles
    # part does not define: the document's base size, as outside a table.
    ("Mark", None),
    ("Nowhere", None),
])
def test_a_cell_paragraph_takes_the_table_styles_size(style, size):
    def height(tbl_style, cell):
        body = (f'<w:tbl><w:tblPr>{tbl_style}<w:tblW w:w="0" w:type="auto"/></w:tblPr><w:tblGrid>'
                f'<w:gridCol w:w="3000"/></w:tblGrid><w:tr>{cell}</w:tr></w:tbl>{para("After")}')
        (word,) = [w for w in pages(doc(body, 14, SIZED_STYLES))[0] if w[0] == "Word"]
        return word[4] - word[2]

    got = height('<w:tblStyle w:val="Small"/>', styled_cell(style, "Word"))
    want = height("", styled_cell(None, "Word", f'<w:sz w:val="{size * 2}"/>' if size else ""))
    assert got == pytest.approx(want, abs=0.01)


@pytest.mark.parametrize("style, takes", [(None, True), ("Plain", False)])
def test_a_cell_paragraph_of_no_style_takes_the_table_styles_face(style, takes):
    import json

    from quorvel_redlines import _native
    body = ('<w:tbl><w:tblPr><w:tblStyle w:val="Mono"/><w:tblW w:w="0" w:type="auto"/></w:tblPr><w:tblGrid>'
            f'<w:gridCol w:w="3000"/></w:tblGrid><w:tr>{styled_cell(style, "Word")}</w:tr></w:tbl>')
    fonts = json.loads(_native.render(doc(body, 14, SIZED_STYLES), pdf=False)[2])["fonts"]
    assert ("Courier New" in {f["requested"] for f in fonts}) == takes


# --- a picture's outline ---------------------------------------------------------

@pytest.mark.parametrize("fill, colour", [
    ('<a:srgbClr val="FF0000"/>', (1.0, 0.0, 0.0)),
    # A theme colour without a theme part: Office's own scheme (accent2).
    ('<a:schemeClr val="accent2"/>', (0.753, 0.314, 0.302)),
    # With a modifier.
    ('<a:schemeClr val="accent1"><a:lumMod val="50000"/></a:schemeClr>', None),
    ('<a:prstClr val="black"/>', (0.0, 0.0, 0.0)),
])
def test_a_pictures_outline_in_any_colour_form(fill, colour):
    import re

    from quorvel_redlines import _native
    from test_render_pictures import doc_with, picture, png
    ln = f'<pic:spPr><a:ln w="38100"><a:solidFill>{fill}</a:solidFill></a:ln></pic:spPr>'
    body = picture("rImg", 100, 50).replace("</pic:blipFill>", "</pic:blipFill>" + ln)
    pdf = _native.docx_to_pdf(doc_with(body, {"rImg": png(4, 2, (0, 255, 0))}), compress=False)
    strokes = []
    for m in re.finditer(rb"stream\r?\n(.*?)endstream", pdf, re.S):
        strokes += re.findall(rb"3(?:\.0+)? w\s+([\d.]+) ([\d.]+) ([\d.]+) RG", m.group(1))
    assert strokes, "a 3 pt outline is stroked"
    if colour is not None:
        assert tuple(float(v) for v in strokes[0]) == pytest.approx(colour, abs=0.005)


def test_a_pictures_theme_coloured_outline_takes_the_documents_theme():
    import re

    from quorvel_redlines import _native
    from test_render_pictures import R as IMAGE, picture, png
    theme = ('<a:theme xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" name="t"><a:themeElements>'
             '<a:clrScheme name="c"><a:accent2><a:srgbClr val="0000FF"/></a:accent2></a:clrScheme>'
             '</a:themeElements></a:theme>')
    ln = '<pic:spPr><a:ln w="38100"><a:solidFill><a:schemeClr val="accent2"/></a:solidFill></a:ln></pic:spPr>'
    body = picture("rImg", 100, 50).replace("</pic:blipFill>", "</pic:blipFill>" + ln)
    d = package(body, parts=[("word/media/i.png", png(4, 2)), ("word/theme/theme1.xml", theme)],
                rels=f'<Relationship Id="rImg" Type="{IMAGE}" Target="media/i.png"/>'
                     f'<Relationship Id="rTh" Type="{R}theme" Target="theme/theme1.xml"/>')
    pdf = _native.docx_to_pdf(d, compress=False)
    assert re.findall(rb"3\.00 w ([\d.]+ [\d.]+ [\d.]+) RG", pdf) == [b"0.000 0.000 1.000"]
