"""Renderer steps on small built documents, read back from the render report's
page texts and the PDF's word boxes (pdftotext -bbox): the header and footer
references a section takes, the header of a document with a page background,
and where legacy (VML) text boxes stand and how text wraps around them."""
import io
import shutil
import zipfile

import pytest

from test_render import W, package
from test_render_page_steps import R, find, p, page_texts, pages

pytestmark = pytest.mark.skipif(shutil.which("pdftotext") is None, reason="needs pdftotext")

GEOMETRY = ('<w:pgSz w:w="12240" w:h="15840"/><w:pgMar w:top="1440" w:right="1440" w:bottom="1440" '
            'w:left="1440" w:header="720" w:footer="720"/>')
BREAK = '<w:p><w:r><w:br w:type="page"/></w:r></w:p>'
EVEN_ODD = "<w:evenAndOddHeaders/>"


def ref(name, kind=None):
    """A header reference of the given type (none: no w:type) to part `name` (None: no id)."""
    typed = f' w:type="{kind}"' if kind else ""
    return f'<w:headerReference{typed} r:id="r{name}"/>' if name else f"<w:headerReference{typed}/>"


def sections_doc(sections, headers, settings=None):
    """Sections of (body, references, extra sectPr children); headers of (name, text)."""
    body = ""
    for i, (content, refs, extra) in enumerate(sections):
        sect = f"<w:sectPr>{refs}{GEOMETRY}{extra}</w:sectPr>"
        if i + 1 < len(sections):
            body += content + f"<w:p><w:pPr>{sect}</w:pPr></w:p>"
        else:
            body += content
            last = sect
    parts = [(f"word/{n}.xml", f"<w:hdr {W}>{p(text)}</w:hdr>") for n, text in headers]
    rels = "".join(f'<Relationship Id="r{n}" Type="{R}header" Target="{n}.xml"/>' for n, _ in headers)
    if settings:
        parts.append(("word/settings.xml", f"<w:settings {W}>{settings}</w:settings>"))
        rels += f'<Relationship Id="rSet" Type="{R}settings" Target="settings.xml"/>'
    return package(body, sect=last, parts=parts, rels=rels)


HEADERS = [("ha", "Alpha"), ("hb", "Beta")]


@pytest.mark.parametrize("sections,settings,heads", [
    # A section without references of its own shows the header before it.
    ([(p("one"), ref("ha", "default"), ""), (p("two"), "", "")], None, ["Alpha", "Alpha"]),
    # The first section without references shows none.
    ([(p("one"), "", ""), (p("two"), ref("ha", "default"), "")], None, [None, "Alpha"]),
    # A reference without w:type is the default one.
    ([(p("one"), ref("ha"), "")], None, ["Alpha"]),
    # The first reference of a type decides: one without an id keeps the
    # earlier section's part, a second one of the type is not read.
    ([(p("one"), ref("ha", "first"), "<w:titlePg/>"),
      (p("two"), ref(None, "first") + ref("hb", "first"), "<w:titlePg/>")], None, ["Alpha", "Alpha"]),
    ([(p("one"), ref("ha", "default") + ref("hb", "default"), "")], None, ["Alpha"]),
    # A title page switched off by w:val="0" shows the default header.
    ([(p("one"), ref("ha", "first") + ref("hb"), '<w:titlePg w:val="0"/>')], None, ["Beta"]),
    # Odd and even headers without an even one: even pages show none (as
    # Word and LibreOffice do), also when the even reference names no part.
    ([(p("one") + BREAK + p("two"), ref("ha", "default"), "")], EVEN_ODD, ["Alpha", None]),
    ([(p("one") + BREAK + p("two"), ref("ha", "default") + ref("hx", "even"), "")], EVEN_ODD, ["Alpha", None]),
])
def test_each_section_takes_its_header_references(sections, settings, heads):
    texts = page_texts(sections_doc(sections, HEADERS, settings))
    assert [t.split()[0] if t.split()[0] in ("Alpha", "Beta") else None for t in texts] == heads


def body_top(doc):
    return find(pages(doc)[0], "Body")[0][2]


TIGHT = ('<w:pgSz w:w="12240" w:h="15840"/><w:pgMar w:top="400" w:right="1440" w:bottom="1440" '
         'w:left="1440" w:header="200" w:footer="720"/>')
BACKGROUND = '<w:background w:color="FFFFCC"/>'


def background_doc(background, header=None, styles=None):
    parts = [("word/h.xml", f"<w:hdr {W}>{p(header)}</w:hdr>")] if header else []
    rels = f'<Relationship Id="rh" Type="{R}header" Target="h.xml"/>' if header else ""
    refs = '<w:headerReference w:type="default" r:id="rh"/>' if header else ""
    if styles:
        parts.append(("word/styles.xml", f"<w:styles {W}>{styles}</w:styles>"))
        rels += f'<Relationship Id="rSty" Type="{R}styles" Target="styles.xml"/>'
    doc = package(p("Body"), sect=f"<w:sectPr>{refs}{TIGHT}</w:sectPr>", parts=parts, rels=rels)
    # The background stands before the body, in the document element.
    src, out = zipfile.ZipFile(io.BytesIO(doc)), io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        for name in src.namelist():
            data = src.read(name)
            if name == "word/document.xml":
                data = data.replace(b"<w:body>", background.encode() + b"<w:body>")
            z.writestr(name, data)
    return out.getvalue()


HEADER_STYLE = ('<w:style w:type="paragraph" w:styleId="Header"><w:name w:val="header"/><w:pPr>'
                '<w:spacing w:after="0" w:line="480" w:lineRule="exact"/></w:pPr></w:style>')


def test_a_page_background_gives_the_header_an_empty_paragraph_more():
    # Top margin 20 pt, header 10 pt below the page top.
    assert body_top(background_doc("")) == pytest.approx(20, abs=0.6)
    # No header of its own: two empty paragraphs stand for it, in the Header
    # style when the document has one (two exact 24 pt lines: 10 + 48).
    assert body_top(background_doc(BACKGROUND)) > 30
    assert body_top(background_doc(BACKGROUND, styles=HEADER_STYLE)) == pytest.approx(58, abs=1)
    # A header of one line gains one empty line under a background.
    one = body_top(background_doc("", header="Head"))
    assert body_top(background_doc(BACKGROUND, header="Head")) - one == pytest.approx(one - 10, abs=1.5)


# --- legacy (VML) text boxes ---------------------------------------------------

V = ('xmlns:v="urn:schemas-microsoft-com:vml" xmlns:o="urn:schemas-microsoft-com:office:office" '
     'xmlns:w10="urn:schemas-microsoft-com:office:word"')


def vml_box(style, wrap=""):
    return (f'<w:p><w:r><w:pict {V}><v:shape id="t" type="#_x0000_t202" '
            f'style="position:absolute;width:100pt;height:50pt;{style}"><v:textbox><w:txbxContent>'
            f'<w:p><w:r><w:t>Boxed</w:t></w:r></w:p></w:txbxContent></v:textbox>{wrap}</v:shape></w:pict></w:r>'
            '<w:r><w:t>Anchor</w:t></w:r></w:p>')


@pytest.mark.parametrize("style,wrap,boxed,anchor", [
    # An offset from the column; the text runs on under the box (no wrap).
    ("margin-left:50pt;margin-top:0", "", (129.2, 75.6), (72, 72)),
    # Aligned in the area its relative position names.
    ("margin-left:50pt;mso-position-horizontal:center;mso-position-horizontal-relative:margin", "",
     (263.2, 75.6), (72, 72)),
    ("mso-position-horizontal:right;mso-position-horizontal-relative:page", "", (519.2, 75.6), (72, 72)),
    ("margin-top:10pt;mso-position-vertical-relative:top-margin-area", "", (79.2, 13.6), (72, 72)),
    ("mso-position-vertical:center;mso-position-vertical-relative:page", "", (79.2, 374.6), (72, 72)),
    # The text wraps beside the box (9 pt off it by default) or below it.
    ("margin-left:0", '<w10:wrap type="square"/>', (79.2, 75.6), (181, 72)),
    ("margin-left:0;mso-wrap-distance-right:0", '<w10:wrap type="Square"/>', (79.2, 75.6), (172, 72)),
    ("margin-left:0", '<w10:wrap type="topAndBottom"/>', (79.2, 75.6), (72, 122)),
])
def test_a_legacy_text_box_stands_where_its_style_places_it(style, wrap, boxed, anchor):
    filler = p("lorem ipsum dolor sit amet " * 12)
    words = pages(package(vml_box(style, wrap) + filler, f"<w:sectPr>{GEOMETRY}</w:sectPr>"))[0]
    box, text = find(words, "Boxed")[0], find(words, "Anchor")[0]
    assert box[1:3] == pytest.approx(boxed, abs=0.6)
    assert text[1:3] == pytest.approx(anchor, abs=0.6)


# --- page borders ----------------------------------------------------------------

def bordered(edges, attrs="", body=None):
    """A two-page document with page borders of the given edges (side, style, eighths, space)."""
    xml = "".join(f'<w:{side} w:val="{style}" w:sz="{sz}" w:space="{space}" w:color="0000FF"/>'
                  for side, style, sz, space in edges)
    sect = f"<w:sectPr>{GEOMETRY}<w:pgBorders{attrs}>{xml}</w:pgBorders></w:sectPr>"
    return package(body or (p("one") + BREAK + p("two")), sect)


def png_rows(doc, index=0):
    from test_render_drawings import page_rows
    from quorvel_redlines import _native
    return page_rows(_native.render(doc, pdf=False, pages=[index], png_dpi=72.0)[1][0])


BLUE, WHITE, RED = (0, 0, 255), (255, 255, 255), (255, 0, 0)
FOUR = [(s, "single", 16, 24) for s in ("top", "left", "bottom", "right")]


def test_page_borders_stand_off_the_text_or_the_page_edge():
    # From the text (the default): 24 pt outside the margins, a 2 pt rule on the line.
    rows = png_rows(bordered(FOUR))
    assert rows[400][48] == BLUE and rows[400][45] == WHITE and rows[400][51] == WHITE
    assert rows[48][300] == BLUE and rows[400][612 - 49] == BLUE and rows[792 - 49][300] == BLUE
    # From the page edge: 24 pt in, each rule moved inwards by half its width.
    rows = png_rows(bordered(FOUR, ' w:offsetFrom="page"'))
    assert rows[400][24] == BLUE and rows[400][25] == BLUE and rows[400][22] == WHITE
    # An edge without a border of its own takes its neighbour's space.
    rows = png_rows(bordered([("top", "single", 16, 24), ("bottom", "single", 16, 24)]))
    assert rows[48][50] == BLUE and rows[48][44] == WHITE and rows[400][48] == WHITE


@pytest.mark.parametrize("display,first,second", [
    ("", True, True), (' w:display="firstPage"', True, False), (' w:display="notFirstPage"', False, True),
])
def test_page_borders_on_the_pages_display_names(display, first, second):
    doc = bordered(FOUR, display)
    assert [png_rows(doc, i)[400][48] == BLUE for i in (0, 1)] == [first, second]


def test_page_borders_in_front_of_or_behind_the_body():
    red = (f'<w:p><w:r><w:pict {V}><v:rect style="position:absolute;margin-left:0;margin-top:0;width:100pt;'
           'height:100pt;mso-position-horizontal-relative:page;mso-position-vertical-relative:page" '
           'fillcolor="#FF0000" stroked="f"/></w:pict></w:r></w:p>')
    # The top rule at 48 pt crosses the red square (0..100 pt) at x = 80.
    assert png_rows(bordered(FOUR, body=red))[48][80] == BLUE
    assert png_rows(bordered(FOUR, ' w:zOrder="back"', body=red))[48][80] == RED


# --- positional tabs ------------------------------------------------------------

def run(text):
    return f'<w:r><w:t xml:space="preserve">{text}</w:t></w:r>'


def ptab(alignment):
    return f'<w:r><w:ptab w:relativeTo="margin" w:alignment="{alignment}" w:leader="none"/></w:r>'


def header_doc(header):
    sect = f'<w:sectPr><w:headerReference w:type="default" r:id="rh"/>{GEOMETRY}</w:sectPr>'
    return package(p("Body"), sect=sect, parts=[("word/h.xml", f"<w:hdr {W}>{header}</w:hdr>")],
                   rels=f'<Relationship Id="rh" Type="{R}header" Target="h.xml"/>')


@pytest.mark.parametrize("content,words", [
    # Centre and right positional tabs: the column's middle and right edge.
    (run("Left") + ptab("center") + run("Mid") + ptab("right") + run("Right"),
     [("Left", 72, 36), ("Mid", 297.1, 36), ("Right", 516.9, 36)]),
    # A left one that the text has passed starts a new line at the margin;
    # one that starts the line changes nothing.
    (run("Aaa") + ptab("left") + run("Bbb"), [("Aaa", 72, 36), ("Bbb", 72, 51.4)]),
    (ptab("left") + run("Bbb"), [("Bbb", 72, 36)]),
])
def test_positional_tabs_in_a_header_and_the_body(content, words):
    for where in ("header", "body"):
        doc = header_doc(f"<w:p>{content}</w:p>") if where == "header" else package(
            f"<w:p>{content}</w:p>", f"<w:sectPr>{GEOMETRY}</w:sectPr>")
        found = {w[0]: w for w in pages(doc)[0]}
        top = 36 if where == "header" else 72
        for text, x, y in words:
            assert found[text][1:3] == pytest.approx((x, y - 36 + top), abs=0.6), (where, text)


# --- inline shapes ----------------------------------------------------------------

def inline_shapes(widths, jc="left", tab=False):
    from test_render_drawings import shape
    colours = ["FF0000", "00FF00", "0000FF"]
    between = "<w:r><w:tab/></w:r>" if tab else ""
    runs = between.join(shape("rect", colours[i], w, 20)[len("<w:p>"):-len("</w:p>")] for i, w in enumerate(widths))
    return f'<w:p><w:pPr><w:jc w:val="{jc}"/></w:pPr>{runs}</w:p>'


@pytest.mark.parametrize("widths,jc,tab,corners", [
    # Side by side from the indent, their bottoms on one line.
    ([20, 20], "left", False, [(72, 87.4), (92, 87.4)]),
    # One that the room no longer holds starts a row below.
    ([300, 100, 100], "left", False, [(72, 87.4), (372, 87.4), (72, 107.4)]),
    # A centred paragraph centres the row.
    ([100, 100], "center", False, [(206, 87.4), (306, 87.4)]),
    # After a tab, the next default stop past the box before (50 pt: 72 pt).
    ([50, 20], "left", True, [(72, 87.4), (144, 87.4)]),
])
def test_inline_shapes_of_a_paragraph_stand_side_by_side(widths, jc, tab, corners):
    from test_render_drawing_steps import painted
    doc = package(inline_shapes(widths, jc, tab), f"<w:sectPr>{GEOMETRY}</w:sectPr>")
    colours = [(1.0, 0.0, 0.0), (0.0, 1.0, 0.0), (0.0, 0.0, 1.0)]
    for colour, corner in zip(colours, corners):
        (path,) = painted(doc, colour)
        assert (min(x for x, _ in path), min(y for _, y in path)) == pytest.approx(corner, abs=0.3)


# --- comment balloons --------------------------------------------------------------

W14 = "http://schemas.microsoft.com/office/word/2010/wordml"
W15 = "http://schemas.microsoft.com/office/word/2012/wordml"


def commented_doc(resolved=False):
    body = "".join(f'<w:p><w:commentRangeStart w:id="{i}"/><w:r><w:t>Text{i}</w:t></w:r><w:commentRangeEnd '
                   f'w:id="{i}"/><w:r><w:commentReference w:id="{i}"/></w:r></w:p>' for i in (1, 2))
    comments = (f'<w:comments {W} xmlns:w14="{W14}">' + "".join(
        f'<w:comment w:id="{i}" w:author="{a}" w:initials="{a}"><w:p w14:paraId="0000000{i}"><w:r><w:t>note{i}'
        '</w:t></w:r></w:p></w:comment>' for i, a in ((1, "Ann"), (2, "Bob"))) + "</w:comments>")
    parts = [("word/comments.xml", comments)]
    rels = f'<Relationship Id="rC" Type="{R}comments" Target="comments.xml"/>'
    if resolved:
        parts.append(("word/commentsExtended.xml", f'<w15:commentsEx xmlns:w15="{W15}"><w15:commentEx '
                      'w15:paraId="00000001" w15:done="1"/></w15:commentsEx>'))
        rels += ('<Relationship Id="rX" Type="http://schemas.microsoft.com/office/2011/relationships/'
                 'commentsExtended" Target="commentsExtended.xml"/>')
    return package(body, f"<w:sectPr>{GEOMETRY}</w:sectPr>", parts=parts, rels=rels)


def pdf_colours(doc, operator):
    import re
    import zlib
    from quorvel_redlines import _native
    pdf, found = _native.docx_to_pdf(doc), set()
    for m in re.finditer(rb"stream\r?\n(.*?)endstream", pdf, re.S):
        try:
            data = zlib.decompress(m.group(1))
        except zlib.error:
            data = m.group(1)
        found |= {tuple(round(float(v) * 255) for v in c)
                  for c in re.findall(rb"([\d.]+) ([\d.]+) ([\d.]+) " + operator + rb"\b", data)}
    return found


def test_a_balloon_takes_a_tint_of_its_authors_colour():
    # The first two author colours, D13438 and 0078D4, and Word's tints of them.
    fills, strokes = pdf_colours(commented_doc(), rb"rg"), pdf_colours(commented_doc(), rb"RG")
    assert {(0xF8, 0xDC, 0xDD), (0xD5, 0xED, 0xFF)} <= fills
    assert {(0xD1, 0x34, 0x38), (0x00, 0x78, 0xD4)} <= strokes
    # A resolved comment: outlined in the tint, filled paler, its text grey.
    fills, strokes = pdf_colours(commented_doc(True), rb"rg"), pdf_colours(commented_doc(True), rb"RG")
    assert (0xF8, 0xDC, 0xDD) in strokes and (0xD1, 0x34, 0x38) not in strokes
    assert (254, 249, 250) in fills and (191, 191, 191) in fills


# --- pictures inside VML groups -------------------------------------------------------

def picture_placements(doc):
    """(width, height, x, y from the page's foot) of each picture the PDF draws."""
    import re
    import zlib
    from quorvel_redlines import _native
    out = []
    for m in re.finditer(rb"stream\r?\n(.*?)endstream", _native.docx_to_pdf(doc), re.S):
        try:
            data = zlib.decompress(m.group(1))
        except zlib.error:
            data = m.group(1)
        out += [tuple(float(v) for v in (a, d, e, f))
                for a, d, e, f in re.findall(rb"([-\d.]+) 0 0 ([-\d.]+) ([-\d.]+) ([-\d.]+) cm", data)]
    return out


@pytest.mark.parametrize("inner,placed", [
    # A 200 x 100 pt group at (100, 50) on the page, 1000 x 1000 units: the
    # picture's box (500, 0, 500, 500) is 100 x 50 pt at (200, 50).
    ('<v:shape style="position:absolute;left:500;top:0;width:500;height:500"><v:imagedata r:id="rId5"/></v:shape>',
     (100, 50, 200, 792 - 50 - 50)),
    # A nested group of half the space, its own space its size: the same box.
    ('<v:group style="position:absolute;left:0;top:0;width:1000;height:500" coordsize="1000,500">'
     '<v:shape style="position:absolute;left:500;top:0;width:500;height:500"><v:imagedata r:id="rId5"/></v:shape>'
     '</v:group>', (100, 50, 200, 792 - 50 - 50)),
])
def test_a_picture_inside_a_vml_group_stands_in_the_groups_space(inner, placed):
    from test_render_pictures import doc_with, png
    group = (f'<w:p><w:r><w:pict {V} xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">'
             '<v:group style="position:absolute;margin-left:100pt;margin-top:50pt;width:200pt;height:100pt;'
             'mso-position-horizontal-relative:page;mso-position-vertical-relative:page" coordsize="1000,1000">'
             f'{inner}</v:group></w:pict></w:r></w:p>')
    doc = doc_with(group, {"rId5": png(2, 2, (0, 0, 255))})
    assert picture_placements(doc) == [pytest.approx(placed, abs=0.05)]


def test_the_commented_text_stands_in_thin_brackets_of_the_balloons_colour():
    import re
    import zlib
    from quorvel_redlines import _native
    lines = []
    for m in re.finditer(rb"stream\r?\n(.*?)endstream", _native.docx_to_pdf(commented_doc()), re.S):
        try:
            data = zlib.decompress(m.group(1))
        except zlib.error:
            data = m.group(1)
        lines += re.findall(rb"^([\d.]+) w 0\.820 0\.204 0\.220 RG ([-\d.]+) ([-\d.]+) m ([-\d.]+) ([-\d.]+) l S",
                            data, re.M)
    # Solid lines (the connector is dashed): an upright and two ticks on each side of "Text1".
    thin = [tuple(float(v) for v in l[1:]) for l in lines if float(l[0]) < 0.4]
    assert len(thin) == 6
    uprights = sorted(x1 for x1, y1, x2, y2 in thin if x1 == x2)
    assert len(uprights) == 2 and uprights[0] < 72 < uprights[1]
