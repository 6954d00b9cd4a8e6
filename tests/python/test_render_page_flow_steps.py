"""Page flow of the renderer on small built documents, read back from PNG
pixels and the PDF's word boxes (pdftotext -bbox): floating pictures that
stand after all of their paragraph's text and wait until its lines are
placed."""
import shutil
import struct
import zlib

import pytest

from test_render import W, package
from test_render_page_steps import find, pages
from test_render_pictures import R, png
from quorvel_redlines import _native

pytestmark = pytest.mark.skipif(shutil.which("pdftotext") is None, reason="needs pdftotext")

SECT = ('<w:sectPr><w:pgSz w:w="12240" w:h="15840"/><w:pgMar w:top="1440" w:right="1440" w:bottom="1440" '
        'w:left="1440" w:header="720" w:footer="720"/></w:sectPr>')
BLUE = (0, 0, 255)
WRAPS = {"none": "<wp:wrapNone/>", "square": '<wp:wrapSquare wrapText="bothSides"/>'}


def floating(w_pt, h_pt, wrap):
    """A blue picture of w x h pt anchored at the column's left edge and its
    paragraph's top."""
    return ('<w:r><w:drawing><wp:anchor xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/'
            'wordprocessingDrawing" distT="0" distB="0" distL="0" distR="0" simplePos="0" relativeHeight="1" '
            'behindDoc="0" locked="0" layoutInCell="1" allowOverlap="1"><wp:simplePos x="0" y="0"/>'
            '<wp:positionH relativeFrom="column"><wp:posOffset>0</wp:posOffset></wp:positionH>'
            '<wp:positionV relativeFrom="paragraph"><wp:posOffset>0</wp:posOffset></wp:positionV>'
            f'<wp:extent cx="{int(w_pt * 12700)}" cy="{int(h_pt * 12700)}"/>{WRAPS[wrap]}<wp:docPr id="1" name="p"/>'
            '<a:graphic xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"><a:graphicData '
            'uri="http://schemas.openxmlformats.org/drawingml/2006/picture"><pic:pic xmlns:pic="http://schemas.'
            'openxmlformats.org/drawingml/2006/picture"><pic:blipFill><a:blip r:embed="rId5"/></pic:blipFill>'
            '</pic:pic></a:graphicData></a:graphic></wp:anchor></w:drawing></w:r>')


def para(text, ppr="", picture="", picture_first=False):
    run = f'<w:r><w:t xml:space="preserve">{text}</w:t></w:r>'
    return f'<w:p><w:pPr>{ppr}</w:pPr>{picture + run if picture_first else run + picture}</w:p>'


EXACT = '<w:spacing w:before="0" w:after="0" w:line="400" w:lineRule="exact"/>'
TEN_LINES = " ".join(f"word{i:02d} filler text of the line" for i in range(60))


def flow_doc(lead_after_tw, text, picture, picture_first=False):
    """A first paragraph whose space after leaves the room wanted, then the
    paragraph of 20 pt lines holding the picture."""
    lead = para("Lead", f'<w:spacing w:before="0" w:after="{lead_after_tw}" w:line="400" w:lineRule="exact"/>')
    body = lead + para(text, EXACT, picture, picture_first) + para("After", EXACT)
    rels = f'<Relationship Id="rId5" Type="{R}" Target="media/rId5.png"/>'
    return package(body, sect=SECT, parts=[("word/media/rId5.png", png(2, 2, BLUE))], rels=rels)


def blue_rows(doc, page, x=122):
    """The first and last rows (y from the top, 72 dpi) where column x of the
    page is blue."""
    data = _native.render(doc, pdf=False, pages=[page], png_dpi=72.0)[1][0]
    w, h, _, kind = struct.unpack(">IIBB", data[16:26])
    idat, pos = b"", 8
    while pos < len(data):
        n, t = struct.unpack(">I4s", data[pos:pos + 8])
        if t == b"IDAT":
            idat += data[pos + 8:pos + 8 + n]
        pos += 12 + n
    raw, bpp = zlib.decompress(idat), 4 if kind == 6 else 3
    stride, prev, rows = w * bpp, bytearray(w * bpp), []
    for y in range(h):
        f, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a, b, c = (line[i - bpp] if i >= bpp else 0), prev[i], (prev[i - bpp] if i >= bpp else 0)
            if f == 4:
                p = a + b - c
                a = a if abs(p - a) <= abs(p - b) and abs(p - a) <= abs(p - c) else b if abs(p - b) <= abs(p - c) else c
            line[i] = (line[i] + (0, a, b, (a + b) // 2, a)[f]) & 255
        if tuple(line[x * bpp:x * bpp + 3]) == BLUE:
            rows.append(y)
        prev = line
    return (rows[0], rows[-1]) if rows else None


@pytest.mark.parametrize("lead_after,first,wrap,shown", [
    # The paragraph starts below the lead's line and its 100 pt after: a
    # picture offset 0 from it stands at 192 pt, whether it comes before or
    # after the text.
    (2000, False, "none", (0, 192)),
    (2000, True, "none", (0, 192)),
    (2000, False, "square", (0, 192)),
    # 3 of the paragraph's 20 pt lines fit below the lead (72 + 20 + 550 of
    # the page's 720 pt body): a picture after all of its text goes on the
    # page where it ends, measured from that page's body top, unless the
    # lines wrap around it...
    (11000, False, "none", (1, 72)),
    (11000, False, "square", (0, 642)),
    # ... and one before the text stays at the paragraph's top, where its
    # first line stands.
    (11000, True, "none", (0, 642)),
    (11000, True, "square", (0, 642)),
])
def test_a_floating_picture_stands_with_the_part_of_its_paragraph_it_follows(lead_after, first, wrap, shown):
    doc = flow_doc(lead_after, TEN_LINES, floating(100, 50, wrap), picture_first=first)
    words = pages(doc)
    assert find(words[0], "word00")
    page, top = shown
    rows = [blue_rows(doc, k) for k in range(len(words))]
    assert [r is not None for r in rows] == [k == page for k in range(len(words))]
    assert rows[page] == (top, top + 49)


def test_text_wraps_beside_a_square_picture_at_its_paragraphs_top():
    doc = flow_doc(2000, TEN_LINES, floating(100, 50, "square"), picture_first=True)
    first = find(pages(doc)[0], "word00")
    assert first and first[0][1] > 172 - 0.5 and first[0][2] == pytest.approx(197.5, abs=1)


def test_a_picture_that_leaves_no_line_below_it_opens_the_next_page():
    # 640 pt tall and the column's width: even from a body top less than a
    # line is left below it, so the paragraph's text stays on its page and
    # the picture opens the next one.
    doc = flow_doc(6000, "Short text.", floating(468, 640, "square"))
    words = pages(doc)
    assert find(words[0], "Lead") and find(words[0], "text.")
    assert len(words) == 3 and not words[1] and find(words[2], "After")
    assert [blue_rows(doc, k, 300) for k in range(3)] == [None, (72, 711), None]


KEEP_NEXT = '<w:keepNext/><w:spacing w:before="0" w:after="0" w:line="400" w:lineRule="exact"/>'


@pytest.mark.parametrize("filler,together", [
    # 31 lines of 20 pt leave 28 pt: the heading fits, its table's first
    # row does not, so the heading goes on with the table.
    (31, True),
    # 29 leave 68 pt: both fit where they are.
    (29, False),
])
def test_a_paragraph_kept_with_a_table_goes_on_with_its_first_row(filler, together):
    cells = "".join(f'<w:tr><w:tc><w:tcPr><w:tcW w:w="5000" w:type="dxa"/></w:tcPr>{para(f"Cell{i}")}</w:tc></w:tr>'
                    for i in range(3))
    table = ('<w:tbl><w:tblPr><w:tblW w:w="5000" w:type="dxa"/></w:tblPr><w:tblGrid><w:gridCol w:w="5000"/>'
             f'</w:tblGrid>{cells}</w:tbl>')
    body = "".join(para(f"Line{i}", EXACT) for i in range(filler)) + para("Heading", KEEP_NEXT) + table
    words = pages(package(body, sect=SECT))
    heading = [k for k, page in enumerate(words) if find(page, "Heading")]
    cell = [k for k, page in enumerate(words) if find(page, "Cell0")]
    assert heading == cell == ([1] if together else [0])
