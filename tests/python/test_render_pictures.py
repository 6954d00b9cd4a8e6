"""Pictures end to end: they reach the PDF (pdfimages lists them) and the PNG
page where a reader expects them; a picture too big to decode keeps its box."""
import shutil
import struct
import subprocess
import time
import zlib
from pathlib import Path

import pytest

from quorvel_redlines import _native
from test_render import package

FIXTURES = Path(__file__).resolve().parents[1] / "fixtures" / "render"
R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/image"


def png(w, h, rgb=(255, 0, 0), declared=None):
    """An RGB PNG of one colour; `declared` rewrites the header's size."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + bytes(rgb) * w for _ in range(h))
    dw, dh = declared or (w, h)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", dw, dh, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def picture(rid, cx_pt, cy_pt, anchor=""):
    """A paragraph holding one inline (or, with anchor markup, floating) picture."""
    ext = f'<wp:extent cx="{int(cx_pt * 12700)}" cy="{int(cy_pt * 12700)}"/>'
    pic = ('<a:graphic xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"><a:graphicData '
           'uri="http://schemas.openxmlformats.org/drawingml/2006/picture"><pic:pic xmlns:pic="http://schemas.'
           f'openxmlformats.org/drawingml/2006/picture"><pic:blipFill><a:blip r:embed="{rid}"/></pic:blipFill>'
           '</pic:pic></a:graphicData></a:graphic>')
    tag = "anchor" if anchor else "inline"
    return ('<w:p><w:r><w:drawing><wp:' + tag + ' xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/'
            f'wordprocessingDrawing"{anchor}>' + ext + pic + f'</wp:{tag}></w:drawing></w:r></w:p>')


def doc_with(body, media):
    rels = "".join(f'<Relationship Id="{rid}" Type="{R}" Target="media/{rid}.png"/>' for rid in media)
    return package(body, parts=[(f"word/media/{rid}.png", data) for rid, data in media.items()], rels=rels)


def page_png(doc, dpi=72.0):
    return _native.render(doc, pdf=False, pages=[0], png_dpi=dpi)[1][0]


def pixel(png_bytes, x, y):
    """The RGB of one pixel of a PNG page (8-bit RGBA or RGB, no interlace)."""
    w, h, depth, kind = struct.unpack(">IIBB", png_bytes[16:26])
    data, pos = b"", 8
    while pos < len(png_bytes):
        n, t = struct.unpack(">I4s", png_bytes[pos:pos + 8])
        if t == b"IDAT":
            data += png_bytes[pos + 8:pos + 8 + n]
        pos += 12 + n
    raw = zlib.decompress(data)
    bpp = 4 if kind == 6 else 3
    stride = w * bpp
    rows, prev = [], bytearray(stride)
    for r in range(y + 1):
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
        prev = line
    return tuple(prev[x * bpp:x * bpp + 3])


def test_inline_picture_lands_below_its_paragraph_text():
    doc = doc_with('<w:p><w:r><w:t>Above</w:t></w:r></w:p>' + picture("rId5", 144, 72), {"rId5": png(4, 2)})
    page = page_png(doc)
    # One-inch margins at 72 dpi: the picture starts at x 72; it sits a line or
    # two below the top margin.
    assert pixel(page, 100, 130) == (255, 0, 0)
    assert pixel(page, 60, 130) == (255, 255, 255)


def test_floating_picture_at_its_page_offset():
    anchor = ' behindDoc="0" relativeHeight="1"'
    body = picture("rId5", 50, 50, anchor).replace(
        "<wp:extent", '<wp:positionH relativeFrom="page"><wp:posOffset>3810000</wp:posOffset></wp:positionH>'
                      '<wp:positionV relativeFrom="page"><wp:posOffset>5080000</wp:posOffset></wp:positionV><wp:extent')
    page = page_png(doc_with(body, {"rId5": png(2, 2, (0, 0, 255))}))
    assert pixel(page, 325, 425) == (0, 0, 255)  # 300..350 across, 400..450 down
    assert pixel(page, 290, 425) == (255, 255, 255)


def test_a_picture_declaring_ten_billion_pixels_is_an_empty_box():
    huge = doc_with(picture("rId5", 100, 100) + '<w:p><w:r><w:t>After</w:t></w:r></w:p>',
                    {"rId5": png(1, 1, declared=(100000, 100000))})
    start = time.perf_counter()
    pdf = _native.docx_to_pdf(huge)
    page = page_png(huge)
    assert time.perf_counter() - start < 10
    assert pdf.startswith(b"%PDF")
    assert pixel(page, 100, 110) == (255, 255, 255)
    assert "After" in _native.render(huge, pdf=False)[2]


@pytest.mark.skipif(shutil.which("pdfimages") is None, reason="needs pdfimages")
def test_review_fixture_picture_is_in_its_pdf(tmp_path):
    path = FIXTURES / "review.docx"
    pdf = tmp_path / "review.pdf"
    pdf.write_bytes(_native.docx_to_pdf(path.read_bytes()))
    listing = subprocess.run(["pdfimages", "-list", str(pdf)], capture_output=True, text=True, check=True).stdout
    rows = [line.split() for line in listing.splitlines()[2:]]
    assert [(r[3], r[4]) for r in rows] == [("64", "40")]


WPS = ('xmlns:wps="http://schemas.microsoft.com/office/word/2010/wordprocessingShape" '
       'xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006" '
       'xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing" '
       'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" xmlns:v="urn:schemas-microsoft-com:vml"')


def text_box(text, anchor=False):
    """A paragraph holding a filled text box as Word writes it: the shape in
    the compatibility choice and a VML copy in the fallback."""
    inner = f'<w:txbxContent><w:p><w:r><w:t>{text}</w:t></w:r></w:p></w:txbxContent>'
    tag = "anchor" if anchor else "inline"
    pos = ('<wp:positionH relativeFrom="page"><wp:posOffset>3810000</wp:posOffset></wp:positionH>'
           '<wp:positionV relativeFrom="page"><wp:posOffset>5080000</wp:posOffset></wp:positionV>') if anchor else ""
    return (f'<w:p><w:r><mc:AlternateContent {WPS}><mc:Choice Requires="wps"><w:drawing><wp:{tag}>{pos}'
            '<wp:extent cx="1905000" cy="635000"/><a:graphic><a:graphicData uri="http://schemas.microsoft.com/office/'
            'word/2010/wordprocessingShape"><wps:wsp><wps:spPr><a:prstGeom prst="rect"/><a:solidFill>'
            '<a:srgbClr val="00FF00"/></a:solidFill></wps:spPr>'
            f'<wps:txbx>{inner}</wps:txbx><wps:bodyPr/></wps:wsp></a:graphicData></a:graphic></wp:{tag}></w:drawing>'
            f'</mc:Choice><mc:Fallback><w:pict><v:rect style="width:150pt;height:50pt"><v:textbox>{inner}'
            '</v:textbox></v:rect></w:pict></mc:Fallback></mc:AlternateContent></w:r></w:p>')


@pytest.mark.skipif(shutil.which("pdftotext") is None, reason="needs pdftotext")
def test_text_box_text_reads_once_and_its_fill_is_painted(tmp_path):
    doc = package('<w:p><w:r><w:t>Body</w:t></w:r></w:p>' + text_box("Boxed words", anchor=True))
    pdf = tmp_path / "box.pdf"
    pdf.write_bytes(_native.docx_to_pdf(doc))
    text = subprocess.run(["pdftotext", str(pdf), "-"], capture_output=True, text=True, check=True).stdout
    assert text.count("Boxed words") == 1
    assert text.index("Body") < text.index("Boxed words")
    page = page_png(doc)
    assert pixel(page, 360, 440) == (0, 255, 0)  # 300..450 across, 400..450 down
    assert pixel(page, 290, 440) == (255, 255, 255)


def test_text_boxes_inside_text_boxes_are_bounded():
    nested = "Deep"
    for _ in range(20):
        nested = (f'</w:t></w:r><w:r><w:drawing><wp:inline {WPS}><wp:extent cx="12700" cy="12700"/><wps:txbx>'
                  f'<w:txbxContent><w:p><w:r><w:t>{nested}</w:t></w:r></w:p></w:txbxContent></wps:txbx>'
                  '</wp:inline></w:drawing></w:r><w:r><w:t>')
    doc = package(f'<w:p><w:r><w:t>Top{nested}</w:t></w:r></w:p>')
    assert _native.docx_to_pdf(doc).startswith(b"%PDF")


def test_a_framed_last_paragraph_keeps_its_text():
    from test_render import texts
    framed = ('<w:p><w:pPr><w:framePr w:w="2000" w:h="1000" w:x="500" w:y="abc" w:hAnchor="page"/></w:pPr>'
              '<w:r><w:t>Framed last</w:t></w:r></w:p>')
    assert texts(package('<w:p><w:r><w:t>Body</w:t></w:r></w:p>' + framed)) == ["Body\nFramed last\n"]


def test_a_paragraph_holding_only_a_picture_puts_it_on_its_own_line():
    page = page_png(doc_with(picture("rId5", 144, 72), {"rId5": png(4, 2)}))
    assert pixel(page, 100, 74) == (255, 0, 0)  # from the top margin down, no empty line above
    assert pixel(page, 100, 146) == (255, 255, 255)


def inline_in_text(rid, cx_pt, cy_pt):
    """A picture run between two words of a paragraph."""
    run = picture(rid, cx_pt, cy_pt)[len("<w:p>"):-len("</w:p>")]
    return f'<w:p><w:r><w:t xml:space="preserve">Click </w:t></w:r>{run}<w:r><w:t xml:space="preserve"> here</w:t></w:r></w:p>'


def word_boxes(doc):
    pdf = _native.docx_to_pdf(doc)
    out = subprocess.run(["pdftotext", "-bbox", "-", "-"], input=pdf, capture_output=True, check=True).stdout.decode()
    import re
    return {m[5]: tuple(float(v) for v in m.groups()[:4]) for m in re.finditer(
        r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>', out)}


@pytest.mark.skipif(not shutil.which("pdftotext"), reason="needs pdftotext")
@pytest.mark.parametrize("height", [10, 30])
def test_an_inline_picture_in_a_sentence_stands_on_its_baseline(height):
    doc = doc_with(inline_in_text("rId5", 20, height), {"rId5": png(2, 2)})
    boxes = word_boxes(doc)
    click, here = boxes["Click"], boxes["here"]
    # One line: the words share it, the picture between them, 20 pt wide.
    assert abs(click[3] - here[3]) < 0.5
    assert here[0] - click[2] > 20
    page = page_png(doc)
    base = round(click[3]) - 2  # the words' baseline, a little above their box's foot
    x = round((click[2] + here[0]) / 2)
    assert pixel(page, x, base - 2) == (255, 0, 0)
    assert pixel(page, x, base - height + 3) == (255, 0, 0)
    assert pixel(page, x, base + 4) == (255, 255, 255)  # nothing of it below the baseline
    # A taller picture makes the line taller: the words move down by its excess.
    assert click[3] > 72 + height - 1


PIC_NUMBERING = (
    '<w:numbering xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" '
    'xmlns:v="urn:schemas-microsoft-com:vml" xmlns:o="urn:schemas-microsoft-com:office:office" '
    'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">'
    '<w:numPicBullet w:numPicBulletId="0"><w:pict><v:shape id="b1" style="width:9pt;height:9pt">'
    '<v:imagedata r:id="rIdBullet" o:title=""/></v:shape></w:pict></w:numPicBullet>'
    '<w:abstractNum w:abstractNumId="0"><w:lvl w:ilvl="0"><w:start w:val="1"/><w:numFmt w:val="bullet"/>'
    '<w:lvlText w:val="\uf0b7"/><w:lvlPicBulletId w:val="0"/><w:lvlJc w:val="left"/>'
    '<w:pPr><w:ind w:left="720" w:hanging="360"/></w:pPr><w:rPr><w:rFonts w:ascii="Symbol" w:hAnsi="Symbol"/>'
    '</w:rPr></w:lvl></w:abstractNum><w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num></w:numbering>')


@pytest.mark.skipif(not shutil.which("pdftotext"), reason="needs pdftotext")
def test_a_picture_bullet_stands_on_its_items_line_in_the_hanging_room():
    item = ('<w:p><w:pPr><w:numPr><w:ilvl w:val="0"/><w:numId w:val="1"/></w:numPr></w:pPr>'
            '<w:r><w:t>Bulleted</w:t></w:r></w:p>')
    rels = ('<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            f'<Relationship Id="rIdBullet" Type="{R}" Target="media/bullet.png"/></Relationships>')
    doc = package(item, parts=[("word/numbering.xml", PIC_NUMBERING), ("word/_rels/numbering.xml.rels", rels),
                               ("word/media/bullet.png", png(2, 2))],
                  rels='<Relationship Id="rNum" Type="http://schemas.openxmlformats.org/officeDocument/2006/'
                       'relationships/numbering" Target="numbering.xml"/>')
    box = word_boxes(doc)["Bulleted"]
    assert abs(box[0] - 108) < 1  # the text at the indent: 72 + 36
    assert box[1] < 80  # on the first line, not under a picture line
    page = page_png(doc)
    assert pixel(page, 90 + 4, round(box[3]) - 6) == (255, 0, 0)  # the bullet at 72 + 18, on the baseline
