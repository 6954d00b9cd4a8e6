"""Drawings as a reader sees them on the page: lines and their flips, shapes
and text boxes sized relative to the page, charts of bar and line series, and
the text that boxes, diagrams and charts show kept in the PDF's text layer."""
import re
import shutil
import subprocess
import zlib

import pytest

from quorvel_redlines import _native
from test_render import package
from test_render_drawings import NS

RED = (1.0, 0.0, 0.0)


def painted(doc, colour=RED):
    """The paths of the first page painted (filled or stroked) in a colour, as
    lists of points from the page's top-left corner, in points."""
    pdf = _native.docx_to_pdf(doc)
    height = float(re.search(rb"/MediaBox \[\s*[-\d.]+ [-\d.]+ [-\d.]+ ([-\d.]+)", pdf).group(1))
    out = []
    for m in re.finditer(rb"stream\r?\n(.*?)endstream", pdf, re.S):
        data = m.group(1)
        try:
            data = zlib.decompress(data)
        except zlib.error:
            pass
        if b" rg" not in data and b" RG" not in data:
            continue
        nums, fill, stroke, path = [], None, None, []
        for tok in data.decode("latin1").split():
            try:
                nums.append(float(tok))
                continue
            except ValueError:
                pass
            if tok == "rg":
                fill = tuple(nums[-3:])
            elif tok == "RG":
                stroke = tuple(nums[-3:])
            elif tok == "re":
                x, y, w, h = nums[-4:]
                path += [(x, y), (x + w, y), (x + w, y + h), (x, y + h)]
            elif tok in ("m", "l"):
                path.append(tuple(nums[-2:]))
            elif tok == "c":
                path += [tuple(nums[-6:-4]), tuple(nums[-4:-2]), tuple(nums[-2:])]
            elif tok in ("f", "f*", "S", "s", "B", "b", "n"):
                used = stroke if tok in ("S", "s") else fill
                if path and used == colour:
                    out.append([(x, height - y) for x, y in path])
                path = []
            nums = []
        break
    return out


def extent(paths):
    """The box (left, top, right, bottom) of all the points of some paths."""
    pts = [p for path in paths for p in path]
    xs, ys = [p[0] for p in pts], [p[1] for p in pts]
    return min(xs), min(ys), max(xs), max(ys)


def line_shape(flip="", cx=100, cy=50, prst="line", ends="", width=25400):
    """An inline line shape of a cx x cy pt frame, stroked red 2 pt wide,
    with the line-end markup `ends`."""
    return (f'<w:p><w:r><w:drawing><wp:inline {NS}><wp:extent cx="{cx * 12700}" cy="{cy * 12700}"/><a:graphic>'
            '<a:graphicData uri="http://schemas.microsoft.com/office/word/2010/wordprocessingShape"><wps:wsp>'
            f'<wps:spPr><a:xfrm{flip}><a:off x="0" y="0"/><a:ext cx="{cx * 12700}" cy="{cy * 12700}"/></a:xfrm>'
            f'<a:prstGeom prst="{prst}"><a:avLst/></a:prstGeom><a:ln w="{width}"><a:solidFill><a:srgbClr val="FF0000"/>'
            f'</a:solidFill>{ends}</a:ln></wps:spPr><wps:bodyPr/></wps:wsp></a:graphicData></a:graphic></wp:inline>'
            '</w:drawing></w:r></w:p>')


@pytest.mark.parametrize("flip, start, end", [
    ("", (0, 0), (100, 50)),
    (' flipH="1"', (100, 0), (0, 50)),
    (' flipV="1"', (0, 50), (100, 0)),
    (' flipH="1" flipV="1"', (100, 50), (0, 0)),
])
def test_a_line_runs_from_corner_to_corner_of_its_frame(flip, start, end):
    # Points relative to the frame's top-left corner.
    (path,) = painted(package(line_shape(flip)))
    left, top = min(p[0] for p in path), min(p[1] for p in path)
    got = [(round(x - left, 1), round(y - top, 1)) for x, y in path]
    assert got == [start, end]


@pytest.mark.parametrize("prst, flip, ends, tips", [
    ("line", "", '<a:tailEnd type="triangle"/>', [(105.4, 52.7)]),
    ("line", "", '<a:headEnd type="arrow"/>', [(-5.4, -2.7)]),
    ("straightConnector1", ' flipV="1"', '<a:headEnd type="triangle"/><a:tailEnd type="stealth"/>',
     [(-5.4, 52.7), (105.4, -2.7)]),
    ("bentConnector3", "", '<a:tailEnd type="triangle"/>', [(106, 50)]),
    ("line", "", '<a:tailEnd type="none"/>', []),
])
def test_lines_and_connectors_carry_the_arrowheads_of_their_ends(prst, flip, ends, tips):
    # Tips relative to the line's own frame (its top-left corner at the
    # leftmost, topmost stroke point); an arrowhead is a filled triangle.
    paths = painted(package(line_shape(flip, prst=prst, ends=ends)))
    strokes = [p for p in paths if len(p) != 3]
    left, top = min(x for p in strokes for x, _ in p), min(y for p in strokes for _, y in p)
    got = sorted((round(p[1][0] - left, 1), round(p[1][1] - top, 1)) for p in paths if len(p) == 3)
    assert got == sorted(tips)


@pytest.mark.parametrize("emu, width", [(12700, 1.0), (25400, 2.0), (101600, 8.0), (0, 0.4)])
def test_a_lines_width_is_its_own_beyond_four_points(emu, width):
    pdf = _native.docx_to_pdf(package(line_shape(width=emu)))
    drawn = []
    for m in re.finditer(rb"stream\r?\n(.*?)endstream", pdf, re.S):
        try:
            data = zlib.decompress(m.group(1))
        except zlib.error:
            data = m.group(1)
        drawn += [float(w) for w in re.findall(rb"([\d.]+) w 1\.000 0\.000 0\.000 RG", data)]
    assert drawn and all(abs(w - width) < 0.01 for w in drawn), drawn


WP14 = 'xmlns:wp14="http://schemas.microsoft.com/office/word/2010/wordprocessingDrawing"'
LETTER = ('<w:sectPr><w:pgSz w:w="12240" w:h="15840"/><w:pgMar w:top="1440" w:right="1440" w:bottom="1440" '
          'w:left="1440" w:header="720" w:footer="720" w:gutter="0"/></w:sectPr>')


def anchored_shape(rel_sizes, text="", body_pr=""):
    """A red rectangle of a 100 x 50 pt extent anchored at the page's top-left
    corner, with relative-size markup and optionally a text body."""
    txbx = (f'<wps:txbx><w:txbxContent><w:p><w:r><w:t>{text}</w:t></w:r></w:p></w:txbxContent></wps:txbx>'
            if text else "")
    return (f'<w:p><w:r><w:drawing><wp:anchor {NS} {WP14} distT="0" distB="0" distL="0" distR="0" simplePos="0" '
            'relativeHeight="1" behindDoc="0" locked="0" layoutInCell="1" allowOverlap="1">'
            '<wp:simplePos x="0" y="0"/><wp:positionH relativeFrom="page"><wp:posOffset>0</wp:posOffset>'
            '</wp:positionH><wp:positionV relativeFrom="page"><wp:posOffset>0</wp:posOffset></wp:positionV>'
            '<wp:extent cx="1270000" cy="635000"/><wp:wrapNone/><wp:docPr id="1" name="s"/><a:graphic>'
            '<a:graphicData uri="http://schemas.microsoft.com/office/word/2010/wordprocessingShape"><wps:wsp>'
            '<wps:spPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="1270000" cy="635000"/></a:xfrm>'
            '<a:prstGeom prst="rect"><a:avLst/></a:prstGeom><a:solidFill><a:srgbClr val="FF0000"/></a:solidFill>'
            f'</wps:spPr>{txbx}<wps:bodyPr>{body_pr}</wps:bodyPr></wps:wsp></a:graphicData></a:graphic>{rel_sizes}'
            '</wp:anchor></w:drawing></w:r></w:p>')


def rel_w(frm, pct):
    return f'<wp14:sizeRelH relativeFrom="{frm}"><wp14:pctWidth>{pct}</wp14:pctWidth></wp14:sizeRelH>'


def rel_h(frm, pct):
    return f'<wp14:sizeRelV relativeFrom="{frm}"><wp14:pctHeight>{pct}</wp14:pctHeight></wp14:sizeRelV>'


@pytest.mark.parametrize("sizes, text, body_pr, want", [
    ("", "", "", (100, 50)),
    (rel_w("page", 50000), "", "", (306, 50)),
    (rel_w("margin", 50000), "", "", (234, 50)),
    (rel_w("leftMargin", 100000), "", "", (72, 50)),
    (rel_h("page", 10000), "", "", (100, 79)),  # 79.2
    (rel_h("margin", 50000), "", "", (100, 324)),
    (rel_w("margin", 25000) + rel_h("topMargin", 50000), "Boxed", "", (117, 36)),
    # A text body that fits its shape keeps its own height.
    (rel_w("page", 50000) + rel_h("page", 50000), "Boxed", "<a:spAutoFit/>", (306, 50)),
])
def test_shapes_and_text_boxes_take_their_relative_sizes(sizes, text, body_pr, want):
    x0, y0, x1, y1 = extent(painted(package(anchored_shape(sizes, text, body_pr), sect=LETTER)))
    assert (x0, y0) == (0, 0)
    assert (round(x1), round(y1)) == want


def anchored_rect(pos_h, pos_v, wrap="<wp:wrapNone/>"):
    """A red 100 x 50 pt rectangle anchored by the given positions, then the
    anchoring paragraph's word."""
    return (f'<w:p><w:r><w:drawing><wp:anchor {NS} distT="0" distB="0" distL="0" distR="0" simplePos="0" '
            f'relativeHeight="1" behindDoc="0" locked="0" layoutInCell="1" allowOverlap="1"><wp:simplePos x="0" '
            f'y="0"/>{pos_h}{pos_v}<wp:extent cx="1270000" cy="635000"/>{wrap}<wp:docPr id="1" name="s"/>'
            '<a:graphic><a:graphicData uri="http://schemas.microsoft.com/office/word/2010/wordprocessingShape">'
            '<wps:wsp><wps:spPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="1270000" cy="635000"/></a:xfrm><a:prstGeom '
            'prst="rect"><a:avLst/></a:prstGeom><a:solidFill><a:srgbClr val="FF0000"/></a:solidFill></wps:spPr>'
            '<wps:bodyPr/></wps:wsp></a:graphicData></a:graphic></wp:anchor></w:drawing></w:r><w:r><w:t>Anchor'
            '</w:t></w:r></w:p>')


def pos(axis, rel, inner):
    return f'<wp:position{axis} relativeFrom="{rel}">{inner}</wp:position{axis}>'


def off(pt):
    return f'<wp:posOffset>{int(pt * 12700)}</wp:posOffset>'


def align(a):
    return f'<wp:align>{a}</wp:align>'


TOP = pos("V", "page", off(0))
LEFT = pos("H", "page", off(0))
SQUARE = '<wp:wrapSquare wrapText="bothSides"/>'


@pytest.mark.parametrize("pos_h, pos_v, wrap, corner", [
    (pos("H", "margin", align("center")), TOP, "", (256, 0)),
    (pos("H", "margin", align("right")), TOP, "", (440, 0)),
    (pos("H", "rightMargin", off(10)), TOP, "", (550, 0)),
    (pos("H", "outsideMargin", align("left")), TOP, "", (540, 0)),
    (LEFT, pos("V", "bottomMargin", align("top")), "", (0, 720)),
    (LEFT, pos("V", "topMargin", align("center")), "", (0, 11)),
    # A paragraph offset that would push a wrapped float past the bottom
    # margin leaves it standing on the margin.
    (LEFT, pos("V", "paragraph", off(800)), SQUARE, (0, 670)),
    (LEFT, pos("V", "paragraph", off(100)), SQUARE, (0, 172)),
])
def test_anchored_shapes_stand_where_their_positions_say(pos_h, pos_v, wrap, corner):
    x0, y0, _, _ = extent(painted(package(anchored_rect(pos_h, pos_v, wrap or "<wp:wrapNone/>"), sect=LETTER)))
    assert (round(x0), round(y0)) == corner


def pdf_words(doc):
    pdf = _native.docx_to_pdf(doc)
    return subprocess.run(["pdftotext", "-", "-"], input=pdf, capture_output=True, check=True).stdout.decode().split()


def para(text):
    return f"<w:p><w:r><w:t>{text}</w:t></w:r></w:p>"


REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
VML = 'xmlns:v="urn:schemas-microsoft-com:vml"'


def diagram_without_drawing():
    data = ('<dgm:dataModel xmlns:dgm="http://schemas.openxmlformats.org/drawingml/2006/diagram" xmlns:a="http://'
            'schemas.openxmlformats.org/drawingml/2006/main"><dgm:ptLst><dgm:pt modelId="1" type="doc"/>'
            '<dgm:pt modelId="2"><dgm:t><a:p><a:r><a:t>Plan</a:t></a:r></a:p></dgm:t></dgm:pt>'
            '<dgm:pt modelId="3"><dgm:t><a:p><a:r><a:t>Build</a:t></a:r></a:p></dgm:t></dgm:pt></dgm:ptLst>'
            '</dgm:dataModel>')
    body = (f'<w:p><w:r><w:drawing><wp:inline {NS}><wp:extent cx="2540000" cy="1270000"/><a:graphic><a:graphicData '
            'uri="http://schemas.openxmlformats.org/drawingml/2006/diagram"><dgm:relIds xmlns:dgm="http://schemas.'
            'openxmlformats.org/drawingml/2006/diagram" r:dm="rId7" r:lo="rId9"/></a:graphicData></a:graphic>'
            '</wp:inline></w:drawing></w:r></w:p>' + para("After"))
    return package(body, parts=[("word/diagrams/data1.xml", data)],
                   rels=f'<Relationship Id="rId7" Type="{REL}diagramData" Target="diagrams/data1.xml"/>')


def vml_text_box(style):
    return package(f'<w:p><w:r><w:pict {VML}><v:shape style="{style}"><v:textbox><w:txbxContent>{para("Boxed")}'
                   f'</w:txbxContent></v:textbox></v:shape></w:pict></w:r></w:p>' + para("After"))


def chart_doc():
    chart = ('<c:chartSpace xmlns:c="http://schemas.openxmlformats.org/drawingml/2006/chart" xmlns:a="http://schemas.'
             'openxmlformats.org/drawingml/2006/main"><c:chart><c:title><c:tx><c:rich><a:p><a:r><a:t>Revenue</a:t>'
             '</a:r></a:p></c:rich></c:tx></c:title><c:plotArea><c:barChart><c:ser><c:tx><c:v>Units</c:v></c:tx>'
             '<c:cat><c:strRef><c:strCache><c:pt idx="0"><c:v>North</c:v></c:pt><c:pt idx="1"><c:v>South</c:v>'
             '</c:pt></c:strCache></c:strRef></c:cat><c:val><c:numRef><c:numCache><c:pt idx="0"><c:v>3</c:v></c:pt>'
             '<c:pt idx="1"><c:v>5</c:v></c:pt></c:numCache></c:numRef></c:val></c:ser></c:barChart></c:plotArea>'
             '<c:legend/></c:chart></c:chartSpace>')
    body = (f'<w:p><w:r><w:drawing><wp:inline {NS}><wp:extent cx="3810000" cy="2540000"/><a:graphic><a:graphicData '
            'uri="http://schemas.openxmlformats.org/drawingml/2006/chart"><c:chart xmlns:c="http://schemas.'
            'openxmlformats.org/drawingml/2006/chart" r:id="rId7"/></a:graphicData></a:graphic></wp:inline>'
            '</w:drawing></w:r></w:p>' + para("After"))
    return package(body, parts=[("word/charts/chart1.xml", chart)],
                   rels=f'<Relationship Id="rId7" Type="{REL}chart" Target="charts/chart1.xml"/>')


@pytest.mark.skipif(shutil.which("pdftotext") is None, reason="needs pdftotext")
@pytest.mark.parametrize("doc, words", [
    (diagram_without_drawing, ["Plan", "Build", "After"]),
    (lambda: vml_text_box("position:absolute;margin-left:0;margin-top:0;width:200pt;height:50pt"), ["Boxed", "After"]),
    (lambda: vml_text_box("width:200pt;height:50pt"), ["Boxed", "After"]),
    (chart_doc, ["Revenue", "Units", "North", "South", "After"]),
])
def test_text_that_drawings_show_is_in_the_text_layer(doc, words):
    got = pdf_words(doc())
    for w in words:
        assert w in got, (w, got)


MANY_LINES = "</w:t></w:r></w:p><w:p><w:r><w:t>".join(["Line"] * 8)


@pytest.mark.parametrize("text, body_pr, height", [
    ("Boxed", "<a:spAutoFit/>", 50),            # the stored height already holds the text
    (MANY_LINES, "<a:spAutoFit/>", None),       # eight lines: the box grows to hold them
    (MANY_LINES, "", 50),                       # without auto-fit the text overflows its box
])
def test_a_text_box_that_fits_its_text_grows_to_hold_it(text, body_pr, height):
    x0, y0, x1, y1 = extent(painted(package(anchored_shape("", text, body_pr), sect=LETTER)))
    if height is None:
        assert y1 - y0 > 100  # eight lines of 11 pt text and the insets
    else:
        assert round(y1 - y0) == height


def wmf_with_text(text=b"Metafile"):
    """A 2000 x 1000 unit placeable WMF writing a word at x 100, y 500."""
    import struct

    def rec(fn, *words):
        return struct.pack("<IH", 3 + len(words), fn) + struct.pack(f"<{len(words)}H", *words)
    font = struct.pack("<hhhhHBBBBBBBB", -100, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0) + b"Arial\x00"
    records = (struct.pack("<IH", 3 + len(font) // 2, 0x02FB) + font + rec(0x012D, 0) + rec(0x012E, 24)
               + struct.pack("<IH", 3 + 1 + (len(text) + 1) // 2 + 2, 0x0521) + struct.pack("<H", len(text))
               + text + struct.pack("<hh", 500, 100) + rec(0))
    header = struct.pack("<IHhhhhHIH", 0x9AC6CDD7, 0, 0, 0, 2000, 1000, 1440, 0, 0)
    return header + struct.pack("<HHHIHIH", 1, 9, 0x300, 0, 1, 0, 0) + records


def metafile_picture(crop="", rot=0):
    pic = ('<a:graphic xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"><a:graphicData '
           'uri="http://schemas.openxmlformats.org/drawingml/2006/picture"><pic:pic xmlns:pic="http://schemas.'
           f'openxmlformats.org/drawingml/2006/picture"><pic:blipFill><a:blip r:embed="rId5"/>{crop}</pic:blipFill>'
           f'<pic:spPr><a:xfrm rot="{rot}"><a:off x="0" y="0"/><a:ext cx="2540000" cy="1270000"/></a:xfrm>'
           '</pic:spPr></pic:pic></a:graphicData></a:graphic>')
    body = ('<w:p><w:r><w:drawing><wp:inline xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/'
            f'wordprocessingDrawing"><wp:extent cx="2540000" cy="1270000"/>{pic}</wp:inline></w:drawing></w:r></w:p>')
    return package(body, parts=[("word/media/rId5.wmf", wmf_with_text())],
                   rels=f'<Relationship Id="rId5" Type="{REL}image" Target="media/rId5.wmf"/>')


def word_box(pdf, word):
    out = subprocess.run(["pdftotext", "-bbox", "-", "-"], input=pdf, capture_output=True, check=True).stdout.decode()
    m = re.search(r'xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">' + word + "<", out)
    return tuple(float(v) for v in m.groups()) if m else None


@pytest.mark.skipif(shutil.which("pdftotext") is None, reason="needs pdftotext")
def test_a_metafiles_text_follows_its_crop_and_turn():
    # 200 x 100 pt at the margin (72): the word starts a twentieth across.
    plain = word_box(_native.docx_to_pdf(metafile_picture()), "Metafile")
    assert plain and abs(plain[0] - 82) < 2
    # Only the left half shown, stretched over the box: the word starts a tenth across.
    half = word_box(_native.docx_to_pdf(metafile_picture('<a:srcRect r="50000"/>')), "Metafile")
    assert half and abs(half[0] - 92) < 2
    # The word lies in the part cropped away.
    assert word_box(_native.docx_to_pdf(metafile_picture('<a:srcRect l="10000"/>')), "Metafile") is None
    # Turned a half turn with its picture: it stands near the box's right end.
    turned = word_box(_native.docx_to_pdf(metafile_picture(rot=10800000)), "Metafile")
    assert turned and turned[2] > 250


def unwrapped_box(body_pr, jc=""):
    """A 100 x 50 pt text box 100 pt from the page's left edge holding one
    line of text about 150 pt long, with its own body properties."""
    ppr = f'<w:pPr><w:jc w:val="{jc}"/></w:pPr>' if jc else ""
    xml = anchored_shape("", "Alpha Beta Gamma Delta Epsilon").replace("<wps:bodyPr></wps:bodyPr>",
                                                                      f"<wps:bodyPr {body_pr}/>")
    xml = xml.replace("<wp:posOffset>0</wp:posOffset></wp:positionH>", "<wp:posOffset>1270000</wp:posOffset>"
                      "</wp:positionH>", 1).replace("<w:txbxContent><w:p>", f"<w:txbxContent><w:p>{ppr}")
    return package(xml, sect=LETTER)


@pytest.mark.skipif(shutil.which("pdftotext") is None, reason="needs pdftotext")
@pytest.mark.parametrize("body_pr, jc, one_line, alpha_x", [
    ('wrap="none"', "", True, 107.2),           # the line runs on past the box's right side
    ('wrap="square"', "", False, 107.2),       # wrapped inside the box
    ("", "", False, 107.2),
    ('wrap="none"', "both", True, 107.2),      # justified text stands as it starts
    ('wrap="none"', "center", True, 150 - 74),  # centred on the box, past both its sides
    ('wrap="none"', "right", True, 192.8 - 147),
    ('wrap="none" anchor="ctr"', "", True, 107.2),
])
def test_a_text_box_that_does_not_wrap_keeps_each_line_whole(body_pr, jc, one_line, alpha_x):
    pdf = _native.docx_to_pdf(unwrapped_box(body_pr, jc))
    alpha, epsilon = word_box(pdf, "Alpha"), word_box(pdf, "Epsilon")
    assert alpha and epsilon
    assert (abs(alpha[1] - epsilon[1]) < 0.5) == one_line
    assert abs(alpha[0] - alpha_x) < 4, alpha
    if one_line:
        assert epsilon[2] - alpha[0] > 140  # wider than the box's 100 pt


NUMBERING = ('<w:numbering xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:abstractNum '
             'w:abstractNumId="0"><w:lvl w:ilvl="0"><w:start w:val="1"/><w:numFmt w:val="decimal"/><w:lvlText '
             'w:val="%1."/><w:pPr><w:ind w:left="720" w:hanging="360"/></w:pPr></w:lvl></w:abstractNum><w:num '
             'w:numId="1"><w:abstractNumId w:val="0"/></w:num></w:numbering>')
LISTED = '<w:pPr><w:numPr><w:ilvl w:val="0"/><w:numId w:val="1"/></w:numPr></w:pPr>'


def listed(text):
    return f"<w:p>{LISTED}<w:r><w:t>{text}</w:t></w:r></w:p>"


@pytest.mark.skipif(shutil.which("pdftotext") is None, reason="needs pdftotext")
def test_a_text_box_list_counts_on_without_advancing_the_body_list():
    box = anchored_shape("", "X").replace(para("X"), listed("BoxA") + listed("BoxB")).replace(
        "<wp:posOffset>0</wp:posOffset></wp:positionV>", "<wp:posOffset>3000000</wp:posOffset></wp:positionV>")
    doc = package(listed("Body1") + box + listed("Body2"), sect=LETTER, parts=[("word/numbering.xml", NUMBERING)],
                  rels=f'<Relationship Id="rId5" Type="{REL}numbering" Target="numbering.xml"/>')
    out = subprocess.run(["pdftotext", "-layout", "-", "-"], input=_native.docx_to_pdf(doc), capture_output=True,
                         check=True).stdout.decode()
    labels = {line.split()[1]: line.split()[0] for line in out.splitlines() if len(line.split()) == 2}
    assert labels == {"Body1": "1.", "Body2": "2.", "BoxA": "2.", "BoxB": "3."}


def diagram_with_drawing(fill, line=""):
    """A diagram whose stored drawing holds one 100 x 40 pt shape with the
    text "Stored" in a fill and an outline."""
    data = ('<dgm:dataModel xmlns:dgm="http://schemas.openxmlformats.org/drawingml/2006/diagram"><dgm:ptLst/>'
            '<dgm:extLst><a:ext xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" uri="x">'
            '<dsp:dataModelExt xmlns:dsp="http://schemas.microsoft.com/office/drawing/2008/diagram" relId="rId8"/>'
            '</a:ext></dgm:extLst></dgm:dataModel>')
    drawing = ('<dsp:drawing xmlns:dsp="http://schemas.microsoft.com/office/drawing/2008/diagram" xmlns:a="http://'
               'schemas.openxmlformats.org/drawingml/2006/main"><dsp:spTree><dsp:sp><dsp:spPr><a:xfrm><a:off x="0" '
               f'y="0"/><a:ext cx="1270000" cy="508000"/></a:xfrm><a:prstGeom prst="rect"/>{fill}{line}</dsp:spPr>'
               '<dsp:txBody><a:bodyPr/><a:p><a:r><a:rPr sz="1200"><a:solidFill><a:srgbClr val="000000"/></a:solidFill>'
               '</a:rPr><a:t>Stored</a:t></a:r></a:p></dsp:txBody></dsp:sp></dsp:spTree></dsp:drawing>')
    body = (f'<w:p><w:r><w:drawing><wp:inline {NS}><wp:extent cx="2540000" cy="1270000"/><a:graphic><a:graphicData '
            'uri="http://schemas.openxmlformats.org/drawingml/2006/diagram"><dgm:relIds xmlns:dgm="http://schemas.'
            'openxmlformats.org/drawingml/2006/diagram" r:dm="rId7" r:lo="rId9"/></a:graphicData></a:graphic>'
            '</wp:inline></w:drawing></w:r></w:p>' + para("After"))
    return package(body, parts=[("word/diagrams/data1.xml", data), ("word/diagrams/drawing1.xml", drawing)],
                   rels=f'<Relationship Id="rId7" Type="{REL}diagramData" Target="diagrams/data1.xml"/>'
                        '<Relationship Id="rId8" Type="http://schemas.microsoft.com/office/2007/relationships/'
                        'diagramDrawing" Target="diagrams/drawing1.xml"/>')


SOLID = '<a:solidFill><a:srgbClr val="{}"/></a:solidFill>'


@pytest.mark.skipif(shutil.which("pdftotext") is None, reason="needs pdftotext")
@pytest.mark.parametrize("fill, line", [
    (SOLID.format("4F81BD"), ""),
    (SOLID.format("FFFFFF"), f'<a:ln w="12700">{SOLID.format("000000")}</a:ln>'),
    ("<a:noFill/>", ""),
    ('<a:solidFill><a:schemeClr val="nosuchslot"/></a:solidFill>', ""),  # a fill of no known colour
])
def test_a_diagram_shape_shows_its_text_whatever_its_fill(fill, line):
    # (A white box without an outline is left out with its text:
    # test_render_drawings.py.)
    assert pdf_words(diagram_with_drawing(fill, line)) == ["Stored", "After"]


MC = 'xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006"'


def alternate_text_boxes(branches):
    """A paragraph whose run holds an AlternateContent of VML text boxes,
    each branch (Choice or Fallback) a box holding its own word."""
    def box(word):
        return (f'<w:pict {VML}><v:shape style="width:200pt;height:30pt"><v:textbox><w:txbxContent>{para(word)}'
                '</w:txbxContent></v:textbox></v:shape></w:pict>')
    inner = "".join(f'<mc:Choice Requires="v">{box(w)}</mc:Choice>' if kind == "choice" else
                    f"<mc:Fallback>{box(w)}</mc:Fallback>" for kind, w in branches)
    return package(f"<w:p {MC}><w:r><mc:AlternateContent {VML}>{inner}</mc:AlternateContent></w:r></w:p>"
                   + para("After"))


@pytest.mark.skipif(shutil.which("pdftotext") is None, reason="needs pdftotext")
@pytest.mark.parametrize("branches, words", [
    ([("choice", "Chosen"), ("fallback", "Fallen")], ["Chosen", "After"]),
    ([("fallback", "Fallen")], ["Fallen", "After"]),                       # no Choice: the Fallback is read
    ([("fallback", "First"), ("fallback", "Last")], ["Last", "After"]),    # the last Fallback
    ([("choice", "One"), ("choice", "Two"), ("fallback", "Fallen")], ["One", "After"]),
])
def test_a_text_box_in_a_markup_compatibility_branch_is_read_once(branches, words):
    assert pdf_words(alternate_text_boxes(branches)) == words


@pytest.mark.parametrize("stroked, framed", [
    ("", True), ("t", True), ("F", True), ("f", False), ("false", False), ("False", False),
])
def test_a_vml_text_box_drops_its_frame_when_not_stroked(stroked, framed):
    attr = f' stroked="{stroked}"' if stroked else ""
    doc = package(f'<w:p><w:r><w:pict {VML}><v:shape style="width:200pt;height:50pt" strokecolor="red"{attr}>'
                  f'<v:textbox><w:txbxContent>{para("Boxed")}</w:txbxContent></v:textbox></v:shape></w:pict></w:r></w:p>')
    assert bool(painted(doc)) == framed
