"""Boxes, shapes, diagrams and charts step by step: where a box sets its
text, how large a box comes out, what its geometry, diagram and chart paint,
checked on pdftotext word boxes and the PDF's drawing operators."""
import re

import pytest

from quorvel_redlines import _native
from test_render import content_streams, package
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
