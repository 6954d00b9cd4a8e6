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
