"""Right-to-left text mixed with Latin words and numbers, read back from the
renderer's PDF: word boxes from pdftotext -bbox and the glyphs of the page's
text shows. Hebrew stands in for both right-to-left scripts because the
built-in faces (Liberation Sans) carry it."""
import re
import subprocess

import pytest

from quorvel_redlines import _native
from test_render import content_streams, package

SHALOM, OLAM = "\u05e9\u05dc\u05d5\u05dd", "\u05e2\u05d5\u05dc\u05dd"
ARIAL = '<w:rPr><w:rFonts w:ascii="Arial" w:hAnsi="Arial" w:cs="Arial"/></w:rPr>'


def words(pdf):
    """(x of the left edge, word) for every word of page 1, left to right."""
    out = subprocess.run(["pdftotext", "-bbox", "-l", "1", "-", "-"], input=pdf, capture_output=True,
                         check=True).stdout.decode()
    found = [(float(x), w) for x, w in re.findall(r'<word xMin="([\d.]+)"[^>]*>([^<]*)</word>', out)]
    return sorted(found)


def one_paragraph(text, bidi=False):
    ppr = "<w:pPr><w:bidi/></w:pPr>" if bidi else ""
    return package(f'<w:p>{ppr}<w:r>{ARIAL}<w:t xml:space="preserve">{text}</w:t></w:r></w:p>')


def x_of(found, letter):
    """The left edge of the word holding the letter."""
    return next(x for x, w in found if letter in w)


@pytest.mark.parametrize("bidi, text, latin", [
    # A Latin word and a number inside a Hebrew run of a left-to-right
    # paragraph: the Hebrew word stays first (left), the rest reads on.
    (False, f"{SHALOM} abc 123", ["abc", "123"]),
    # In a right-to-left paragraph a Latin name joined to its number by
    # neutrals is one left-to-right stretch.
    (True, f"{SHALOM} X_AB.0025 {OLAM}", ["X_AB.0025"]),
    (True, f"{SHALOM} abc 123 {OLAM}", ["abc", "123"]),
])
def test_latin_and_numbers_inside_right_to_left_text_read_left_to_right(bidi, text, latin):
    found = words(_native.render(one_paragraph(text, bidi))[0])
    seen = [w for _, w in found if w.isascii()]
    assert seen == latin
    if bidi:
        # Right to left: the first Hebrew word stands right of the Latin,
        # the last one left of it.
        assert x_of(found, "\u05e2") < x_of(found, latin[0]) < x_of(found, "\u05e9")
    else:
        assert x_of(found, "\u05e9") < x_of(found, "abc")


def test_hebrew_words_inside_a_left_to_right_paragraph_read_right_to_left():
    # "abc shalom olam def": the two Hebrew words swap places, the Latin
    # words keep theirs.
    found = words(_native.render(one_paragraph(f"abc {SHALOM} {OLAM} def"))[0])
    assert x_of(found, "abc") < x_of(found, "\u05e2") < x_of(found, "\u05e9") < x_of(found, "def")


def glyph_shows(pdf):
    """The glyph ids of every hex text show of the page, in stream order."""
    return [[int(h[i:i + 4], 16) for i in range(0, len(h), 4)]
            for h in re.findall(rb"<([0-9A-F]+)> Tj", content_streams(pdf))]


@pytest.mark.parametrize("bidi", [False, True])
def test_brackets_around_right_to_left_words_face_their_words(bidi):
    # "(olam)" after a Hebrew word: the glyph drawn on the left is "(" and the
    # one on the right ")" (Liberation Sans glyphs 11 and 12), in either
    # paragraph direction; the bracket is mirrored once, not twice.
    shows = glyph_shows(_native.render(one_paragraph(f"{SHALOM} ({OLAM})", bidi))[0])
    brackets = [g for show in shows for g in show if g in (11, 12)]
    assert brackets == [11, 12]


# Rows cut across pages.

R_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
RED = '<w:top w:val="single" w:sz="8" w:color="FF0000"/><w:left w:val="single" w:sz="8" w:color="FF0000"/>' \
      '<w:bottom w:val="single" w:sz="8" w:color="FF0000"/><w:right w:val="single" w:sz="8" w:color="FF0000"/>'


def paras(n, word):
    return "".join(f"<w:p><w:r><w:t>{word} {i}</w:t></w:r></w:p>" for i in range(n))


def one_cell(content, borders=""):
    tcpr = f"<w:tcPr><w:tcW w:w=\"5000\" w:type=\"dxa\"/><w:tcBorders>{borders}</w:tcBorders></w:tcPr>" if borders \
        else '<w:tcPr><w:tcW w:w="5000" w:type="dxa"/></w:tcPr>'
    return f'<w:tbl><w:tblPr><w:tblW w:w="5000" w:type="dxa"/></w:tblPr><w:tblGrid><w:gridCol w:w="5000"/></w:tblGrid>' \
           f'<w:tr><w:tc>{tcpr}{content}</w:tc></w:tr></w:tbl>'


def page_streams(pdf):
    """The content streams that draw something, one per page in order."""
    import zlib
    out = []
    for m in re.finditer(rb"stream\r?\n(.*?)endstream", pdf, re.S):
        try:
            data = zlib.decompress(m.group(1))
        except zlib.error:
            data = m.group(1)
        if b" re f" in data or b"Tj" in data:
            out.append(data.decode("latin1"))
    return out


def red_rects(stream):
    """(x, y, w, h) of every red filled rectangle of a page."""
    return [tuple(map(float, m)) for m in
            re.findall(r"1\.000 0\.000 0\.000 rg ([-\d.]+) ([-\d.]+) ([-\d.]+) ([-\d.]+) re f", stream)]


def test_a_bordered_cell_cut_between_pages_stops_above_the_footer_and_is_closed_there():
    # A one-cell table holding a nested table whose one bordered cell runs
    # over two pages; the page has a footer of three lines, which lifts the
    # body's foot above the bottom margin.
    footer = (f'<w:ftr xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">'
              + paras(3, "Footer") + "</w:ftr>")
    sect = ('<w:sectPr><w:footerReference xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" '
            'w:type="default" r:id="rF"/><w:pgSz w:w="12240" w:h="15840"/>'
            '<w:pgMar w:top="1440" w:right="1440" w:bottom="720" w:left="1440" w:header="720" w:footer="360"/></w:sectPr>')
    doc = package(paras(2, "Before") + one_cell(one_cell(paras(70, "Line"), RED)) + "<w:p/>", sect,
                  parts=[("word/footer1.xml", footer)],
                  rels=f'<Relationship Id="rF" Type="{R_NS}footer" Target="footer1.xml"/>')
    pdf = _native.render(doc)[0]
    found = subprocess.run(["pdftotext", "-bbox", "-f", "1", "-l", "1", "-", "-"], input=pdf, capture_output=True,
                           check=True).stdout.decode()
    footer_top = 792 - min(float(y) for y in re.findall(r'yMin="([\d.]+)"[^>]*>Footer', found))
    first, second = page_streams(pdf)[:2]
    for rects in (red_rects(first), red_rects(second)):
        sides = [r for r in rects if r[3] > 20]
        rules = [r for r in rects if r[2] > 100]
        assert len(sides) == 2 and len(rules) == 2
        low = min(r[1] for r in sides)
        # The sides end above the footer, and a rule closes the cell there.
        assert low > footer_top
        assert any(abs(r[1] + r[3] / 2 - low) < 1 for r in rules)


def test_a_cell_opening_with_a_small_table_is_cut_among_its_paragraphs():
    # A one-cell table: a small nested table, then twenty paragraphs. It does
    # not fit below the first page's text but would fit on a page of its
    # own; it starts on the first page all the same and runs on.
    row = one_cell(paras(1, "Inner") + "<w:p/>", RED) + paras(20, "Row")
    doc = package(paras(12, "Before") + one_cell(row) + "<w:p/>")
    pages = [json_page["text"] for json_page in __import__("json").loads(_native.render(doc, pdf=False)[2])["pages"]]
    assert "Inner 0" in pages[0] and "Row 0" in pages[0]
    assert "Row 19" in pages[1]


# Page border arts.

@pytest.mark.parametrize("val, color, shape", [
    ("apples", "auto", "re f"),  # no colour of its own: grey squares
    ("doubleDiamonds", "FF0000", "h f"),  # red diamonds
])
def test_an_art_page_border_shows_a_row_of_shapes_of_its_width(val, color, shape):
    edges = "".join(f'<w:{side} w:val="{val}" w:sz="20" w:space="24" w:color="{color}"/>'
                    for side in ("top", "left", "bottom", "right"))
    sect = ('<w:sectPr><w:pgSz w:w="12240" w:h="15840"/><w:pgMar w:top="1440" w:right="1440" w:bottom="1440" '
            f'w:left="1440"/><w:pgBorders w:offsetFrom="page">{edges}</w:pgBorders></w:sectPr>')
    pdf, _, report = _native.render(package("<w:p><w:r><w:t>Text</w:t></w:r></w:p>", sect))
    rgb = "0.500 0.500 0.500" if color == "auto" else "1.000 0.000 0.000"
    shapes = [line for line in content_streams(pdf).decode("latin1").splitlines()
              if line.startswith(rgb + " rg") and line.endswith(shape)]
    # The top band runs from 24 pt to 44 pt below the page's top (792 pt):
    # the shapes centred in it stand one every band width or so.

    def centre_y(line):
        n = [float(v) for v in re.findall(r"-?[\d.]+", line.split(" rg ", 1)[1])]
        return n[1] + n[3] / 2 if shape == "re f" else (max(n[1::2]) + min(n[1::2])) / 2
    top = [line for line in shapes if abs(centre_y(line) - 758) < 0.01]
    assert len(shapes) > 4 * 20 and len(top) > 20
    assert f"page border art {val}" in __import__("json").loads(report)["warnings"]


# A line that moves on with its footnote.

def test_the_lines_after_one_that_moved_on_with_its_footnote_follow_it_on_its_page():
    # A paragraph of 70 lines after a first one; its line 33 refers to a note
    # of ten lines that does not fit under it on the first page, so the line
    # moves on. The lines after it fill the second page with it, instead of
    # breaking where the first page would have ended without the note.
    lines = "".join(f'<w:r><w:t>Line {i}</w:t></w:r>' + ('<w:r><w:footnoteReference w:id="1"/></w:r>' if i == 33 else "")
                    + "<w:r><w:br/></w:r>" for i in range(70))
    note = "".join(f"<w:r><w:t>Note line {i}</w:t></w:r><w:r><w:br/></w:r>" for i in range(10))
    footnotes = ('<w:footnotes xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">'
                 '<w:footnote w:type="separator" w:id="-1"><w:p><w:r><w:separator/></w:r></w:p></w:footnote>'
                 f'<w:footnote w:id="1"><w:p><w:r><w:footnoteRef/></w:r>{note}</w:p></w:footnote></w:footnotes>')
    doc = package(f"<w:p><w:r><w:t>Filler</w:t></w:r></w:p><w:p>{lines}</w:p>",
                  parts=[("word/footnotes.xml", footnotes)],
                  rels=f'<Relationship Id="rN" Type="{R_NS}footnotes" Target="footnotes.xml"/>')
    pages = [p["text"].splitlines() for p in __import__("json").loads(_native.render(doc, pdf=False)[2])["pages"]]
    assert "Line 33" not in pages[0] and pages[1][0] == "Line 33"
    assert "Line 55" in pages[1] and "Note line 9" in pages[1]
