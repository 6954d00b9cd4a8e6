"""Boxes, shapes, diagrams and charts step by step: where a box sets its
text, how large a box comes out, what its geometry, diagram and chart paint,
checked on pdftotext word boxes and the PDF's drawing operators."""
import re

import pytest

from quorvel_redlines import _native
from test_render import W, content_streams, package
from test_render_drawings import NS
from test_render_walk_steps import word_boxes

YELLOW = '<a:solidFill><a:srgbClr val="FFFF00"/></a:solidFill>'
CUSTOM = ('<a:custGeom><a:avLst/><a:gdLst/><a:rect l="0" t="0" r="r" b="b"/><a:pathLst><a:path w="100" h="100">'
          '<a:moveTo><a:pt x="50" y="0"/></a:moveTo><a:lnTo><a:pt x="100" y="100"/></a:lnTo><a:lnTo><a:pt x="0" '
          'y="100"/></a:lnTo><a:close/></a:path></a:pathLst></a:custGeom>')


def p(text, ppr=""):
    return f'<w:p>{ppr}<w:r><w:t xml:space="preserve">{text}</w:t></w:r></w:p>'


def text_box(content, geom='<a:prstGeom prst="rect"><a:avLst/></a:prstGeom>', cx=200, cy=100, body_pr="",
             fill=YELLOW, line=""):
    """A cx x cy pt shape anchored 72 pt from the page's top-left corner,
    holding the text box content `content`."""
    return (f'<w:p><w:r><w:drawing><wp:anchor {NS} distT="0" distB="0" distL="0" distR="0" simplePos="0" '
            'relativeHeight="1" behindDoc="0" locked="0" layoutInCell="1" allowOverlap="1">'
            '<wp:simplePos x="0" y="0"/><wp:positionH relativeFrom="page"><wp:posOffset>914400</wp:posOffset>'
            '</wp:positionH><wp:positionV relativeFrom="page"><wp:posOffset>914400</wp:posOffset></wp:positionV>'
            f'<wp:extent cx="{cx * 12700}" cy="{cy * 12700}"/><wp:wrapNone/><wp:docPr id="1" name="s"/><a:graphic>'
            '<a:graphicData uri="http://schemas.microsoft.com/office/word/2010/wordprocessingShape"><wps:wsp>'
            f'<wps:spPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="{cx * 12700}" cy="{cy * 12700}"/></a:xfrm>'
            f'{geom}{fill}{line}</wps:spPr><wps:txbx><w:txbxContent>{content}</w:txbxContent></wps:txbx>'
            f'<wps:bodyPr{body_pr}/></wps:wsp></a:graphicData></a:graphic></wp:anchor></w:drawing></w:r></w:p>')


def prst(name, adj=""):
    return f'<a:prstGeom prst="{name}"><a:avLst>{adj}</a:avLst></a:prstGeom>'


# ---------------------------------------------------------------------------
# Where a box sets its text: the preset's text rectangle, less the insets.
# The box stands at (72, 72), 200 x 100 pt; the left inset is 7.2 pt.

LONG = "Words enough to fill more than one line of the box they stand in here"


@pytest.mark.parametrize("geom, left, top", [
    (prst("rect"), 79.2, 75.6),
    # The rectangle inscribed in the ellipse: 100 (1 - cos 45 degrees) in
    # from the sides, 50 (1 - sin 45 degrees) down from the top.
    (prst("ellipse"), 72 + 29.29 + 7.2, 72 + 14.64 + 3.6),
    # A rounded rectangle keeps its text clear of its corners: the corner
    # radius (a sixth of the shorter side) times 0.29289.
    (prst("roundRect"), 72 + 100 / 6 * 0.29289 + 7.2, 72 + 100 / 6 * 0.29289 + 3.6),
    # ... of the corner its own adjust value gives.
    (prst("roundRect", '<a:gd name="adj" fmla="val 50000"/>'), 72 + 50 * 0.29289 + 7.2, 72 + 50 * 0.29289 + 3.6),
    # A triangle sets its text in the lower half, between the middles of
    # its slanted sides.
    (prst("triangle"), 72 + 50 + 7.2, 72 + 50 + 3.6),
    # A shape's own geometry sets its text across the whole box.
    (CUSTOM, 79.2, 75.6),
])
def test_a_box_sets_its_text_in_its_presets_text_rectangle(geom, left, top):
    boxes = [b for b in word_boxes(package(text_box(p(LONG), geom)), first_page_only=True) if b[0] != "Body"]
    first = boxes[0]
    assert first[0] == "Words"
    assert abs(first[1] - left) < 1.0, boxes[:3]
    # The first line's glyphs start a little below the text top.
    assert -0.5 < first[2] - top < 4, boxes[:3]
    # Every word stands inside the text rectangle's width.
    right = 72 + 200 - (left - 72)
    assert max(b[3] for b in boxes) <= right + 0.5, boxes


def grouped_text_box(geom):
    """A 200 x 100 pt group anchored at (72, 72) whose one member, filling
    its right half, is a shape of the geometry `geom` holding a text box."""
    member = ('<wps:wsp><wps:spPr><a:xfrm><a:off x="1270000" y="0"/><a:ext cx="1270000" cy="1270000"/></a:xfrm>'
              f'{geom}{YELLOW}</wps:spPr><wps:txbx><w:txbxContent>{p(LONG)}</w:txbxContent></wps:txbx>'
              '<wps:bodyPr/></wps:wsp>')
    return (f'<w:p><w:r><w:drawing><wp:anchor {NS} distT="0" distB="0" distL="0" distR="0" simplePos="0" '
            'relativeHeight="1" behindDoc="0" locked="0" layoutInCell="1" allowOverlap="1">'
            '<wp:simplePos x="0" y="0"/><wp:positionH relativeFrom="page"><wp:posOffset>914400</wp:posOffset>'
            '</wp:positionH><wp:positionV relativeFrom="page"><wp:posOffset>914400</wp:posOffset></wp:positionV>'
            '<wp:extent cx="2540000" cy="1270000"/><wp:wrapNone/><wp:docPr id="1" name="g"/><a:graphic>'
            '<a:graphicData uri="http://schemas.microsoft.com/office/word/2010/wordprocessingGroup"><wpg:wgp>'
            '<wpg:grpSpPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="2540000" cy="1270000"/><a:chOff x="0" y="0"/>'
            f'<a:chExt cx="2540000" cy="1270000"/></a:xfrm></wpg:grpSpPr>{member}</wpg:wgp></a:graphicData>'
            '</a:graphic></wp:anchor></w:drawing></w:r></w:p>')


@pytest.mark.parametrize("geom, left", [
    (prst("rect"), 172 + 7.2),
    (prst("ellipse"), 172 + 50 * (1 - 0.70711) + 7.2),
])
def test_a_group_members_text_stands_in_its_own_presets_text_rectangle(geom, left):
    boxes = word_boxes(package(grouped_text_box(geom)), first_page_only=True)
    assert boxes[0][0] == "Words" and abs(boxes[0][1] - left) < 1.0, boxes[:3]


RED_MEMBER = ('<wps:wsp><wps:spPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="1270000" cy="1270000"/></a:xfrm>'
              '<a:prstGeom prst="rect"><a:avLst/></a:prstGeom><a:solidFill><a:srgbClr val="FF0000"/></a:solidFill>'
              '</wps:spPr>{}<wps:bodyPr/></wps:wsp>')


@pytest.mark.parametrize("left_member, words", [
    (RED_MEMBER.format(""), ["Words"]),
    (RED_MEMBER.format(f'<wps:txbx><w:txbxContent>{p("Lefty")}</w:txbxContent></wps:txbx>'), ["Lefty", "Words"]),
])
def test_a_group_holding_text_boxes_paints_each_member_once_in_its_own_frame(left_member, words):
    # A red square in the left half, the yellow ellipse of the text box in
    # the right half; the group paints nothing of its own.
    from test_render_drawing_steps import extent, painted
    doc = package(grouped_text_box(prst("ellipse")).replace("<wps:wsp>", left_member + "<wps:wsp>", 1))
    for colour, frame in [((1.0, 0.0, 0.0), (72, 72, 172, 172)), ((1.0, 1.0, 0.0), (172, 72, 272, 172))]:
        paths = painted(doc, colour)
        assert len(paths) == 1 and tuple(round(v) for v in extent(paths)) == frame, (colour, paths)
    got = [b[0] for b in word_boxes(doc)]
    assert [w for w in got if w in ("Lefty", "Words")] == words, got


def test_a_shape_that_fits_its_text_grows_until_its_text_rectangle_holds_it():
    from test_render_drawing_steps import extent, painted
    lines = "".join(p(f"Line{i}") for i in range(6))
    fits = '><a:spAutoFit/></wps:bodyPr><wps:bodyPr'  # the first bodyPr fits the shape to its text
    heights = {}
    for name in ("rect", "ellipse"):
        doc = package(text_box(lines, prst(name), cx=200, cy=40, body_pr=fits))
        _, top, _, bottom = extent(painted(doc, (1.0, 1.0, 0.0)))
        heights[name] = bottom - top
        # The last line stands inside the text rectangle: for the ellipse,
        # within 0.7071 of the half height from the middle.
        last = [b for b in word_boxes(doc) if b[0] == "Line5"][0]
        half = (bottom - top) / 2 * (0.7071 if name == "ellipse" else 1)
        assert last[4] <= top + (bottom - top) / 2 + half, (name, last, top, bottom)
    # The ellipse's text rectangle is 0.7071 of its height: it grows more.
    assert heights["ellipse"] > heights["rect"] * 1.3, heights


# ---------------------------------------------------------------------------
# What a bare shape's geometry paints: an outline of its own keeps its colour
# and width, filled or not; one that only its style gives is a thin black
# default around a rectangle.

def bare_shape(sppr, style=""):
    """An inline 100 x 50 pt rectangle with the shape properties `sppr`."""
    return (f'<w:p><w:r><w:drawing><wp:inline {NS}><wp:extent cx="1270000" cy="635000"/><a:graphic>'
            '<a:graphicData uri="http://schemas.microsoft.com/office/word/2010/wordprocessingShape"><wps:wsp>'
            '<wps:spPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="1270000" cy="635000"/></a:xfrm>'
            f'<a:prstGeom prst="rect"><a:avLst/></a:prstGeom>{sppr}</wps:spPr>{style}<wps:bodyPr/></wps:wsp>'
            '</a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>')


RED_LINE = '<a:ln w="25400"><a:solidFill><a:srgbClr val="FF0000"/></a:solidFill></a:ln>'
STYLE_LINE = ('<wps:style><a:lnRef idx="2"><a:srgbClr val="00FF00"/></a:lnRef><a:fillRef idx="0"/>'
              '<a:effectRef idx="0"/><a:fontRef idx="minor"/></wps:style>')


@pytest.mark.parametrize("sppr, style, stroke", [
    (RED_LINE, "", "2.00 w 1.000 0.000 0.000 RG"),
    ('<a:solidFill><a:srgbClr val="FFFF00"/></a:solidFill>' + RED_LINE, "", "2.00 w 1.000 0.000 0.000 RG"),
    ("", STYLE_LINE, "0.60 w 0.000 0.000 0.000 RG"),
])
def test_a_rectangles_outline_keeps_its_own_colour_and_width(sppr, style, stroke):
    ops = content_streams(_native.docx_to_pdf(package(bare_shape(sppr, style)))).decode("latin1")
    edges = [line for line in ops.splitlines() if " RG " in line and line.endswith(" l S")]
    assert len(edges) == 4 and all(e.startswith(stroke) for e in edges), edges


# ---------------------------------------------------------------------------
# A diagram's stored drawing: named by its data model's extension, else the
# first diagram drawing its own part relates (a header's, not the body's).

REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
DGM = 'xmlns:dgm="http://schemas.openxmlformats.org/drawingml/2006/diagram"'


def stored_drawing(word):
    return ('<dsp:drawing xmlns:dsp="http://schemas.microsoft.com/office/drawing/2008/diagram" xmlns:a="http://'
            'schemas.openxmlformats.org/drawingml/2006/main"><dsp:spTree><dsp:sp><dsp:spPr><a:xfrm><a:off x="0" '
            'y="0"/><a:ext cx="1270000" cy="508000"/></a:xfrm><a:prstGeom prst="rect"/><a:solidFill><a:srgbClr '
            'val="4F81BD"/></a:solidFill></dsp:spPr><dsp:txBody><a:bodyPr/><a:p><a:r><a:t>'
            f'{word}</a:t></a:r></a:p></dsp:txBody></dsp:sp></dsp:spTree></dsp:drawing>')


def diagram_in_header():
    """A header holding a diagram whose data model names no drawing; the
    header relates one drawing, the body another."""
    hdr = (f'<w:hdr {W} xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><w:p><w:r>'
           f'<w:drawing><wp:inline {NS}><wp:extent cx="2540000" cy="1270000"/><a:graphic><a:graphicData '
           f'uri="http://schemas.openxmlformats.org/drawingml/2006/diagram"><dgm:relIds {DGM} r:dm="rId7" '
           'r:lo="rId9"/></a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p></w:hdr>')
    data = f'<dgm:dataModel {DGM}><dgm:ptLst/></dgm:dataModel>'
    drawing_rel = 'http://schemas.microsoft.com/office/2007/relationships/diagramDrawing'
    hdr_rels = ('<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/'
                f'relationships"><Relationship Id="rId7" Type="{REL}diagramData" Target="diagrams/data1.xml"/>'
                f'<Relationship Id="rId8" Type="{drawing_rel}" Target="diagrams/drawing1.xml"/></Relationships>')
    sect = '<w:sectPr><w:headerReference w:type="default" r:id="rH"/></w:sectPr>'
    return package(p("Body"), sect=sect,
                   parts=[("word/header1.xml", hdr), ("word/_rels/header1.xml.rels", hdr_rels),
                          ("word/diagrams/data1.xml", data), ("word/diagrams/drawing1.xml", stored_drawing("Header")),
                          ("word/diagrams/drawing2.xml", stored_drawing("Other"))],
                   rels=f'<Relationship Id="rH" Type="{REL}header" Target="header1.xml"/>'
                        f'<Relationship Id="rD" Type="{drawing_rel}" Target="diagrams/drawing2.xml"/>')


def test_a_diagram_without_its_drawings_name_takes_the_one_its_part_relates():
    got = [b[0] for b in word_boxes(diagram_in_header())]
    assert "Header" in got and "Other" not in got, got
