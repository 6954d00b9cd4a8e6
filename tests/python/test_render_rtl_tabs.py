"""Tabs in right-to-left paragraphs: the line starts at the right margin and
its tab stops count from there, each stretch between tabs in visual order.
Checked on the PDF's word boxes (pdftotext -bbox) of small built documents;
LibreOffice draws the same lines within 2.5 pt of these places."""
import re
import shutil
import subprocess

import pytest

from quorvel_redlines import _native
from test_render import package

pytestmark = pytest.mark.skipif(shutil.which("pdftotext") is None, reason="needs pdftotext")

WORD = re.compile(r'<word xMin="([\d.]+)" yMin="[\d.]+" xMax="([\d.]+)" yMax="[\d.]+">([^<]*)</word>')


def words(doc):
    out = subprocess.run(["pdftotext", "-bbox", "-", "-"], input=_native.docx_to_pdf(doc),
                         capture_output=True, check=True).stdout.decode()
    return [(m[3], float(m[1]), float(m[2])) for m in WORD.finditer(out)]


def rtl_para(before, after, stop):
    return (f'<w:p><w:pPr><w:bidi/><w:tabs>{stop}</w:tabs></w:pPr>'
            f'<w:r><w:rPr><w:rtl/></w:rPr><w:t>{before}</w:t></w:r>'
            f'<w:r><w:rPr><w:rtl/></w:rPr><w:tab/><w:t>{after}</w:t></w:r></w:p>')


# The page is 612 pt wide with 72 pt margins: the start edge is at x = 540.
@pytest.mark.parametrize("before, after, stop, at", [
    # Hebrew: the word after the tab ends 144 pt left of the start edge.
    ("\u05e9\u05dc\u05d5\u05dd", "\u05e2\u05d5\u05dc\u05dd", '<w:tab w:val="left" w:pos="2880"/>', 396),
    # Latin text in a right-to-left paragraph stands the same way.
    ("alpha", "beta", '<w:tab w:val="left" w:pos="2880"/>', 396),
    # A dotted leader fills the gap between the two, 216 pt in.
    ("\u05e9\u05dc\u05d5\u05dd", "\u05e2\u05d5\u05dc\u05dd", '<w:tab w:val="left" w:leader="dot" w:pos="4320"/>', 324),
])
def test_a_tab_in_a_right_to_left_paragraph_counts_from_the_right(before, after, stop, at):
    got = words(package(rtl_para(before, after, stop)))
    texts = [w[0] for w in got]
    first = next(w for w in got if w[0] in (before, before[::-1]))
    second = next(w for w in got if w[0] in (after, after[::-1]))
    # Right ends (start edges) at the margin and at the stop.
    assert first[2] == pytest.approx(540, abs=1)
    assert second[2] == pytest.approx(at, abs=1)
    assert second[1] < first[1]
    if "dot" in stop:
        dots = next(w for w in got if set(w[0]) == {"."})
        assert second[2] - 1 <= dots[1] and dots[2] <= first[1] + 1
    else:
        assert len(texts) == 2
