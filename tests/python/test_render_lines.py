"""Line-level behaviours of the renderer read back from its PDF (pdftotext
-bbox word boxes) and PNG pixels: list labels, aligned tabs, hyphen breaks,
check boxes, math letters, paragraph frames; and the same small documents
beside LibreOffice (headless, as a black box)."""
import io
import pathlib
import re
import shutil
import subprocess
import tempfile

import pytest

from quorvel_redlines import _native
from test_render import W as W_NS, package
from test_render_tables import decode_png

pytestmark = pytest.mark.skipif(shutil.which("pdftotext") is None, reason="needs pdftotext")

WORD = re.compile(r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>')


def words(pdf):
    """(text, x min, y min, x max) of every word of the first page, y from the top."""
    out = subprocess.run(["pdftotext", "-bbox", "-l", "1", "-", "-"], input=pdf, capture_output=True,
                         check=True).stdout.decode()
    return [(m[5], float(m[1]), float(m[2]), float(m[3])) for m in WORD.finditer(out)]


def word(found, text, nth=0):
    return [w for w in found if w[0] == text][nth]


def field(instr, shown):
    return (f'<w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText xml:space="preserve"> {instr} '
            '</w:instrText></w:r><w:r><w:fldChar w:fldCharType="separate"/></w:r>'
            f'<w:r><w:t>{shown}</w:t></w:r><w:r><w:fldChar w:fldCharType="end"/></w:r>')


CHECK_BOX = ('<w:r><w:fldChar w:fldCharType="begin"><w:ffData><w:name w:val="C"/><w:enabled/><w:checkBox>'
             '<w:size w:val="24"/><w:default w:val="1"/></w:checkBox></w:ffData></w:fldChar></w:r>'
             '<w:r><w:instrText xml:space="preserve"> FORMCHECKBOX </w:instrText></w:r>'
             '<w:r><w:fldChar w:fldCharType="end"/></w:r>')


def cell(jc, content, width=3000):
    return (f'<w:tc><w:tcPr><w:tcW w:w="{width}" w:type="dxa"/></w:tcPr><w:p><w:pPr><w:jc w:val="{jc}"/></w:pPr>'
            f'{content}</w:p></w:tc>')


def lists_document():
    import docx
    d = docx.Document()
    d.add_paragraph("A bulleted point.", style="List Bullet")
    d.add_paragraph("A numbered point.", style="List Number")
    out = io.BytesIO()
    d.save(out)
    return out.getvalue()


# The small documents of faults seen in real ones, each with the words
# whose boxes are compared.
RIGHT_TAB = package('<w:p><w:pPr><w:tabs><w:tab w:val="right" w:pos="9360"/></w:tabs></w:pPr>'
                    '<w:r><w:t>Left</w:t></w:r><w:r><w:tab/><w:t xml:space="preserve">Page </w:t></w:r>'
                    + field("PAGE", "1") + '<w:r><w:t xml:space="preserve"> of </w:t></w:r>'
                    + field("NUMPAGES", "14") + '</w:p>')
BOXES = package('<w:tbl><w:tblPr><w:tblW w:w="9000" w:type="dxa"/><w:tblLayout w:type="fixed"/></w:tblPr>'
                '<w:tblGrid><w:gridCol w:w="3000"/><w:gridCol w:w="3000"/><w:gridCol w:w="3000"/></w:tblGrid><w:tr>'
                + cell("right", '<w:r><w:t xml:space="preserve">Yes </w:t></w:r>' + CHECK_BOX + CHECK_BOX)
                + cell("center", CHECK_BOX + '<w:r><w:t xml:space="preserve"> No</w:t></w:r>')
                + cell("left", '<w:r><w:t>Next</w:t></w:r>') + '</w:tr></w:tbl><w:p/>')


def autospaced_list():
    """Three numbered items between two plain paragraphs, all with automatic
    spacing before and after."""
    import docx
    from docx.oxml.ns import qn
    d = docx.Document()
    for text, style in [("Before", None), ("Item1", "List Number"), ("Item2", "List Number"),
                        ("Item3", "List Number"), ("After", None)]:
        p = d.add_paragraph(text, style=style)
        spacing = p._p.get_or_add_pPr().get_or_add_spacing()
        spacing.set(qn("w:beforeAutospacing"), "1")
        spacing.set(qn("w:afterAutospacing"), "1")
    out = io.BytesIO()
    d.save(out)
    return out.getvalue()


FAULTS = {
    # A bullet's text starts at the indent, as a number's does.
    "bullets": (lists_document, [("bulleted", 0), ("numbered", 0), ("A", 0), ("A", 1)]),
    # Text after a right tab stays on one line, ending at the stop.
    "right tab": (lambda: RIGHT_TAB, [("Page", 0), ("of", 0), ("1", 1)]),
    # Check boxes count in their line: aligned text moves aside for them.
    "check boxes": (lambda: BOXES, [("Yes", 0), ("No", 0), ("Next", 0)]),
    # Automatic spacing comes around the list, not between its items.
    "autospaced list": (autospaced_list, [("Item1", 0), ("Item2", 0), ("Item3", 0)]),
}


def test_faults_seen_in_real_documents():
    found = words(_native.docx_to_pdf(FAULTS["bullets"][0]()))
    assert word(found, "A", 0)[1] == pytest.approx(word(found, "A", 1)[1], abs=0.05)  # both at the indent
    found = words(_native.docx_to_pdf(RIGHT_TAB))
    assert {w[2] for w in found} == {found[0][2]}  # one line
    assert word(found, "1", 1)[3] == pytest.approx(540, abs=0.1)  # the count ends on the stop
    found = words(_native.docx_to_pdf(BOXES))
    # Two 12 pt boxes (1.15 em each) after "Yes " end the right-aligned cell
    # at its right margin (72 + 150 - 5.4).
    assert word(found, "Yes")[3] + 2 * 12 * 1.15 + 3 < 216.6 + 0.5
    found = words(_native.docx_to_pdf(autospaced_list()))
    tops = [word(found, t)[2] for t in ("Before", "Item1", "Item2", "Item3", "After")]
    steps = [b - a for a, b in zip(tops, tops[1:])]
    # 11 pt text is drawn at 11.04 pt, whose baselines the PDF puts on a
    # 0.24 pt grid: steps agree to one grid step.
    assert tops[0] < 86  # none at the top of the page
    assert steps[1] == pytest.approx(steps[2], abs=0.25)
    assert steps[0] - steps[1] == pytest.approx(14, abs=0.3)  # 14 pt before the first item only
    assert steps[3] == pytest.approx(steps[0], abs=0.25)


@pytest.mark.slow
@pytest.mark.skipif(shutil.which("soffice") is None, reason="needs LibreOffice")
def test_faults_beside_libreoffice():
    with tempfile.TemporaryDirectory() as tmp:
        tmp = pathlib.Path(tmp)
        docs = {}
        for k, (name, (make, _)) in enumerate(FAULTS.items()):
            docs[name] = tmp / f"doc{k}.docx"
            docs[name].write_bytes(make())
        subprocess.run(["soffice", "--headless", f"-env:UserInstallation=file://{tmp}/profile", "--convert-to", "pdf",
                        "--outdir", str(tmp / "lo"), *map(str, docs.values())], cwd=tmp, capture_output=True,
                       check=True, timeout=300)
        for name, (make, checked) in FAULTS.items():
            ours = words(_native.docx_to_pdf(docs[name].read_bytes()))
            theirs = words((tmp / "lo" / (docs[name].stem + ".pdf")).read_bytes())
            # Heights from the first word compared (the spacing above
            # a list differs: LibreOffice adds the two spacings).
            top_ours, top_theirs = word(ours, *checked[0])[2], word(theirs, *checked[0])[2]
            for text, nth in checked:
                a, b = word(ours, text, nth), word(theirs, text, nth)
                assert a[1] == pytest.approx(b[1], abs=2), (name, text)  # x within 2 pt
                assert a[2] - top_ours == pytest.approx(b[2] - top_theirs, abs=3), (name, text)  # same line


STOPS = '<w:pPr><w:tabs><w:tab w:val="{}" w:pos="4320"/></w:tabs></w:pPr>'


@pytest.mark.parametrize("kind, text, edge", [
    ("decimal", "12.50", "point"),  # the point on the stop
    ("decimal", "1250", "end"),  # no point: ends on the stop
    ("decimal", "1,25", "end"),  # a comma is no decimal point
    ("right", "x y z", "end"),
])
def test_aligned_tab_stops(kind, text, edge):
    doc = package(f'<w:p>{STOPS.format(kind)}<w:r><w:t>a</w:t><w:tab/><w:t xml:space="preserve">{text}</w:t></w:r></w:p>'
                  f'<w:p>{STOPS.format("right")}<w:r><w:t>a</w:t><w:tab/><w:t>12</w:t></w:r></w:p>')
    found = words(_native.docx_to_pdf(doc))
    last = [w for w in found if w[2] == found[0][2]][-1]
    if edge == "end":
        assert last[3] == pytest.approx(288, abs=0.1)  # 72 + 216
    else:
        assert last[1] == pytest.approx(word(found, "12")[1], abs=0.05)  # "12" starts where "12" ends on the stop


@pytest.mark.parametrize("text, first_line", [
    ("aaaa well-known", "aaaa well-"),
    ("aaaa -wellknown", "aaaa"),
    ("aa 1-22222222222", "aa 1-"),
])
def test_lines_break_after_hyphens(text, first_line):
    # A column 70 pt wide: "aaaa well-" fits, "aaaa well-known" does not.
    doc = package('<w:p><w:pPr><w:ind w:right="7960"/></w:pPr>'
                  f'<w:r><w:t>{text}</w:t></w:r></w:p>')
    found = words(_native.docx_to_pdf(doc))
    assert " ".join(w[0] for w in found if w[2] == found[0][2]) == first_line


def test_math_letters_in_math_italic():
    # The math face stands in for by a face without the math letters: they
    # stay as typed (in italic).
    m = 'xmlns:m="http://schemas.openxmlformats.org/officeDocument/2006/math"'
    doc = package(f'<w:p><m:oMath {m}><m:r><m:t>xh</m:t></m:r><m:r><m:rPr><m:sty m:val="p"/></m:rPr><m:t>sin</m:t>'
                  '</m:r></m:oMath></w:p>')
    text = _native.render(doc, pdf=False)[2]
    assert '"text":"xhsin\\n"' in text


def test_paragraphs_of_one_frame_share_a_box():
    frame = ('<w:pPr><w:pBdr><w:top w:val="single" w:sz="8" w:space="1" w:color="000000"/>'
             '<w:left w:val="single" w:sz="8" w:space="4" w:color="000000"/>'
             '<w:bottom w:val="single" w:sz="8" w:space="1" w:color="000000"/>'
             '<w:right w:val="single" w:sz="8" w:space="4" w:color="000000"/></w:pBdr>'
             '<w:shd w:val="clear" w:fill="FFFF00"/><w:spacing w:after="200"/></w:pPr>')
    doc = package(f'<w:p>{frame}<w:r><w:t>one</w:t></w:r></w:p><w:p>{frame}<w:r><w:t>two</w:t></w:r></w:p>')
    w, h, bpp, rows = decode_png(_native.render(doc, pdf=False, pages=[0], png_dpi=72.0)[1][0])
    x = 300  # a column through both paragraphs, right of their text
    column = [rows[y][x * bpp:x * bpp + 3] for y in range(h)]
    yellow = [y for y, px in enumerate(column) if px[0] > 200 and px[1] > 200 and px[2] < 80]
    dark = [y for y, px in enumerate(column) if max(px) < 80]
    assert yellow and yellow[-1] - yellow[0] + 1 == len(yellow)  # one unbroken shaded area
    assert len(dark) <= 6  # the top and bottom rules only, no rule between
    assert dark[0] < yellow[0] and dark[-1] > yellow[-1]


AUTO_STYLE = (f'<w:styles {W_NS}><w:style w:type="paragraph" w:styleId="Auto"><w:name w:val="Auto"/>'
              '<w:pPr><w:spacing w:beforeAutospacing="1" w:afterAutospacing="1"/></w:pPr></w:style></w:styles>')


def test_a_paragraphs_own_spacing_against_its_styles_automatic_spacing():
    def steps(own):
        para = lambda text: f'<w:p><w:pPr><w:pStyle w:val="Auto"/>{own}</w:pPr><w:r><w:t>{text}</w:t></w:r></w:p>'
        doc = package(para("One") + para("Two") + para("Three"), parts=[("word/styles.xml", AUTO_STYLE)],
                      rels='<Relationship Id="rSt" Type="http://schemas.openxmlformats.org/officeDocument/2006/'
                           'relationships/styles" Target="styles.xml"/>')
        found = words(_native.docx_to_pdf(doc))
        tops = [word(found, t)[2] for t in ("One", "Two", "Three")]
        return [b - a for a, b in zip(tops, tops[1:])]
    zero = steps('<w:spacing w:before="0" w:after="0"/>')  # the paragraph's own zero spacing wins
    auto = steps('')  # the style's automatic spacing: 14 pt between them
    both = steps('<w:spacing w:before="0" w:after="0" w:beforeAutospacing="1" w:afterAutospacing="1"/>')
    assert zero[0] == pytest.approx(zero[1], abs=0.25)
    assert [a - z for a, z in zip(auto, zero)] == pytest.approx([14, 14], abs=0.3)
    assert both == pytest.approx(auto, abs=0.01)


def test_condensed_character_spacing_is_drawn_as_measured():
    # 2 pt less after each of eight letters: the word is drawn 16 pt
    # narrower, and the text after it starts where the line measured it.
    run = lambda text, rpr="": f'<w:r><w:rPr>{rpr}</w:rPr><w:t xml:space="preserve">{text}</w:t></w:r>'
    plain = words(_native.docx_to_pdf(package(f'<w:p>{run("ABCDEFGH")}{run(" End")}</w:p>')))
    condensed = run("ABCDEFGH", '<w:spacing w:val="-40"/>')
    tight = words(_native.docx_to_pdf(package(f'<w:p>{condensed}{run(" End")}</w:p>')))
    wide = word(plain, "ABCDEFGH")[3] - word(plain, "ABCDEFGH")[1]
    narrow = word(tight, "ABCDEFGH")[3] - word(tight, "ABCDEFGH")[1]
    assert wide - narrow == pytest.approx(14, abs=1.5)  # seven gaps inside the word
    gap_plain = word(plain, "End")[1] - word(plain, "ABCDEFGH")[3]
    gap_tight = word(tight, "End")[1] - word(tight, "ABCDEFGH")[3]
    assert gap_tight == pytest.approx(gap_plain - 2, abs=0.5)  # the last letter's 2 pt too


def tabbed(ppr, runs):
    return package(f'<w:p><w:pPr>{ppr}</w:pPr>{runs}</w:p>')


RIGHT_DOTS = '<w:tabs><w:tab w:val="right" w:leader="dot" w:pos="9000"/></w:tabs>'


def test_a_hanging_indent_is_a_tab_stop_before_later_stops():
    # A contents entry: number, tab to the hanging indent, title, dot leader
    # to the page number at the right stop.
    doc = tabbed(RIGHT_DOTS + '<w:ind w:left="1440" w:hanging="720"/>',
                 '<w:r><w:t>A.</w:t><w:tab/><w:t>Issues</w:t><w:tab/><w:t>14</w:t></w:r>')
    found = words(_native.docx_to_pdf(doc))
    assert word(found, "A.")[1] == pytest.approx(108, abs=0.5)
    # The title, its leader (on the grid of its dots, so it keeps a little
    # off its neighbours) and the number.
    title, number = word(found, "Issues"), word(found, "14")
    (leader,) = [w for w in found if set(w[0]) == {"."}]
    assert title[1] == pytest.approx(144, abs=0.5)  # the title at the indent: 72 + 72
    assert number[3] == pytest.approx(522, abs=0.5)  # the number ends on the stop: 72 + 450
    assert 0 <= leader[1] - title[3] < 3.5 and 0 <= number[1] - leader[3] < 3.5


def test_a_right_tab_past_the_right_indent_holds():
    doc = tabbed('<w:tabs><w:tab w:val="right" w:pos="9360"/></w:tabs><w:ind w:right="1440"/>',
                 '<w:r><w:t>Chapter</w:t><w:tab/><w:t>117</w:t></w:r>')
    found = words(_native.docx_to_pdf(doc))
    assert word(found, "117")[3] == pytest.approx(540, abs=0.5)  # 72 + 468, past the indent at 468
    assert word(found, "117")[2] == pytest.approx(word(found, "Chapter")[2], abs=0.1)  # one line


def test_an_underlined_tab_draws_its_rule():
    doc = tabbed('<w:tabs><w:tab w:val="right" w:pos="9360"/></w:tabs>',
                 '<w:r><w:rPr><w:u w:val="single"/></w:rPr><w:t>Title</w:t><w:tab/></w:r>')
    from test_render_drawings import page
    rows = page(doc)
    found = words(_native.docx_to_pdf(doc))
    title = word(found, "Title")
    band = range(round(title[2]), round(title[2]) + 20)
    inked = [x for x in range(round(title[3]) + 4, 560) if any(tuple(rows[y][x]) != (255, 255, 255) for y in band)]
    assert inked and inked[0] < title[3] + 6 and inked[-1] == pytest.approx(540, abs=2)
