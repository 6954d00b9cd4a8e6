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
from test_render_drawings import NS, count, page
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


@needs_pdftotext
def test_ruby_draws_its_base_and_the_reading_above_it_at_its_size():
    words = dict(words_at(package(RUBY.format(hps=12))))
    assert {"Before", "Basetext", "reading", "after"} <= set(words)
    base, reading = words["Basetext"], words["reading"]
    assert reading[3] <= base[1] + 1  # the reading stands above the base
    assert reading[0] >= base[0] and reading[2] <= base[2]  # centred over it
    assert 4 < reading[3] - reading[1] < 9  # a 6 pt reading
    assert abs(words["Before"][3] - base[3]) < 1  # the base stays on the line's baseline
    # A larger reading raises the line further.
    tall = dict(words_at(package(RUBY.format(hps=20))))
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


REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"


def smartart(shapes):
    """A document whose only content is a diagram, its drawing part holding the shapes."""
    body = (f'<w:p><w:r><w:drawing><wp:inline {NS}><wp:extent cx="5486400" cy="3200400"/><a:graphic><a:graphicData '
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
