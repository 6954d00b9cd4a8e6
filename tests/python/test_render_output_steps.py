"""What metafile pictures and charts show on the page, on small built
documents read back from PNG pixels and the PDF's text (pdftotext): the clip
records of EMF and WMF pictures, EMF texts written as glyph indices, and the
bounds, steps and number formats of a chart's value axes."""
import shutil
import struct
import subprocess

import pytest

from quorvel_redlines import _native
from test_render_base_steps import doc_with_media, emf, rec, wmf
from test_render_drawing_steps import NS, REL, para
from test_render_drawings import count, page_rows
from test_render_pictures import picture
from test_render import package

RED = 0x0000FF  # a COLORREF: red in the lowest byte
LIBERATION = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf"


def e(kind, *ints, fmt=None):
    """An EMF record of 32-bit integers (or of the given struct format)."""
    return kind, struct.pack(fmt or f"<{len(ints)}i", *ints)


RED_PAGE = [e(39, 1, 0, RED, 0), e(37, 1), e(37, 0x80000008, fmt="<I"), e(43, 0, 0, 100, 100)]  # brush, no pen, fill
SQUARE_PATH = [e(59), e(27, 0, 0), e(54, 50, 0), e(54, 50, 50), e(54, 0, 50), e(61), e(60)]


@pytest.mark.parametrize("clip, left, right, top", [
    # no clip: the whole picture is red
    ([], "red", "red", "red"),
    # IntersectClipRect: only its left half shows; ExcludeClipRect: all but it
    ([e(30, 0, 0, 50, 100)], "red", "white", "red"),
    ([e(29, 0, 0, 50, 100)], "white", "red", "white"),
    # ExtSelectClipRgn without a region, copy mode: the clip is gone again
    ([e(30, 0, 0, 50, 100), e(75, 0, 5)], "red", "red", "red"),
    # a clip set after SaveDC goes with RestoreDC
    ([e(33), e(30, 0, 0, 50, 100), e(34, -1)], "red", "red", "red"),
    # SelectClipPath: the path's inside (the top-left square), copy mode
    (SQUARE_PATH + [e(67, 5)], "white", "white", "red"),
    # ExtSelectClipRgn of one rectangle (the top half, device units), copy mode
    ([e(75, 48, 5, 32, 1, 1, 16, 0, 0, 100, 50, 0, 0, 100, 50)], "white", "white", "red"),
])
def test_an_emf_draws_only_inside_its_clip(clip, left, right, top):
    data = emf((0, 0, 100, 100), clip + RED_PAGE)
    doc = doc_with_media(picture("rId5", 100, 100), {"rId5": ("clip.emf", data)})
    rows = page_rows(_native.render(doc, pdf=False, pages=[0], png_dpi=72.0)[1][0])
    colours = {"red": (255, 0, 0), "white": (255, 255, 255)}
    # The picture stands at the margins' corner (72, 72); probe the bottom
    # left, bottom right and top left quarters.
    for (x0, y0), want in (((72 + 5, 72 + 60), left), ((72 + 60, 72 + 60), right), ((72 + 5, 72 + 5), top)):
        assert count(rows, colours[want], (x0, y0, x0 + 30, y0 + 30), 40) > 0.9 * 900, (x0, y0, want)


@pytest.mark.parametrize("clip, right", [([], (255, 0, 0)), ([rec(0x0416, 100, 50, 0, 0)], (255, 255, 255))])
def test_a_wmf_draws_only_inside_its_clip(clip, right):
    fill = (rec(0x02FA, 5, 0, 0, 0, 0) + rec(0x012D, 0) + rec(0x02FC, 0, 0x00FF, 0, 0) + rec(0x012D, 1)
            + rec(0x041B, 100, 100, 0, 0))  # null pen, red brush, Rectangle (bottom, right, top, left)
    data = wmf((0, 0, 100, 100), b"".join(clip) + fill)
    doc = doc_with_media(picture("rId5", 100, 100), {"rId5": ("clip.wmf", data)})
    rows = page_rows(_native.render(doc, pdf=False, pages=[0], png_dpi=72.0)[1][0])
    assert count(rows, (255, 0, 0), (72 + 5, 72 + 5, 72 + 35, 72 + 95), 40) > 0.9 * 30 * 90
    assert count(rows, right, (72 + 60, 72 + 5, 72 + 95, 72 + 95), 40) > 0.9 * 35 * 90


def font_record(index, face, height=-20):
    name = face.encode("utf-16-le").ljust(64, b"\0")
    return 82, struct.pack("<I5i8B", index, height, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0) + name


def glyph_text(x, y, ids):
    """An ExtTextOutW whose string holds glyph indices (ETO_GLYPH_INDEX)."""
    n = len(ids)
    head = struct.pack("<4iIff", 0, 0, 0, 0, 1, 1, 1) + struct.pack("<iiIII4iI", x, y, n, 76, 0x10, 0, 0, 0, 0,
                                                                      76 + 2 * n + (2 * n) % 4)
    string = struct.pack(f"<{n}H", *ids).ljust(2 * n + (2 * n) % 4, b"\0")
    return 84, head + string + struct.pack(f"<{n}i", *([10] * n))


def text_of(doc):
    return subprocess.run(["pdftotext", "-", "-"], input=_native.docx_to_pdf(doc), capture_output=True,
                          check=True).stdout.decode()


@pytest.mark.skipif(shutil.which("pdftotext") is None, reason="needs pdftotext")
@pytest.mark.parametrize("face, shown", [
    # the picture's own font: its glyphs read back to their letters
    ("Liberation Sans", True),
    # a font drawn by a stand-in: the same indices are other glyphs, so the
    # text is left out rather than drawn as other letters
    ("Calibri", False),
])
def test_an_emf_text_of_glyph_indices_reads_as_its_letters(face, shown):
    ttlib = pytest.importorskip("fontTools.ttLib")
    font = ttlib.TTFont(LIBERATION)
    cmap = font.getBestCmap()
    ids = [font.getGlyphID(cmap[ord(c)]) for c in "Glyphs"]
    records = [font_record(1, face), e(37, 1), glyph_text(10, 50, ids)]
    doc = doc_with_media(picture("rId5", 200, 100), {"rId5": ("text.emf", emf((0, 0, 200, 100), records))})
    out = text_of(doc)
    assert ("Glyphs" in out) == shown, out
    # never the indices taken for characters
    assert "".join(chr(i) for i in ids) not in out


# --- chart value axes ----------------------------------------------------------

C = 'xmlns:c="http://schemas.openxmlformats.org/drawingml/2006/chart"'


def series(values, name):
    pts = "".join(f'<c:pt idx="{i}"><c:v>{v}</c:v></c:pt>' for i, v in enumerate(values))
    cats = "".join(f'<c:pt idx="{i}"><c:v>K{i}</c:v></c:pt>' for i in range(len(values)))
    return (f'<c:ser><c:tx><c:v>{name}</c:v></c:tx><c:cat><c:strRef><c:strCache>{cats}</c:strCache></c:strRef>'
            f'</c:cat><c:val><c:numRef><c:numCache>{pts}</c:numCache></c:numRef></c:val></c:ser>')


def value_axis(ax_id, pos, scaling="", fmt=None, major=None):
    nf = f'<c:numFmt formatCode="{fmt}" sourceLinked="0"/>' if fmt is not None else ""
    mu = f'<c:majorUnit val="{major}"/>' if major else ""
    return (f'<c:valAx><c:axId val="{ax_id}"/><c:scaling>{scaling}</c:scaling><c:axPos val="{pos}"/>{nf}{mu}'
            '</c:valAx>')


def chart_doc(plot, legend=""):
    chart = (f'<c:chartSpace {C}><c:chart><c:autoTitleDeleted val="1"/><c:plotArea>{plot}</c:plotArea>{legend}'
             '</c:chart></c:chartSpace>')
    body = (f'<w:p><w:r><w:drawing><wp:inline {NS}><wp:extent cx="5080000" cy="2540000"/><a:graphic><a:graphicData '
            f'uri="http://schemas.openxmlformats.org/drawingml/2006/chart"><c:chart {C} r:id="rId7"/></a:graphicData>'
            '</a:graphic></wp:inline></w:drawing></w:r></w:p>' + para("After"))
    return package(body, parts=[("word/charts/chart1.xml", chart)],
                   rels=f'<Relationship Id="rId7" Type="{REL}chart" Target="charts/chart1.xml"/>')


def bars(values, axis):
    return (f'<c:barChart><c:barDir val="col"/>{series(values, "Units")}<c:axId val="1"/><c:axId val="2"/>'
            f'</c:barChart><c:catAx><c:axId val="1"/></c:catAx>{axis}')


@pytest.mark.skipif(shutil.which("pdftotext") is None, reason="needs pdftotext")
@pytest.mark.parametrize("plot, present, absent", [
    # the automatic axis over the values 30 and 50: 0 to 60 in steps of 10
    (bars([30, 50], value_axis(2, "l")), ["0", "10", "60"], ["200"]),
    # fixed bounds and step: 0 to 200 in steps of 50
    (bars([30, 50], value_axis(2, "l", '<c:max val="200"/><c:min val="0"/>', major=50)),
     ["0", "50", "150", "200"], ["60", "10"]),
    # a fixed upper bound alone: steps of 1, 2 or 5 times a power of ten
    (bars([30, 50], value_axis(2, "l", '<c:max val="1000"/>')), ["0", "200", "1000"], ["60"]),
    # the axis's own number format: thousands grouped, decimals, percentages, literal text
    (bars([1500, 2500], value_axis(2, "l", fmt="#,##0")), ["3,000"], ["3000"]),
    (bars([0.5, 1.5], value_axis(2, "l", fmt="0.00")), ["0.00", "1.50"], []),
    (bars([0.25, 0.5], value_axis(2, "l", fmt="0%")), ["0%", "20%", "60%"], ["0.2"]),
    (bars([3, 5], value_axis(2, "l", fmt="&quot;€&quot;0")), ["€0", "€6"], []),
    # a format linked to the data's own is shown as the general one; a date format as dates
    (bars([3, 5], value_axis(2, "l", fmt="0.00").replace('"0"', '"1"')), ["6"], ["6.00"]),
    (bars([3, 5], value_axis(2, "l", fmt="d-mmm")), ["0-Jan", "6-Jan"], ["6", "d-mmm"]),
    # a line series on a second value axis with bounds and a format of its own
    (bars([30, 50], value_axis(2, "l")) + '<c:lineChart>' + series([0.25, 0.5], "Share")
     + '<c:axId val="3"/><c:axId val="4"/></c:lineChart><c:catAx><c:axId val="3"/></c:catAx>'
     + value_axis(4, "r", '<c:max val="1"/>', fmt="0%"),
     ["60", "0%", "20%", "100%"], ["0.6", "1"]),
])
def test_a_charts_value_axes_take_their_bounds_and_formats(plot, present, absent):
    words = text_of(chart_doc(plot)).split()
    for w in present:
        assert w in words, (w, words)
    for w in absent:
        assert w not in words, (w, words)


# --- header paragraphs ---------------------------------------------------------

from test_render_page_steps import R, find, pages  # noqa: E402
from test_render_pictures import png  # noqa: E402

W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"'
HDR_NS = (f'{W} xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" '
          'xmlns:v="urn:schemas-microsoft-com:vml" '
          'xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006"')
GEOMETRY = ('<w:pgSz w:w="12240" w:h="15840"/><w:pgMar w:top="1440" w:right="1440" w:bottom="1440" '
            'w:left="1440" w:header="720" w:footer="720"/>')


def hp(text, ppr=""):
    return f'<w:p><w:pPr>{ppr}</w:pPr><w:r><w:t xml:space="preserve">{text}</w:t></w:r></w:p>'


def header_doc(inner, media=()):
    """A one-page document whose default header holds `inner`; its pictures
    are red PNG parts named by relationship id."""
    rels = "".join(f'<Relationship Id="{rid}" Type="{R}image" Target="media/{rid}.png"/>' for rid in media)
    parts = [("word/h1.xml", f"<w:hdr {HDR_NS}>{inner}</w:hdr>")]
    parts += [(f"word/media/{rid}.png", png(4, 4)) for rid in media]
    if media:
        parts.append(("word/_rels/h1.xml.rels", '<?xml version="1.0"?><Relationships xmlns="http://schemas.'
                      f'openxmlformats.org/package/2006/relationships">{rels}</Relationships>'))
    sect = f'<w:sectPr><w:headerReference w:type="default" r:id="rh1"/>{GEOMETRY}</w:sectPr>'
    return package(hp("Body"), sect=sect, parts=parts,
                   rels=f'<Relationship Id="rh1" Type="{R}header" Target="h1.xml"/>')


def inline(rid, w, h):
    return ('<w:r><w:drawing><wp:inline xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/'
            f'wordprocessingDrawing"><wp:extent cx="{int(w * 12700)}" cy="{int(h * 12700)}"/><a:graphic '
            'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"><a:graphicData uri="http://schemas.'
            'openxmlformats.org/drawingml/2006/picture"><pic:pic xmlns:pic="http://schemas.openxmlformats.org/'
            f'drawingml/2006/picture"><pic:blipFill><a:blip r:embed="{rid}"/></pic:blipFill></pic:pic>'
            '</a:graphicData></a:graphic></wp:inline></w:drawing></w:r>')


def cell_table(text):
    return (f'<w:tbl><w:tblGrid><w:gridCol w:w="4000"/></w:tblGrid><w:tr><w:tc>{hp(text)}</w:tc></w:tr></w:tbl>')


def sdt(inner):
    return f"<w:sdt><w:sdtContent>{inner}</w:sdtContent></w:sdt>"


HRULE = ('<w:p><w:r><w:pict><v:rect style="width:0;height:1.5pt" o:hr="t" o:hrstd="t" '
         'xmlns:o="urn:schemas-microsoft-com:office:office" fillcolor="#a0a0a0" stroked="f"/></w:pict></w:r></w:p>')


@pytest.mark.skipif(shutil.which("pdftotext") is None, reason="needs pdftotext")
@pytest.mark.parametrize("inner, word, x, top", [
    # a paragraph of a table inside a content control: drawn in its cell
    (sdt(cell_table("Cell")), "Cell", 72, None),
    # a paragraph directly inside a block content control: a header line
    (sdt(hp("Top")), "Top", 72, 36),
    # a frame anchored to the page both ways, with its x and y
    (hp("Framed", '<w:framePr w:hAnchor="page" w:vAnchor="page" w:x="4320" w:y="360"/>'), "Framed", 216, 18),
    # a blank paragraph holding only a horizontal rule keeps its line; one
    # whose only picture is the fallback of an alternative likewise
    (HRULE + hp("Next"), "Next", 72, 61.5),
    ('<w:p><w:r><mc:AlternateContent><mc:Choice Requires="wps"/><mc:Fallback><w:pict/></mc:Fallback>'
     '</mc:AlternateContent></w:r></w:p>' + hp("Next"), "Next", 72, 61.5),
])
def test_header_paragraphs_stand_where_their_kind_puts_them(inner, word, x, top):
    words = find(pages(header_doc(inner))[0], word)
    assert words, word
    _, x0, y0, _, _ = words[0]
    assert x0 == pytest.approx(x, abs=1.5)
    if top is not None:
        assert y0 == pytest.approx(top, abs=3)


@pytest.mark.parametrize("inner, text_below", [
    # text then a picture too wide for the rest of the line: the picture goes on below the text
    ('<w:p><w:r><w:t>Lead</w:t></w:r>' + inline("rP", 460, 20) + '</w:p>', False),
    # pictures wider together than the line before any text: they take the line, the text follows below
    ('<w:p>' + inline("rP", 300, 20) + inline("rQ", 300, 20) + '<w:r><w:t>Tail</w:t></w:r></w:p>', True),
])
def test_header_pictures_share_or_own_the_line(inner, text_below):
    doc = header_doc(inner, media=("rP", "rQ"))
    rows = page_rows(_native.render(doc, pdf=False, pages=[0], png_dpi=72.0)[1][0])
    red = [y for y, row in enumerate(rows[:72]) for c in row if c[0] > 200 and c[1] < 60 and c[2] < 60]
    word = [w for w in pages(doc)[0] if w[0] in ("Lead", "Tail")][0]
    if text_below:
        assert word[2] >= max(red) - 1, (word, min(red), max(red))
    else:
        assert word[4] <= min(red) + 1, (word, min(red), max(red))


# --- the comment listing after the last page -----------------------------------

def commented_doc(texts):
    """One paragraph per comment, each commented whole."""
    body = "".join(f'<w:p><w:commentRangeStart w:id="{i}"/><w:r><w:t>Anchor{i}</w:t></w:r><w:commentRangeEnd '
                   f'w:id="{i}"/><w:r><w:commentReference w:id="{i}"/></w:r></w:p>' for i in range(len(texts)))
    comments = "".join(f'<w:comment w:id="{i}" w:author="Ann" w:initials="A"><w:p><w:r><w:t>{t}</w:t></w:r></w:p>'
                       '</w:comment>' for i, t in enumerate(texts))
    return package(body, sect=f"<w:sectPr>{GEOMETRY}</w:sectPr>",
                   parts=[("word/comments.xml", f"<w:comments {W}>{comments}</w:comments>")],
                   rels=f'<Relationship Id="rc" Type="{R}comments" Target="comments.xml"/>')


@pytest.mark.skipif(shutil.which("pdftotext") is None, reason="needs pdftotext")
def test_a_long_listed_comment_runs_on_across_pages_and_long_words_are_cut():
    words = [f"w{k}" for k in range(900)]
    doc = commented_doc(["Short one", " ".join(words) + " " + "x" * 200])
    pdf = _native.docx_to_pdf(doc, move_comments=True)
    out = subprocess.run(["pdftotext", "-bbox", "-", "-"], input=pdf, capture_output=True, check=True).stdout.decode()
    import re
    listed = re.findall(r'<word xMin="([\d.]+)" yMin="[\d.]+" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>', out)
    got = [t for _, _, _, t in listed]
    # Every word, in order, and every line on its page (Letter: 792 high, 612 wide).
    assert [t for t in got if t.startswith("w") and t[1:].isdigit()] == words
    assert all(float(y1) <= 792 - 36 and float(x1) <= 612 for _, x1, y1, _ in listed)
    assert "".join(t for t in got if set(t) == {"x"}) == "x" * 200


# --- the footnote separator ----------------------------------------------------

@pytest.mark.skipif(shutil.which("pdftotext") is None, reason="needs pdftotext")
@pytest.mark.parametrize("runs, rule", [
    ('<w:r><w:t>Notes follow</w:t></w:r>', False),
    # text and the separator mark: the text, and the rule below it
    ('<w:r><w:t>Notes follow</w:t></w:r><w:r><w:separator/></w:r>', True),
])
def test_a_separator_of_text_draws_its_text_and_its_rule(runs, rule):
    from test_render_page_steps import notes_doc, separator_rules
    doc = notes_doc(f'<w:footnote w:type="separator" w:id="-1"><w:p>{runs}</w:p></w:footnote>')
    words = pages(doc)[0]
    text, note = find(words, "follow")[0], find(words, "note.")[0]
    assert text[4] < note[2]
    rules = separator_rules(doc)
    assert bool(rules) == rule
    if rule:  # between the text and the note (PDF y grows upwards)
        y = 792 - rules[0][1]
        assert text[4] <= y <= note[2], (text, y, note)


# --- CJK characters on a vertical page -----------------------------------------

def ink_box_and_bars(rows):
    """The ink's box, and the strokes a scan down the middle of it crosses."""
    ink = [(x, y) for y, row in enumerate(rows) for x, rgb in enumerate(row) if sum(rgb) < 384]
    xs, ys = [x for x, _ in ink], [y for _, y in ink]
    cx = (min(xs) + max(xs)) // 2
    down = [sum(rows[y][cx]) < 384 for y in range(min(ys), max(ys) + 1)]
    return (min(xs), max(xs), min(ys), max(ys)), sum(1 for i, v in enumerate(down) if v and (i == 0 or not down[i - 1]))


DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"


@pytest.mark.skipif(shutil.which("pdftoppm") is None, reason="needs pdftoppm")
@pytest.mark.skipif(not __import__("os").path.exists(DEJAVU), reason="DejaVu Sans is not installed")
def test_the_png_stands_cjk_characters_upright_on_a_vertical_page_as_the_pdf_does():
    # U+4DC0 (six level bars) is one of the few characters of the CJK range
    # that an installed face (DejaVu Sans) draws; the machine's faces are
    # searched in a child process.
    import base64
    from test_render_drawn_content import in_child
    sect = ('<w:sectPr><w:pgSz w:w="12240" w:h="15840"/><w:pgMar w:top="1440" w:right="1440" w:bottom="1440" '
            'w:left="1440"/><w:textDirection w:val="tbRl"/></w:sectPr>')
    fonts = '<w:rFonts w:ascii="DejaVu Sans" w:hAnsi="DejaVu Sans" w:eastAsia="DejaVu Sans"/>'
    doc = package(f'<w:p><w:r><w:rPr>{fonts}<w:sz w:val="96"/></w:rPr><w:t>\u4dc0</w:t></w:r></w:p>', sect)
    png, pdf = (base64.b64decode(v) for v in in_child(doc, True, (
        "print(base64.b64encode(_native.docx_to_png(doc, dpi=72)[0]).decode());"
        "print(base64.b64encode(_native.docx_to_pdf(doc)).decode())")).split())
    png_box, png_bars = ink_box_and_bars(page_rows(png))
    pdf_png = subprocess.run(["pdftoppm", "-r", "72", "-png", "-"], input=pdf, capture_output=True, check=True).stdout
    pdf_box, pdf_bars = ink_box_and_bars(page_rows(pdf_png))
    # Upright, its six bars lie level: a scan down its middle crosses them all.
    assert png_bars == 6 and pdf_bars == 6, (png_bars, pdf_bars)
    assert all(abs(a - b) <= 2 for a, b in zip(png_box, pdf_box)), (png_box, pdf_box)


# --- table styles --------------------------------------------------------------

def shaded(kind, rgb):
    return f'<w:tblStylePr w:type="{kind}"><w:tcPr><w:shd w:val="clear" w:color="auto" w:fill="{rgb}"/></w:tcPr></w:tblStylePr>'


BANDED = ('<w:style w:type="table" w:styleId="Banded"><w:name w:val="Banded"/>' + shaded("firstRow", "FF0000")
          + shaded("band1Horz", "00FF00") + shaded("band2Horz", "0000FF") + shaded("lastRow", "FFFF00") + '</w:style>')


def styled_table_doc(look, rows=4):
    cells = "".join(f'<w:tr><w:tc><w:tcPr><w:tcW w:w="2000" w:type="dxa"/></w:tcPr><w:p><w:r><w:t>r{i}</w:t></w:r>'
                    '</w:p></w:tc></w:tr>' for i in range(rows))
    body = (f'<w:tbl><w:tblPr><w:tblStyle w:val="Banded"/><w:tblW w:w="2000" w:type="dxa"/>{look}</w:tblPr>'
            f'<w:tblGrid><w:gridCol w:w="2000"/></w:tblGrid>{cells}</w:tbl><w:p/>')
    return package(body, sect=f"<w:sectPr>{GEOMETRY}</w:sectPr>",
                   parts=[("word/styles.xml", f"<w:styles {W}>{BANDED}</w:styles>")],
                   rels=f'<Relationship Id="rs" Type="{R}styles" Target="styles.xml"/>')


RED_, GREEN, BLUE, YELLOW = (255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 0)


@pytest.mark.skipif(shutil.which("pdftotext") is None, reason="needs pdftotext")
@pytest.mark.parametrize("look, colours", [
    # header row, then the bands; the last row is a band while the look leaves the total row off
    ('<w:tblLook w:firstRow="1" w:lastRow="0"/>', [RED_, GREEN, BLUE, GREEN]),
    ("", [RED_, GREEN, BLUE, GREEN]),
    # the total row turned on: the style's last-row shading
    ('<w:tblLook w:firstRow="1" w:lastRow="1"/>', [RED_, GREEN, BLUE, YELLOW]),
    # no header row: row 0 is the first band
    ('<w:tblLook w:firstRow="0" w:lastRow="1"/>', [GREEN, BLUE, GREEN, YELLOW]),
    # no bands
    ('<w:tblLook w:firstRow="1" w:noHBand="1"/>', [RED_, None, None, None]),
    # the older hexadecimal look: 0x0020 header row, 0x0040 total row, 0x0200 no bands
    ('<w:tblLook w:val="0060"/>', [RED_, GREEN, BLUE, YELLOW]),
    ('<w:tblLook w:val="0200"/>', [None, None, None, None]),
    ('<w:tblLook w:val="0200" w:firstRow="1"/>', [RED_, None, None, None]),
])
def test_a_table_styles_rows_take_their_conditional_shading(look, colours):
    doc = styled_table_doc(look)
    rows = page_rows(_native.render(doc, pdf=False, pages=[0], png_dpi=72.0)[1][0])
    words = pages(doc)[0]
    for i, want in enumerate(colours):
        _, x0, y0, x1, y1 = find(words, f"r{i}")[0]
        # the cell's ground right of its text
        box = (int(x1) + 20, int(y0) + 2, int(x1) + 40, int(y1) - 2)
        assert count(rows, want or (255, 255, 255), box, 40) > 0.8 * 20 * (int(y1) - int(y0) - 4), (i, want)


@pytest.mark.skipif(shutil.which("pdftotext") is None, reason="needs pdftotext")
def test_a_chart_series_without_numbers_is_left_out_and_the_next_keeps_its_place():
    unnamed = series([4, 6], "X").replace("<c:tx><c:v>X</c:v></c:tx>", "")
    plot = (f'<c:barChart><c:barDir val="col"/>{series([3, 5], "Units")}{series(["n/a", "tbc"], "Notes")}'
            f'{unnamed}<c:axId val="1"/><c:axId val="2"/></c:barChart><c:catAx><c:axId val="1"/></c:catAx>'
            + value_axis(2, "l"))
    words = text_of(chart_doc(plot, "<c:legend/>")).split()
    assert "Units" in words and "Notes" not in words
    # the third series is named by its place among all series
    assert "Series" in words and words[words.index("Series") + 1] == "3", words


@pytest.mark.skipif(shutil.which("pdfinfo") is None, reason="needs pdfinfo")
def test_the_comment_listing_of_a_turned_document_stands_on_its_sheet():
    import io
    import zipfile
    doc = commented_doc(["A note"])
    src, out = zipfile.ZipFile(io.BytesIO(doc)), io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        for name in src.namelist():
            data = src.read(name)
            if name == "word/document.xml":
                data = data.replace(b"</w:sectPr>", b'<w:textDirection w:val="tbRl"/></w:sectPr>')
            z.writestr(name, data)
    pdf = _native.docx_to_pdf(out.getvalue(), move_comments=True)
    info = subprocess.run(["pdfinfo", "-f", "1", "-l", "2", "-"], input=pdf, capture_output=True,
                          check=True).stdout.decode()
    sizes = [line.split(":", 1)[1].split("pts")[0].strip() for line in info.splitlines() if line.startswith("Page") and "size:" in line]
    # the listing page is an upright Letter sheet, as the turned page's sheet is
    assert sizes[-1].replace(" ", "") == "612x792", sizes


# --- vertical merges -----------------------------------------------------------

def merge_cell(text, merge=""):
    return (f"<w:tc><w:tcPr><w:tcW w:w='3000' w:type='dxa'/>{merge}</w:tcPr><w:p><w:r><w:t>{text}</w:t></w:r></w:p>"
            "</w:tc>")


@pytest.mark.parametrize("rows, shown", [
    # a merge over two rows shows its first cell's text; the continuing cell's is hidden under it
    ([[merge_cell("Top", '<w:vMerge w:val="restart"/>'), merge_cell("B1")],
      [merge_cell("Under", "<w:vMerge/>"), merge_cell("B2")]], "Top B1\nB2\n"),
    # a cell continuing a merge that no cell above starts shows its text
    ([[merge_cell("Orphan", "<w:vMerge/>"), merge_cell("B1")]], "Orphan B1\n"),
    ([[merge_cell("A1"), merge_cell("B1")], [merge_cell("Orphan", "<w:vMerge/>"), merge_cell("B2")]],
     "A1 B1\nOrphan B2\n"),
])
def test_a_continuing_cell_without_a_merge_above_shows_its_text(rows, shown):
    grid = "<w:tblGrid><w:gridCol w:w='3000'/><w:gridCol w:w='3000'/></w:tblGrid>"
    body = f"<w:tbl><w:tblPr/>{grid}" + "".join("<w:tr>" + "".join(r) + "</w:tr>" for r in rows) + "</w:tbl><w:p/>"
    import json
    assert json.loads(_native.render(package(body), pdf=False)[2])["pages"][0]["text"] == shown


@pytest.mark.skipif(shutil.which("pdffonts") is None, reason="needs pdffonts")
@pytest.mark.parametrize("move", [True, False])
def test_listed_and_balloon_comments_draw_letters_their_face_lacks_in_a_face_that_has_them(move):
    # Carlito (standing for Calibri) has no Hebrew; Liberation Sans has.
    doc = commented_doc(["\u05e9\u05dc\u05d5\u05dd"])
    kw = {"move_comments": True} if move else {"revisions": "word"}
    pdf = _native.docx_to_pdf(doc, **kw)
    last = subprocess.run(["pdfinfo", "-"], input=pdf, capture_output=True, check=True).stdout.decode()
    pages_n = int(next(line.split()[-1] for line in last.splitlines() if line.startswith("Pages:")))
    fonts = subprocess.run(["pdffonts", "-f", str(pages_n), "-l", str(pages_n), "-"], input=pdf,
                           capture_output=True, check=True).stdout.decode()
    assert "LiberationSans" in fonts, fonts
