"""Text written after a run in character spacing is not spaced: the PDF's
character spacing outlives a text object, so each text object that sets it
sets it back. Small built documents read through pdftotext."""
import re
import shutil
import subprocess
import tempfile
import zlib

import pytest

import builders
from quorvel_redlines import _native

pytestmark = pytest.mark.skipif(shutil.which("pdftotext") is None, reason="needs pdftotext")

BASE = builders.build(["x"])


def run(text, props=""):
    return f'<w:r><w:rPr>{props}<w:sz w:val="18"/></w:rPr><w:t xml:space="preserve">{text}</w:t></w:r>'


def boxes(pdf):
    with tempfile.NamedTemporaryFile(suffix=".pdf") as f:
        f.write(pdf)
        f.flush()
        out = subprocess.run(["pdftotext", "-bbox", f.name, "-"], capture_output=True, text=True, check=True).stdout
    return [(float(a), float(b), w) for a, b, w in
            re.findall(r'<word xMin="([\d.]+)" yMin="[\d.]+" xMax="([\d.]+)" yMax="[\d.]+">([^<]*)</word>', out)]


def content(pdf):
    streams = re.findall(rb"stream\r?\n(.*?)\r?\nendstream", pdf, re.S)
    out = b""
    for s in streams:
        try:
            s = zlib.decompress(s)
        except zlib.error:
            pass
        if b" Tf " in s:
            out += s + b"\n"
    return out.decode("latin-1")


def spaced_then_plain(spaced, after):
    return (f"<w:p>{run('wide  ', spaced)}</w:p><w:p>{run('diagonal', after)}</w:p>"
            f"<w:p><w:pPr><w:pBdr><w:top w:val=\"single\" w:sz=\"4\" w:space=\"1\" w:color=\"auto\"/></w:pBdr></w:pPr>"
            f"{run('matrix', after)}</w:p>")


# A spaced run, then text in another face or size (a text object of its own),
# on the next line, after a break in the text (a rule) or not: the words are as wide as without
# the spaced run before them.
@pytest.mark.parametrize("spaced, after", [
    ('<w:spacing w:val="45"/>', "<w:i/>"),
    ('<w:spacing w:val="45"/>', '<w:rFonts w:ascii="Arial" w:hAnsi="Arial"/>'),
    ('<w:spacing w:val="-10"/>', "<w:b/>"),
    ('<w:w w:val="150"/><w:spacing w:val="40"/>', "<w:i/>"),
])
def test_text_after_a_spaced_run_is_not_spaced(spaced, after):
    pdf = _native.docx_to_pdf(builders.with_body(BASE, spaced_then_plain(spaced, after)))
    plain = _native.docx_to_pdf(builders.with_body(BASE, spaced_then_plain("", after)))
    words = {w: b - a for a, b, w in boxes(pdf)}
    widths = {w: b - a for a, b, w in boxes(plain)}
    for word in ("diagonal", "matrix"):
        assert word in words, sorted(words)
        assert abs(words[word] - widths[word]) < 0.05, (word, words[word], widths[word])
    # Every text object begins without spacing: one that sets it sets it
    # back, or stands inside a saved state it restores.
    tc, saved, begins = 0.0, [], []
    for m in re.finditer(r"(-?[\d.]+) Tc\b|\bBT\b|(?<![\w/])[qQ](?![\w])", content(pdf)):
        tok = m.group(0)
        if tok == "q":
            saved.append(tc)
        elif tok == "Q":
            tc = saved.pop() if saved else tc
        elif tok == "BT":
            begins.append(tc)
        else:
            tc = float(m.group(1))
    assert begins and all(t == 0 for t in begins), begins


# Characters no face inks are invisible text as wide as the line measured
# them (but for the last one's own width): no gap in the text layer before
# the word after them.
@pytest.mark.parametrize("props", ["", '<w:spacing w:val="20"/>', '<w:w w:val="80"/>'])
def test_invisible_text_is_as_wide_as_the_line_measured_it(props):
    ideographs = "定矩阵的充分且必要条件为"
    body = f"<w:p>{run(ideographs, props)}{run('matrix')}</w:p>"
    found = boxes(_native.docx_to_pdf(builders.with_body(BASE, body)))
    first = next((b for b in found if b[2].startswith(ideographs)), None)
    if first is None:
        pytest.skip("a face inks the ideographs")
    if first[2] == ideographs + "matrix":
        return
    start = next(a for a, b, w in found if w == "matrix")
    assert first[1] >= first[0] + (start - first[0]) * 11 / 12 - 0.5, found


def picture_line(position):
    """A paragraph of text and an inline picture (0.5 in) in a run at the
    given position (half-points), then a paragraph of text."""
    import io
    import zipfile
    data = builders.with_pictures([(200, 30, 30), "After"])
    main = zipfile.ZipFile(io.BytesIO(data)).read("word/document.xml").decode()
    body = main[main.index("<w:body>") + len("<w:body>"):main.index("<w:sectPr")]
    start = body.rindex("<w:r>", 0, body.index("<w:drawing>"))
    props = f'<w:rPr><w:position w:val="{position}"/></w:rPr>' if position else ""
    body = body[:start] + '<w:r><w:t xml:space="preserve">Label </w:t></w:r><w:r>' + props + body[start + 5:]
    return builders.with_body(data, body)


def picture_and_baselines(pdf):
    c = content(pdf)
    image_y = float(re.search(r"q [\d.]+ 0 0 [\d.]+ [\d.]+ ([\d.]+) cm /Im\d+ Do", c).group(1))
    # Text at 11 pt is written on a grid of 0.24 pt, its origin in the matrix.
    baselines = [float(m.group(1) or m.group(2)) for m in
                 re.finditer(r"0\.24 [\d.]+ ([\d.]+) cm BT|BT [^\n]*?Tf [^\n]*?[\d.]+ ([\d.]+) Td", c)]
    return image_y, baselines


# An inline picture is raised or lowered with its run's position (as an
# equation's preview is lowered to put its baseline on the text's), and a
# lowered one makes its line deeper.
@pytest.mark.parametrize("position", [-20, -6, 12])
def test_an_inline_picture_takes_its_runs_position(position):
    image_y, baselines = picture_and_baselines(_native.docx_to_pdf(picture_line(position)))
    plain_y, plain = picture_and_baselines(_native.docx_to_pdf(picture_line(0)))
    assert abs(plain_y - plain[0]) < 0.13, (plain_y, plain)
    assert abs(image_y - (baselines[0] + position / 2)) < 0.13, (image_y, baselines)
    # The next line stands lower by what the picture reaches below the
    # text's own descent (Cambria 11 pt: under 3 pt; the line's spacing of
    # 1.08 lines adds its share).
    if position > 0:
        return
    gap, plain_gap = baselines[0] - baselines[1], plain[0] - plain[1]
    assert gap - plain_gap >= max(0, -position / 2 - 3) - 0.25, (gap, plain_gap)
    assert gap - plain_gap <= -position / 2 * 1.08 + 0.25, (gap, plain_gap)
