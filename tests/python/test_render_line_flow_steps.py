"""Steps of the page flow and of line layout, read back from the renderer's
PDF: change bars in the margin (where they stand, how short a stretch they
mark, when two of them join), overfull justified lines condensed by their
characters, wrapping floats offset past the page's edge, and where lines
break (hanging punctuation, trailing spaces, tabs past the line's end).
Each case is a small built document."""
import re
import shutil

import pytest

from quorvel_redlines import _native
from test_render import W, content_streams, package
from test_render_walk_steps import word_boxes as pdf_word_boxes

pytestmark = pytest.mark.skipif(shutil.which("pdftotext") is None, reason="needs pdftotext")

SETTINGS_REL = ('<Relationship Id="rSet" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/'
                'settings" Target="settings.xml"/>')


def sect(left=1440, right=1440, w=12240, h=15840):
    return (f'<w:sectPr><w:pgSz w:w="{w}" w:h="{h}"/><w:pgMar w:top="1440" w:right="{right}" w:bottom="1440" '
            f'w:left="{left}" w:header="0" w:footer="0"/></w:sectPr>')


def doc(body, section=None, settings=""):
    parts, rels = (), ""
    if settings:
        parts = [("word/settings.xml", f'<?xml version="1.0"?><w:settings {W}>{settings}</w:settings>')]
        rels = SETTINGS_REL
    return package(body, section or sect(), parts=parts, rels=rels)


def run(text, rpr=""):
    return f'<w:r><w:rPr>{rpr}</w:rPr><w:t xml:space="preserve">{text}</w:t></w:r>'


def inserted(inner):
    return f'<w:ins w:id="9" w:author="A" w:date="2024-01-01T00:00:00Z">{inner}</w:ins>'


def bars(data):
    """(x, bottom, height) of every change bar: black rectangles 0.72 pt wide."""
    ops = content_streams(_native.docx_to_pdf(data))
    return [(float(x), float(y), float(h))
            for x, y, h in re.findall(rb"0\.000 0\.000 0\.000 rg (-?[\d.]+) (-?[\d.]+) 0\.72 ([\d.]+) re f", ops)]


# --- Change bars --------------------------------------------------------------

def changed(line_twips, text="Changed", after=0, before=0):
    ppr = (f'<w:pPr><w:spacing w:before="{before}" w:after="{after}" w:line="{line_twips}" w:lineRule="exact"/>'
           '</w:pPr>')
    return f"<w:p>{ppr}{inserted(run(text))}</w:p>"


@pytest.mark.parametrize("left, x", [
    (2000, 64),   # 36 pt inside a wide margin
    (1440, 36),
    (400, 10),    # half of a narrow margin
    (240, 8),     # never nearer the page's edge than 8 pt
])
def test_a_change_bar_stands_in_the_left_margin(left, x):
    found = bars(doc(changed(240), sect(left=left)))
    assert len(found) == 1 and found[0][0] == pytest.approx(x, abs=0.01)


@pytest.mark.parametrize("body, heights", [
    (changed(78), []),        # a changed stretch 3.9 pt high marks nothing
    (changed(80), [4]),       # 4 pt is enough
    # Two lines of 3 pt are one 6 pt stretch, though each is shorter than 4 pt.
    ('<w:p><w:pPr><w:spacing w:before="0" w:after="0" w:line="60" w:lineRule="exact"/></w:pPr>'
     + inserted(run("One") + '<w:r><w:br/></w:r>' + run("two")) + '</w:p>', [6]),
    (changed(240, after=320) + changed(240), [40]),  # 16 pt between them: one bar
    (changed(240, after=340) + changed(240), [12, 12]),  # 17 pt: two
])
def test_change_bars_mark_stretches_of_at_least_4_points_and_join_across_small_gaps(body, heights):
    assert sorted(round(h, 2) for _, _, h in bars(doc(body))) == sorted(heights)


def test_a_change_bar_runs_on_at_the_top_of_the_next_page():
    # 60 exact lines of 12 pt: 54 fill the first page's 648 pt, 6 go on.
    body = ('<w:p><w:pPr><w:spacing w:before="0" w:after="0" w:line="240" w:lineRule="exact"/></w:pPr>'
            + inserted("".join(run(f"L{i}") + '<w:r><w:br/></w:r>' for i in range(59)) + run("last")) + '</w:p>')
    found = sorted(bars(doc(body)), key=lambda b: -b[2])
    assert [round(h) for _, _, h in found] == [648, 72]
    assert all(round(y + h) == 720 for _, y, h in found)  # each starts at its page's top of text


# --- Overfull justified lines ---------------------------------------------------

CONDENSE = "<w:compat><w:wpJustification/></w:compat>"


def justified(text, rpr):
    return f'<w:p><w:pPr><w:jc w:val="both"/><w:spacing w:after="0"/></w:pPr>{run(text, rpr)}</w:p>'


def word_boxes(data):
    """(word, xMin, xMax) of the words of the first line."""
    found = pdf_word_boxes(data)
    top = found[0][2]
    return [(w, x0, x1) for w, x0, y0, x1, _ in found if abs(y0 - top) < 1]


MONO = '<w:rFonts w:ascii="Courier New" w:hAnsi="Courier New"/><w:sz w:val="40"/>'  # 12 pt a character
SANS = '<w:rFonts w:ascii="Arial" w:hAnsi="Arial"/><w:sz w:val="40"/>'
# A 340 pt column: six words of four letters (29 characters, 348 pt) overflow it by 8 pt,
# within the 4 % a condensed line may overflow by.
NARROW = sect(right=12240 - 1440 - 6800)


MODE15 = ('<w:compat><w:compatSetting w:name="compatibilityMode" w:uri="http://schemas.microsoft.com/office/word" '
          'w:val="15"/></w:compat>')


@pytest.mark.parametrize("settings, width, sixth", [
    # Every character of the line, spaces included, advances 8 / 28 pt less.
    (CONDENSE, 48 - 3 * 8 / 28, 72 + 300 - 25 * 8 / 28),
    # Without condensing (Word 2013 on) the spaces alone give the overflow back.
    (MODE15, 48, 72 + 300 - 8),
])
def test_an_overfull_justified_line_in_a_monospaced_face(settings, width, sixth):
    line = word_boxes(doc(justified(" ".join(["abcd"] * 7), MONO), NARROW, settings))
    assert len(line) == 6
    assert line[0][1] == pytest.approx(72, abs=0.05)
    assert line[0][2] - line[0][1] == pytest.approx(width, abs=0.05)
    assert line[5][1] == pytest.approx(sixth, abs=0.05)


@pytest.mark.parametrize("word, count, column, condensed", [
    # Five words of 66.6 pt overflow a 345 pt column by 10.4 pt, more than a
    # quarter of each of its four spaces: the letters give the rest.
    ("mmmm", 5, 6900, True),
    # Nine words overflow 343.5 pt by 0.9 pt: the spaces alone take it.
    ("mm", 9, 6870, False),
])
def test_an_overfull_justified_line_in_a_proportional_face(word, count, column, condensed):
    section = sect(right=12240 - 1440 - column)
    text = " ".join([word] * (count + 1))
    natural = word_boxes(doc(f'<w:p><w:pPr><w:spacing w:after="0"/></w:pPr>{run(word, SANS)}</w:p>', section))[0]
    line = word_boxes(doc(justified(text, SANS), section, CONDENSE))
    assert len(line) == count
    for _, a, b in line:
        if condensed:
            assert b - a < natural[2] - natural[1] - 0.1
        else:
            assert b - a == pytest.approx(natural[2] - natural[1], abs=0.02)
    assert line[-1][2] == pytest.approx(72 + column / 20, abs=0.3)  # the line ends at the column's edge


@pytest.mark.parametrize("text", ["mmmm mmmm mmmm", "m"])
def test_a_justified_line_that_fits_is_not_condensed(text):
    assert word_boxes(doc(justified(text, SANS), NARROW, CONDENSE)) == word_boxes(doc(justified(text, SANS), NARROW))


# --- Floats that text wraps around stay on the page --------------------------

@pytest.mark.parametrize("rel, offset, wrap, left", [
    ("margin", 600, "square", 512),  # past the right edge: pulled back to end on it
    ("column", 600, "square", 512),
    ("margin", -200, "square", 0),   # past the left edge: stops at it
    ("margin", -200, "topAndBottom", 0),
    ("margin", 300, "square", 372),  # on the page: where it says
    ("margin", -50, "none", 22),     # a float text does not wrap around stands where it says
    ("page", 450, "square", 450),    # an offset from the page's edge is the page's own
])
def test_a_wrapped_floats_offset_past_the_pages_edge(rel, offset, wrap, left):
    from test_render_drawing_steps import LETTER, TOP, anchored_rect, extent, off, painted, pos
    wraps = {"square": '<wp:wrapSquare wrapText="bothSides"/>', "topAndBottom": "<wp:wrapTopAndBottom/>",
             "none": "<wp:wrapNone/>"}
    x0, _, _, _ = extent(painted(package(anchored_rect(pos("H", rel, off(offset)), TOP, wraps[wrap]), sect=LETTER)))
    assert round(x0) == left


# --- Where lines break ----------------------------------------------------------

def lines_of(data):
    """The words of the first page by line (their bottoms), top to bottom."""
    rows = {}
    for w, x, y in word_boxes_all(data):
        rows.setdefault(round(y), []).append((x, w))
    return [" ".join(w for _, w in sorted(r)) for _, r in sorted(rows.items())]


def word_boxes_all(data):
    """(word, left, bottom) of every word of the first page."""
    return [(w, x0, y1) for w, x0, _, _, y1 in pdf_word_boxes(data, first_page_only=True)]


MONO11 = '<w:rFonts w:ascii="Courier New" w:hAnsi="Courier New" w:eastAsia="MS Mincho"/><w:sz w:val="20"/>'  # 6 pt


@pytest.mark.parametrize("runs, column, expected", [
    # Ten letters of 6 pt fill a 60 pt column; the spaces after them overflow it
    # and push no break.
    (run("abcdefghij" + " " * 6, MONO11) + run("next", MONO11), 1200, ["abcdefghij", "next"]),
    (run("abcde abcd" + " " * 6 + "xy", MONO11), 1200, ["abcde abcd", "xy"]),
    # A word wider than the line is cut between its characters.
    (run("abcdefghijklmn", MONO11), 1200, ["abcdefghij", "klmn"]),
    # A word of two runs at most 2 % wider than its line stays whole and
    # overflows it (60 pt in 59 pt)...
    (run("abcde", MONO11) + run("fghij", MONO11 + '<w:color w:val="FF0000"/>'), 1180, ["abcdefghij"]),
    # ...one wider goes on between its runs.
    (run("abcde", MONO11) + run("fghij", MONO11 + '<w:color w:val="FF0000"/>'), 1160, ["abcde", "fghij"]),
])
def test_lines_break_at_the_width_of_their_column(runs, column, expected):
    section = sect(right=12240 - 1440 - column)
    assert lines_of(doc(f'<w:p><w:pPr><w:spacing w:after="0"/></w:pPr>{runs}</w:p>', section)) == expected


@pytest.mark.parametrize("stops", [
    "",  # a tab to a default stop past the line's end starts the next line
    '<w:tabs><w:tab w:val="left" w:pos="2400"/></w:tabs>',  # one to a stop past it stays; 'gh' goes on
])
def test_a_tab_past_the_lines_end(stops):
    # A 40 pt column: 'abcdef' ends 36 pt in, on its default stop; the next is at 72 pt.
    # Either way 'gh' starts the next line at its start, where LibreOffice puts
    # it after a default stop too.
    body = (f'<w:p><w:pPr>{stops}<w:spacing w:after="0"/></w:pPr>{run("abcdef", MONO11)}'
            f'<w:r><w:rPr>{MONO11}</w:rPr><w:tab/></w:r>{run("gh", MONO11)}</w:p>')
    data = doc(body, sect(right=12240 - 1440 - 800))
    assert lines_of(data) == ["abcdef", "gh"]
    assert [round(x, 1) for w, x, _ in word_boxes_all(data) if w == "gh"] == [72]


# --- A paragraph moved to the next column -----------------------------------------

EXACT12 = '<w:spacing w:before="{}" w:after="0" w:line="240" w:lineRule="exact"/>'


def exact_para(text, before=0, extra=""):
    return f'<w:p><w:pPr>{extra}{EXACT12.format(before)}</w:pPr>{run(text)}</w:p>'


@pytest.mark.parametrize("continuous, drop", [
    # The columns of a continuous section start below the text before it:
    # a paragraph the flow moves to the top of the second keeps its 24 pt
    # of space before there...
    (True, 24),
    # ...while at the top of a page's column it takes none.
    (False, 0),
])
def test_a_paragraph_moved_to_the_next_column_and_its_space_before(continuous, drop):
    two = '<w:cols w:num="2" w:space="720"/>'
    fill = "".join(exact_para(f"L{i}") for i in range(53 if continuous else 54))
    if continuous:
        first = ('<w:sectPr><w:pgSz w:w="12240" w:h="15840"/><w:pgMar w:top="1440" w:right="1440" w:bottom="1440" '
                 'w:left="1440" w:header="0" w:footer="0"/></w:sectPr>')
        body = exact_para("Intro", extra=first) + fill + exact_para("Target", before=480)
        section = sect().replace("<w:sectPr>", '<w:sectPr><w:type w:val="continuous"/>').replace("</w:sectPr>",
                                                                                                 two + "</w:sectPr>")
    else:
        body = fill + exact_para("Target", before=480)
        section = sect().replace("</w:sectPr>", two + "</w:sectPr>")
    found = {w: (x, y) for w, x, y in word_boxes_all(doc(body, section))}
    assert found["Target"][0] > 300  # in the second column
    assert found["Target"][1] - found["L0"][1] == pytest.approx(drop, abs=0.05)


# --- Line numbers -------------------------------------------------------------------

@pytest.mark.parametrize("left, distance, right_end", [
    (1440, "", 72 - 18),       # 18 pt left of the text when the distance is not set
    (1440, ' w:distance="720"', 72 - 36),
    (200, "", None),           # a narrow margin: never left of 2 pt
])
def test_line_numbers_stand_left_of_the_column(left, distance, right_end):
    section = sect(left=left).replace("</w:sectPr>", f'<w:lnNumType w:countBy="5"{distance}/></w:sectPr>')
    body = "".join(exact_para(f"line{i}") for i in range(1, 11))
    boxes = [(w, a, b) for w, a, b in word_boxes_lines(doc(body, section)) if w.isdigit()]
    assert [w for w, _, _ in boxes] == ["5", "10"]
    for _, a, b in boxes:
        if right_end is None:
            assert a == pytest.approx(2, abs=0.05)
        else:
            assert b == pytest.approx(right_end, abs=0.3)


def word_boxes_lines(data):
    """(word, xMin, xMax) of every word of the first page."""
    return [(w, x0, x1) for w, x0, _, x1, _ in pdf_word_boxes(data, first_page_only=True)]


# --- Space between paragraphs -------------------------------------------------------

def spaced(text, before, after, contextual=False):
    ctx = "<w:contextualSpacing/>" if contextual else ""
    return (f'<w:p><w:pPr>{ctx}<w:spacing w:before="{before * 20}" w:after="{after * 20}" w:line="240" '
            f'w:lineRule="exact"/></w:pPr>{run(text)}</w:p>')


@pytest.mark.parametrize("first, second, gap", [
    ((0, 12, False), (6, 0, False), 12),    # the larger of the space after and the space before
    ((0, 6, False), (18, 0, False), 18),
    ((0, 12, True), (6, 0, False), 0),      # the first's space after is left out between paragraphs of its style
    ((0, 12, True), (18, 0, False), 6),     # ...and the second's space before counts beyond it
    ((0, 12, False), (6, 0, True), 12),     # the second's space before is left out
])
def test_the_space_between_two_paragraphs_of_one_style(first, second, gap):
    found = {w: y for w, _, y in word_boxes_all(doc(spaced("Alpha", *first) + spaced("Beta", *second)))}
    assert found["Beta"] - found["Alpha"] == pytest.approx(12 + gap, abs=0.05)


# --- Underlines over the spaces of a line ----------------------------------------------

UNDER = '<w:u w:val="single"/>'


def rules_by_height(data):
    """The thin filled rules of the first page (0.6 pt tall), as (left, right) spans by their y."""
    ops = content_streams(_native.docx_to_pdf(data)).decode("latin1")
    out = {}
    for x, y, w in re.findall(r"rg (-?[\d.]+) (-?[\d.]+) ([\d.]+) 0\.60 re f", ops):
        out.setdefault(float(y), []).append((float(x), float(x) + float(w)))
    return out


def covered(spans):
    """The stretches a list of spans covers, joined where they meet."""
    out = []
    for a, b in sorted(spans):
        if out and a <= out[-1][1] + 0.02:
            out[-1][1] = max(out[-1][1], b)
        else:
            out.append([a, b])
    return out


@pytest.mark.parametrize("ppr, runs", [
    # A stretched justified line: the widened spaces are underlined with the words.
    ('<w:jc w:val="both"/>', run(" ".join(["word", "longer", "w"] * 14), UNDER)),
    ('<w:jc w:val="both"/>', run(" ".join(["word", "longer", "w"] * 14), UNDER + '<w:vertAlign w:val="superscript"/>')),
    # The space that ends one underlined run before the next.
    ("", run("under ", UNDER) + run("lined", UNDER)),
])
def test_an_underline_runs_on_under_the_spaces_of_its_line(ppr, runs):
    data = doc(f'<w:p><w:pPr>{ppr}</w:pPr>{runs}</w:p>')
    first = max(rules_by_height(data).items())  # the topmost rule: the first line's
    spans = covered(first[1])
    assert len(spans) == 1 and spans[0][0] == pytest.approx(72, abs=0.01)
    line = word_boxes(data)
    assert spans[0][1] == pytest.approx(line[-1][2], abs=0.3)  # to the last word's end, not past it


# --- What a paragraph kept with the next one takes along ----------------------------

@pytest.mark.parametrize("lines, ppr, along", [
    (5, "<w:widowControl/>", 2),   # a paragraph that keeps widows and orphans: its first two lines
    (3, "<w:widowControl/>", 3),   # ...all three of a short one
    (5, "<w:widowControl/><w:keepLines/>", 5),  # one kept whole: all of it
    (5, '<w:widowControl w:val="0"/>', 1),      # otherwise its first line
])
@pytest.mark.parametrize("spare", [0, 1])
def test_a_heading_kept_with_the_next_paragraph_takes_its_first_lines_along(lines, ppr, along, spare):
    import json
    spacing = EXACT12.format(0)
    room = 1 + along - 1 + spare  # lines left on the page under the filler: too few by one, or just enough
    fill = "".join(exact_para(f"f{i}", extra='<w:widowControl w:val="0"/>') for i in range(54 - room))
    head = f'<w:p><w:pPr><w:keepNext/>{spacing}</w:pPr>{run("Head")}</w:p>'
    text = '<w:r><w:br/></w:r>'.join(run(f"p{k}") for k in range(1, lines + 1))
    follower = f'<w:p><w:pPr>{ppr}{spacing}</w:pPr>{text}</w:p>'
    pages = json.loads(_native.render(doc(fill + head + follower), pdf=False)[2])["pages"]
    on = next(i for i, p in enumerate(pages) if "Head" in p["text"].split())
    assert on == (0 if spare else 1)


# --- Text of the automatic colour on dark backgrounds --------------------------------

def shd(fill):
    return f'<w:shd w:val="clear" w:color="auto" w:fill="{fill}"/>'


def text_colours(data):
    ops = content_streams(_native.docx_to_pdf(data)).decode("latin1")
    return re.findall(r"Tf ([\d.]+ [\d.]+ [\d.]+) rg", ops)


WHITE, BLACK = "1.000 1.000 1.000", "0.000 0.000 0.000"


@pytest.mark.parametrize("ppr, rpr, cell, colour", [
    (shd("000080"), "", None, WHITE),           # a navy paragraph
    (shd("404040"), "", None, WHITE),           # dark grey
    (shd("808080"), "", None, BLACK),           # mid grey is light enough
    ("", shd("000080"), None, WHITE),           # the run's own shading
    ("", '<w:highlight w:val="yellow"/>', None, BLACK),
    ("", '<w:highlight w:val="darkBlue"/>', None, BLACK),  # a highlight keeps the text's colour...
    (shd("000080"), '<w:highlight w:val="yellow"/>', None, BLACK),  # ...over a dark paragraph too
    (shd("000080"), '<w:color w:val="FF0000"/>', None, "1.000 0.000 0.000"),  # a colour of its own stays
    ("", "", "000080", WHITE),                  # a navy table cell
    ("", "", "FFFF00", BLACK),
])
def test_text_of_the_automatic_colour_on_a_dark_background_is_white(ppr, rpr, cell, colour):
    para = f'<w:p><w:pPr>{ppr}</w:pPr>{run("Shaded", rpr)}</w:p>'
    if cell:
        para = (f'<w:tbl><w:tblGrid><w:gridCol w:w="4000"/></w:tblGrid><w:tr><w:tc><w:tcPr><w:tcW w:w="4000" '
                f'w:type="dxa"/>{shd(cell)}</w:tcPr>{para}</w:tc></w:tr></w:tbl><w:p/>')
    assert text_colours(doc(para)) == [colour]
