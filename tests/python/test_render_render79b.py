"""Right-to-left text mixed with Latin words and numbers, read back from the
renderer's PDF: word boxes from pdftotext -bbox and the glyphs of the page's
text shows. Hebrew stands in for both right-to-left scripts because the
built-in faces (Liberation Sans) carry it."""
import re
import subprocess

import pytest

from quorvel_redlines import _native
from test_render import content_streams, package

SHALOM, OLAM = "\u05e9\u05dc\u05d5\u05dd", "\u05e2\u05d5\u05dc\u05dd"
ARIAL = '<w:rPr><w:rFonts w:ascii="Arial" w:hAnsi="Arial" w:cs="Arial"/></w:rPr>'


def words(pdf):
    """(x of the left edge, word) for every word of page 1, left to right."""
    out = subprocess.run(["pdftotext", "-bbox", "-l", "1", "-", "-"], input=pdf, capture_output=True,
                         check=True).stdout.decode()
    found = [(float(x), w) for x, w in re.findall(r'<word xMin="([\d.]+)"[^>]*>([^<]*)</word>', out)]
    return sorted(found)


def one_paragraph(text, bidi=False):
    ppr = "<w:pPr><w:bidi/></w:pPr>" if bidi else ""
    return package(f'<w:p>{ppr}<w:r>{ARIAL}<w:t xml:space="preserve">{text}</w:t></w:r></w:p>')


def x_of(found, letter):
    """The left edge of the word holding the letter."""
    return next(x for x, w in found if letter in w)


@pytest.mark.parametrize("bidi, text, latin", [
    # A Latin word and a number inside a Hebrew run of a left-to-right
    # paragraph: the Hebrew word stays first (left), the rest reads on.
    (False, f"{SHALOM} abc 123", ["abc", "123"]),
    # In a right-to-left paragraph a Latin name joined to its number by
    # neutrals is one left-to-right stretch.
    (True, f"{SHALOM} X_AB.0025 {OLAM}", ["X_AB.0025"]),
    (True, f"{SHALOM} abc 123 {OLAM}", ["abc", "123"]),
])
def test_latin_and_numbers_inside_right_to_left_text_read_left_to_right(bidi, text, latin):
    found = words(_native.render(one_paragraph(text, bidi))[0])
    seen = [w for _, w in found if w.isascii()]
    assert seen == latin
    if bidi:
        # Right to left: the first Hebrew word stands right of the Latin,
        # the last one left of it.
        assert x_of(found, "\u05e2") < x_of(found, latin[0]) < x_of(found, "\u05e9")
    else:
        assert x_of(found, "\u05e9") < x_of(found, "abc")


def test_hebrew_words_inside_a_left_to_right_paragraph_read_right_to_left():
    # "abc shalom olam def": the two Hebrew words swap places, the Latin
    # words keep theirs.
    found = words(_native.render(one_paragraph(f"abc {SHALOM} {OLAM} def"))[0])
    assert x_of(found, "abc") < x_of(found, "\u05e2") < x_of(found, "\u05e9") < x_of(found, "def")


def glyph_shows(pdf):
    """The glyph ids of every hex text show of the page, in stream order."""
    return [[int(h[i:i + 4], 16) for i in range(0, len(h), 4)]
            for h in re.findall(rb"<([0-9A-F]+)> Tj", content_streams(pdf))]


@pytest.mark.parametrize("bidi", [False, True])
def test_brackets_around_right_to_left_words_face_their_words(bidi):
    # "(olam)" after a Hebrew word: the glyph drawn on the left is "(" and the
    # one on the right ")" (Liberation Sans glyphs 11 and 12), in either
    # paragraph direction; the bracket is mirrored once, not twice.
    shows = glyph_shows(_native.render(one_paragraph(f"{SHALOM} ({OLAM})", bidi))[0])
    brackets = [g for show in shows for g in show if g in (11, 12)]
    assert brackets == [11, 12]
