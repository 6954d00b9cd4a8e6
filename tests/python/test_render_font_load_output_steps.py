"""The render road from the caller's side, on small built documents: the
entry points' checks of resolution and page selection, section geometry
(page sizes, gutters, columns), settings read for layout (default tab
stops), paragraph formatting (justification by logical side, indents, line
rules, shading over a style's), run shading over inherited shading,
character styles over paragraph styles (toggles, highlight, shading,
position, stated colours), table styles based on table styles, latent
heading styles, theme colours of runs, and imported HTML that asks for
absurd tables."""
import json
import math
import re
import struct

import pytest

from quorvel_redlines import _native
from test_render import W, content_streams, package
from test_render_walk_steps import (REL, para, report, run, shaded_cells, text_colours, where, with_styles, word_boxes,
                                    words)


def paged(n):
    brk = '<w:p><w:r><w:br w:type="page"/></w:r></w:p>'
    return package(brk.join(para(f"P{i}") for i in range(n)))


def png_size(png):
    return struct.unpack(">II", png[16:24])


def failure(call):
    with pytest.raises(Exception) as caught:
        call()
    return str(caught.value)


# --- Entry points: resolution and page selection -----------------------------

ONE, THREE, FIVE = paged(1), paged(3), paged(5)


@pytest.mark.parametrize("dpi, shown", [(0, "0"), (1200.5, "1200.5"), (-3, "-3"), (float("nan"), "NaN")])
def test_a_resolution_outside_1_to_1200_fails_before_the_document_is_read(dpi, shown):
    # Not even a package: the resolution is checked first.
    assert f"rasterizing PNG: dpi {shown} is outside 1..=1200" in failure(
        lambda: _native.render(b"not a package", pdf=False, png_dpi=dpi))


@pytest.mark.parametrize("dpi, size", [(1, (1, 1)), (72, (72, 72)), (1200, (1200, 1200))])
def test_the_bounds_of_the_resolution_are_accepted(dpi, size):
    inch = package(para("x"), sect='<w:sectPr><w:pgSz w:w="1440" w:h="1440"/><w:pgMar w:top="0" w:bottom="0" '
                                  'w:left="0" w:right="0"/></w:sectPr>')
    pngs = _native.render(inch, pdf=False, png_dpi=dpi)[1]
    assert [png_size(p) for p in pngs] == [size]


@pytest.mark.parametrize("doc, pages, expected", [
    (FIVE, [2, 0, 2], [0, 2]),   # sorted, each page once
    (FIVE, [], []),              # nothing selected, the report still whole
    (THREE, [2], [2]),
])
def test_selected_pages_are_rasterised_once_in_page_order(doc, pages, expected):
    pdf, pngs, text = _native.render(doc, pdf=False, png_dpi=10, pages=pages)
    assert pdf is None
    assert pngs == [_native.render(doc, pdf=False, png_dpi=10, pages=[i])[1][0] for i in expected]
    assert [p["index"] for p in json.loads(text)["pages"]] == list(range(json.loads(text)["page_count"]))


@pytest.mark.parametrize("doc, pages, dpi, message", [
    (THREE, [5], None, "page 6 is out of range: the output has 3 pages"),  # also without images
    (THREE, [0, 3], 10, "page 4 is out of range: the output has 3 pages"),
    (ONE, [1], None, "page 2 is out of range: the output has 1 page"),
])
def test_a_page_past_the_end_fails_the_whole_render(doc, pages, dpi, message):
    text = failure(lambda: _native.render(doc, pdf=True, png_dpi=dpi, pages=pages))
    assert text.endswith(message)


def test_a_second_render_reports_only_its_own_fonts():
    _native.render(ONE, pdf=False)
    arial = package(para("x", rpr='<w:rFonts w:ascii="Arial" w:hAnsi="Arial"/>'))
    assert [f["requested"] for f in report(arial)["fonts"]] == ["Arial"]


# --- Section geometry ---------------------------------------------------------

@pytest.mark.parametrize("sect, size", [
    ("", (612, 792)),                                         # Letter when nothing is said
    ('<w:pgSz w:w="11906" w:h="16838"/>', (596, 842)),        # A4: 595.3 x 841.9, rounded up to whole pixels
    ('<w:pgSz w:w="16838" w:h="11906"/>', (842, 596)),
    ('<w:pgSz w:w="2002" w:h="15840"/>', (101, 792)),         # 100.1 pt wide
    ('<w:pgSz w:w="8.5in" w:h="11in"/>', (612, 792)),         # lengths with units
])
def test_page_sizes_in_pixels_at_72_dpi(sect, size):
    doc = package(para("x"), sect=f"<w:sectPr>{sect}</w:sectPr>")
    assert png_size(_native.render(doc, pdf=False, png_dpi=72)[1][0]) == size


MARGINS = '<w:pgMar w:top="{top}" w:bottom="1440" w:left="1440" w:right="1440" w:gutter="{gutter}"/>'


@pytest.mark.parametrize("top, gutter, more, at", [
    (1440, 0, "", (72.0, 72.0)),
    (-1440, 0, "", (72.0, 72.0)),                       # a negative top margin is its size, held fixed
    (1440, 720, "", (108.0, 72.0)),                     # the gutter widens the left margin
    (1440, 720, "<w:rtlGutter/>", (72.0, 72.0)),        # ... or the right one
    (1440, 720, '<w:rtlGutter w:val="0"/>', (108.0, 72.0)),
    (1440, -720, "", (72.0, 72.0)),                     # a negative gutter is no gutter
])
def test_the_gutter_widens_the_margin_on_its_side(top, gutter, more, at):
    sect = f"<w:sectPr>{MARGINS.format(top=top, gutter=gutter)}{more}</w:sectPr>"
    assert where(package(para("Gut"), sect=sect), "Gut") == at


COLUMN_TEXT = para(" ".join(f"w{i}" for i in range(1500)))


@pytest.mark.parametrize("cols, lefts", [
    ('<w:cols w:num="3" w:space="720"/>', [72, 240, 408]),            # equal columns 36 pt apart
    ('<w:cols w:num="300"/>', [72]),                                   # no count a section can have
    ('<w:cols w:num="0"/>', [72]),
    # Columns of their own widths: as many as are written, whatever w:num says.
    ('<w:cols w:num="2" w:space="0" w:equalWidth="0"><w:col w:w="2000"/><w:col w:w="2000"/>'
     '<w:col w:w="2000"/></w:cols>', [72, 172, 272]),
    # A column without a space of its own takes the section's.
    ('<w:cols w:space="720" w:equalWidth="0"><w:col w:w="2000" w:space="360"/><w:col w:w="2000"/>'
     '<w:col w:w="2000"/></w:cols>', [72, 190, 326]),
])
def test_the_columns_a_section_lays(cols, lefts):
    found = words(package(COLUMN_TEXT, sect=f"<w:sectPr>{cols}</w:sectPr>"))
    # Where the lines start: the first word of each line.
    starts = {round(x) for (_, x, y), (_, _, before) in zip(found[1:], found) if y != before} | {round(found[0][1])}
    assert sorted(starts) == lefts


# --- Settings: the default tab stop -------------------------------------------

def with_settings(body, inner):
    return package(body, parts=[("word/settings.xml", f"<w:settings {W}>{inner}</w:settings>")],
                   rels=f'<Relationship Id="rSet" Type="{REL}settings" Target="settings.xml"/>')


TABBED = '<w:p><w:r><w:t>A</w:t></w:r><w:r><w:tab/></w:r><w:r><w:t>B</w:t></w:r></w:p>'


@pytest.mark.parametrize("inner, b_x", [
    ("", 108.0),                                    # 36 pt when the settings say nothing
    ('<w:defaultTabStop w:val="708"/>', 107.4),     # 35.4 pt
    ('<w:defaultTabStop w:val="0"/>', 108.0),       # none: the 36 pt stays
    ('<w:defaultTabStop w:val="0.5in"/>', 108.0),
])
def test_the_default_tab_stop_of_the_settings(inner, b_x):
    assert where(with_settings(TABBED, inner), "B")[0] == b_x


# --- Paragraph formatting ------------------------------------------------------

@pytest.mark.parametrize("ppr, x", [
    ('<w:jc w:val="start"/>', 72.0),
    ('<w:jc w:val="end"/>', 522.3),                             # the logical end of a left-to-right line
    ('<w:bidi/><w:jc w:val="start"/>', 522.3),                  # the start of a right-to-left one is its right
    ('<w:pPrChange w:id="1" w:author="a"><w:pPr><w:jc w:val="center"/></w:pPr></w:pPrChange>', 72.0),  # old properties
    ('<w:ind w:start="720"/>', 108.0),
    ('<w:ind w:left="0" w:start="720"/>', 72.0),                # left, when both are written
    ('<w:bidi/><w:ind w:start="720"/>', 486.3),                 # a right-to-left start indents the right
    ('<w:ind w:left="1440" w:firstLine="360" w:hanging="720"/>', 108.0),  # the hanging indent wins
    ('<w:sectPr><w:bidi/></w:sectPr>', 72.0),                    # a section's direction is not the paragraph's
])
def test_justification_and_indents_by_logical_side(ppr, x):
    assert where(package(f'<w:p><w:pPr>{ppr}</w:pPr>{run("Mid")}</w:p>'), "Mid")[0] == x


def line_pitch(spacing):
    doc = package(f'<w:p><w:pPr>{spacing}</w:pPr>{run(" ".join(["line"] * 40))}</w:p>')
    tops = sorted({round(y, 2) for w, _, y in words(doc) if w == "line"})
    return {round(b - a, 2) for a, b in zip(tops, tops[1:])}


@pytest.mark.parametrize("spacing, pitch", [
    ('<w:spacing w:line="240"/>', 13.44),
    ('<w:spacing w:line="360"/>', 20.16),                      # 1.5 lines
    ('<w:spacing w:line="240" w:lineRule="exact"/>', 12.0),
    ('<w:spacing w:line="18pt"/>', 21.84),                     # a length with a unit counts against 11 pt
    ('<w:spacing w:line="6pt"/>', 10.8),                       # ... but never below 0.8 of a line
    ('<w:spacing w:line="abc"/>', 15.36),                      # unreadable: the document's own spacing
])
def test_line_rules(spacing, pitch):
    assert line_pitch(spacing) == {pitch}


def paragraph_fills(doc):
    """The colours of the filled rectangles of the PDF's pages."""
    data = content_streams(_native.docx_to_pdf(doc))
    return [tuple(round(float(v) * 255) for v in c.groups())
            for c in re.finditer(rb"([\d.]+) ([\d.]+) ([\d.]+) rg [-\d.]+ [-\d.]+ [\d.]+ [\d.]+ re f", data)]


GREY_STYLE = '<w:style w:type="paragraph" w:styleId="G"><w:pPr><w:shd w:val="clear" w:fill="C0C0C0"/></w:pPr></w:style>'


@pytest.mark.parametrize("own, fills", [
    ("", [(192, 192, 192)]),
    ('<w:shd w:val="clear" w:fill="F0F0F0"/>', [(240, 240, 240)]),
    ('<w:shd w:val="clear" w:fill="auto" w:themeFill="accent1"/>', [(79, 129, 189)]),
    # Shading the paragraph takes off: none is painted, not the style's grey.
    ('<w:shd w:val="clear" w:fill="FFFFFF"/>', []),
    ('<w:shd w:val="clear" w:color="auto" w:fill="auto"/>', []),
    ('<w:shd w:val="nil"/>', []),
])
def test_a_paragraphs_own_shading_replaces_its_styles(own, fills):
    doc = with_styles(f'<w:p><w:pPr><w:pStyle w:val="G"/>{own}</w:pPr>{run("Shaded")}</w:p>', GREY_STYLE)
    assert paragraph_fills(doc) == fills


GREY_RUNS = ('<w:style w:type="paragraph" w:styleId="R"><w:rPr><w:shd w:val="clear" w:fill="C0C0C0"/></w:rPr></w:style>'
             '<w:style w:type="paragraph" w:styleId="Y"><w:rPr><w:highlight w:val="yellow"/></w:rPr></w:style>')


@pytest.mark.parametrize("style, own, fills", [
    ("R", "", [(192, 192, 192)]),
    ("R", '<w:shd w:val="clear" w:fill="FF0000"/>', [(255, 0, 0)]),   # the run's own shading replaces the style's
    ("R", '<w:shd w:val="clear" w:fill="auto"/>', []),                # ... and one that paints nothing takes it off
    ("R", '<w:shd w:val="nil"/>', []),
    ("Y", '<w:shd w:val="clear" w:fill="FF0000"/>', [(255, 255, 0)]), # a highlight stands over shading
    ("R", '<w:highlight w:val="yellow"/>', [(255, 255, 0)]),
])
def test_a_runs_own_shading_replaces_the_shading_it_inherits(style, own, fills):
    doc = with_styles(f'<w:p><w:pPr><w:pStyle w:val="{style}"/></w:pPr>{run("Shaded", own)}</w:p>', GREY_RUNS)
    assert paragraph_fills(doc) == fills


MARK_STYLES = ('<w:style w:type="character" w:styleId="Lit"><w:rPr><w:highlight w:val="green"/></w:rPr></w:style>'
               '<w:style w:type="character" w:styleId="Fill"><w:rPr><w:shd w:val="clear" w:fill="0000FF"/></w:rPr>'
               '</w:style><w:style w:type="character" w:styleId="Up"><w:rPr><w:position w:val="12"/></w:rPr></w:style>')


@pytest.mark.parametrize("rpr, fills", [
    ('<w:rStyle w:val="Lit"/>', [(0, 255, 0)]),
    ('<w:rStyle w:val="Fill"/>', [(0, 0, 255)]),
    ('<w:rStyle w:val="Fill"/><w:highlight w:val="yellow"/>', [(255, 255, 0)]),
])
def test_a_character_styles_highlight_and_shading_show(rpr, fills):
    doc = with_styles(f'<w:p>{run("Marked", rpr)}{run(" plain")}</w:p>', MARK_STYLES)
    assert paragraph_fills(doc) == fills


def test_a_character_styles_position_raises_its_text():
    raised = run("Up", '<w:rStyle w:val="Up"/>')
    doc = with_styles(f'<w:p>{raised}{run(" level")}</w:p>', MARK_STYLES)
    assert where(doc, "level")[1] - where(doc, "Up")[1] == pytest.approx(6, abs=0.2)


# --- Character styles over paragraph styles ------------------------------------

STYLES = ('<w:style w:type="paragraph" w:styleId="BoldP"><w:rPr><w:b/></w:rPr></w:style>'
          '<w:style w:type="character" w:styleId="BoldC"><w:rPr><w:b/></w:rPr></w:style>')


@pytest.mark.parametrize("ppr, rpr, bold", [
    ('<w:pStyle w:val="BoldP"/>', '<w:rStyle w:val="BoldC"/>', False),  # a bold character style over bold flips it
    ("", '<w:rStyle w:val="BoldC"/>', True),
    ("", '<w:rStyle w:val="boldc"/>', False),                            # style ids are matched exactly
    ('<w:pStyle w:val="BoldP"/>', "", True),
])
def test_a_character_styles_toggle_flips_what_the_paragraph_gives(ppr, rpr, bold):
    doc = with_styles(f'<w:p><w:pPr>{ppr}</w:pPr>{run("Word", rpr)}</w:p>', STYLES)
    assert (any(f["bold"] for f in report(doc)["fonts"])) == bold


COLOUR_STYLES = ('<w:style w:type="paragraph" w:styleId="RedP"><w:rPr><w:color w:val="FF0000"/></w:rPr></w:style>'
                 '<w:style w:type="character" w:styleId="Black"><w:rPr><w:color w:val="000000"/></w:rPr></w:style>'
                 '<w:style w:type="character" w:styleId="Auto"><w:rPr><w:color w:val="auto"/></w:rPr></w:style>'
                 '<w:style w:type="character" w:styleId="Under"><w:rPr><w:u w:val="single"/></w:rPr></w:style>')


@pytest.mark.parametrize("char_style, rgb", [
    ("Black", (0, 0, 0)),    # black the character style states is its colour
    ("Auto", (0, 0, 0)),
    ("Under", (255, 0, 0)),  # a style that states no colour leaves the paragraph's
])
def test_a_character_styles_stated_colour_wins_over_the_paragraphs(char_style, rgb):
    styled = run("Styled", f'<w:rStyle w:val="{char_style}"/>')
    doc = with_styles(f'<w:p><w:pPr><w:pStyle w:val="RedP"/></w:pPr>{styled}</w:p>', COLOUR_STYLES)
    assert text_colours(doc) == {rgb}


# --- Table styles based on table styles ---------------------------------------

BASE_TABLE = ('<w:style w:type="table" w:styleId="Grid"><w:tblStylePr w:type="firstRow"><w:tcPr>'
              '<w:shd w:val="clear" w:fill="0000FF"/></w:tcPr></w:tblStylePr></w:style>'
              '<w:style w:type="table" w:styleId="Mine"><w:basedOn w:val="Grid"/><w:tblStylePr w:type="band1Horz">'
              '<w:tcPr><w:shd w:val="clear" w:fill="FF0000"/></w:tcPr></w:tblStylePr></w:style>'
              '<w:style w:type="table" w:styleId="Loop"><w:basedOn w:val="Loop"/></w:style>')


@pytest.mark.parametrize("style, colours", [
    ("Grid", {(0, 0, 255)}),
    ("Mine", {(0, 0, 255), (255, 0, 0)}),   # the base's first row, its own bands
    ("Loop", set()),                         # based on itself: read once
])
def test_a_table_style_takes_what_it_leaves_out_from_its_base(style, colours):
    cell = '<w:tc><w:tcPr><w:tcW w:w="3000" w:type="dxa"/></w:tcPr>{}</w:tc>'
    rows = "".join(f"<w:tr>{cell.format(para(f'r{i}'))}</w:tr>" for i in range(3))
    look = '<w:tblLook w:firstRow="1" w:noHBand="0"/>'
    doc = with_styles(f'<w:tbl><w:tblPr><w:tblStyle w:val="{style}"/>{look}</w:tblPr><w:tblGrid><w:gridCol w:w="3000"/>'
                      f'</w:tblGrid>{rows}</w:tbl>', BASE_TABLE)
    assert {rgb for rgb, _, _ in shaded_cells(doc)} == colours


# --- Latent heading styles -----------------------------------------------------

def theme(major):
    plain = "".join(f'<a:{k}><a:srgbClr val="{v}"/></a:{k}>' for k, v in [
        ("dk1", "000000"), ("lt1", "FFFFFF"), ("dk2", "000000"), ("lt2", "FFFFFF"), ("accent1", "4472C4"),
        ("accent2", "000000"), ("accent3", "000000"), ("accent4", "000000"), ("accent5", "000000"),
        ("accent6", "000000"), ("hlink", "000000"), ("folHlink", "000000")])
    return ('<a:theme xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" name="T"><a:themeElements>'
            f'<a:clrScheme name="c">{plain}</a:clrScheme><a:fontScheme name="f"><a:majorFont><a:latin '
            f'typeface="{major}"/><a:ea typeface=""/><a:cs typeface=""/></a:majorFont><a:minorFont><a:latin '
            'typeface="Calibri"/><a:ea typeface=""/><a:cs typeface=""/></a:minorFont></a:fontScheme>'
            '<a:fmtScheme name="x"/></a:themeElements></a:theme>')


def themed(body, styles="", major="Calibri Light"):
    return package(body, parts=[("word/styles.xml", f"<w:styles {W}>{styles}</w:styles>"),
                                ("word/theme/theme1.xml", theme(major))],
                   rels=f'<Relationship Id="rS" Type="{REL}styles" Target="styles.xml"/>'
                        f'<Relationship Id="rT" Type="{REL}theme" Target="theme/theme1.xml"/>')


def word_heights(doc):
    """Height of each word's box as pdftotext gives it."""
    return {w: bottom - top for w, _, top, _, bottom in word_boxes(doc)}


@pytest.mark.parametrize("latent, major, family, bold, height", [
    (True, "Aptos Display", "Aptos Display", True, 20),   # the built-in Heading 1 of today's Word
    (True, "Calibri Light", "Calibri Light", True, 14),   # ... and of the Word before it
    (False, "Aptos Display", None, False, 12),           # without latent styles the base stays
])
def test_an_undefined_heading_style_takes_the_built_in_one(latent, major, family, bold, height):
    styles = '<w:latentStyles w:count="1"/>' if latent else ""
    doc = themed(f'<w:p><w:pPr><w:pStyle w:val="Heading1"/></w:pPr>{run("Head")}</w:p>', styles, major)
    heads = [(f["requested"], f["bold"]) for f in report(doc)["fonts"] if f["requested"] != "Aptos"]
    assert heads == ([(family, bold)] if family else [])
    # pdftotext's box is the face's height, so it grows with the size alone.
    per_point = word_heights(themed(para("Head", rpr='<w:sz w:val="40"/>')))["Head"] / 20
    assert math.isclose(word_heights(doc)["Head"] / height, per_point, rel_tol=0.08)


# --- Theme colours of runs -------------------------------------------------------

@pytest.mark.parametrize("color, rgb", [
    ('w:val="auto" w:themeColor="accent1"', (68, 114, 196)),      # the theme colour over automatic
    ('w:val="auto"', (0, 0, 0)),
    ('w:val="FF0000" w:themeColor="accent1"', (255, 0, 0)),       # a value of its own wins
    ('w:themeColor="background1" w:themeShade="BF"', (191, 191, 191)),
    ('w:themeColor="text1" w:themeTint="99"', (102, 102, 102)),
])
def test_run_colours_from_the_theme(color, rgb):
    assert text_colours(themed(para("Colour", rpr=f"<w:color {color}/>"))) == {rgb}


# --- Imported HTML that asks for too much -----------------------------------------

def html_chunk(html):
    return package(para("Before") + '<w:altChunk r:id="rC"/>' + para("After"), parts=[("word/chunk.html", html)],
                   rels=f'<Relationship Id="rC" Type="{REL}aFChunk" Target="chunk.html"/>')


@pytest.mark.parametrize("html", [
    "<table><tr>" + "<td colspan=1000000>x</td>" * 3000 + "</tr></table>",   # spans are capped
    "<table><tr><td>" * 3000 + "x",                                           # tables never closed
    "<p>" + "<b><i>" * 20000 + "x</p>",
])
def test_imported_html_that_asks_for_too_much_still_renders(html):
    texts = [p["text"] for p in report(html_chunk(html))["pages"]]
    assert texts[0].startswith("Before") and texts[-1].rstrip().endswith("After")
