"""Drawings as a reader sees them on the page: lines and their flips, shapes
and text boxes sized relative to the page, charts of bar and line series, and
the text that boxes, diagrams and charts show kept in the PDF's text layer."""
import subprocess
import tempfile
from pathlib import Path

import pytest

from quorvel_redlines import _native
from test_render import package
from test_render_drawings import NS, count, page

RED = (255, 0, 0)


def line_shape(flip="", cx=100, cy=50, prst="line"):
    """An inline line shape of a cx x cy pt frame, stroked red 2 pt wide."""
    return (f'<w:p><w:r><w:drawing><wp:inline {NS}><wp:extent cx="{cx * 12700}" cy="{cy * 12700}"/><a:graphic>'
            '<a:graphicData uri="http://schemas.microsoft.com/office/word/2010/wordprocessingShape"><wps:wsp>'
            f'<wps:spPr><a:xfrm{flip}><a:off x="0" y="0"/><a:ext cx="{cx * 12700}" cy="{cy * 12700}"/></a:xfrm>'
            f'<a:prstGeom prst="{prst}"><a:avLst/></a:prstGeom><a:ln w="25400"><a:solidFill><a:srgbClr val="FF0000"/>'
            '</a:solidFill></a:ln></wps:spPr><wps:bodyPr/></wps:wsp></a:graphicData></a:graphic></wp:inline>'
            '</w:drawing></w:r></w:p>')


def red_box(rows, tolerance=90):
    pts = [(x, y) for y, row in enumerate(rows) for x, c in enumerate(row)
           if all(abs(a - b) <= tolerance for a, b in zip(c, RED))]
    xs, ys = [p[0] for p in pts], [p[1] for p in pts]
    return pts, (min(xs), min(ys), max(xs), max(ys))


@pytest.mark.parametrize("flip, falls", [
    ("", True), (' flipH="1"', False), (' flipV="1"', False), (' flipH="1" flipV="1"', True),
])
def test_a_line_runs_from_corner_to_corner_of_its_frame(flip, falls):
    rows = page(package(line_shape(flip)))
    pts, (x0, y0, x1, y1) = red_box(rows)
    # The stroke spans the whole 100 x 50 pt frame (72 dpi: one pixel a point).
    assert 98 <= x1 - x0 <= 104 and 48 <= y1 - y0 <= 54
    left = [y for x, y in pts if x <= x0 + 2]
    right = [y for x, y in pts if x >= x1 - 2]
    top, bottom = (left, right) if falls else (right, left)
    assert max(top) <= y0 + 4 and min(bottom) >= y1 - 4
    # And it is a diagonal: at the frame's middle column it is at mid-height.
    mid = [y for x, y in pts if x == (x0 + x1) // 2]
    assert mid and abs(sum(mid) / len(mid) - (y0 + y1) / 2) <= 3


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
    (rel_h("page", 10000), "", "", (100, 79)),
    (rel_h("margin", 50000), "", "", (100, 324)),
    (rel_w("margin", 25000) + rel_h("topMargin", 50000), "Boxed", "", (117, 36)),
    # A text body that fits its shape keeps its own height.
    (rel_w("page", 50000) + rel_h("page", 50000), "Boxed", "<a:spAutoFit/>", (306, 50)),
])
def test_shapes_and_text_boxes_take_their_relative_sizes(sizes, text, body_pr, want):
    rows = page(package(anchored_shape(sizes, text, body_pr), sect=LETTER))
    _, (x0, y0, x1, y1) = red_box(rows, tolerance=8)
    assert (x0, y0) == (0, 0)
    assert abs(x1 + 1 - want[0]) <= 1 and abs(y1 + 1 - want[1]) <= 1, (x1 + 1, y1 + 1)
