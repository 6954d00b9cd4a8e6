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
