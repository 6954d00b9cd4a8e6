"""Comment balloons in the pane beside the page, a chart's logarithmic axes
and date, time and exponent formats, and the region records of metafile
pictures, on small built documents read back from the PDF's drawing
operators, pdftotext and PNG pixels."""
import re
import shutil
import struct
import subprocess
import zlib

import pytest

from quorvel_redlines import _native
from test_render import package
from test_render_base_steps import doc_with_media, emf, rec, wmf
from test_render_drawings import count, page_rows
from test_render_output_steps import bars, chart_doc, e, series, text_of, value_axis
from test_render_pictures import picture

W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"'
R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
LETTER = ('<w:sectPr><w:pgSz w:w="12240" w:h="15840"/><w:pgMar w:top="1440" w:right="1440" w:bottom="1440" '
          'w:left="1440" w:header="720" w:footer="720" w:gutter="0"/></w:sectPr>')
needs_poppler = pytest.mark.skipif(shutil.which("pdftotext") is None or shutil.which("pdffonts") is None,
                                   reason="needs poppler")

# --- comment balloons ----------------------------------------------------------

# A Letter page with 1 inch margins is shrunk to 224/300 beside its pane.
SCALE = 224 / 300
PANE = 612 - 72 + 9.15
BOX_LEFT, BOX_RIGHT = PANE + 16.67 / SCALE, PANE + 257.3 - 3.4 / SCALE


def balloon_doc(comments, styles="", same_line=False):
    """One commented word per comment (all on one line with `same_line`),
    each comment (author, text) from the list."""
    runs = [f'<w:commentRangeStart w:id="{i}"/><w:r><w:t xml:space="preserve">Word{i} </w:t></w:r>'
            f'<w:commentRangeEnd w:id="{i}"/><w:r><w:commentReference w:id="{i}"/></w:r>'
            for i in range(len(comments))]
    body = f'<w:p>{"".join(runs)}</w:p>' if same_line else "".join(f"<w:p>{r}</w:p>" for r in runs)
    notes = "".join(f'<w:comment w:id="{i}" w:author="{a}" w:initials="{a[0]}"><w:p><w:r><w:t>{t}</w:t></w:r>'
                    '</w:p></w:comment>' for i, (a, t) in enumerate(comments))
    parts = [("word/comments.xml", f"<w:comments {W}>{notes}</w:comments>")]
    rels = f'<Relationship Id="rc" Type="{R}comments" Target="comments.xml"/>'
    if styles:
        parts.append(("word/styles.xml", f"<w:styles {W}>{styles}</w:styles>"))
        rels += f'<Relationship Id="rs" Type="{R}styles" Target="styles.xml"/>'
    return package(body, sect=LETTER, parts=parts, rels=rels)


def content(pdf):
    out = b""
    for m in re.finditer(rb"(?<!end)stream\r?\n(.*?)endstream", pdf, re.S):
        try:
            out += zlib.decompress(m.group(1))
        except zlib.error:
            out += m.group(1)
    return out.decode("latin-1")


NUM = r"(-?[\d.]+)"


def boxes(pdf):
    """The outlines of 20 points filled as one path: the balloons, top first."""
    found = []
    for m in re.finditer(r"rg((?: -?[\d.]+ -?[\d.]+ [ml]){20}) h f\n", content(pdf)):
        v = [float(x) for x in re.findall(r"-?[\d.]+", m.group(1))]
        found.append(list(zip(v[0::2], v[1::2])))
    return found


def balloon_style(size=None, font=None):
    rpr = (f'<w:rFonts w:ascii="{font}" w:hAnsi="{font}"/>' if font else "") + (f'<w:sz w:val="{size}"/>' if size else "")
    return f'<w:style w:type="paragraph" w:styleId="BalloonText"><w:name w:val="Balloon Text"/><w:rPr>{rpr}</w:rPr></w:style>'


@pytest.mark.parametrize("comments, styles, same_line, lines, size", [
    # one short comment: one line at 9 pt
    ([("Ann", "Short")], "", False, [1], 9),
    # the BalloonText style's size sets the balloon's lines
    ([("Ann", "Short")], balloon_style(size=24), False, [1], 12),
    # a long comment wraps to the text width (257.3 - 26.87 / r): eleven lines
    ([("Ann", " ".join(["wrapping"] * 60))], "", False, [11], 9),
    # two comments on one line: the second stacked below the first
    ([("Ann", "First"), ("Bob", "Second")], "", True, [1], 9),
])
def test_a_balloon_stands_in_the_pane_as_a_rounded_box_from_its_anchors_top(comments, styles, same_line, lines,
                                                                               size):
    pdf = _native.docx_to_pdf(balloon_doc(comments, styles, same_line))
    found = boxes(pdf)
    assert len(found) == len(comments)
    line = 1.236 * size
    previous_bottom = None
    for box in found:
        xs, ys = [p[0] for p in box], [p[1] for p in box]
        assert min(xs) == pytest.approx(BOX_LEFT, abs=0.02) and max(xs) == pytest.approx(BOX_RIGHT, abs=0.02)
        height = max(ys) - min(ys)
        assert any(height == pytest.approx(n * line + 4.31, abs=0.03) for n in lines), height
        # corners rounded by 2.4 / r: the outline starts on the left edge that far above the foot
        assert box[0] == pytest.approx((BOX_LEFT, min(ys) + 2.4 / SCALE), abs=0.02)
        if previous_bottom is None:
            # the first box's top is its anchor's: the top of the first line
            assert 700 < max(ys) < 721
        else:
            assert max(ys) == pytest.approx(previous_bottom - 0.717 / SCALE, abs=0.02)
        previous_bottom = min(ys)


def test_a_balloons_connector_is_dashed_from_the_anchor_to_the_boxs_left_edge():
    text = content(_native.docx_to_pdf(balloon_doc([("Ann", "Short")])))
    (box,) = boxes(_native.docx_to_pdf(balloon_doc([("Ann", "Short")])))
    top = max(y for _, y in box)
    dash = f"{0.5376 / SCALE:.4f}"
    pieces = re.findall(rf"\[{dash} {dash}\] 0 d {NUM} w [\d. ]+ RG {NUM} {NUM} m {NUM} {NUM} l S \[\] 0 d", text)
    assert len(pieces) == 2
    (w1, x1, y1, x2, y2), (w2, x3, y3, x4, y4) = [[float(v) for v in p] for p in pieces]
    elbow = PANE - 3.5 / SCALE
    # along the anchor's foot to the elbow, then up to the box 4.6 / r below its top
    assert x1 < 100 and y1 == y2 and x2 == pytest.approx(elbow, abs=0.01)
    assert (x3, y3) == (x2, y2) and (x4, y4) == pytest.approx((BOX_LEFT, top - 4.6 / SCALE), abs=0.02)
    assert w1 == w2 == pytest.approx(0.179 / SCALE, abs=0.005)


@needs_poppler
@pytest.mark.parametrize("styles, label_font", [
    # no BalloonText style: the label in bold Times New Roman
    ("", "LiberationSerif-Bold"),
    # the style's own face
    (balloon_style(font="Arial"), "LiberationSans-Bold"),
])
def test_a_balloons_label_takes_the_balloon_styles_face_and_its_text_the_documents(styles, label_font):
    pdf = _native.docx_to_pdf(balloon_doc([("Ann", "Short")], styles))
    fonts = subprocess.run(["pdffonts", "-"], input=pdf, capture_output=True, check=True).stdout.decode()
    assert label_font in fonts, fonts
    # the label and the text read as one line: "Commented [A1]: Short"
    out = subprocess.run(["pdftotext", "-", "-"], input=pdf, capture_output=True, check=True).stdout.decode()
    assert "Commented [A1]: Short" in out, out


@needs_poppler
def test_a_long_balloons_lines_fill_the_text_width_and_stand_a_line_apart():
    pdf = _native.docx_to_pdf(balloon_doc([("Ann", " ".join(["wrapping"] * 60))]))
    html = subprocess.run(["pdftotext", "-bbox", "-", "-"], input=pdf, capture_output=True,
                          check=True).stdout.decode()
    words = [(float(x0), float(y0), float(x1)) for x0, y0, x1, t in re.findall(
        r'xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="[\d.]+">([^<]+)<', html) if t == "wrapping"]
    assert len(words) == 60
    tops = sorted({round(y0, 1) for _, y0, _ in words})
    assert len(tops) == 11
    # a line apart (1.236 x 9 pt, scaled), every line starting at the text's left and none past its right
    assert all(b - a == pytest.approx(1.236 * 9 * SCALE, abs=0.15) for a, b in zip(tops, tops[1:]))
    text_left, text_right = (BOX_LEFT + 3.4 / SCALE) * SCALE + 0.96, (BOX_RIGHT - 3.4 / SCALE) * SCALE + 0.96
    firsts = [min(x0 for x0, y0, _ in words if round(y0, 1) == t) for t in tops[1:]]
    assert all(x == pytest.approx(text_left, abs=0.6) for x in firsts), firsts
    assert max(x1 for _, _, x1 in words) <= text_right + 0.5


def test_a_balloon_is_drawn_in_the_png_pane_in_its_authors_tint():
    png = _native.render(balloon_doc([("Ann", "Short")]), pdf=False, pages=[0], png_dpi=72.0)[1][0]
    rows = page_rows(png)
    # the box's inside, on the page: x from (BOX_LEFT * r + 0.96), the top of the page's first line
    x0 = int(BOX_LEFT * SCALE + 0.96) + 3
    tint = (0xF8, 0xDC, 0xDD)
    assert count(rows, tint, (x0, 0, x0 + 150, 792), 6) > 150 * 4


# --- charts: logarithmic axes and date, time and exponent formats --------------

def dated(values, fmt, extra=""):
    """Bars over categories that are numbers of a format (a number cache)."""
    cats = "".join(f'<c:pt idx="{i}"><c:v>{v}</c:v></c:pt>' for i, v in enumerate(values))
    pts = "".join(f'<c:pt idx="{i}"><c:v>{i + 1}</c:v></c:pt>' for i in range(len(values)))
    ser = (f'<c:ser><c:tx><c:v>Units</c:v></c:tx><c:cat><c:numRef><c:numCache><c:formatCode>{fmt}</c:formatCode>'
           f'{cats}</c:numCache></c:numRef></c:cat><c:val><c:numRef><c:numCache>{pts}</c:numCache></c:numRef></c:val>'
           '</c:ser>')
    return (f'<c:barChart><c:barDir val="col"/>{ser}<c:axId val="1"/><c:axId val="2"/></c:barChart>'
            f'<c:dateAx><c:axId val="1"/>{extra}</c:dateAx>{value_axis(2, "l")}')


@pytest.mark.skipif(shutil.which("pdftotext") is None, reason="needs pdftotext")
@pytest.mark.parametrize("plot, present, absent, date1904", [
    # a logarithmic axis of base 10 over 5 and 500: powers from 1 to 1000
    (bars([5, 500], value_axis(2, "l", '<c:logBase val="10"/>')), ["1", "10", "100", "1000"], ["200", "400"], False),
    # of base 2 over 3 and 20: 2 to 32
    (bars([3, 20], value_axis(2, "l", '<c:logBase val="2"/>')), ["2", "4", "8", "16", "32"], ["5", "25"], False),
    # fixed bounds on a logarithmic axis
    (bars([5, 50], value_axis(2, "l", '<c:logBase val="10"/><c:max val="10000"/><c:min val="1"/>')),
     ["1", "100", "10000"], [], False),
    # the value axis in a date format: serial days from 1900
    (bars([43831, 43833], value_axis(2, "l", '<c:max val="43834"/><c:min val="43831"/>', fmt="yyyy-mm-dd",
                                     major=1)), ["2020-01-01", "2020-01-04"], ["43831"], False),
    # the same dates counted from 1904
    (bars([42369, 42370], value_axis(2, "l", '<c:max val="42370"/><c:min val="42369"/>', fmt="yyyy-mm-dd",
                                     major=1)), ["2020-01-01", "2020-01-02"], ["42369"], True),
    # times of day, and a twelve-hour clock
    (bars([0.5, 0.75], value_axis(2, "l", '<c:max val="1"/><c:min val="0"/>', fmt="h:mm", major=0.25)),
     ["0:00", "6:00", "12:00", "18:00"], ["0.25"], False),
    (bars([0.5, 0.75], value_axis(2, "l", '<c:max val="1"/><c:min val="0"/>', fmt="h AM/PM", major=0.25)),
     ["12", "6", "PM", "AM"], ["0.5"], False),
    # scientific notation
    (bars([1500, 2500], value_axis(2, "l", fmt="0.0E+00")), ["0.0E+00", "5.0E+02", "3.0E+03"], ["3000"], False),
    # categories that are dates: their cache's format, or the category axis's own
    (dated([43831, 43862], "mmm yy"), ["Jan", "Feb", "20"], ["43831", "43862"], False),
    (dated([43831, 43862], "General", '<c:numFmt formatCode="d/m/yyyy" sourceLinked="0"/>'),
     ["1/1/2020", "1/2/2020"], ["43831"], False),
])
def test_a_charts_axes_draw_logarithmic_scales_and_dates(plot, present, absent, date1904):
    doc = chart_doc(plot)
    if date1904:
        import io
        import zipfile
        src, out = zipfile.ZipFile(io.BytesIO(doc)), io.BytesIO()
        with zipfile.ZipFile(out, "w") as z:
            for item in src.infolist():
                data = src.read(item)
                if item.filename == "word/charts/chart1.xml":
                    data = data.replace(b"<c:chart>", b'<c:date1904 val="1"/><c:chart>')
                z.writestr(item, data)
        doc = out.getvalue()
    words = text_of(doc).split()
    for w in present:
        assert w in words, (w, words)
    for w in absent:
        assert w not in words, (w, words)


def bar_heights(plot):
    """Heights of the chart's bars (the series colour's filled rectangles), left to right."""
    found = re.findall(rf"0.310 0.506 0.741 rg {NUM} {NUM} {NUM} {NUM} re f", content(_native.docx_to_pdf(chart_doc(plot))))
    return [float(h) for _, _, _, h in sorted(found, key=lambda f: float(f[0]))]


def test_bars_on_a_logarithmic_axis_rise_by_the_logarithm_of_their_values():
    heights = bar_heights(bars([10, 100, 1000], value_axis(2, "l", '<c:logBase val="10"/>')))
    # the axis runs 10 to 1000: the bars stand 0, half and the whole plot high
    assert len(heights) == 3 and heights[0] == 0 and heights[2] > 100
    assert heights[1] == pytest.approx(heights[2] / 2, abs=0.02)


# --- metafile regions -------------------------------------------------------------

RED = 0x0000FF
RED_PAGE = [e(39, 1, 0, RED, 0), e(37, 1), e(37, 0x80000008, fmt="<I"), e(43, 0, 0, 100, 100)]


def quarters(data, kind):
    """The colours ("red", "white") of the picture's bottom left, bottom right, top left and top right quarters."""
    doc = doc_with_media(picture("rId5", 100, 100), {"rId5": (f"clip.{kind}", data)})
    rows = page_rows(_native.render(doc, pdf=False, pages=[0], png_dpi=72.0)[1][0])
    out = []
    for x0, y0 in ((72 + 5, 72 + 60), (72 + 60, 72 + 60), (72 + 5, 72 + 5), (72 + 60, 72 + 5)):
        red = count(rows, (255, 0, 0), (x0, y0, x0 + 30, y0 + 30), 40) > 0.9 * 900
        white = count(rows, (255, 255, 255), (x0, y0, x0 + 30, y0 + 30), 40) > 0.9 * 900
        out.append("red" if red else "white" if white else "mixed")
    return out


LEFT_HALF = e(30, 0, 0, 50, 100)
TOP_HALF = e(30, 0, 0, 100, 50)


@pytest.mark.parametrize("clip, want", [
    # OffsetClipRgn moves the left half's clip right by 50 units
    ([LEFT_HALF, e(26, 50, 0)], ["white", "red", "white", "red"]),
    ([LEFT_HALF, e(26, 0, 50)], ["red", "white", "white", "white"]),
    # SetMetaRgn: the clip becomes the meta region, which a reset does not lift
    ([LEFT_HALF, e(28), e(75, 0, 5)], ["red", "white", "red", "white"]),
    # later clips stay inside the meta region
    ([LEFT_HALF, e(28), TOP_HALF], ["white", "white", "red", "white"]),
    # a meta region set after SaveDC goes with RestoreDC
    ([e(33), LEFT_HALF, e(28), e(34, -1)], ["red", "red", "red", "red"]),
])
def test_an_emf_moves_its_clip_and_keeps_its_meta_region(clip, want):
    assert quarters(emf((0, 0, 100, 100), clip + RED_PAGE), "emf") == want


def region(*rects):
    """A CreateRegion record of rectangles (left, top, right, bottom), one scan each."""
    scans = b"".join(struct.pack("<6h", 2, t, b, l, r, 2) for l, t, r, b in rects)
    body = struct.pack("<hhihhh4h", 0, 6, 0, 22 + len(scans), len(rects), 2, 0, 0, 100, 100) + scans
    return struct.pack("<IH", 3 + len(body) // 2, 0x06FF) + body


# null pen, red brush (slots 0 and 1), then the region in slot 2
WMF_START = rec(0x02FA, 5, 0, 0, 0, 0) + rec(0x012D, 0) + rec(0x02FC, 0, 0x00FF, 0, 0) + rec(0x012D, 1)
WMF_FILL = rec(0x041B, 100, 100, 0, 0)


@pytest.mark.parametrize("records, want", [
    # a region of the right half selected as the clip
    (region((50, 0, 100, 100)) + rec(0x012C, 2) + WMF_FILL, ["white", "red", "white", "red"]),
    # moved left by 50 units
    (region((50, 0, 100, 100)) + rec(0x012C, 2) + rec(0x0220, 0, (-50) & 0xFFFF) + WMF_FILL,
     ["red", "white", "red", "white"]),
    # a region of two rectangles: the top left and bottom right quarters
    (region((0, 0, 50, 50), (50, 50, 100, 100)) + rec(0x012C, 2) + WMF_FILL, ["white", "red", "red", "white"]),
    # PaintRegion fills the region with the brush; FillRegion with the brush it names
    (region((0, 50, 100, 100)) + rec(0x012B, 2), ["red", "red", "white", "white"]),
    (region((0, 0, 100, 50)) + rec(0x0228, 2, 1), ["white", "white", "red", "red"]),
])
def test_a_wmf_region_clips_and_paints(records, want):
    assert quarters(wmf((0, 0, 100, 100), WMF_START + records, objects=4), "wmf") == want


# --- metafile texts and chart labels on the page -----------------------------------

def wmf_font(height, face=b""):
    name = face + b"\0" * (2 - len(face) % 2)
    return rec(0x02FB, height & 0xFFFF, 0, 0, 0, 400, 0, 0, 0, 0, *struct.unpack(f"<{len(name) // 2}H", name))


def wmf_text(x, y, text):
    data = text + b"\0" * (len(text) % 2)
    return rec(0x0521, len(text), *struct.unpack(f"<{len(data) // 2}H", data), y, x)


def words_of(pdf):
    html = subprocess.run(["pdftotext", "-bbox", "-", "-"], input=pdf, capture_output=True, check=True).stdout.decode()
    return {t: (float(a), float(b), float(c), float(d)) for a, b, c, d, t in re.findall(
        r'xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]+)<', html)}


@needs_poppler
@pytest.mark.parametrize("height, align, drawn_w, size, scale", [
    # a character height of 20 of the picture's 100 units: 20 pt on a 100 pt picture
    (-20, 2 | 24, 200, 20.0, None),
    # a cell height of 20: the em it holds, some 87 % of it in Liberation Sans
    (20, 2 | 24, 200, (16.5, 18.5), None),
    # a picture drawn twice as wide as it was written: the text twice as wide
    (-20, 2 | 24, 400, 20.0, 200),
])
def test_a_metafile_text_of_no_font_name_ends_at_its_anchor_in_arials_face(height, align, drawn_w, size, scale):
    records = wmf_font(height) + rec(0x012D, 0) + rec(0x012E, align) + wmf_text(100, 50, b"Hello")
    data = wmf((0, 0, 200, 100), records)
    pdf = _native.docx_to_pdf(doc_with_media(picture("rId5", drawn_w, 100), {"rId5": ("t.wmf", data)}))
    fonts = subprocess.run(["pdffonts", "-"], input=pdf, capture_output=True, check=True).stdout.decode()
    assert "LiberationSans" in fonts, fonts
    text = content(pdf)
    (shown,) = [float(v) for v in re.findall(r"LiberationSans ([\d.]+) Tf", text)]
    if isinstance(size, tuple):
        assert size[0] < shown < size[1]
    else:
        assert shown == pytest.approx(size, abs=0.01)
    if scale:
        assert f"{scale:.2f} Tz" in text or f"{scale / 100:.4f} 0 0 1 " in text
    x0, y0, x1, y1 = words_of(pdf)["Hello"]
    # right-aligned: the text ends at the reference point, half way across the picture
    assert x1 == pytest.approx(72 + drawn_w / 2, abs=0.6)


def resized(doc, member, old, new):
    import io
    import zipfile
    src, out = zipfile.ZipFile(io.BytesIO(doc)), io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        for item in src.infolist():
            data = src.read(item)
            if item.filename == member:
                data = data.replace(old, new)
            z.writestr(item, data)
    return out.getvalue()


def test_a_charts_title_and_axis_labels_stand_on_the_quarter_point_grid():
    # A 300 pt high chart: its title at 14 pt and axis labels at 9 pt, written 13.92 and 9.12.
    doc = resized(chart_doc(bars([3, 5], value_axis(2, "l"))), "word/document.xml", b'cy="2540000"', b'cy="3810000"')
    doc = resized(doc, "word/charts/chart1.xml", b'<c:autoTitleDeleted val="1"/>', b"<c:title/>")
    sizes = set(re.findall(r"([\d.]+) Tf", content(_native.docx_to_pdf(doc))))
    assert {"13.92", "9.12"} <= sizes, sizes
    assert not {"14.00", "9.00"} & sizes


# --- frames placed from the page's top ---------------------------------------------

@needs_poppler
@pytest.mark.parametrize("y, h, top", [
    # within the page: where its offset puts it (200 pt down)
    (4000, 2000, 200),
    # past the page's foot: pulled up until its foot is the page's (100 pt high)
    (20000, 2000, 792 - 100),
    # taller than the page: its top on the page's top
    (20000, 18000, 0),
])
def test_a_frame_placed_past_the_pages_foot_stands_on_the_page(y, h, top):
    body = (f'<w:p><w:pPr><w:framePr w:w="2000" w:h="{h}" w:hRule="exact" w:hAnchor="page" w:vAnchor="page" '
            f'w:x="2000" w:y="{y}"/></w:pPr><w:r><w:t>Framed</w:t></w:r></w:p><w:p><w:r><w:t>Body</w:t></w:r></w:p>')
    words = words_of(_native.docx_to_pdf(package(body, sect=LETTER)))
    assert "Framed" in words and "Body" in words
    assert words["Framed"][1] == pytest.approx(top, abs=0.5)
