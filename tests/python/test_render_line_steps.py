"""Steps of line layout read back from the renderer's PDF (pdftotext -bbox
word boxes), PNG pixels and page texts: paragraph boxes and their corners,
joined and unjoined frames, baselines under exact and atLeast line rules,
justified lines ending in a line break, the margin's 0.24 pt grid, right
stops past the margin, tab leaders, and the punctuation that may not begin
or end a line."""
import json
import shutil

import pytest

from quorvel_redlines import _native
from test_render import W as W_NS, package
from test_render_lines import word, words
from test_render_tables import decode_png

pytestmark = pytest.mark.skipif(shutil.which("pdftotext") is None, reason="needs pdftotext")

SECT = ('<w:sectPr><w:pgSz w:w="{w}" w:h="{h}"/>'
        '<w:pgMar w:top="1440" w:right="{right}" w:bottom="{bottom}" w:left="{left}" w:header="0" w:footer="0"/>'
        '</w:sectPr>')
LETTER = dict(w=12240, h=15840, right=1440, bottom=1440)
TINY = dict(w=3000, h=2800, right=360, bottom=360)  # room for three lines: quick to raster finely
SETTINGS_REL = ('<Relationship Id="rSet" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/'
                'settings" Target="settings.xml"/>')


def doc(body, settings="", left=1440, page=LETTER):
    parts, rels = (), ""
    if settings:
        parts = [("word/settings.xml", f'<?xml version="1.0"?><w:settings {W_NS}>{settings}</w:settings>')]
        rels = SETTINGS_REL
    return package(body, SECT.format(left=left, **page), parts=parts, rels=rels)


def compat(mode):
    return ('<w:compat><w:compatSetting w:name="compatibilityMode" w:uri="http://schemas.microsoft.com/office/word"'
            f' w:val="{mode}"/></w:compat>')


def pixels(data, dpi):
    """The first page as rows of (r, g, b), and the pixels per point."""
    w, h, bpp, rows = decode_png(_native.render(data, pdf=False, pages=[0], png_dpi=dpi)[1][0])
    return [[tuple(row[x * bpp:x * bpp + 3]) for x in range(w)] for row in rows], dpi / 72


def dark(px):
    return max(px) < 90


def run(text, rpr=""):
    return f'<w:r><w:rPr>{rpr}</w:rPr><w:t xml:space="preserve">{text}</w:t></w:r>'


def bordered(shade="", space=4, after=0):
    edge = lambda side: f'<w:{side} w:val="single" w:sz="8" w:space="{space}" w:color="000000"/>'
    shd = f'<w:shd w:val="clear" w:fill="{shade}"/>' if shade else ""
    return (f'<w:pPr><w:pBdr>{edge("top")}{edge("left")}{edge("bottom")}{edge("right")}</w:pBdr>{shd}'
            f'<w:spacing w:after="{after}"/></w:pPr>')


# Paragraph boxes.

def test_a_boxs_top_and_bottom_rules_reach_its_side_rules():
    rows, k = pixels(doc(f'<w:p>{bordered()}{run("Boxed text")}</w:p><w:p/>'), 144)
    mid = next(y for y in range(len(rows)) if any(dark(p) for p in rows[y][int(150 * k):int(500 * k)]))
    # The side rules, at the height of the text.
    text_row = mid + int(8 * k)
    sides = [x for x in range(len(rows[0])) if dark(rows[text_row][x]) and (x < 70 * k or x > 530 * k)]
    left_rule, right_rule = min(sides), max(sides)
    assert left_rule < 72 * k - 3 * k and right_rule > 540 * k + 3 * k  # 4 pt (and 1.44 pt) off the text
    # The top rule's row is dark from one side rule to the other: closed corners.
    top = [x for x, p in enumerate(rows[mid]) if dark(p)]
    assert min(top) <= left_rule and max(top) >= right_rule
    bottom_row = max(y for y in range(len(rows)) if dark(rows[y][int(300 * k)]))
    bottom = [x for x, p in enumerate(rows[bottom_row]) if dark(p)]
    assert min(bottom) <= left_rule and max(bottom) >= right_rule


def column_through(rows, k, x=400):
    return [rows[y][int(x * k)] for y in range(len(rows))]


YELLOW = lambda p: p[0] > 200 and p[1] > 200 and p[2] < 80
CYAN = lambda p: p[0] < 80 and p[1] > 200 and p[2] > 200


def test_equal_borders_with_different_shading_make_one_box_with_two_fills():
    body = (f'<w:p>{bordered("FFFF00", after=200)}{run("one")}</w:p>'
            f'<w:p>{bordered("00FFFF", after=200)}{run("two")}</w:p><w:p/>')
    rows, k = pixels(doc(body), 72)
    col = column_through(rows, k)
    rules = [y for y, p in enumerate(col) if dark(p)]
    shaded = [y for y, p in enumerate(col) if YELLOW(p) or CYAN(p)]
    assert shaded and all(min(col[y]) < 200 for y in range(shaded[0], shaded[-1]))  # no white between the fills
    assert max(y for y in shaded if YELLOW(col[y])) < min(y for y in shaded if CYAN(col[y]))
    assert len(rules) <= 3 and rules[0] < shaded[0] and rules[-1] > shaded[-1]  # no rule between


def test_shaded_paragraphs_without_borders_stay_apart():
    shd = '<w:pPr><w:shd w:val="clear" w:fill="FFFF00"/><w:spacing w:after="200"/></w:pPr>'
    rows, k = pixels(doc(f'<w:p>{shd}{run("one")}</w:p><w:p>{shd}{run("two")}</w:p>'), 72)
    col = column_through(rows, k)
    yellow = [y for y, p in enumerate(col) if YELLOW(p)]
    gaps = [b - a for a, b in zip(yellow, yellow[1:]) if b - a > 1]
    assert len(gaps) == 1 and gaps[0] >= 9  # the 10 pt spacing after stays white


# Baselines.

def ink_bottoms(data, dpi=576):
    """The lowest inked row (points from the page top) of each band of ink
    between x = 72 and 130 pt: the baselines of lines of capitals."""
    w, h, bpp, rows = decode_png(_native.render(data, pdf=False, pages=[0], png_dpi=dpi)[1][0])
    k = dpi / 72
    lo, hi = int(72 * k) * bpp, int(130 * k) * bpp
    inked = [min(row[lo:hi]) < 128 for row in rows]
    return [y / k for y in range(1, len(inked)) if inked[y - 1] and not inked[y]]


LINE_RULES = [
    # spacing, the baseline's distance below the line's top: from the
    # automatic line's ascent a and natural height n
    ('<w:spacing w:line="240" w:lineRule="exact"/>', lambda a, n: 9.6),
    ('<w:spacing w:line="600" w:lineRule="atLeast"/>', lambda a, n: a + 30 - n),
    ('<w:spacing w:line="120" w:lineRule="atLeast"/>', lambda a, n: a),  # below natural: no raise
    ('<w:spacing w:line="200" w:lineRule="auto"/>', lambda a, n: a - (n - n * 200 / 240)),
]


@pytest.mark.parametrize("spacing,offset", LINE_RULES)
def test_a_lines_baseline_stands_where_its_rule_puts_it(spacing, offset):
    single = '<w:pPr><w:spacing w:line="240" w:lineRule="auto" w:after="0"/></w:pPr>'
    plain = ink_bottoms(doc(f'<w:p>{single}{run("HHH")}<w:r><w:br/></w:r>{run("HHH")}</w:p>', page=TINY))
    a, n = plain[0] - 72, plain[1] - plain[0]  # the body starts 72 pt down
    (base,) = ink_bottoms(doc(f'<w:p><w:pPr>{spacing}</w:pPr>{run("HHH")}</w:p>', page=TINY))
    assert base - 72 == pytest.approx(offset(a, n), abs=0.15)


def test_exact_lines_advance_by_their_height():
    bases = ink_bottoms(doc('<w:p><w:pPr><w:spacing w:line="240" w:lineRule="exact"/></w:pPr>'
                            + run("HHH") + '<w:r><w:br/></w:r>' + run("HHH") + '<w:r><w:br/></w:r>' + run("HHH")
                            + '</w:p>', page=TINY))
    assert [b - a for a, b in zip(bases, bases[1:])] == pytest.approx([12, 12], abs=0.3)


# Justified lines and the margin's grid.

BROKEN = ('<w:p><w:pPr><w:jc w:val="both"/></w:pPr>' + run("Alpha beta gamma") + '<w:r><w:br/></w:r>'
          + run("delta") + '</w:p>')


@pytest.mark.parametrize("settings,stretched", [("", True), ("<w:doNotExpandShiftReturn/>", False)])
def test_a_justified_line_ending_in_a_line_break(settings, stretched):
    found = words(_native.docx_to_pdf(doc(BROKEN, settings)))
    end = word(found, "gamma")[3]
    assert (end == pytest.approx(540, abs=1)) == stretched
    assert word(found, "Alpha")[1] == pytest.approx(72, abs=0.5)


@pytest.mark.parametrize("left,shift", [(1440, 0), (1442, 0), (1444, 0.24), (1418, 70.8 - 72)])
def test_lines_start_off_the_left_margin_rounded_to_024_points(left, shift):
    at = lambda twips: word(words(_native.docx_to_pdf(doc(f'<w:p>{run("Text")}</w:p>', left=twips))), "Text")[1]
    assert at(left) - at(1440) == pytest.approx(shift, abs=0.03)


# Tab stops.

def tabbed(ppr, runs, settings=""):
    return doc(f'<w:p><w:pPr>{ppr}</w:pPr>{runs}</w:p>', settings)


FAR_RIGHT = '<w:tabs><w:tab w:val="right" w:pos="10000"/></w:tabs>'  # 500 pt, past the 468 pt column


@pytest.mark.parametrize("mode,end", [(14, 572), (15, 540)])
def test_a_right_stop_past_the_margin(mode, end):
    data = tabbed(FAR_RIGHT, run("Name") + '<w:r><w:tab/><w:t>117</w:t></w:r>', compat(mode))
    found = words(_native.docx_to_pdf(data))
    assert word(found, "117")[3] == pytest.approx(end, abs=0.5)
    assert word(found, "117")[2] == pytest.approx(word(found, "Name")[2], abs=0.1)


def test_a_heavy_leader_is_a_drawn_rule():
    data = tabbed('<w:tabs><w:tab w:val="right" w:leader="heavy" w:pos="9000"/></w:tabs>',
                  run("Title") + '<w:r><w:tab/><w:t>14</w:t></w:r>')
    text = json.loads(_native.render(data, pdf=False)[2])["pages"][0]["text"]
    assert "_" not in text
    rows, k = pixels(data, 72)
    found = words(_native.docx_to_pdf(data))
    title, number = word(found, "Title"), word(found, "14")
    band = range(int(title[2]), int(title[2]) + 16)
    inked = [x for x in range(int(title[3]) + 1, int(number[1])) if any(dark(rows[y][x]) for y in band)]
    assert inked and inked[0] <= title[3] + 4 and inked[-1] >= number[1] - 4
    thick = [y for y in band if dark(rows[y][int((title[3] + number[1]) / 2)])]
    assert 1 <= len(thick) <= 3  # a rule 1.5 pt thick


def test_dot_leaders_stand_on_the_grid_of_their_dot():
    # Right-aligned texts of different widths: the dots before them still
    # stand at the same places, on the grid of the dot's advance.
    stop = '<w:tabs><w:tab w:val="right" w:leader="dot" w:pos="9000"/></w:tabs>'
    body = ''.join(f'<w:p><w:pPr>{stop}</w:pPr>{run("Title ")}<w:r><w:tab/></w:r>{run(" " + t)}</w:p>'
                   for t in ("A", "ABC", "Wxyz"))
    found = words(_native.docx_to_pdf(doc(body)))
    leaders = [w for w in found if set(w[0]) == {"."}]
    assert len(leaders) == 3
    dot = (leaders[0][3] - leaders[0][1]) / len(leaders[0][0])
    for w in leaders[1:]:
        assert w[1] == pytest.approx(leaders[0][1], abs=0.05)  # the first dots line up
        steps = (leaders[0][3] - w[3]) / dot
        assert steps == pytest.approx(round(steps), abs=0.05)  # the last ones too, a whole dot apart


# Punctuation at line ends.

NO_START = set("!%),.:;?]}、。々〉》」』】〕ぁぃぅぇぉっゃゅょゎァィゥェォッャュョヮ・ー！），．：；？］｝")
NO_END = set("([{〈《「『【〔（［｛")


@pytest.mark.parametrize("tail", ["「引用」と述べた。", "日本語（注）です", "(note) 日本", "語、語。語」語"])
def test_no_line_begins_with_a_closing_mark_or_ends_with_an_opening_one(tail):
    for lead in range(0, 46, 3):
        text = "日" * lead + tail * 12
        page = json.loads(_native.render(doc(f'<w:p>{run(text)}</w:p>'), pdf=False)[2])["pages"][0]["text"]
        lines = [l for l in page.split("\n") if l]
        assert len(lines) > 1
        for a, b in zip(lines, lines[1:]):
            assert b[0] not in NO_START and a[-1] not in NO_END, (lead, a, b)


@pytest.mark.parametrize("url,pieces", [
    # After "://" a web address breaks after its hyphens only.
    ("http://example.org/very-long-path-name-of-a-page", True),
    ("http://example.org/averylongpathnameofapagewithoutany", False),
])
def test_a_web_address_breaks_after_its_hyphens(url, pieces):
    text = "Word " * 15 + url
    page = json.loads(_native.render(doc(f'<w:p>{run(text)}</w:p>'), pdf=False)[2])["pages"][0]["text"]
    lines = [l for l in page.split("\n") if l]
    if pieces:
        assert any(l.endswith("-") and "http" in l for l in lines) or url in lines[-1]
    for l in lines:
        assert not l.startswith("/") and not l.startswith(".")


# Bar tabs and tabs in justified lines.

BAR = '<w:tabs><w:tab w:val="bar" w:pos="4320"/></w:tabs>'  # 216 pt: a rule at x = 288


@pytest.mark.parametrize("size,drawn", [(20, True), (8, False)])  # half-points: 10 pt lines, 4 pt lines
def test_a_bar_tab_rules_a_paragraph_at_least_8_points_tall(size, drawn):
    spacing = '<w:spacing w:line="240" w:lineRule="auto" w:after="0"/>'
    rpr = f'<w:sz w:val="{size}"/>'
    rows, k = pixels(doc(f'<w:p><w:pPr>{BAR}{spacing}<w:rPr>{rpr}</w:rPr></w:pPr>{run("Text", rpr)}</w:p>'), 144)
    inked = lambda y, x: max(rows[y][x]) < 128
    rule = [y for y in range(int(66 * k), int(100 * k)) if inked(y, 575) or inked(y, 576)]
    assert bool(rule) == drawn
    if drawn:
        assert all(not inked(y, 573) and not inked(y, 578) for y in rule)  # 0.72 pt wide


@pytest.mark.parametrize("kind,stretched", [("left", True), ("right", False)])
def test_a_justified_line_stretches_only_the_text_after_its_last_tab(kind, stretched):
    # A line ending in a line break, so a justified one is stretched.
    stop = f'<w:tabs><w:tab w:val="{kind}" w:pos="{1440 if kind == "left" else 9360}"/></w:tabs>'
    data = doc(f'<w:p><w:pPr>{stop}<w:jc w:val="both"/></w:pPr>{run("Head")}<w:r><w:tab/></w:r>'
               f'{run("alpha beta gamma")}<w:r><w:br/></w:r>{run("next")}</w:p>')
    found = words(_native.docx_to_pdf(data))
    head = word(found, "Head")
    line = [w for w in found if w[2] == pytest.approx(head[2], abs=0.1)]
    assert [w[0] for w in line] == ["Head", "alpha", "beta", "gamma"]
    assert head[1] == pytest.approx(72, abs=0.3)  # the head as it stands
    assert line[-1][3] == pytest.approx(540, abs=0.5)  # stretched to the line's end, or aligned on the stop
    gaps = [b[1] - a[3] for a, b in zip(line[1:], line[2:])]
    if stretched:
        assert line[1][1] == pytest.approx(144, abs=0.3)  # the text after the tab starts on its stop
        assert min(gaps) > 50
    else:
        assert max(gaps) < 5  # plain spaces


@pytest.mark.parametrize("align,rise", [("superscript", 4.2), ("subscript", -1.8)])
def test_a_raised_or_lowered_run_moves_by_its_share_of_the_size(align, rise):
    # 12 pt: superscript stands 0.35 of the size up, subscript 0.15 down.
    def bottom(rpr):
        (b,) = ink_bottoms(doc('<w:p>' + run("HHH", '<w:sz w:val="24"/>' + rpr) + '</w:p>', page=TINY))
        return b
    assert bottom("") - bottom(f'<w:vertAlign w:val="{align}"/>') == pytest.approx(rise, abs=0.3)


@pytest.mark.parametrize("rule,lines", [
    # A body 95 pt tall; 11 pt lines of 13.5 pt, doubled to boxes of 27 pt.
    ('w:line="480" w:lineRule="auto"', 4),  # the last line needs only its text's height: 3 × 27 + 13.5
    ('w:line="540" w:lineRule="exact"', 3),  # an exact line needs its whole box
])
def test_the_last_line_of_a_page_needs_only_its_texts_height(rule, lines):
    page = dict(w=12240, h=4780, right=1440, bottom=1440)
    text = '<w:r><w:br/></w:r>'.join(run(f"Line{k}") for k in range(10))
    data = doc(f'<w:p><w:pPr><w:widowControl w:val="0"/><w:spacing {rule} w:after="0"/></w:pPr>{text}</w:p>',
               page=page)
    first = json.loads(_native.render(data, pdf=False)[2])["pages"][0]["text"]
    assert [l for l in first.split("\n") if l] == [f"Line{k}" for k in range(lines)]


def picture_paragraph(rule, picture=True):
    """Text, a paragraph holding only a 72 pt picture (or the text "Mid") in an 11 pt Carlito run, and text,
    all single-spaced but the middle paragraph."""
    from builders import png
    pic = ('<w:r><w:rPr><w:rFonts w:ascii="Carlito" w:hAnsi="Carlito"/><w:sz w:val="22"/></w:rPr><w:drawing>'
           '<wp:inline xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing">'
           '<wp:extent cx="914400" cy="914400"/><wp:docPr id="1" name="p"/>'
           '<a:graphic xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main">'
           '<a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/picture">'
           '<pic:pic xmlns:pic="http://schemas.openxmlformats.org/drawingml/2006/picture">'
           '<pic:nvPicPr><pic:cNvPr id="1" name="p"/><pic:cNvPicPr/></pic:nvPicPr>'
           '<pic:blipFill><a:blip xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"'
           ' r:embed="rPic"/></pic:blipFill><pic:spPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="914400" cy="914400"/>'
           '</a:xfrm><a:prstGeom prst="rect"/></pic:spPr></pic:pic></a:graphicData></a:graphic></wp:inline>'
           '</w:drawing></w:r>') if picture else run("Mid", CARLITO)
    single = 'w:line="240" w:lineRule="auto"'
    text = lambda t: f'<w:p><w:pPr><w:spacing w:after="0" {single}/></w:pPr>{run(t, CARLITO)}</w:p>'
    body = text("Before") + f'<w:p><w:pPr><w:spacing w:after="0" {rule}/></w:pPr>{pic}</w:p>' + text("After")
    rels = ('<Relationship Id="rPic" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/image"'
            ' Target="media/p.png"/>')
    return package(body, SECT.format(left=1440, **LETTER), parts=[("word/media/p.png", png(200, 0, 0))], rels=rels)


CARLITO = '<w:rFonts w:ascii="Carlito" w:hAnsi="Carlito"/><w:sz w:val="22"/>'


def gap(data):
    found = words(_native.render(data)[0])
    return word(found, "After")[2] - word(found, "Before")[2]


@pytest.mark.parametrize("rule, lines", [
    ('w:line="240" w:lineRule="auto"', 0),  # the run's descent alone
    ('w:line="480" w:lineRule="auto"', 1),  # and one more line of the run's face at double spacing
    ('w:line="480" w:lineRule="exact"', 0),  # an exact rule adds nothing
])
def test_a_picture_row_keeps_its_runs_descent_and_line_multiple_below_it(rule, lines):
    line = gap(picture_paragraph('w:line="240" w:lineRule="auto"', picture=False)) / 2  # one single line
    below = gap(picture_paragraph(rule)) - line - 72
    assert below == pytest.approx(0.25 * 11 + lines * line, abs=0.4)  # Carlito's descent is a quarter em
