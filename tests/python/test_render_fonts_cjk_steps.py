"""How runs are measured and broken into lines, read from small built
documents: kerning, the room set between East Asian and Latin pieces of a
run, the document grid's character spacing, closing punctuation hanging past the line's end, and the
punctuation that may not begin or end a line, measured with an installed
CJK face (fonts-droid-fallback, which scripts/bootstrap installs) in a child
process with the machine's font search on, or with the built-in faces where
the widths do not depend on the face."""
import base64
import json
import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

from quorvel_redlines import _native
from test_render import package
from test_render_line_steps import NO_END, NO_START
from test_render_walk_steps import word_boxes

CJK_FACE = Path("/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf")
needs_cjk_face = pytest.mark.skipif(not CJK_FACE.exists(),
                                    reason="no CJK face installed (scripts/bootstrap installs fonts-droid-fallback)")


def run(text, rpr=""):
    return f'<w:r>{"<w:rPr>" + rpr + "</w:rPr>" if rpr else ""}<w:t xml:space="preserve">{text}</w:t></w:r>'


def para(text, ppr="", rpr=""):
    return f'<w:p>{"<w:pPr>" + ppr + "</w:pPr>" if ppr else ""}{run(text, rpr)}</w:p>'


def with_grid(body, grid):
    """The body in a Letter page with one-inch margins and the given w:docGrid."""
    return package(body + '<w:sectPr><w:pgSz w:w="12240" w:h="15840"/><w:pgMar w:top="1440" w:right="1440" '
                   f'w:bottom="1440" w:left="1440" w:header="720" w:footer="720" w:gutter="0"/>{grid}</w:sectPr>')


def in_child(doc, line):
    """What `line` prints in a child process holding the document as `doc`,
    with the machine's fonts searched."""
    code = ("import base64,sys\nfrom quorvel_redlines import _native\n"
            "doc=base64.b64decode(sys.stdin.read())\n" + line + "\n")
    env = dict(os.environ, QUORVEL_SYSTEM_FONTS="on", QUORVEL_FONT_INDEX="off")
    return subprocess.run([sys.executable, "-c", code], input=base64.b64encode(doc).decode(), env=env,
                          capture_output=True, text=True, check=True).stdout


def lines_with_cjk_face(doc):
    """The first page's lines and the faces the render used, the machine's fonts searched."""
    rep = json.loads(in_child(doc, "print(_native.render(doc, pdf=False)[2])"))
    return [l for l in rep["pages"][0]["text"].split("\n") if l], {f.get("physical") for f in rep["fonts"]}


def lines(doc):
    rep = json.loads(_native.render(doc, pdf=False)[2])
    return [l for l in rep["pages"][0]["text"].split("\n") if l]


# --- Kerning -----------------------------------------------------------------

KERNED_TEXT = "AVAVAVAV Tomorrow WAVE"


def kerned_boxes(rpr):
    body = f'<w:p>{run(KERNED_TEXT, rpr)}{run(" ")}{run("end", "<w:b/>")}</w:p>'
    return word_boxes(package(body))


@pytest.mark.parametrize("rpr, kerns", [
    ('<w:kern w:val="2"/>', True),                     # from 1 pt up: an 11 pt run is kerned
    ('<w:kern w:val="22"/>', True),                    # exactly its size
    ('<w:kern w:val="24"/>', False),                   # from 12 pt up: it is not
    ('<w:kern w:val="0"/>', False),
    ('<w:kern w:val="2"/><w:vertAlign w:val="superscript"/>', True),
    ('<w:kern w:val="16"/><w:vertAlign w:val="superscript"/>', False),  # shaped at 7.15 pt, below 8
])
def test_a_run_is_kerned_from_its_kerning_size_on(rpr, kerns):
    plain = kerned_boxes(re.sub(r'<w:kern w:val="\d+"/>', "", rpr))
    kerned = kerned_boxes(rpr)
    moved = plain[-1][1] - kerned[-1][1]
    assert (moved > 1) == kerns, moved
    # The kerned glyphs stand where the line measured them: the words keep
    # their spaces, the bold word after the run too (pdftotext's boxes of a
    # show's last glyph differ by a little with the writer's spacing).
    assert [w[0] for w in kerned] == [w[0] for w in plain]
    for (a, b), (c, d) in zip(zip(plain, plain[1:]), zip(kerned, kerned[1:])):
        assert d[1] - c[3] == pytest.approx(b[1] - a[3], abs=0.5)


# --- The room between East Asian and Latin pieces of a run ------------------

SIZE = 20  # points: the gaps below are distinct at this size
LATIN_AVG_EM = 1176 / 2048  # the Arial-compatible face's average character width


def gap_between(ppr, text, first, second):
    rpr = f'<w:rFonts w:ascii="Arial" w:hAnsi="Arial" w:eastAsia="MS Mincho"/><w:sz w:val="{2 * SIZE}"/>'
    boxes = word_boxes(package(para(text, ppr, rpr)))
    found = [b[0] for b in boxes]
    if first + second in found:
        return 0.0
    a = next(b for b in boxes if b[0] == first)
    b = next(b for b in boxes if b[0] == second)
    return b[1] - a[3]


@pytest.mark.parametrize("ppr, text, first, second, gap", [
    ("", "Word日本", "Word", "日本", 0.5 * LATIN_AVG_EM * SIZE),   # Latin, then East Asian: half the average width
    ("", "日本Word", "日本", "Word", 0.25 * SIZE),                 # East Asian, then Latin: a quarter of the size
    ("", "日本2024", "日本", "2024", 0.25 * SIZE),                 # and before digits
    ("", "2024日本", "2024", "日本", 0.5 * LATIN_AVG_EM * SIZE),
    ('<w:autoSpaceDE w:val="0"/>', "日本Word", "日本", "Word", 0),   # letters spaced off
    ('<w:autoSpaceDE w:val="0"/>', "日本2024", "日本", "2024", 0.25 * SIZE),  # digits still spaced
    ('<w:autoSpaceDN w:val="0"/>', "日本2024", "日本", "2024", 0),   # digits spaced off
    ('<w:autoSpaceDN w:val="0"/>', "日本Word", "日本", "Word", 0.25 * SIZE),
])
def test_east_asian_and_latin_pieces_of_a_run_stand_apart(ppr, text, first, second, gap):
    assert gap_between(ppr, text, first, second) == pytest.approx(gap, abs=0.15)


def test_no_room_beside_punctuation_or_at_a_lines_start():
    # Punctuation after an ideograph takes no room; a Latin piece that starts
    # a line after East Asian text starts at the margin.
    rpr = '<w:rFonts w:eastAsia="MS Mincho"/>'
    assert lines(package(para("日本(注)", rpr=rpr))) == ["日本(注)"]
    n = len(lines(package(para("日" * 200, rpr=rpr)))[0])
    doc = package(para("日" * n + "Word", rpr=rpr))
    assert lines(doc) == ["日" * n, "Word"]
    assert next(b[1] for b in word_boxes(doc) if b[0] == "Word") == pytest.approx(72, abs=0.05)


# --- The document grid's character spacing -----------------------------------

def shift(grid, text, ppr=""):
    """How far the grid moves a bold word that follows `text` and a space,
    each a run of its own (pdftotext positions)."""
    body = f'<w:p>{"<w:pPr>" + ppr + "</w:pPr>" if ppr else ""}{run(text)}{run(" ")}{run("end", "<w:b/>")}</w:p>'
    plain = word_boxes(with_grid(body, ""))
    gridded = word_boxes(with_grid(body, grid))
    assert gridded[-1][0] == "end"
    return gridded[-1][1] - plain[-1][1]


TWO_POINTS = '<w:docGrid w:type="linesAndChars" w:linePitch="360" w:charSpace="8192"/>'


@pytest.mark.parametrize("grid, text, ppr, moved", [
    (TWO_POINTS, "iiii", "", 5 * 1.0),          # a Latin letter gets half the room, the space too
    (TWO_POINTS, "日日日日", "", 4 * 2.0 + 1.0),  # an ideograph all of it
    ('<w:docGrid w:type="snapToChars" w:charSpace="-2048"/>', "iiii", "", 5 * -0.25),
    (TWO_POINTS, "\u05e9\u05dc\u05d5\u05dd", "", 1.0),  # right-to-left letters keep their widths, the space not
    (TWO_POINTS, "iiii", '<w:snapToGrid w:val="0"/>', 0),  # a paragraph off the grid
    ('<w:docGrid w:type="lines" w:linePitch="360" w:charSpace="8192"/>', "iiii", "", 0),  # lines only
    ('<w:docGrid w:type="linesAndChars" w:charSpace="1e30"/>', "iiii", "", 5 * 36.0),  # bounded
])
def test_the_document_grid_spaces_the_characters_of_its_paragraphs(grid, text, ppr, moved):
    assert shift(grid, text, ppr) == pytest.approx(moved, abs=0.1)


def test_table_cells_keep_their_characters_natural_widths_on_a_character_grid():
    cell = f'<w:p>{run("iiii")}{run(" ")}{run("end", "<w:b/>")}</w:p>'
    table = (f'<w:tbl><w:tblPr><w:tblW w:w="5000" w:type="dxa"/></w:tblPr><w:tblGrid><w:gridCol w:w="5000"/>'
             f'</w:tblGrid><w:tr><w:tc><w:tcPr><w:tcW w:w="5000" w:type="dxa"/></w:tcPr>{cell}</w:tc></w:tr></w:tbl>'
             '<w:p/>')
    plain, gridded = word_boxes(with_grid(table, "")), word_boxes(with_grid(table, TWO_POINTS))
    assert [round(b[1], 2) for b in gridded] == [round(b[1], 2) for b in plain]


def test_lines_on_a_character_grid_break_for_their_wider_characters():
    body = para("日" * 100)
    plain, gridded = with_grid(body, ""), with_grid(body, TWO_POINTS)
    assert len(lines(gridded)[0]) < len(lines(plain)[0])
    assert max(b[3] for b in word_boxes(gridded)) <= 540.5  # no line runs past the margin


# --- Closing punctuation hangs past the line's end; no line starts or ends with
# the punctuation that keeps to its neighbour (with a real CJK face) ----------

def capacity(rpr):
    found, faces = lines_with_cjk_face(package(para("日" * 200, rpr=rpr)))
    assert "DroidSansFallback" in faces
    return len(found[0])


@needs_cjk_face
@pytest.mark.parametrize("tail, hangs", [
    ("。", True), ("、", True), ("」", True), ("）", True), ("，", True), ("．", True),  # hang past the end
    ("！", False), ("？", False), ("ー", False),  # may not begin a line, but do not hang: the ideograph goes too
])
def test_closing_punctuation_hangs_past_a_full_line(tail, hangs):
    rpr = '<w:rFonts w:eastAsia="MS Mincho"/>'
    n = capacity(rpr)
    found, _ = lines_with_cjk_face(package(para("日" * n + tail + "本", rpr=rpr)))
    if hangs:
        assert found[0] == "日" * n + tail and found[1] == "本"
    else:
        assert found[0] == "日" * (n - 1) and found[1] == "日" + tail + "本"


@needs_cjk_face
@pytest.mark.parametrize("tail", ["「引用」と述べた。", "日本語（注）です", "語、語。語」語", "『書名』【注】〔例〕"])
def test_no_line_begins_with_a_closing_mark_or_ends_with_an_opening_one_in_a_cjk_face(tail):
    rpr = '<w:rFonts w:eastAsia="MS Mincho"/>'
    for lead in range(0, 30, 4):
        found, faces = lines_with_cjk_face(package(para("日" * lead + tail * 12, rpr=rpr)))
        assert "DroidSansFallback" in faces and len(found) > 1
        for a, b in zip(found, found[1:]):
            assert b[0] not in NO_START and a[-1] not in NO_END, (lead, a, b)
