"""Content a reader expects on the page and in the PDF's text: content
controls in text boxes, ruby, pictures in VML text boxes, WordArt, SmartArt
drawings, VML rectangles and rules, sized drawings. Each case is one small
built document, checked on the PNG page and through pdftotext."""
import json
import shutil
import subprocess

import pytest

from quorvel_redlines import _native
from test_render import package
from test_render_drawings import NS, count, page, smartart
from test_render_pictures import doc_with, png

V = 'xmlns:v="urn:schemas-microsoft-com:vml" xmlns:o="urn:schemas-microsoft-com:office:office"'
needs_pdftotext = pytest.mark.skipif(not shutil.which("pdftotext"), reason="pdftotext is not installed")


def pdf_text(doc):
    pdf = _native.docx_to_pdf(doc)
    return subprocess.run(["pdftotext", "-layout", "-", "-"], input=pdf, capture_output=True, check=True).stdout.decode()


def words_at(doc):
    """The words of page 1 with their boxes (xMin, yMin, xMax, yMax), top-down."""
    pdf = _native.docx_to_pdf(doc)
    out = subprocess.run(["pdftotext", "-bbox", "-", "-"], input=pdf, capture_output=True, check=True).stdout.decode()
    words = []
    for line in out.splitlines():
        if "<word " not in line:
            continue
        box = [float(line.split(f'{k}="')[1].split('"')[0]) for k in ("xMin", "yMin", "xMax", "yMax")]
        words.append((line.split(">")[1].split("<")[0], box))
    return words


def dml_textbox(content, cx=216, cy=108):
    """An inline DrawingML text box holding block content."""
    return (f'<w:p><w:r><w:drawing><wp:inline {NS}><wp:extent cx="{cx * 12700}" cy="{cy * 12700}"/><a:graphic>'
            '<a:graphicData uri="http://schemas.microsoft.com/office/word/2010/wordprocessingShape"><wps:wsp>'
            f'<wps:spPr><a:prstGeom prst="rect"/></wps:spPr><wps:txbx><w:txbxContent>{content}</w:txbxContent>'
            '</wps:txbx><wps:bodyPr/></wps:wsp></a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>')


def vml_textbox(content, style="width:216pt;height:108pt"):
    return (f'<w:p><w:r><w:pict {V}><v:shape style="{style}" filled="f" stroked="f"><v:textbox>'
            f'<w:txbxContent>{content}</w:txbxContent></v:textbox></v:shape></w:pict></w:r></w:p>')


def para(text):
    return f'<w:p><w:r><w:t>{text}</w:t></w:r></w:p>'


def sdt(inner):
    return f'<w:sdt><w:sdtPr><w:alias w:val="Side"/></w:sdtPr><w:sdtContent>{inner}</w:sdtContent></w:sdt>'


@needs_pdftotext
@pytest.mark.parametrize("box", [dml_textbox, vml_textbox])
def test_content_controls_in_a_text_box_are_drawn(box):
    table = ('<w:tbl><w:tblGrid><w:gridCol w:w="2000"/></w:tblGrid><w:tr><w:tc><w:p><w:r><w:t>Cellword</w:t>'
             '</w:r></w:p></w:tc></w:tr></w:tbl>')
    doc = package(box(para("Plain") + sdt(para("Guarded") + sdt(para("Nested")) + table)))
    text = pdf_text(doc)
    for word in ("Plain", "Guarded", "Nested", "Cellword"):
        assert word in text
    order = [w for w, _ in words_at(doc)]
    assert order.index("Plain") < order.index("Guarded") < order.index("Nested") < order.index("Cellword")


RUBY = ('<w:p><w:r><w:t xml:space="preserve">Before </w:t></w:r><w:ruby><w:rubyPr><w:rubyAlign w:val="center"/>'
        '<w:hps w:val="{hps}"/><w:hpsRaise w:val="22"/><w:hpsBaseText w:val="24"/><w:lid w:val="ja-JP"/></w:rubyPr>'
        '<w:rt><w:r><w:rPr><w:sz w:val="{hps}"/></w:rPr><w:t>reading</w:t></w:r></w:rt><w:rubyBase><w:r><w:rPr>'
        '<w:sz w:val="24"/></w:rPr><w:t>Basetext</w:t></w:r></w:rubyBase></w:ruby><w:r><w:t xml:space="preserve"> after'
        '</w:t></w:r></w:p>')


def in_run(paragraph):
    """The ruby group inside a run, where Word writes it."""
    return paragraph.replace("<w:ruby>", "<w:r><w:ruby>").replace("</w:ruby>", "</w:ruby></w:r>")


@needs_pdftotext
@pytest.mark.parametrize("where", [lambda p: p, in_run], ids=["paragraph", "run"])
def test_ruby_draws_its_base_and_the_reading_above_it_at_its_size(where):
    words = dict(words_at(package(where(RUBY.format(hps=12)))))
    assert {"Before", "Basetext", "reading", "after"} <= set(words)
    base, reading = words["Basetext"], words["reading"]
    assert reading[3] <= base[1] + 1  # the reading stands above the base
    assert reading[0] >= base[0] and reading[2] <= base[2]  # centred over it
    assert 4 < reading[3] - reading[1] < 9  # a 6 pt reading
    assert abs(words["Before"][3] - base[3]) < 1  # the base stays on the line's baseline
    # A larger reading raises the line further.
    tall = dict(words_at(package(where(RUBY.format(hps=20)))))
    assert tall["Basetext"][1] > base[1] + 3


def test_a_picture_in_a_vml_text_box_is_painted():
    inline = ('<w:p><w:r><w:drawing><wp:inline xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/'
              'wordprocessingDrawing"><wp:extent cx="914400" cy="457200"/><a:graphic xmlns:a="http://schemas.'
              'openxmlformats.org/drawingml/2006/main"><a:graphicData uri="http://schemas.openxmlformats.org/'
              'drawingml/2006/picture"><pic:pic xmlns:pic="http://schemas.openxmlformats.org/drawingml/2006/picture">'
              '<pic:blipFill><a:blip r:embed="rId5"/></pic:blipFill></pic:pic></a:graphicData></a:graphic>'
              '</wp:inline></w:drawing></w:r></w:p>')
    legacy = (f'<w:p><w:r><w:pict {V}><v:shape style="width:72pt;height:36pt"><v:imagedata r:id="rId6"/>'
              '</v:shape></w:pict></w:r></w:p>')
    doc = doc_with(vml_textbox(inline + legacy, "width:216pt;height:144pt"),
                   {"rId5": png(2, 2, (0, 160, 0)), "rId6": png(2, 2, (0, 0, 200))})
    rows = page(doc)
    assert count(rows, (0, 160, 0), (72, 72, 300, 230)) > 1500
    assert count(rows, (0, 0, 200), (72, 72, 300, 230)) > 1500


@needs_pdftotext
def test_vml_word_art_is_painted_over_its_box_in_its_fill():
    art = (f'<w:p><w:r><w:pict {V}><v:shapetype id="_x0000_t136" coordsize="21600,21600" o:spt="136" '
           'path="m@7,l@8,m@5,21600l@6,21600e"><v:textpath on="t" fitshape="t"/></v:shapetype>'
           '<v:shape type="#_x0000_t136" style="width:288pt;height:72pt" fillcolor="#C00000" stroked="f">'
           '<v:textpath style="font-family:&quot;Arial Black&quot;;font-size:40pt" string="Headline"/></v:shape>'
           '</w:pict></w:r></w:p>')
    doc = package(art)
    assert "Headline" in pdf_text(doc)
    rows = page(doc)
    red = count(rows, (0xC0, 0, 0), (72, 72, 360, 144), tolerance=40)
    assert red > 2000  # glyphs stretched over the 288 x 72 pt box
    assert count(rows, (0xC0, 0, 0), (300, 72, 360, 144), tolerance=40) > 100  # reaching its right part
    assert count(rows, (0xC0, 0, 0), (72, 150, 600, 700), tolerance=40) == 0


def dsp(x, y, w, h, prst, fill, text, size=None, extra=""):
    e = 12700
    rpr = f'<a:rPr lang="en-US" sz="{size}"/>' if size else ''
    fill_xml = f'<a:solidFill><a:srgbClr val="{fill}"/></a:solidFill>' if fill else '<a:noFill/>'
    return (f'<dsp:sp><dsp:spPr><a:xfrm><a:off x="{x * e}" y="{y * e}"/><a:ext cx="{w * e}" cy="{h * e}"/></a:xfrm>'
            f'<a:prstGeom prst="{prst}"><a:avLst/></a:prstGeom>{fill_xml}</dsp:spPr>{extra}'
            f'<dsp:txBody><a:bodyPr/><a:p><a:r>{rpr}<a:t>{text}</a:t></a:r></a:p></dsp:txBody></dsp:sp>')


@needs_pdftotext
def test_smartart_shapes_keep_their_geometry_and_text_size():
    doc = smartart(dsp(0, 0, 200, 100, "trapezoid", "4472C4", "Alpha", size=5300)
                   + dsp(220, 0, 200, 100, "ellipse", "ED7D31", "Beta", size=2000)
                   + dsp(0, 120, 200, 60, "rect", None, "Caption"))
    words = dict(words_at(doc))
    assert {"Alpha", "Beta", "Caption"} <= set(words)  # a shape without fill still shows its text
    alpha = words["Alpha"]
    assert alpha[3] - alpha[1] > 40  # drawn at the drawing's 53 pt
    assert 15 < words["Beta"][3] - words["Beta"][1] < 26
    rows = page(doc)
    # The trapezoid narrows to the top: its top corners stay white, its
    # bottom corners are filled; the ellipse leaves its box's corners.
    assert rows[75][74] == (255, 255, 255) and rows[75][270] == (255, 255, 255)
    assert count(rows, (0x44, 0x72, 0xC4), (72, 160, 90, 171)) > 100
    assert rows[75][294] == (255, 255, 255)
    assert count(rows, (0xED, 0x7D, 0x31), (312, 72, 492, 172)) > 8000


@needs_pdftotext
def test_a_page_of_ruby_alone_shows_base_and_reading():
    ruby = RUBY.format(hps=12)
    only = ruby[:ruby.index('<w:r><w:t xml:space="preserve">Before')] + ruby[ruby.index("<w:ruby>"):ruby.index(
        "</w:ruby>") + 9] + "</w:p>"
    text = pdf_text(package(only))
    assert "Basetext" in text and "reading" in text


def test_vml_rectangles_with_a_fill_and_horizontal_rules_are_drawn():
    rect = (f'<w:p><w:r><w:pict {V}><v:rect style="position:absolute;margin-left:36pt;margin-top:18pt;width:144pt;'
            'height:72pt;mso-position-horizontal-relative:margin;mso-position-vertical-relative:margin" '
            'fillcolor="#00B050" strokecolor="#000000"/></w:pict></w:r></w:p>')
    rows = page(package(rect))
    assert count(rows, (0, 0xB0, 0x50), (108, 90, 252, 162)) > 9000  # 144 x 72 from (108, 90)
    assert count(rows, (0, 0xB0, 0x50), (0, 0, 100, 792)) == 0

    def rule(attrs):
        return (f'<w:p><w:r><w:pict {V}><v:rect style="width:0;height:6pt" o:hr="t" o:hrstd="t" {attrs} '
                'stroked="f"/></w:pict></w:r></w:p>')
    def rule_row(rows, match):
        """The x span of the rule's middle row: (first, last, height)."""
        ys = [y for y in range(72, 200) if any(match(p) for p in rows[y])]
        assert ys, "no rule"
        mid = rows[ys[len(ys) // 2]]
        xs = [x for x in range(612) if match(mid[x])]
        return xs[0], xs[-1], len(ys)

    rows = page(package(rule('o:hralign="center" o:hrpct="500" o:hrnoshade="t" fillcolor="red"')))
    # Half of the 468 pt column, centred: 234 pt from 189 pt, 6 pt high.
    first, last, high = rule_row(rows, lambda p: p == (255, 0, 0))
    assert abs(first - 189) <= 2 and abs(last - 423) <= 2 and 5 <= high <= 7
    rows = page(package(rule('fillcolor="#0000FF"')))  # shaded halfway to white, the column's width
    first, last, _ = rule_row(rows, lambda p: abs(p[0] - 128) < 4 and p[2] == 255)
    assert abs(first - 72) <= 2 and abs(last - 540) <= 2


def anchored_picture(size_markup, extent=True):
    ext = '<wp:extent cx="1270000" cy="635000"/>' if extent else ''
    return ('<w:p><w:r><w:drawing><wp:anchor xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/'
            'wordprocessingDrawing" xmlns:wp14="http://schemas.microsoft.com/office/word/2010/wordprocessingDrawing" '
            'behindDoc="0" relativeHeight="1" distL="0" distR="0"><wp:positionH relativeFrom="margin"><wp:posOffset>0'
            '</wp:posOffset></wp:positionH><wp:positionV relativeFrom="margin"><wp:posOffset>0</wp:posOffset>'
            f'</wp:positionV>{ext}<wp:wrapNone/><a:graphic xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/'
            'main"><a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/picture"><pic:pic xmlns:pic='
            '"http://schemas.openxmlformats.org/drawingml/2006/picture"><pic:blipFill><a:blip r:embed="rId5"/>'
            f'</pic:blipFill></pic:pic></a:graphicData></a:graphic>{size_markup}</wp:anchor></w:drawing></w:r></w:p>')


def test_anchored_pictures_take_their_relative_or_default_size():
    blue = {"rId5": png(2, 2, (0, 0, 255))}
    rel = ('<wp14:sizeRelH relativeFrom="margin"><wp14:pctWidth>50000</wp14:pctWidth></wp14:sizeRelH>'
           '<wp14:sizeRelV relativeFrom="page"><wp14:pctHeight>0</wp14:pctHeight></wp14:sizeRelV>')
    rows = page(doc_with(anchored_picture(rel), blue))
    # Half of the 468 pt between the margins; the height keeps its 50 pt.
    assert rows[95][72 + 230] == (0, 0, 255) and rows[95][72 + 238] == (255, 255, 255)
    assert rows[72 + 48][100] == (0, 0, 255) and rows[72 + 52][100] == (255, 255, 255)
    rows = page(doc_with(anchored_picture("", extent=False), blue))
    assert rows[72 + 118][72 + 198] == (0, 0, 255)  # 200 x 120 pt without an extent
    assert rows[72 + 122][72 + 100] == (255, 255, 255)


def test_a_construct_that_is_not_drawn_is_named_in_the_report():
    shape = (f'<w:p><w:r><w:pict {V}><v:shape path="m0,0l100,0,50,100xe" coordsize="100,100" '
             'style="width:72pt;height:72pt" fillcolor="red"/></w:pict></w:r></w:p>')
    report = json.loads(_native.render(package(shape), pdf=False)[2])
    assert report["warnings"] == ["VML shape geometry"]
    assert "warnings" not in json.loads(_native.render(package(para("Plain")), pdf=False)[2])


@pytest.mark.parametrize("val, color, drawn, warning", [
    ("mapleMuffins", "auto", (128, 128, 128), ["page border art mapleMuffins"]),
    ("apples", "0000FF", (0, 0, 255), ["page border art apples"]),
    ("single", "0000FF", (0, 0, 255), None),
])
def test_an_art_page_border_is_a_row_of_shapes_of_its_width_and_colour_named_in_the_report(val, color, drawn,
                                                                                           warning):
    # 24 pt from the page's edges; an art's w:sz counts points (a 12 pt band of shapes), a line's eighths
    # (1.5 pt).
    edges = "".join(f'<w:{s} w:val="{val}" w:sz="12" w:space="24" w:color="{color}"/>'
                    for s in ("top", "left", "bottom", "right"))
    sect = (f'<w:sectPr><w:pgSz w:w="12240" w:h="15840"/><w:pgMar w:top="1440" w:right="1440" w:bottom="1440" '
            f'w:left="1440"/><w:pgBorders w:offsetFrom="page">{edges}</w:pgBorders></w:sectPr>')
    doc = package('<w:p><w:r><w:t>Framed</w:t></w:r></w:p>', sect)
    rows = page(doc)
    white = (255, 255, 255)
    assert rows[400][21] == white and rows[21][300] == white
    if warning:
        # The band's middle shows shapes with gaps between them, along the side and the top.
        side, top = [rows[y][30] for y in range(380, 420)], [rows[30][x] for x in range(280, 320)]
        assert drawn in side and white in side and drawn in top and white in top
        assert rows[400][37] == white
    else:
        assert rows[400][24] == drawn and rows[24][300] == drawn
        assert rows[400][32] == white and rows[32][300] == white
    report = json.loads(_native.render(doc, pdf=False)[2])
    assert report.get("warnings") == warning


def in_child(doc, search, line):
    """What `line` prints in a child process holding the document as `doc`, with the machine's font
    search on or off."""
    import base64
    import os
    import sys
    code = ("import base64,sys\nfrom quorvel_redlines import _native\n"
            "doc=base64.b64decode(sys.stdin.read())\n" + line + "\n")
    env = dict(os.environ, QUORVEL_SYSTEM_FONTS="on" if search else "off", QUORVEL_FONT_INDEX="off")
    out = subprocess.run([sys.executable, "-c", code], input=base64.b64encode(doc).decode(), env=env,
                         capture_output=True, text=True, check=True)
    return out.stdout


def render_in_child(doc, search):
    """The render report of a document in a child process with the machine's font search on or off."""
    return json.loads(in_child(doc, search, "print(_native.render(doc, pdf=False)[2])"))


DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"


@pytest.mark.skipif(not __import__("os").path.exists(DEJAVU), reason="DejaVu Sans is not installed")
def test_a_family_installed_in_the_machines_folders_paints_its_runs():
    doc = package('<w:p><w:r><w:rPr><w:rFonts w:ascii="DejaVu Sans" w:hAnsi="DejaVu Sans"/></w:rPr>'
                  '<w:t>Installed face</w:t></w:r></w:p>')
    on = {f["requested"]: f for f in render_in_child(doc, True)["fonts"]}
    off = {f["requested"]: f for f in render_in_child(doc, False)["fonts"]}
    assert on["DejaVu Sans"]["substituted"] is False and on["DejaVu Sans"]["physical"] == "DejaVuSans"
    assert off["DejaVu Sans"]["substituted"] is True


def test_characters_no_face_inks_show_as_boxes_in_their_advance():
    # With the built-in faces only, ideographs have no glyph: each takes a
    # box, and the Latin text after them starts where the boxes end.
    doc = package('<w:p><w:r><w:t>漢字漢字漢字</w:t></w:r><w:r><w:t>ABC</w:t></w:r></w:p>')
    rows = page(doc)
    ink = [x for x in range(72, 400) if any(rows[y][x] != (255, 255, 255) for y in range(70, 90))]
    assert ink
    gaps = [b - a for a, b in zip(ink, ink[1:]) if b - a > 1]
    assert not gaps or max(gaps) < 8  # boxes side by side, no wide gaps
    assert 60 < ink[-1] - ink[0] < 140  # six boxes and the Latin letters
    assert pdf_text(doc).count("漢字") == 3 if shutil.which("pdftotext") else True


def test_libreoffice_metafiles_with_polygon_sets_and_bitmaps_are_played():
    from test_render_drawings import FIXTURES
    from test_render_pictures import picture
    rows = page(doc_with(picture("rId5", 144, 144), {"rId5": (FIXTURES / "lo-polys.emf").read_bytes()}))
    green = count(rows, (0, 0xAA, 0), (72, 72, 216, 216), tolerance=30)
    assert green > 12000  # the ring: 144^2 less the 48^2 hole, roughly
    assert count(rows, (255, 255, 255), (132, 132, 156, 156)) > 500  # the hole
    rows = page(doc_with(picture("rId5", 144, 72), {"rId5": (FIXTURES / "lo-bitmap.wmf").read_bytes()}))
    assert count(rows, (255, 0, 0), (72, 72, 144, 144), tolerance=30) > 3000
    assert count(rows, (0, 200, 0), (144, 72, 216, 144), tolerance=30) > 3000
