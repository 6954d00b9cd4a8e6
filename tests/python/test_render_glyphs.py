"""Which characters and faces a run is drawn with: text and list bullets in
the symbol fonts (Symbol, Wingdings, Webdings) drawn as the Unicode
characters their codes stand for, in the level's colour. Each case is a
small built document read back from the render report's page text or the
PNG page."""
import json
import os

import pytest

from quorvel_redlines import _native
from test_render import W, package
from test_render_drawings import count, page
from test_render_drawn_content import in_child, render_in_child

R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"


def level(ilvl, text, font, color="auto"):
    return (f'<w:lvl w:ilvl="{ilvl}"><w:start w:val="1"/><w:numFmt w:val="bullet"/><w:lvlText w:val="{text}"/>'
            f'<w:lvlJc w:val="left"/><w:pPr><w:ind w:left="{720 * (ilvl + 1)}" w:hanging="360"/></w:pPr>'
            f'<w:rPr><w:rFonts w:ascii="{font}" w:hAnsi="{font}"/><w:color w:val="{color}"/>'
            '<w:sz w:val="36"/></w:rPr></w:lvl>')


# Level 0: a low code of Wingdings (0xD8, an arrowhead) in red; level 1 a
# private-use code of Wingdings (U+F076, a diamond of four); level 2 the
# Symbol bullet.
NUMBERING = (f'<w:numbering {W}><w:abstractNum w:abstractNumId="0">'
             + level(0, "\u00d8", "Wingdings", "FF0000") + level(1, "\uf076", "Wingdings")
             + level(2, "\uf0b7", "Symbol")
             + '</w:abstractNum><w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num></w:numbering>')


def item(ilvl, text):
    return (f'<w:p><w:pPr><w:numPr><w:ilvl w:val="{ilvl}"/><w:numId w:val="1"/></w:numPr></w:pPr>'
            f'<w:r><w:t>{text}</w:t></w:r></w:p>')


def run(font, text):
    return f'<w:r><w:rPr><w:rFonts w:ascii="{font}" w:hAnsi="{font}"/></w:rPr><w:t>{text}</w:t></w:r>'


SYMBOLS = package(item(0, "Arrow") + item(1, "Diamonds") + item(2, "Dot")
                  + '<w:p><w:r><w:t xml:space="preserve">Tick </w:t></w:r>'
                  '<w:r><w:sym w:font="Wingdings" w:char="F0FC"/></w:r>'
                  + run("Wingdings", "n") + run("Symbol", "ab") + run("Webdings", "a") + '</w:p>',
                  parts=[("word/numbering.xml", NUMBERING)],
                  rels=f'<Relationship Id="rNum" Type="{R}numbering" Target="numbering.xml"/>')


def test_symbol_font_codes_are_drawn_as_the_characters_they_stand_for():
    # The built-in faces only (the test-wide setting): each code takes the
    # truest look-alike those faces have, never the Latin letter of its code.
    text = json.loads(_native.render(SYMBOLS, pdf=False)[2])["pages"][0]["text"]
    lines = text.splitlines()
    assert [line[0] for line in lines[:3]] == ["\u25ba", "\u2666", "\u2022"]
    assert lines[3].split()[:2] == ["Tick", "\u221a\u25a0\u03b1\u03b2\u221a"]


@pytest.mark.skipif(not os.path.exists(DEJAVU), reason="DejaVu Sans is not installed")
def test_an_installed_symbol_face_draws_the_true_characters():
    report = render_in_child(SYMBOLS, True)
    lines = report["pages"][0]["text"].splitlines()
    assert [line[0] for line in lines[:3]] == ["\u27a2", "\u2756", "\u2022"]
    assert lines[3].split()[:2] == ["Tick", "\u2714\u25a0\u03b1\u03b2\u2714"]
    # The report names the symbol fonts asked for, not the render's own face list.
    requested = {f["requested"] for f in report["fonts"]}
    assert "Wingdings" in requested and not any(r.startswith("@") for r in requested)


def test_a_bullet_takes_its_levels_colour():
    rows = page(SYMBOLS)
    # The red arrowhead stands in the hanging room of the first item.
    assert count(rows, (255, 0, 0), (60, 60, 110, 110), tolerance=60) > 10
    assert count(rows, (255, 0, 0), (110, 60, 600, 400), tolerance=60) == 0


def fonts_drawn(doc):
    import shutil
    import subprocess
    import tempfile
    with tempfile.NamedTemporaryFile(suffix=".pdf") as f:
        f.write(_native.docx_to_pdf(doc))
        f.flush()
        out = subprocess.run(["pdffonts", f.name], capture_output=True, text=True, check=True).stdout
    return {line.split()[0] for line in out.splitlines()[2:]}


@pytest.mark.skipif(__import__("shutil").which("pdffonts") is None, reason="needs pdffonts")
@pytest.mark.parametrize("text, face", [
    ("Latin Title", "LiberationMono"),  # letters keep the Latin family
    ("\u201c\u2026\u201d", "LiberationSans"),  # quotes and an ellipsis both scripts share take the hinted one
])
def test_an_east_asian_hint_decides_only_for_characters_both_scripts_share(text, face):
    rpr = '<w:rFonts w:ascii="Courier New" w:hAnsi="Courier New" w:eastAsia="Arial" w:hint="eastAsia"/>'
    doc = package(f'<w:p><w:r><w:rPr>{rpr}</w:rPr><w:t>{text}</w:t></w:r></w:p>')
    assert fonts_drawn(doc) == {face}


def fonts_of_pdf_in_child(doc, search):
    """The base fonts of a document's PDF rendered in a child process with the machine's font search on or off."""
    import base64
    import re
    pdf = base64.b64decode(in_child(doc, search, "sys.stdout.write(base64.b64encode(_native.docx_to_pdf(doc)).decode())"))
    return set(re.findall(rb"/BaseFont\s*/([A-Za-z0-9+-]+)", pdf))


@pytest.mark.skipif(not os.path.exists(DEJAVU), reason="DejaVu Sans is not installed")
@pytest.mark.parametrize("bold, face", [("", b"DejaVuSans"), ("<w:b/><w:bCs/>", b"DejaVuSans-Bold")])
def test_a_script_the_runs_face_lacks_is_drawn_with_an_installed_face_that_has_it(bold, face):
    # Arial (Liberation Sans here) has no Arabic letters: DejaVu Sans draws the run, the
    # Latin run beside it keeps its own face. (Liberation Sans has Hebrew: those runs keep it.)
    doc = package('<w:p><w:pPr><w:bidi/></w:pPr><w:r><w:rPr><w:rFonts w:ascii="Arial" w:hAnsi="Arial" w:cs="Arial"/>'
                  f'{bold}<w:rtl/></w:rPr><w:t>\u0645\u0631\u062d\u0628\u0627 AB1</w:t></w:r></w:p>'
                  '<w:p><w:r><w:rPr><w:rFonts w:ascii="Arial" w:hAnsi="Arial"/></w:rPr><w:t>Latin</w:t></w:r></w:p>')
    found = fonts_of_pdf_in_child(doc, True)
    assert face in found and b"LiberationSans" in found
    assert not any(f.startswith(b"DejaVu") for f in fonts_of_pdf_in_child(doc, False))
