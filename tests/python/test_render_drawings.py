"""Shapes, groups, charts, metafiles and text frames end to end: what a reader
expects to see on the PNG page and to read in the PDF."""
import re
import shutil
import struct
import subprocess
import zlib
from pathlib import Path

import pytest

from quorvel_redlines import _native
from test_render import package
from test_render_pictures import doc_with, picture

FIXTURES = Path(__file__).resolve().parents[1] / "fixtures" / "render"
NS = ('xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing" '
      'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" '
      'xmlns:wps="http://schemas.microsoft.com/office/word/2010/wordprocessingShape" '
      'xmlns:wpg="http://schemas.microsoft.com/office/word/2010/wordprocessingGroup"')


def page_rows(png_bytes):
    """The rows of a PNG page as lists of RGB triples (8-bit RGB or RGBA)."""
    w, h, _, kind = struct.unpack(">IIBB", png_bytes[16:26])
    data, pos = b"", 8
    while pos < len(png_bytes):
        n, t = struct.unpack(">I4s", png_bytes[pos:pos + 8])
        if t == b"IDAT":
            data += png_bytes[pos + 8:pos + 8 + n]
        pos += 12 + n
    raw = zlib.decompress(data)
    bpp = 4 if kind == 6 else 3
    stride = w * bpp
    out, prev = [], bytearray(stride)
    for r in range(h):
        f = raw[r * (stride + 1)]
        line = bytearray(raw[r * (stride + 1) + 1:(r + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if f == 1: line[i] = (line[i] + a) & 255
            elif f == 2: line[i] = (line[i] + b) & 255
            elif f == 3: line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        out.append([tuple(line[x * bpp:x * bpp + 3]) for x in range(w)])
        prev = line
    return out


def count(rows, rgb, box=None, tolerance=8):
    """Pixels within `tolerance` of a colour, in a box (x0, y0, x1, y1) or the page."""
    x0, y0, x1, y1 = box or (0, 0, len(rows[0]), len(rows))
    return sum(1 for y in range(y0, y1) for x in range(x0, x1)
               if all(abs(a - b) <= tolerance for a, b in zip(rows[y][x], rgb)))


def page(doc):
    return page_rows(_native.render(doc, pdf=False, pages=[0], png_dpi=72.0)[1][0])


def shape(prst, fill, cx=144, cy=72, geom=None, extra=""):
    """An inline DrawingML shape without text."""
    geometry = geom or f'<a:prstGeom prst="{prst}"><a:avLst/></a:prstGeom>'
    return (f'<w:p><w:r><w:drawing><wp:inline {NS}><wp:extent cx="{cx * 12700}" cy="{cy * 12700}"/><a:graphic>'
            '<a:graphicData uri="http://schemas.microsoft.com/office/word/2010/wordprocessingShape"><wps:wsp>'
            f'<wps:spPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="{cx * 12700}" cy="{cy * 12700}"/></a:xfrm>{geometry}'
            f'<a:solidFill><a:srgbClr val="{fill}"/></a:solidFill>{extra}</wps:spPr><wps:bodyPr/></wps:wsp>'
            '</a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>')


def test_preset_and_custom_shapes_fill_their_outline_only():
    # One-inch margins: each shape's box starts at (72, 72) and is 144 x 72.
    rows = page(package(shape("ellipse", "FF0000")))
    assert rows[108][144] == (255, 0, 0)  # the centre
    assert rows[74][74] == (255, 255, 255)  # a corner outside the ellipse
    rows = page(package(shape("donut", "00AA00")))
    assert rows[108][144] == (255, 255, 255)  # the hole
    assert count(rows, (0, 170, 0), (72, 72, 216, 144)) > 2000
    rows = page(package(shape("cube", "3366CC", extra='<a:ln w="12700"><a:solidFill><a:srgbClr val="000000"/>'
                                                       '</a:solidFill></a:ln>')))
    assert count(rows, (0x33, 0x66, 0xCC), (72, 72, 216, 144)) > 1000  # the front face
    assert count(rows, (0, 0, 0), (70, 70, 218, 146), tolerance=110) > 150  # its outline
    tri = ('<a:custGeom><a:pathLst><a:path w="2" h="2"><a:moveTo><a:pt x="0" y="2"/></a:moveTo><a:lnTo><a:pt x="1" '
           'y="0"/></a:lnTo><a:lnTo><a:pt x="2" y="2"/></a:lnTo><a:close/></a:path></a:pathLst></a:custGeom>')
    rows = page(package(shape(None, "0000FF", geom=tri)))
    assert rows[140][144] == (0, 0, 255)  # near the base, in the middle
    assert rows[76][76] == (255, 255, 255)  # the top-left corner stays empty


def test_a_group_paints_each_member_in_its_own_frame():
    member = ('<wps:wsp><wps:spPr><a:xfrm><a:off x="{x}" y="0"/><a:ext cx="500000" cy="500000"/></a:xfrm>'
              '<a:prstGeom prst="{prst}"/><a:solidFill><a:srgbClr val="{fill}"/></a:solidFill></wps:spPr>'
              '<wps:bodyPr/></wps:wsp>')
    group = (f'<w:p><w:r><w:drawing><wp:inline {NS}><wp:extent cx="1828800" cy="914400"/><a:graphic><a:graphicData '
             'uri="http://schemas.microsoft.com/office/word/2010/wordprocessingGroup"><wpg:wgp><wpg:grpSpPr><a:xfrm>'
             '<a:off x="0" y="0"/><a:ext cx="1828800" cy="914400"/><a:chOff x="0" y="0"/><a:chExt cx="1000000" '
             'cy="500000"/></a:xfrm></wpg:grpSpPr>' + member.format(x=0, prst="rect", fill="00AA00")
             + member.format(x=500000, prst="ellipse", fill="FF8800")
             + '</wpg:wgp></a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>')
    rows = page(package(group))
    # The group is 144 x 72 pt from (72, 72): the square fills its left half,
    # the circle its right half.
    assert rows[108][110] == (0, 170, 0)
    assert rows[108][180] == (255, 136, 0)
    assert rows[74][214] == (255, 255, 255)  # outside the circle


@pytest.mark.parametrize("name", ["lo-shapes.emf", "lo-shapes.wmf"])
def test_metafiles_written_by_libreoffice_are_played(name):
    data = (FIXTURES / name).read_bytes()
    rows = page(doc_with(picture("rId5", 180, 80), {"rId5": data}))
    box = (72, 72, 252, 152)
    assert count(rows, (255, 0, 0), box) > 1500
    assert count(rows, (0, 0, 255), box) > 1500


@pytest.mark.skipif(shutil.which("pdftotext") is None, reason="needs pdftotext")
def test_a_document_libreoffice_wrote_shows_its_box_text_and_drawings():
    doc = (FIXTURES / "lo-drawings.docx").read_bytes()
    pdf = _native.docx_to_pdf(doc)
    text = subprocess.run(["pdftotext", "-", "-"], input=pdf, capture_output=True, check=True).stdout.decode()
    assert "Boxed words here" in text
    assert "Row 2" in text  # a chart category label
    rows = page(doc)
    assert count(rows, (0x00, 0x45, 0x86)) > 300  # the chart's first series
    assert count(rows, (0xFF, 0x42, 0x0E)) > 300  # its second
    assert count(rows, (0xFF, 0x88, 0x00)) > 300  # the group's ellipse
    assert count(rows, (0, 0, 255)) > 1000  # the EMF picture's circle


def test_a_frame_whose_y_cannot_be_read_keeps_its_text():
    from test_render import texts
    framed = ('<w:p><w:pPr><w:framePr w:w="2000" w:x="500" w:y="abc" w:hAnchor="page" w:vAnchor="page"/>'
              '</w:pPr><w:r><w:t>Framed last</w:t></w:r></w:p>')
    shown = "".join(texts(package('<w:p><w:r><w:t>Body</w:t></w:r></w:p>' + framed)))
    assert "Body" in shown and "Framed last" in shown
    # Alone in the body, the frame still reaches the page.
    assert "Framed alone" in "".join(texts(package(framed.replace("Framed last", "Framed alone"))))


def test_consecutive_framed_paragraphs_form_one_box_the_text_wraps_beside():
    frame = '<w:framePr w:w="2880" w:x="4320" w:y="1440" w:hAnchor="page" w:vAnchor="page"/>'
    body = (f'<w:p><w:pPr>{frame}</w:pPr><w:r><w:t>First framed</w:t></w:r></w:p>'
            f'<w:p><w:pPr>{frame}</w:pPr><w:r><w:t>Second framed</w:t></w:r></w:p>'
            '<w:p><w:r><w:t>Flow</w:t></w:r></w:p>')
    doc = package(body)
    report = _native.render(doc, pdf=True)
    pdf = report[0]
    if shutil.which("pdftotext"):
        words = subprocess.run(["pdftotext", "-bbox", "-", "-"], input=pdf, capture_output=True,
                               check=True).stdout.decode()
        line = next(l for l in words.splitlines() if ">First<" in l)
        x_min = float(line.split('xMin="')[1].split('"')[0])
        y_min = float(line.split('yMin="')[1].split('"')[0])
        assert 215 < x_min < 225  # 216 pt from the page's left edge
        assert 70 < y_min < 90  # 72 pt below its top
        flow = next(l for l in words.splitlines() if ">Flow<" in l)
        # The body text wraps on the frame's wider side (right of it), not over it.
        assert float(flow.split('xMin="')[1].split('"')[0]) >= 359


REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"


def smartart(shapes, cx=5486400, cy=3200400):
    """A document whose only content is a diagram of that extent (EMU), its
    drawing part holding the shapes (dsp:sp markup)."""
    body = (f'<w:p><w:r><w:drawing><wp:inline {NS}><wp:extent cx="{cx}" cy="{cy}"/><a:graphic><a:graphicData '
            'uri="http://schemas.openxmlformats.org/drawingml/2006/diagram"><dgm:relIds xmlns:dgm="http://schemas.'
            'openxmlformats.org/drawingml/2006/diagram" r:dm="rId7" r:lo="rId9"/></a:graphicData></a:graphic>'
            '</wp:inline></w:drawing></w:r></w:p>')
    data = ('<dgm:dataModel xmlns:dgm="http://schemas.openxmlformats.org/drawingml/2006/diagram" xmlns:dsp="http://'
            'schemas.microsoft.com/office/drawing/2008/diagram"><dgm:extLst><a:ext xmlns:a="http://schemas.'
            'openxmlformats.org/drawingml/2006/main"><dsp:dataModelExt relId="rId8"/></a:ext></dgm:extLst>'
            '</dgm:dataModel>')
    drawing = ('<dsp:drawing xmlns:dsp="http://schemas.microsoft.com/office/drawing/2008/diagram" xmlns:a="http://'
               f'schemas.openxmlformats.org/drawingml/2006/main"><dsp:spTree>{shapes}</dsp:spTree></dsp:drawing>')
    rels = (f'<Relationship Id="rId7" Type="{REL}diagramData" Target="diagrams/data1.xml"/>'
            '<Relationship Id="rId8" Type="http://schemas.microsoft.com/office/2007/relationships/diagramDrawing" '
            'Target="diagrams/drawing1.xml"/>')
    return package(body, parts=[("word/diagrams/data1.xml", data), ("word/diagrams/drawing1.xml", drawing)], rels=rels)


def test_a_diagram_draws_the_shapes_stored_beside_its_data():
    sp = ('<dsp:sp><dsp:spPr><a:xfrm><a:off x="{x}" y="0"/><a:ext cx="1000000" cy="1000000"/></a:xfrm>'
          '<a:prstGeom prst="roundRect"/><a:solidFill><a:srgbClr val="{fill}"/></a:solidFill></dsp:spPr>'
          '<dsp:txBody><a:p><a:r><a:t>{text}</a:t></a:r></a:p></dsp:txBody></dsp:sp>')
    doc = smartart(sp.format(x=0, fill="4472C4", text="Plan") + sp.format(x=1500000, fill="FFFFFF", text="Hidden"),
                   2540000, 1270000)
    pdf = _native.docx_to_pdf(doc)
    if shutil.which("pdftotext"):
        text = subprocess.run(["pdftotext", "-", "-"], input=pdf, capture_output=True, check=True).stdout.decode()
        assert "Plan" in text
        assert "Hidden" not in text  # a white box without an outline is not drawn
    rows = page(doc)
    assert count(rows, (0x44, 0x72, 0xC4), (72, 72, 152, 152)) > 3000


def test_vml_pictures_and_lines_are_drawn():
    from test_render_pictures import png
    v = 'xmlns:v="urn:schemas-microsoft-com:vml"'
    body = (f'<w:p><w:r><w:pict {v}><v:shape style="width:108pt;height:54pt"><v:imagedata r:id="rId5"/>'
            '</v:shape></w:pict></w:r></w:p>'
            f'<w:p><w:r><w:pict {v}><v:line from="0,0" to="144pt,0" strokecolor="#0000FF" strokeweight="4pt" '
            'style="position:absolute;margin-left:0;margin-top:36pt;mso-position-horizontal-relative:margin;'
            'mso-position-vertical-relative:margin"/></w:pict></w:r></w:p>')
    rows = page(doc_with(body, {"rId5": png(4, 2, (0, 200, 0))}))
    assert rows[90][120] == (0, 200, 0)  # the picture: 108 x 54 from (72, 72)
    assert rows[90][190] == (255, 255, 255)
    assert count(rows, (0, 0, 255), (72, 104, 216, 112)) > 300  # the line, 36 pt below the margin


def test_text_wraps_beside_a_square_float_and_below_a_top_and_bottom_one():
    from test_render_pictures import png
    words = " ".join(["word"] * 60)

    def doc(wrap):
        anchor = f' behindDoc="0" relativeHeight="1" distL="0" distR="114300"'
        pic = picture("rId5", 144, 72, anchor).replace(
            "<wp:extent", '<wp:positionH relativeFrom="column"><wp:posOffset>0</wp:posOffset></wp:positionH>'
                          '<wp:positionV relativeFrom="paragraph"><wp:posOffset>0</wp:posOffset></wp:positionV>'
                          '<wp:extent').replace("</wp:anchor>", f"{wrap}</wp:anchor>")
        pic = pic.replace("<w:p><w:r>", f"<w:p><w:r><w:t>{words}</w:t></w:r><w:r>", 1)
        return doc_with(pic, {"rId5": png(2, 2, (0, 0, 255))})

    def first_word(d):
        pdf = _native.docx_to_pdf(d)
        out = subprocess.run(["pdftotext", "-bbox", "-", "-"], input=pdf, capture_output=True, check=True).stdout.decode()
        line = next(l for l in out.splitlines() if ">word<" in l)
        return float(line.split('xMin="')[1].split('"')[0]), float(line.split('yMin="')[1].split('"')[0])

    if not shutil.which("pdftotext"):
        pytest.skip("needs pdftotext")
    x, y = first_word(doc('<wp:wrapSquare wrapText="bothSides"/>'))
    assert x >= 216 and y < 90  # beside the picture, on its first line
    x, y = first_word(doc("<wp:wrapTopAndBottom/>"))
    assert x < 80 and y >= 143.5  # below it


def test_a_frame_without_a_width_follows_its_text():
    border = '<w:pBdr><w:top w:val="single" w:sz="16" w:space="0" w:color="FF0000"/></w:pBdr>'
    framed = (f'<w:p><w:pPr><w:framePr w:x="1440" w:y="1440" w:hAnchor="page" w:vAnchor="page"/>{border}</w:pPr>'
              '<w:r><w:t>Hi</w:t></w:r></w:p><w:p><w:r><w:t>Body</w:t></w:r></w:p>')
    rows = page(package(framed))
    red = [x for x in range(60, 260) if any(rows[y][x][0] > 200 and rows[y][x][1] < 80 for y in range(68, 77))]
    assert red and red[0] < 76  # the outline starts at the frame's left edge, 72 pt in
    assert red[-1] < 120  # and ends after the short text, not 144 pt later


def test_a_square_wrapped_picture_offset_off_the_page_is_pulled_back():
    from test_render_pictures import png
    anchor = ' behindDoc="0" relativeHeight="1"'
    pic = picture("rId5", 50, 50, anchor).replace(
        "<wp:extent", '<wp:positionH relativeFrom="column"><wp:posOffset>12700000</wp:posOffset></wp:positionH>'
                      '<wp:positionV relativeFrom="paragraph"><wp:posOffset>0</wp:posOffset></wp:positionV>'
                      '<wp:extent').replace("</wp:anchor>", '<wp:wrapSquare wrapText="bothSides"/></wp:anchor>')
    rows = page(doc_with(pic, {"rId5": png(2, 2, (0, 0, 255))}))
    assert rows[90][600] == (0, 0, 255)  # its right edge on the page's edge (612)
    assert rows[90][560] == (255, 255, 255)


@pytest.mark.skipif(shutil.which("pdftotext") is None, reason="needs pdftotext")
@pytest.mark.parametrize("face, charset, text, shown, base_font", [
    (b"Arial", 0, b"Metafile words", "Metafile words", b"LiberationSans"),
    (b"Times New Roman", 0, b"Metafile words", "Metafile words", b"LiberationSerif"),
    (b"Symbol", 2, b"ab=p", "\u03b1\u03b2=\u03c0", None),  # a symbol font's codes are the characters they stand for
    (b"Arial", 204, "\u041c\u0438\u0440 \u0434\u043e\u043c\u0430".encode("cp1251"), "\u041c\u0438\u0440 \u0434\u043e\u043c\u0430", None),
    (b"Arial", 161, "\u03b1\u03b2\u03b3\u03b4".encode("cp1253"), "\u03b1\u03b2\u03b3\u03b4", None),  # the font's code page
])
def test_text_a_wmf_writes_is_real_text_in_its_records_font(face, charset, text, shown, base_font):
    def rec(fn, *words):
        return struct.pack("<IH", 3 + len(words), fn) + struct.pack(f"<{len(words)}H", *words)
    font = struct.pack("<hhhhHBBBBBBBB", -100, 0, 0, 0, 400, 0, 0, 0, charset, 0, 0, 0, 0) + face + b"\x00"
    if len(font) % 2:
        font += b"\x00"
    records = (struct.pack("<IH", 3 + len(font) // 2, 0x02FB) + font + rec(0x012D, 0) + rec(0x012E, 24)
               + struct.pack("<IH", 3 + 1 + (len(text) + 1) // 2 + 2, 0x0521) + struct.pack("<H", len(text))
               + text + struct.pack("<hh", 500, 100) + rec(0))
    header = struct.pack("<IHhhhhHIH", 0x9AC6CDD7, 0, 0, 0, 2000, 1000, 1440, 0, 0)
    wmf = header + struct.pack("<HHHIHIH", 1, 9, 0x300, 0, 1, 0, 0) + records
    pdf = _native.docx_to_pdf(doc_with(picture("rId5", 200, 100), {"rId5": wmf}))
    out = subprocess.run(["pdftotext", "-", "-"], input=pdf, capture_output=True, check=True).stdout.decode()
    assert shown in out
    if base_font:
        assert re.search(rb"/BaseFont\s*/" + base_font + rb"\b", pdf)


def test_an_unfilled_vml_rectangle_is_a_frame_in_the_line():
    v = 'xmlns:v="urn:schemas-microsoft-com:vml"'
    body = (f'<w:p><w:r><w:pict {v}><v:rect style="width:100pt;height:40pt" filled="f" strokecolor="#FF0000" '
            'strokeweight="3pt"/></w:pict></w:r></w:p>')
    rows = page(package(body))
    assert count(rows, (255, 0, 0), (70, 70, 180, 120)) > 200  # its outline
    assert rows[95][120] == (255, 255, 255)  # unfilled inside


def floating(width, height, wrap, para_y=0, x=0, words=120):
    """A paragraph of words with a blue picture anchored at its start: column x, paragraph y (points)."""
    from test_render_pictures import png
    anchor = ' behindDoc="0" relativeHeight="1" distL="0" distR="0" distT="0" distB="0"'
    pic = picture("rId5", width, height, anchor).replace(
        "<wp:extent", f'<wp:positionH relativeFrom="column"><wp:posOffset>{int(x * 12700)}</wp:posOffset>'
                      f'</wp:positionH><wp:positionV relativeFrom="paragraph"><wp:posOffset>{int(para_y * 12700)}'
                      '</wp:posOffset></wp:positionV><wp:extent').replace("</wp:anchor>", f"{wrap}</wp:anchor>")
    pic = pic.replace("<w:p><w:r>", f"<w:p><w:r><w:t>{' '.join(['word'] * words)}</w:t></w:r><w:r>", 1)
    return pic, {"rId5": png(2, 2, (0, 0, 255))}


def line_starts(doc):
    """(page, top, left) of every line of the PDF's text, top to bottom."""
    pdf = _native.docx_to_pdf(doc)
    out = subprocess.run(["pdftotext", "-bbox-layout", "-", "-"], input=pdf, capture_output=True,
                         check=True).stdout.decode()
    starts, page_no = [], 0
    for l in out.splitlines():
        if "<page " in l:
            page_no += 1
        if "<line " in l:
            starts.append((page_no, float(l.split('yMin="')[1].split('"')[0]),
                           float(l.split('xMin="')[1].split('"')[0])))
    return starts


@pytest.mark.skipif(shutil.which("pdftotext") is None, reason="needs pdftotext")
@pytest.mark.parametrize("wrap,para_y,beside,below", [
    # Lines beside a square float are narrowed; those under its bottom have the full width again.
    ('<wp:wrapSquare wrapText="bothSides"/>', 0, lambda t: t < 140, lambda t: t > 148),
    # A float starting 40 pt down leaves the lines above it their full width.
    ('<wp:wrapSquare wrapText="bothSides"/>', 40, lambda t: 112 < t < 180, lambda t: t < 96 or t > 188),
])
def test_lines_beside_a_float_are_narrowed_one_by_one(wrap, para_y, beside, below):
    body, media = floating(144, 72, wrap, para_y)
    starts = line_starts(doc_with(body, media))
    assert len(starts) > 4
    for _, top, left in starts:
        if beside(top):
            assert left >= 215, (top, left)
        elif below(top):
            assert left < 80, (top, left)
    assert any(beside(t) for _, t, _ in starts) and any(below(t) for _, t, _ in starts)


@pytest.mark.skipif(shutil.which("pdftotext") is None, reason="needs pdftotext")
def test_lines_follow_a_tight_wrap_contour_down_its_slope():
    # A triangle wide at the top and narrow at its foot: the lines beside it start further left as they go down.
    poly = ('<wp:wrapTight wrapText="bothSides"><wp:wrapPolygon edited="1"><wp:start x="0" y="0"/>'
            '<wp:lineTo x="21600" y="0"/><wp:lineTo x="0" y="21600"/><wp:lineTo x="0" y="0"/>'
            '</wp:wrapPolygon></wp:wrapTight>')
    body, media = floating(216, 144, poly)
    starts = [s for s in line_starts(doc_with(body, media)) if s[1] < 210]
    lefts = [left for _, _, left in starts]
    assert len(lefts) >= 6
    assert lefts[0] > 250 and lefts[-1] < 120
    assert all(b <= a + 0.5 for a, b in zip(lefts, lefts[1:]))  # never further right than the line above


@pytest.mark.skipif(shutil.which("pdftotext") is None, reason="needs pdftotext")
def test_a_float_leaving_no_room_that_reaches_below_the_page_moves_its_paragraph_on():
    filler = "".join("<w:p><w:r><w:t>filler</w:t></w:r></w:p>" for _ in range(20))
    body, media = floating(468, 300, '<wp:wrapSquare wrapText="bothSides"/>', words=8)
    doc = doc_with(filler + body, media)
    starts = line_starts(doc)
    assert [p for p, _, _ in starts] == [1] * 20 + [2]  # the words open the next page
    assert count(page(doc), (0, 0, 255)) > 100000  # and the picture stays where it was anchored


def text_box(rot=0, body_pr="", cx=200, cy=40):
    """A text box at (100, 100) pt on the page holding large red letters."""
    run = ('<w:r><w:rPr><w:color w:val="FF0000"/><w:sz w:val="48"/></w:rPr><w:t>HHHHHH</w:t></w:r>')
    return (f'<w:p><w:r><w:drawing><wp:anchor {NS} behindDoc="0" relativeHeight="1" distL="0" distR="0" distT="0" '
            'distB="0"><wp:positionH relativeFrom="page"><wp:posOffset>1270000</wp:posOffset></wp:positionH>'
            '<wp:positionV relativeFrom="page"><wp:posOffset>1270000</wp:posOffset></wp:positionV>'
            f'<wp:extent cx="{cx * 12700}" cy="{cy * 12700}"/><wp:wrapNone/><a:graphic><a:graphicData '
            'uri="http://schemas.microsoft.com/office/word/2010/wordprocessingShape"><wps:wsp><wps:spPr>'
            f'<a:xfrm rot="{rot}"><a:off x="0" y="0"/><a:ext cx="{cx * 12700}" cy="{cy * 12700}"/></a:xfrm>'
            '<a:prstGeom prst="rect"><a:avLst/></a:prstGeom></wps:spPr><wps:txbx><w:txbxContent><w:p>'
            f'{run}</w:p></w:txbxContent></wps:txbx><wps:bodyPr {body_pr} lIns="0" tIns="0" rIns="0" bIns="0"/>'
            '</wps:wsp></a:graphicData></a:graphic></wp:anchor></w:drawing></w:r></w:p>')


@pytest.mark.parametrize("rot,body_pr,cx,cy,tall", [
    (0, "", 200, 40, False),
    (5400000, "", 200, 40, True),             # the box and its text turned a quarter
    (5400000, 'upright="1"', 200, 40, False),  # the text stays upright in the turned box
    (0, 'vert="vert"', 40, 200, True),        # vertical text runs down the box
    (0, 'vert="vert270"', 40, 200, True),
])
def test_text_turns_with_its_box(rot, body_pr, cx, cy, tall):
    rows = page(package(text_box(rot, body_pr, cx, cy)))
    red = [(x, y) for y, row in enumerate(rows) for x, p in enumerate(row) if p[0] > 200 and p[1] < 90 and p[2] < 90]
    assert len(red) > 100
    width = max(x for x, _ in red) - min(x for x, _ in red)
    height = max(y for _, y in red) - min(y for _, y in red)
    assert (height > 2 * width) if tall else (width > 2 * height), (width, height)
    cx_px, cy_px = sum(x for x, _ in red) / len(red), sum(y for _, y in red) / len(red)
    assert 20 < cx_px < 320 and 20 < cy_px < 320  # about the box, not thrown off the page


@pytest.mark.skipif(shutil.which("pdftotext") is None, reason="needs pdftotext")
def test_turned_text_stays_text_in_the_pdf():
    pdf = _native.docx_to_pdf(package(text_box(5400000)))
    out = subprocess.run(["pdftotext", "-", "-"], input=pdf, capture_output=True, check=True).stdout.decode()
    assert "HHHHHH" in out


@pytest.mark.skipif(shutil.which("pdftotext") is None, reason="needs pdftotext")
def test_a_raised_or_lowered_inline_shape_makes_its_line_taller():
    def after(position):
        rpr = f'<w:rPr><w:position w:val="{position}"/></w:rPr>' if position else ""
        body = shape("rect", "FF0000").replace("<w:r><w:drawing>", f"<w:r>{rpr}<w:drawing>", 1)
        doc = package(body + "<w:p><w:r><w:t>After</w:t></w:r></w:p>")
        rows = page(doc)
        red = [y for y, row in enumerate(rows) if row[100][0] > 200 and row[100][1] < 80]
        return line_starts(doc)[0][1], red[0], red[-1]
    plain, raised, lowered = after(0), after(12), after(-12)
    assert abs(raised[0] - plain[0] - 6) < 0.6 and abs(lowered[0] - plain[0] - 6) < 0.6
    assert abs(raised[1] - plain[1]) <= 1  # a raised shape keeps the top of its line
    assert abs(lowered[1] - plain[1] - 6) <= 1  # a lowered one sits 6 pt lower


@pytest.mark.parametrize("effect,where", [
    # An outer shadow 6 pt down right, black at half strength: grey beyond the shape's lower right edge.
    ('<a:effectLst><a:outerShdw dist="76200" dir="2700000"><a:srgbClr val="000000"><a:alpha val="50000"/>'
     '</a:srgbClr></a:outerShdw></a:effectLst>', "lower right"),
    # An extrusion 24 pt deep seen from above left: its darker side shows above and left of the face.
    ('<a:scene3d><a:camera prst="obliqueTopLeft"/><a:lightRig rig="threePt" dir="t"/></a:scene3d>'
     '<a:sp3d extrusionH="304800"/>', "upper left"),
    ('<a:scene3d><a:camera prst="orthographicFront"/><a:lightRig rig="threePt" dir="t"/></a:scene3d>'
     '<a:sp3d extrusionH="304800"/>', None),  # seen straight on, an extrusion shows nothing
])
def test_shadows_and_extrusions_are_painted_behind_a_shape(effect, where):
    rows = page(package(shape("rect", "0000FF", 144, 72, extra=effect)))
    blue = [(x, y) for y, row in enumerate(rows) for x, p in enumerate(row) if p == (0, 0, 255)]
    x0, x1 = min(x for x, _ in blue), max(x for x, _ in blue)
    y0, y1 = min(y for _, y in blue), max(y for _, y in blue)
    assert abs(x1 - x0 - 143) <= 1 and abs(y1 - y0 - 71) <= 1  # the face itself, 144 x 72
    beyond = {"lower right": (x1 + 3, y1 + 3), "upper left": (x0 - 3, y0 - 3)}
    for name, (x, y) in beyond.items():
        r, g, b = rows[y][x]
        if name == where:
            assert r < 200 and abs(r - g) < 8 and (where != "lower right" or abs(r - 128) < 12), (name, rows[y][x])
        else:
            assert (r, g, b) == (255, 255, 255), (name, rows[y][x])


@pytest.mark.skipif(shutil.which("pdftotext") is None, reason="needs pdftotext")
def test_the_lines_before_a_page_anchored_float_make_room_for_it():
    # The float belongs to the second paragraph but stands 150 pt down the page, beside the first one's lines.
    from test_render_pictures import png
    anchor = ' behindDoc="0" relativeHeight="1" distL="0" distR="0" distT="0" distB="0"'
    pic = picture("rId5", 144, 72, anchor).replace(
        "<wp:extent", '<wp:positionH relativeFrom="page"><wp:posOffset>914400</wp:posOffset></wp:positionH>'
                      '<wp:positionV relativeFrom="page"><wp:posOffset>1905000</wp:posOffset></wp:positionV>'
                      '<wp:extent').replace("</wp:anchor>", '<wp:wrapSquare wrapText="bothSides"/></wp:anchor>')
    first = f"<w:p><w:r><w:t>{' '.join(['word'] * 200)}</w:t></w:r></w:p>"
    starts = line_starts(doc_with(first + pic, {"rId5": png(2, 2, (0, 0, 255))}))
    beside = [left for _, top, left in starts if 152 < top < 220]
    assert beside and all(left >= 215 for left in beside)
    assert all(left < 80 for _, top, left in starts if top < 130 or top > 230)
