"""Boxes and table columns on small built documents, read back from the
PDF's word boxes (pdftotext -bbox) and painted paths: text past a box's
foot, boxes wider than their column or page, and percentage column widths."""
import shutil

import pytest

from test_render import package
from test_render_drawing_steps import LETTER, extent, painted
from test_render_drawings import NS
from test_render_page_steps import find, pages

pytestmark = pytest.mark.skipif(shutil.which("pdftotext") is None, reason="needs pdftotext")


def para(text, ppr=""):
    return f'<w:p><w:pPr>{ppr}</w:pPr><w:r><w:t xml:space="preserve">{text}</w:t></w:r></w:p>'


def shape(w_pt, h_pt, paras="", body_pr="", inline=False, pos_pt=(100, 100)):
    """A red rectangle of w x h pt, inline or anchored on the page at
    `pos_pt`, with the given text paragraphs."""
    cx, cy = int(w_pt * 12700), int(h_pt * 12700)
    txbx = f"<wps:txbx><w:txbxContent>{paras}</w:txbxContent></wps:txbx>" if paras else ""
    graphic = ('<a:graphic><a:graphicData uri="http://schemas.microsoft.com/office/word/2010/wordprocessingShape">'
               f'<wps:wsp><wps:spPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="{cx}" cy="{cy}"/></a:xfrm>'
               '<a:prstGeom prst="rect"><a:avLst/></a:prstGeom><a:solidFill><a:srgbClr val="FF0000"/></a:solidFill>'
               f'</wps:spPr>{txbx}<wps:bodyPr {body_pr}/></wps:wsp></a:graphicData></a:graphic>')
    if inline:
        return (f'<w:p><w:r><w:drawing><wp:inline {NS}><wp:extent cx="{cx}" cy="{cy}"/><wp:docPr id="1" name="s"/>'
                f'{graphic}</wp:inline></w:drawing></w:r></w:p>')
    return (f'<w:p><w:r><w:drawing><wp:anchor {NS} distT="0" distB="0" distL="0" distR="0" simplePos="0" '
            'relativeHeight="1" behindDoc="0" locked="0" layoutInCell="1" allowOverlap="1"><wp:simplePos x="0" '
            f'y="0"/><wp:positionH relativeFrom="page"><wp:posOffset>{int(pos_pt[0] * 12700)}</wp:posOffset>'
            f'</wp:positionH><wp:positionV relativeFrom="page"><wp:posOffset>{int(pos_pt[1] * 12700)}</wp:posOffset>'
            f'</wp:positionV><wp:extent cx="{cx}" cy="{cy}"/><wp:wrapNone/><wp:docPr id="1" name="s"/>{graphic}'
            '</wp:anchor></w:drawing></w:r></w:p>')


# --- text past a box's foot --------------------------------------------------

LINES = "".join(para(f"Line{k}") for k in range(1, 9))


ALL = [f"Line{k}" for k in range(1, 9)]


@pytest.mark.parametrize("h_pt, body_pr, shown, gone", [
    # 60 pt hold the first lines; the lines wholly below the foot go.
    (60, "", ALL[:3], ALL[5:]),
    # Centred or bottom text that does not fit is painted from the top.
    (60, 'anchor="ctr"', ALL[:3], ALL[5:]),
    (60, 'anchor="b"', ALL[:3], ALL[5:]),
    # A box that fits its shape to its text shows all of it.
    (60, "fit", ALL, []),
    # Room for every line: nothing is cut.
    (200, "", ALL, []),
])
def test_text_wholly_below_a_boxs_foot_is_not_shown(h_pt, body_pr, shown, gone):
    xml = shape(100, h_pt, LINES, "" if body_pr == "fit" else body_pr)
    if body_pr == "fit":
        xml = xml.replace("<wps:bodyPr />", "<wps:bodyPr><a:spAutoFit/></wps:bodyPr>")
    doc = package(xml, sect=LETTER)
    words = pages(doc)[0]
    for w in shown:
        assert find(words, w), (w, words)
        assert find(words, w)[0][2] >= 100 - 0.5  # in the box or below it, never above
    for w in gone:
        assert not find(words, w), (w, words)
    # The red box itself keeps its size.
    x0, y0, x1, y1 = extent(painted(doc))
    if body_pr != "fit":
        assert (round(x1 - x0), round(y1 - y0)) == (100, h_pt)


def test_a_line_reaching_into_the_box_is_kept_whole():
    # Lines 25.4 pt apart from the box's top at 100 pt: the sixth stands
    # from about 231 pt to a baseline past the foot at 240 pt and is kept;
    # the seventh starts below the foot.
    words = pages(package(shape(100, 140, LINES), sect=LETTER))[0]
    assert [w for w in ALL if find(words, w)] == ALL[:6]
    assert find(words, "Line6")[0][4] > 240


# --- boxes wider than they may stand -----------------------------------------

@pytest.mark.parametrize("w_pt, h_pt, inline, want", [
    # An inline box is narrowed to its 468 pt column, its height with it.
    (936, 100, True, (468, 50)),
    (300, 100, True, (300, 100)),
    # An anchored box of an absolute width is held to the page's 612 pt.
    (1224, 200, False, (612, 100)),
    (500, 200, False, (500, 200)),
])
def test_a_box_wider_than_its_column_or_page_is_narrowed(w_pt, h_pt, inline, want):
    doc = package(shape(w_pt, h_pt, inline=inline, pos_pt=(0, 0)), sect=LETTER)
    x0, y0, x1, y1 = extent(painted(doc))
    assert (round(x1 - x0), round(y1 - y0)) == want


# --- percentage column widths --------------------------------------------------

def pct_table(tbl_w, layout, cells, margins=""):
    """A one-row table of a word per cell (C0, C1, ...) over a grid of
    1000-twip columns; `cells` are the cells' tcW (w, type)."""
    grid = "".join('<w:gridCol w:w="1000"/>' for _ in cells)
    tcs = "".join(f'<w:tc><w:tcPr><w:tcW w:w="{w}" w:type="{t}"/></w:tcPr>{para(f"C{k}")}</w:tc>'
                  for k, (w, t) in enumerate(cells))
    fixed = '<w:tblLayout w:type="fixed"/>' if layout == "fixed" else ""
    return (f'<w:tbl><w:tblPr><w:tblW w:w="{tbl_w[0]}" w:type="{tbl_w[1]}"/>{fixed}'
            f'<w:tblCellMar><w:left w:w="0" w:type="dxa"/><w:right w:w="0" w:type="dxa"/></w:tblCellMar>'
            f'{margins}</w:tblPr><w:tblGrid>{grid}</w:tblGrid><w:tr>{tcs}</w:tr></w:tbl>{para("")}')


def column_starts(doc, n):
    words = pages(doc)[0]
    return [round(find(words, f"C{k}")[0][1] - 72, 1) for k in range(n)]


@pytest.mark.parametrize("tbl_w, layout, cells, starts", [
    # Percentage columns of a fixed 100 pt table whose shares add to more
    # than the whole: the last column gives up the excess.
    (("2000", "dxa"), "fixed", [("3000", "pct"), ("3000", "pct")], [0, 60]),
    (("2000", "dxa"), "fixed", [("2000", "pct"), ("2000", "pct"), ("2000", "pct")], [0, 40, 80]),
    # Shares adding to less than the whole are stretched to it.
    (("2000", "dxa"), "fixed", [("1000", "pct"), ("1500", "pct")], [0, 40]),
    # Of both kinds in a fixed table: the percentage column keeps its share,
    # the others share what is left in proportion to their widths.
    (("4000", "dxa"), "fixed", [("1250", "pct"), ("500", "dxa"), ("1500", "dxa")], [0, 50, 87.5]),
    # A table at 50 % of the 468 pt column, columns of 1000 and 2000 twips.
    (("2500", "pct"), "autofit", [("1000", "dxa"), ("2000", "dxa")], [0, 78]),
    # Percentage cells of an automatic-width table scaled as a whole.
    (("3000", "dxa"), "autofit", [("2500", "pct"), ("2500", "pct")], [0, 75]),
])
def test_percentage_cell_widths(tbl_w, layout, cells, starts):
    got = column_starts(package(pct_table(tbl_w, layout, cells), sect=LETTER), len(cells))
    assert got == pytest.approx(starts, abs=1.0)


# --- a page break inside a paragraph at the page's foot ------------------------

STYLES = ('<w:styles xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">'
          '<w:style w:type="paragraph" w:styleId="TextHeading2"><w:name w:val="Text Heading 2"/></w:style>'
          '<w:style w:type="paragraph" w:styleId="Plain"><w:name w:val="Plain"/></w:style></w:styles>')
STYLE_REL = ('<Relationship Id="rId9" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/'
             'styles" Target="styles.xml"/>')
EXACT20 = '<w:spacing w:before="0" w:after="0" w:line="400" w:lineRule="exact"/>'


@pytest.mark.parametrize("lines_before, style, empty_page", [
    # 648 pt of body: after 32 lines of 20 pt 8 pt are left.
    (31, "TextHeading2", True),
    (31, "textheading2", True),   # the style's name in any letter case
    (31, "Plain", False),
    (28, "TextHeading2", False),  # 68 pt left
])
def test_a_break_after_a_text_heading_at_the_foot_leaves_a_page_of_its_own(lines_before, style, empty_page):
    filler = "".join(para(f"Filler{k}", f"<w:pStyle w:val=\"Plain\"/>{EXACT20}") for k in range(lines_before))
    heading = (f'<w:p><w:pPr><w:pStyle w:val="{style}"/>{EXACT20}</w:pPr><w:r><w:t>Heading</w:t></w:r>'
               '<w:r><w:br w:type="page"/></w:r><w:r><w:t>Continued</w:t></w:r></w:p>')
    styles = STYLES.replace('w:styleId="TextHeading2"', f'w:styleId="{style}"') if style != "Plain" else STYLES
    doc = package(filler + heading, sect=LETTER, parts=[("word/styles.xml", styles)], rels=STYLE_REL)
    got = pages(doc)
    on = [k for k, words in enumerate(got) if find(words, "Continued")]
    assert find(got[0], "Heading")
    assert on == [2 if empty_page else 1]
    if empty_page:
        assert got[1] == []


# --- table properties as written ------------------------------------------------

@pytest.mark.parametrize("edge, drawn", [
    ('w:val="single" w:sz="0"', False),  # a line of no width
    ('w:val="single" w:sz="2"', True),
    ('w:val="single"', True),
    ('w:val="nil" w:sz="8"', False),
])
def test_a_border_of_size_zero_draws_nothing(edge, drawn):
    tbl = ('<w:tbl><w:tblPr><w:tblW w:w="2000" w:type="dxa"/><w:tblBorders>'
           f'<w:top {edge} w:color="FF0000"/></w:tblBorders></w:tblPr><w:tblGrid><w:gridCol w:w="2000"/>'
           f'</w:tblGrid><w:tr><w:tc>{para("Cell")}</w:tc></w:tr></w:tbl>{para("")}')
    assert bool(painted(package(tbl, sect=LETTER))) == drawn


@pytest.mark.parametrize("layout", ["fixed", "Fixed", "FIXED"])
def test_a_fixed_layout_in_any_letter_case(layout):
    # A fixed table keeps its columns however long the words: the second
    # cell starts 50 pt in.
    tbl = (f'<w:tbl><w:tblPr><w:tblW w:w="0" w:type="auto"/><w:tblLayout w:type="{layout}"/>'
           '<w:tblCellMar><w:left w:w="0" w:type="dxa"/><w:right w:w="0" w:type="dxa"/></w:tblCellMar></w:tblPr>'
           '<w:tblGrid><w:gridCol w:w="1000"/><w:gridCol w:w="1000"/></w:tblGrid><w:tr>'
           f'<w:tc>{para("Averyveryverylongwordindeed")}</w:tc><w:tc>{para("C1")}</w:tc></w:tr></w:tbl>{para("")}')
    words = pages(package(tbl, sect=LETTER))[0]
    assert find(words, "C1")[0][1] == pytest.approx(72 + 50, abs=1)


SETTINGS_REL = ('<Relationship Id="rSet" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/'
                'settings" Target="settings.xml"/>')


@pytest.mark.parametrize("mode, left, right", [
    # A 3 pt rule on a cell of 1 pt left margin: in older documents it is
    # moved out by what its half exceeds the margin (the table itself
    # starting a margin left of the text); from Word 2013 on it starts at
    # the edge and runs inside the cell.
    (14, 69, 72),
    (15, 72, 75),
])
def test_a_wide_left_rule_by_compatibility_mode(mode, left, right):
    tbl = ('<w:tbl><w:tblPr><w:tblW w:w="2000" w:type="dxa"/><w:tblCellMar><w:left w:w="20" w:type="dxa"/>'
           '</w:tblCellMar><w:tblBorders><w:left w:val="single" w:sz="24" w:color="FF0000"/></w:tblBorders>'
           f'</w:tblPr><w:tblGrid><w:gridCol w:w="2000"/></w:tblGrid><w:tr><w:tc>{para("Cell")}</w:tc></w:tr>'
           f'</w:tbl>{para("")}')
    settings = ('<w:settings xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:compat>'
                f'<w:compatSetting w:name="compatibilityMode" w:uri="http://schemas.microsoft.com/office/word" '
                f'w:val="{mode}"/></w:compat></w:settings>')
    doc = package(tbl, sect=LETTER, parts=[("word/settings.xml", settings)], rels=SETTINGS_REL)
    x0, _, x1, _ = extent(painted(doc))
    assert (x0, x1) == (pytest.approx(left, abs=0.05), pytest.approx(right, abs=0.05))


# --- an outlined frame in a row of pictures ---------------------------------------

VML = 'xmlns:v="urn:schemas-microsoft-com:vml"'
TIGHT = '<w:spacing w:before="0" w:after="0"/>'


@pytest.mark.parametrize("half_points, at_least", [(40, 20), (80, 40)])
def test_a_row_holding_an_outlined_frame_is_as_tall_as_its_runs_line(half_points, at_least):
    # A 4 pt high unfilled frame in a run of 20 or 40 pt text: the row
    # takes the run's line, so the next paragraph starts below it.
    frame = (f'<w:p><w:pPr>{TIGHT}</w:pPr><w:r><w:rPr><w:sz w:val="{half_points}"/></w:rPr><w:pict {VML}>'
             '<v:rect style="width:100pt;height:4pt" filled="f" strokecolor="#FF0000"/></w:pict></w:r></w:p>')
    doc = package(para("Before", TIGHT) + frame + para("After", TIGHT), sect=LETTER)
    words = pages(doc)[0]
    gap = find(words, "After")[0][2] - find(words, "Before")[0][4]
    assert gap >= at_least
    # The frame stands in that room, above the next paragraph.
    assert extent(painted(doc))[3] <= find(words, "After")[0][2] + 0.5


# --- a comment on a tab ----------------------------------------------------------

@pytest.mark.parametrize("commented", [
    '<w:r><w:t>word</w:t></w:r>',
    '<w:r><w:tab/></w:r>',  # a run of a tab alone
    '<w:r><w:t xml:space="preserve">\t</w:t></w:r>',
    '<w:r><w:rPr><w:u w:val="single"/></w:rPr><w:tab/></w:r>',
])
def test_a_comment_on_a_run_of_a_tab_alone_keeps_its_balloon(commented):
    import subprocess

    from quorvel_redlines import _native
    from test_render_steps_audit85 import GEOMETRY, R, W
    body = (f'<w:p><w:r><w:t>Lead</w:t></w:r><w:commentRangeStart w:id="1"/>{commented}'
            '<w:commentRangeEnd w:id="1"/><w:r><w:commentReference w:id="1"/></w:r><w:r><w:t>Tail</w:t></w:r></w:p>')
    comments = (f'<w:comments {W}><w:comment w:id="1" w:author="Ann" w:initials="A"><w:p><w:r><w:t>Remark'
                '</w:t></w:r></w:p></w:comment></w:comments>')
    doc = package(body, f"<w:sectPr>{GEOMETRY}</w:sectPr>", parts=[("word/comments.xml", comments)],
                  rels=f'<Relationship Id="rC" Type="{R}comments" Target="comments.xml"/>')
    text = subprocess.run(["pdftotext", "-", "-"], input=_native.docx_to_pdf(doc), capture_output=True,
                          check=True).stdout.decode()
    assert "Remark" in text and "Tail" in text
