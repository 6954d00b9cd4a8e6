"""Floats placed on the page or its margins over text that comes before
them on the page: the page's text wraps around them from its top, as it
does after them. Checked on the PDF's word boxes (pdftotext -bbox) and the
painted rectangles of small built documents."""
import shutil

import pytest

from test_render import package
from test_render_drawing_steps import LETTER, SQUARE, align, anchored_rect, extent, off, painted, pos
from test_render_page_steps import cell, find, p, pages, row, table

pytestmark = pytest.mark.skipif(shutil.which("pdftotext") is None, reason="needs pdftotext")

LOREM = ("alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu nu xi omicron pi rho sigma tau "
         "upsilon phi chi psi omega")
# Words may touch a float's box by this much (pt): glyph boxes run a little
# past their advances.
SLACK = 0.5


def prose(tag, n):
    return "".join(p(f"{LOREM} {tag}{i}") for i in range(n))


def floating(tblp):
    """A one-cell table 100 pt wide and 72 pt high (exact), floating where
    `tblp` puts it, 9 pt from the text on its sides."""
    t = table([row([cell(p("FLOAT"))], 1440)])
    return t.replace("<w:tblPr>", f'<w:tblPr><w:tblpPr w:leftFromText="180" w:rightFromText="180" {tblp}/>')


def clash(words, box, skip=()):
    """The words that stand inside a box (x0, top, x1, bottom), less the slack."""
    x0, top, x1, bottom = box
    return [w for w in words if w[0] not in skip and w[1] < x1 - SLACK and w[3] > x0 + SLACK
            and w[2] < bottom - SLACK and w[4] > top + SLACK]


def beside(words, box):
    """The words whose line lies within the box's height."""
    return [w for w in words if w[2] > box[1] and w[4] < box[3]]


@pytest.mark.parametrize("tblp, box", [
    # On the page, 72 pt down, at the margin (its cell's text there, its
    # edge 5.4 pt further out): the first paragraphs stand to its right.
    ('w:vertAnchor="page" w:horzAnchor="margin" w:tblpY="1440"', (66.6, 72, 166.6, 144)),
    # At the right of the margins, the same height: the text stands left of it.
    ('w:vertAnchor="page" w:horzAnchor="margin" w:tblpXSpec="right" w:tblpY="1440"', (440, 72, 540, 144)),
    # 100 pt below the top margin, after six paragraphs, three of which
    # reach down beside it.
    ('w:vertAnchor="margin" w:horzAnchor="margin" w:tblpY="2000"', (66.6, 172, 166.6, 244)),
])
def test_text_before_a_floating_table_on_its_page_wraps_around_it(tblp, box):
    got = pages(package(prose("before", 6) + floating(tblp) + prose("after", 2)))
    words = got[0]
    flo = find(words, "FLOAT")[0]
    # The table stands where its position says (its cell text 5.4 pt in).
    assert flo[1] == pytest.approx(box[0] + 5.4, abs=2)
    assert flo[2] == pytest.approx(box[1], abs=2)
    # The table's box with its side distances: no word of the page in it.
    padded = (box[0] - 9, box[1], box[2] + 9, box[3])
    assert clash(words, padded, skip={"FLOAT"}) == []
    side = [w for w in beside(words, box) if w[0] != "FLOAT"]
    # The lines beside it are those of the paragraphs before it.
    assert any(w[0].startswith("before") for w in side)
    if box[0] < 72:
        # At the left margin: the lines beside it start right of it.
        assert min(w[1] for w in side) >= box[2] + 9 - SLACK
    else:
        assert max(w[3] for w in side) <= box[0] - 9 + SLACK
    # Every word is still there, in order.
    texts = [w[0] for page in got for w in page]
    assert texts.count("before5") == 1 and texts.count("after1") == 1
    assert texts.index("before5") < texts.index("after1")


@pytest.mark.parametrize("pos_v, wrap, side", [
    # A square-wrapped rectangle 90 pt below the page's top, anchored in the
    # fifth paragraph: the paragraphs above it on the page run beside it.
    (pos("V", "page", off(90)), SQUARE, True),
    # Top and bottom, 36 pt below the top margin: they move below it.
    (pos("V", "margin", off(36)), "<wp:wrapTopAndBottom/>", False),
])
def test_text_before_a_drawing_placed_on_its_page_wraps_around_it(pos_v, wrap, side):
    shape = anchored_rect(pos("H", "margin", align("left")), pos_v, wrap)
    doc = package(prose("before", 4) + shape + prose("after", 2), sect=LETTER)
    x0, top, x1, bottom = extent(painted(doc))
    assert (round(x0), round(x1 - x0), round(bottom - top)) == (72, 100, 50)
    words = pages(doc)[0]
    assert clash(words, (x0, top, x1, bottom)) == []
    assert bool(beside(words, (x0, top, x1, bottom))) == side
    texts = [w[0] for w in words]
    assert texts.index("before0") < texts.index("before3") < texts.index("Anchor") < texts.index("after1")


def test_text_after_a_floating_table_at_the_top_of_its_page_wraps_beside_it():
    # Nothing stands on the page before it: the page is laid out once, and
    # the text after it runs beside it.
    tblp = 'w:vertAnchor="page" w:horzAnchor="margin" w:tblpY="1440"'
    words = pages(package(floating(tblp) + prose("after", 3)))[0]
    assert clash(words, (57.6, 72, 175.6, 144), skip={"FLOAT"}) == []
    assert beside(words, (66.6, 72, 166.6, 144))


def test_a_paragraph_running_onto_the_page_of_a_floating_table_wraps_there():
    # The paragraph begins on page 1; the table stands at the top of page 2,
    # where the paragraph's last lines run beside it.
    tblp = 'w:vertAnchor="page" w:horzAnchor="margin" w:tblpY="1440"'
    long = p(" ".join([LOREM] * 40) + " last")
    got = pages(package(p("start") + long + floating(tblp) + p("after")))
    assert len(got) == 2 and find(got[1], "FLOAT")
    box = (57.6, 72, 175.6, 144)
    assert clash(got[1], box, skip={"FLOAT"}) == []
    assert [w for w in beside(got[1], box) if w[0] != "FLOAT"]
    assert find(got[1], "last") and find(got[1], "after")



def test_a_table_in_the_flow_goes_below_a_floating_table_it_would_cover():
    tblp = 'w:vertAnchor="page" w:horzAnchor="margin" w:tblpY="1440"'
    flow = table([row([cell(p("FLOWTABLE"), width=8000)])], width=8000)
    words = pages(package(floating(tblp) + flow + p("after")))[0]
    # The floating table ends 144 pt down; the table after it starts there.
    assert find(words, "FLOWTABLE")[0][2] == pytest.approx(144, abs=1)
    assert find(words, "after")[0][2] > 144
