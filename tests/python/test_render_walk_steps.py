"""What the body walk and the document loading give the page: text frames a
paragraph style places, the lines of revision marks, paragraphs of nothing
but spaces, line breaks inside math, and imported HTML chunks' character
references. Each case is a small built document read back from the render
report, the PDF's text layer positions or its drawing operations."""
import json
import os
import re
import shutil
import subprocess
import tempfile
import zlib

import pytest

from quorvel_redlines import _native
from test_render import W, content_streams, package

REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"


def run(text, rpr=""):
    return f'<w:r>{"<w:rPr>" + rpr + "</w:rPr>" if rpr else ""}<w:t xml:space="preserve">{text}</w:t></w:r>'


def para(text, ppr="", rpr=""):
    return f'<w:p>{"<w:pPr>" + ppr + "</w:pPr>" if ppr else ""}{run(text, rpr)}</w:p>'


def with_styles(body, styles):
    return package(body, parts=[("word/styles.xml", f"<w:styles {W}>{styles}</w:styles>")],
                   rels=f'<Relationship Id="rS" Type="{REL}styles" Target="styles.xml"/>')


def report(doc, **kw):
    return json.loads(_native.render(doc, pdf=False, **kw)[2])


def word_boxes(doc, first_page_only=False):
    """(word, left, top, right, bottom) of every word pdftotext finds, in its order."""
    if shutil.which("pdftotext") is None:
        pytest.skip("needs pdftotext")
    pages = ["-f", "1", "-l", "1"] if first_page_only else []
    with tempfile.NamedTemporaryFile(suffix=".pdf") as f:
        f.write(_native.docx_to_pdf(doc))
        f.flush()
        out = subprocess.run(["pdftotext", "-bbox", *pages, f.name, "-"], capture_output=True, text=True,
                             check=True).stdout
    return [(m.group(5), *(float(m.group(i)) for i in range(1, 5))) for m in
            re.finditer(r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">(.*?)</word>', out)]


def words(doc):
    """(word, left, top) of every word pdftotext finds, in its order."""
    return [(w, x0, y0) for w, x0, y0, _, _ in word_boxes(doc)]


def where(doc, word):
    return next((round(x, 1), round(y, 1)) for w, x, y in words(doc) if w == word)


# --- Text frames a paragraph style places ----------------------------------

FRAME_STYLE = ('<w:style w:type="paragraph" w:styleId="F"><w:pPr><w:framePr w:w="2880" w:x="1440" w:y="720" '
               'w:hAnchor="page" w:vAnchor="page"/></w:pPr></w:style>'
               '<w:style w:type="paragraph" w:styleId="G"><w:basedOn w:val="F"/><w:pPr><w:framePr w:y="1440"/>'
               '</w:pPr></w:style>'
               '<w:style w:type="paragraph" w:styleId="Drop"><w:pPr><w:framePr w:dropCap="drop" w:lines="2" '
               'w:wrap="around" w:vAnchor="text" w:hAnchor="text"/></w:pPr></w:style>')


@pytest.mark.parametrize("ppr, framed_at", [
    ('<w:pStyle w:val="F"/>', (72.0, 36.0)),                           # the style's frame
    ('<w:pStyle w:val="F"/><w:framePr w:x="2880"/>', (144.0, 36.0)),  # its own x over the style's
    ('<w:pStyle w:val="G"/>', (72.0, 72.0)),                           # a based-on style's y over its base's
    ('<w:pStyle w:val="Drop"/>', None),                                # a drop cap stays in the text
    ("", None),
])
def test_a_paragraph_styles_frame_places_the_paragraph(ppr, framed_at):
    doc = with_styles(para("Body") + para("Framed", ppr) + para("After"), FRAME_STYLE)
    body, framed, after = where(doc, "Body"), where(doc, "Framed"), where(doc, "After")
    if framed_at is None:
        assert body[1] < framed[1] < after[1] and framed[0] == 72.0
    else:
        assert (framed[0], round(framed[1])) == framed_at
        assert after[1] - body[1] < 30  # the frame leaves the flow


# --- The lines of revision marks ---------------------------------------------

def mark_lines(doc, revisions):
    """The heights (rounded) of the filled rules drawn in a colour other than
    black, per colour: underlines and strikes of revision marks."""
    pdf = _native.docx_to_pdf(doc, revisions=revisions)
    found = {}
    for m in re.finditer(rb"stream\r?\n(.*?)endstream", pdf, re.S):
        try:
            data = zlib.decompress(m.group(1))
        except zlib.error:
            data = m.group(1)
        for c in re.finditer(rb"([\d.]+) ([\d.]+) ([\d.]+) rg ([\d.]+) ([\d.]+) ([\d.]+) ([\d.]+) re f", data):
            colour = tuple(round(float(v) * 255) for v in c.groups()[:3])
            if colour != (0, 0, 0):
                found.setdefault(colour, []).append(float(c.group(5)))
    return {k: len(v) for k, v in found.items()}


@pytest.mark.parametrize("kind, own, revisions, colour, lines", [
    ("ins", '<w:u w:val="double"/>', "conventional", (0, 0, 255), 1),  # one underline, not the run's two
    ("del", '<w:u w:val="single"/>', "conventional", (255, 0, 0), 1),  # the strike only: the underline goes
    ("moveFrom", "", "conventional", (0, 128, 0), 2),                  # a double strike
    ("del", '<w:u w:val="single"/>', "word", (0xD1, 0x34, 0x38), 2),   # Word's marks keep the run's underline
])
def test_revision_marks_draw_their_own_lines(kind, own, revisions, colour, lines):
    doc = package(f'<w:p><w:{kind} w:id="1" w:author="A">{run("Hello", own)}</w:{kind}></w:p>'.replace(
        "<w:t ", "<w:delText " if kind in ("del", "moveFrom") else "<w:t ").replace(
        "</w:t>", "</w:delText>" if kind in ("del", "moveFrom") else "</w:t>"))
    assert mark_lines(doc, revisions) == {colour: lines}


# --- Paragraphs of nothing but spaces ----------------------------------------

@pytest.mark.parametrize("content", [
    '<w:r><w:t xml:space="preserve">   </w:t></w:r>',
    '<w:r><w:tab/></w:r><w:r><w:t xml:space="preserve"> \u3000</w:t></w:r>',
    '<w:r><w:rPr><w:sz w:val="16"/></w:rPr><w:t xml:space="preserve">  </w:t></w:r>',
])
def test_a_paragraph_of_spaces_takes_its_marks_size(content):
    mark = '<w:pPr><w:rPr><w:sz w:val="60"/></w:rPr></w:pPr>'
    spaces = package(para("A") + f"<w:p>{mark}{content}</w:p>" + para("B"))
    empty = package(para("A") + f"<w:p>{mark}</w:p>" + para("B"))
    assert where(spaces, "B") == where(empty, "B")


def test_a_paragraph_with_text_keeps_its_runs_sizes():
    mark = '<w:pPr><w:rPr><w:sz w:val="60"/></w:rPr></w:pPr>'
    text = package(para("A") + f'<w:p>{mark}{run("M")}</w:p>' + para("B"))
    plain = package(para("A") + para("M") + para("B"))
    assert where(text, "B") == where(plain, "B")


# --- Line breaks inside math -------------------------------------------------

def test_a_line_break_inside_a_math_run_breaks_the_line():
    m = 'xmlns:m="http://schemas.openxmlformats.org/officeDocument/2006/math"'
    doc = package(f'<w:p><m:oMath {m}><m:r><m:t>x</m:t><w:br/><m:t>y</m:t></m:r>'
                  '<m:r><w:br w:type="page"/><m:t>z</m:t></m:r></m:oMath></w:p>')
    assert [p["text"] for p in report(doc)["pages"]] == ["x\nyz\n"]


# --- Imported HTML chunks ----------------------------------------------------

def html_chunk(html):
    return package(para("Before") + '<w:altChunk r:id="rC"/>' + para("After"), parts=[("word/chunk.html", html)],
                   rels=f'<Relationship Id="rC" Type="{REL}aFChunk" Target="chunk.html"/>')


@pytest.mark.parametrize("html, text", [
    ("<p>&lt;b&gt; &amp; &#65;&#x42;</p>", "<b> & AB"),
    ("<p>&copy; 2024 caf&eacute; &mdash; &ldquo;q&rdquo;&hellip;</p>", "© 2024 café — “q”…"),
    ("<p>&Uuml;ber &szlig; &euro;5 &bogus;</p>", "Über ß €5 &bogus;"),
])
def test_an_html_chunk_reads_named_character_references(html, text):
    assert report(html_chunk(html))["pages"][0]["text"] == f"Before\n{text}\nAfter\n"


def test_an_html_chunks_quoted_font_family_keeps_its_name():
    doc = html_chunk("<p style='font-family:&quot;Courier New&quot;;font-size:20pt'>mono</p>")
    assert "Courier New" in {f["requested"] for f in report(doc)["fonts"]}
    assert not any(f["requested"].startswith("&") for f in report(doc)["fonts"])


# --- Table styles: the last row and column, and the older table look --------

def shaded_cells(doc):
    """(fill colour, left, bottom) of every cell-high fill of the page."""
    data = content_streams(_native.docx_to_pdf(doc))
    return sorted((tuple(round(float(v) * 255) for v in c.groups()[:3]), round(float(c.group(4))), round(float(c.group(5))))
                  for c in re.finditer(rb"([\d.]+) ([\d.]+) ([\d.]+) rg ([\d.]+) ([\d.]+) [\d.]+ 2[45]\.\d+ re f", data))


LOOK_STYLE = ('<w:style w:type="table" w:styleId="T"><w:tblStylePr w:type="firstCol"><w:rPr><w:b/></w:rPr>'
              '</w:tblStylePr><w:tblStylePr w:type="lastRow"><w:tcPr><w:shd w:val="clear" w:fill="FF0000"/></w:tcPr>'
              '</w:tblStylePr><w:tblStylePr w:type="lastCol"><w:tcPr><w:shd w:val="clear" w:fill="0000FF"/></w:tcPr>'
              '</w:tblStylePr></w:style>')
RED, BLUE = (255, 0, 0), (0, 0, 255)
LAST_ROW_AND_COLUMN = [(BLUE, 217, 670), (BLUE, 217, 695), (RED, 67, 645), (RED, 217, 645)]


@pytest.mark.parametrize("look, fills, bold", [
    ('<w:tblLook w:lastRow="1" w:lastColumn="1"/>', LAST_ROW_AND_COLUMN, False),
    ('<w:tblLook w:val="01E0"/>', LAST_ROW_AND_COLUMN, True),  # bits: first and last row and column
    ('<w:tblLook w:val="04A0"/>', [], True),                   # first row and column, no vertical bands
    ('<w:tblLook w:val="04A0" w:firstColumn="0"/>', [], False),  # a named switch wins over the bits
    ("", [], False),
])
def test_a_table_styles_last_row_and_column_and_the_older_table_look(look, fills, bold):
    cell = '<w:tc><w:tcPr><w:tcW w:w="3000" w:type="dxa"/></w:tcPr>{}</w:tc>'
    rows = "".join(f"<w:tr>{cell.format(para(f'r{i}a'))}{cell.format(para(f'r{i}b'))}</w:tr>" for i in range(3))
    doc = with_styles(f'<w:tbl><w:tblPr><w:tblStyle w:val="T"/>{look}</w:tblPr><w:tblGrid><w:gridCol w:w="3000"/>'
                      f'<w:gridCol w:w="3000"/></w:tblGrid>{rows}</w:tbl>', LOOK_STYLE)
    assert shaded_cells(doc) == fills
    assert any(f["bold"] for f in report(doc)["fonts"]) == bold


# --- Page references to a quoted bookmark name -------------------------------

@pytest.mark.parametrize("instr, shown", [
    (' PAGEREF "mark" \\h ', "2"),
    (" PAGEREF mark ", "2"),
    (' REF "mark" \\h ', "Target"),
    (' PAGEREF "nowhere" ', "Error! Bookmark not defined."),
])
def test_a_reference_reads_a_quoted_bookmark_name(instr, shown):
    field = ('<w:r><w:fldChar w:fldCharType="begin"/></w:r>'
             f'<w:r><w:instrText xml:space="preserve">{instr}</w:instrText></w:r>'
             f'<w:r><w:fldChar w:fldCharType="separate"/></w:r>{run("stale")}<w:r><w:fldChar w:fldCharType="end"/></w:r>')
    doc = package(f'<w:p>{run("[")}{field}{run("]")}</w:p><w:p><w:r><w:br w:type="page"/></w:r></w:p>'
                  f'<w:p><w:bookmarkStart w:id="9" w:name="mark"/>{run("Target")}<w:bookmarkEnd w:id="9"/></w:p>')
    assert report(doc)["pages"][0]["text"].split("\n")[0] == f"[{shown}]"


# --- Characters no catalogue face has -----------------------------------------

DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"


@pytest.mark.skipif(not os.path.exists(DEJAVU), reason="needs DejaVu Sans (fonts-dejavu-core)")
@pytest.mark.parametrize("text, family", [
    ("Հայերեն", "Arial"),     # Armenian
    ("ქართული", "Arial"),     # Georgian
    ("done ✓ ★", "Calibri"),  # dingbats and symbols
    ("①②", "Arial"),          # circled digits, with no CJK face installed
])
def test_characters_the_runs_face_lacks_take_an_installed_face_that_has_them(text, family):
    from test_render_drawn_content import render_in_child
    doc = package(para(text, rpr=f'<w:rFonts w:ascii="{family}" w:hAnsi="{family}" w:cs="{family}"/>'))
    found = render_in_child(doc, True)
    assert (family, "DejaVuSans", "generic") in {(f["requested"], f["physical"], f["step"]) for f in found["fonts"]}
    assert found["pages"][0]["text"].split() == text.split()


# --- Contents entries under the Hyperlink character style ---------------------

def text_colours(doc):
    pdf, out = _native.docx_to_pdf(doc), set()
    for m in re.finditer(rb"stream\r?\n(.*?)endstream", pdf, re.S):
        try:
            data = zlib.decompress(m.group(1))
        except zlib.error:
            data = m.group(1)
        out |= {tuple(round(float(v) * 255) for v in c.groups())
                for c in re.finditer(rb"([\d.]+) ([\d.]+) ([\d.]+) rg [^\n]*?Tj", data)}
    return out


@pytest.mark.parametrize("style_id, colour", [("TOC1", (0, 0, 0)), ("toc2", (0, 0, 0)), ("Sumario1", (0, 0, 0)),
                                              ("Contents", (5, 99, 193))])
def test_a_contents_entry_keeps_its_look_under_the_hyperlink_style(style_id, colour):
    styles = ('<w:style w:type="character" w:styleId="Hyperlink"><w:rPr><w:color w:val="0563C1"/>'
              f'<w:u w:val="single"/></w:rPr></w:style><w:style w:type="paragraph" w:styleId="{style_id}"/>')
    entry = run("Entry", '<w:rStyle w:val="Hyperlink"/><w:b/>')
    doc = with_styles(f'<w:p><w:pPr><w:pStyle w:val="{style_id}"/></w:pPr><w:hyperlink w:anchor="x">{entry}'
                      '</w:hyperlink></w:p>', styles)
    assert text_colours(doc) == {colour}
    assert any(f["bold"] for f in report(doc)["fonts"])  # the run's own properties still apply


# --- A blank paragraph that only ends a section ------------------------------

SECTION = ('<w:sectPr><w:pgSz w:w="12240" w:h="15840"/><w:pgMar w:top="1440" w:bottom="1440" w:left="1440" '
           'w:right="1440" w:header="720" w:footer="720" w:gutter="0"/>{}</w:sectPr>')
EXACT = '<w:spacing w:after="0" w:line="240" w:lineRule="exact"/>'


@pytest.mark.parametrize("bookmark, pages", [
    ("", ["L53", "Next"]),  # the next section starts a page: the blank paragraph leaves no line
    ('<w:bookmarkStart w:id="1" w:name="b"/><w:bookmarkEnd w:id="1"/>', ["", "Next"]),  # its bookmark keeps it
])
def test_a_blank_paragraph_ending_a_section_on_a_full_page(bookmark, pages):
    # 54 exact lines of 12 pt fill the 648 pt of the page's body.
    lines = "".join(para(f"L{i}", EXACT) for i in range(54))
    closing = f'<w:p><w:pPr>{EXACT}{SECTION.format("")}</w:pPr>{bookmark}</w:p>'
    doc = package(lines + closing + para("Next"), sect=SECTION.format(""))
    texts = [p["text"] for p in report(doc)["pages"]]
    assert [t.split()[-1] if t.split() else "" for t in texts[-2:]] == pages


@pytest.mark.parametrize("after_break, b_line", [("", 2), (run("C"), 2)])
def test_a_paragraph_ending_in_a_column_break_leaves_its_mark_atop_the_next_column(after_break, b_line):
    doc = package(f'<w:p>{run("A")}<w:r><w:br w:type="column"/></w:r>{after_break}</w:p>' + para("B"),
                  sect='<w:sectPr><w:cols w:num="2" w:space="720"/></w:sectPr>')
    a, b = where(doc, "A"), where(doc, "B")
    assert b[0] > 300 and round((b[1] - a[1]) / 25.4) + 1 == b_line


# --- A family the machine lacks, guessed from its font table entry -----------

@pytest.mark.parametrize("entry, physical", [
    ('<w:family w:val="modern"/><w:pitch w:val="fixed"/>', "LiberationMono"),  # fixed width keeps its columns
    ('<w:family w:val="roman"/>', "Cambria"),
    ('<w:family w:val="swiss"/>', "Carlito"),
])
def test_a_missing_family_is_guessed_from_its_font_table_class(entry, physical):
    table = f'<w:fonts {W}><w:font w:name="Mmm Xyz">{entry}</w:font></w:fonts>'
    doc = package(para("Hello", rpr='<w:rFonts w:ascii="Mmm Xyz" w:hAnsi="Mmm Xyz"/>'),
                  parts=[("word/fontTable.xml", table)],
                  rels=f'<Relationship Id="rFT" Type="{REL}fontTable" Target="fontTable.xml"/>')
    assert [(f["physical"], f["step"]) for f in report(doc)["fonts"] if f["requested"] == "Mmm Xyz"] == \
        [(physical, "generic")]


# --- Display math ------------------------------------------------------------

@pytest.mark.parametrize("props, text_before, centred", [
    ("", "", "centre"),
    ('<m:oMathParaPr><m:jc m:val="left"/></m:oMathParaPr>', "", "left"),
    ('<m:oMathParaPr><m:jc m:val="right"/></m:oMathParaPr>', "", "right"),
    ("", run("x"), "left"),  # text of its own outside the math: the paragraph's justification
])
def test_a_display_math_paragraph_takes_the_maths_justification(props, text_before, centred):
    m = 'xmlns:m="http://schemas.openxmlformats.org/officeDocument/2006/math"'
    doc = package(f'<w:p>{text_before}<m:oMathPara {m}>{props}<m:oMath><m:r><m:t>abc</m:t></m:r></m:oMath>'
                  '</m:oMathPara></w:p>')
    left = min(x for w, x, _ in words(doc))
    assert {"left": left < 80, "centre": 280 < left < 300, "right": left > 500}[centred]
