"""The PDF's text layer keeps a document's words as the page shows them:
glyphs stand where the line measured them (a space ending a run keeps its
width before a run in other formatting, a right-aligned line ends at the
margin), a run in character spacing is one show whose words read whole,
right-to-left words read in their letters' order, an exact row clips its
cells (the clipped text stays in the text layer) and blocks written inside
a paragraph are drawn. Small built documents read through pdftotext."""
import re
import shutil
import subprocess
import tempfile

import pytest

import builders
from quorvel_redlines import _native

pytestmark = pytest.mark.skipif(shutil.which("pdftotext") is None, reason="needs pdftotext")

BASE = builders.build(["x"])


def run(text, size=20, font=None, spacing=None, italic=False, rtl=False):
    props = ""
    if font:
        props += f'<w:rFonts w:ascii="{font}" w:hAnsi="{font}" w:cs="{font}"/>'
    if italic:
        props += "<w:i/>"
    if spacing is not None:
        props += f'<w:spacing w:val="{spacing}"/>'
    props += f'<w:sz w:val="{size}"/><w:szCs w:val="{size}"/>'
    if rtl:
        props += "<w:rtl/>"
    return f'<w:r><w:rPr>{props}</w:rPr><w:t xml:space="preserve">{text}</w:t></w:r>'


def para(*runs, ppr=""):
    return f"<w:p><w:pPr>{ppr}</w:pPr>{''.join(runs)}</w:p>"


def pdf_of(body):
    return _native.docx_to_pdf(builders.with_body(BASE, body))


def text_of(pdf, bbox=False):
    with tempfile.NamedTemporaryFile(suffix=".pdf") as f:
        f.write(pdf)
        f.flush()
        args = ["pdftotext"] + (["-bbox"] if bbox else []) + [f.name, "-"]
        return subprocess.run(args, capture_output=True, text=True, check=True).stdout


def boxes(pdf):
    return [(float(a), float(b), w) for a, b, w in
            re.findall(r'<word xMin="([\d.]+)" yMin="[\d.]+" xMax="([\d.]+)" yMax="[\d.]+">([^<]*)</word>',
                       text_of(pdf, bbox=True))]


# A long 10 pt run (painted at 10.08 pt, measured at 10 pt) ending in a space
# before an italic run, in a face of each kind.
@pytest.mark.parametrize("font", ["Verdana", "Arial", "Times New Roman"])
def test_a_space_ending_a_run_keeps_its_width_before_a_run_in_other_formatting(font):
    lead = "In this format the content of each file type is broken down into smaller logical "
    pdf = pdf_of(para(run(lead, font=font), run("parts", font=font, italic=True), run(" that are packed.", font=font)))
    found = {w: (a, b) for a, b, w in boxes(pdf)}
    assert "logical" in found and "parts" in found, found
    gap = found["parts"][0] - found["logical"][1]
    assert gap > 1.5, gap  # about one space of the face at 10 pt
    assert "smaller logical parts that are packed." in " ".join(text_of(pdf).split())


def test_a_right_aligned_ten_point_line_ends_at_the_margin():
    # The glyphs stand where the line measured them: the line ends on the
    # right margin (612 - 90 pt for python-docx's default page).
    text = "A right aligned line of ten point text that runs a fair way across."
    pdf = pdf_of(para(run(text, font="Arial"), ppr='<w:jc w:val="right"/>'))
    right = max(b for _, b, _ in boxes(pdf))
    assert abs(right - (612 - 90)) < 0.6, right


@pytest.mark.parametrize("spacing", [-40, -20, 30, 60])
def test_a_run_in_character_spacing_is_one_show_whose_words_read_whole(spacing):
    title = "Easy to use is easy to say, but hard to do"
    pdf = pdf_of(para(run(title, size=24, font="Arial", spacing=spacing)))
    assert title in " ".join(text_of(pdf).split())
    # The spacing is the show's character spacing (12 pt is written as it is),
    # set back to none when the text object ends.
    content = pdf.decode("latin-1")
    tc = [float(v) for v in re.findall(r"(-?[\d.]+) Tc", content)]
    assert len(tc) == 2 and abs(tc[0] - spacing / 20) < 0.02 and tc[1] == 0, tc
    # Each character still advances by its own advance and the spacing: the
    # line is the unspaced line's width and the spacing of its characters.
    plain = pdf_of(para(run(title, size=24, font="Arial")))
    width = lambda p: max(b for _, b, _ in boxes(p)) - min(a for a, _, _ in boxes(p))
    # pdftotext's last box ends at the last glyph's own width.
    assert abs(width(pdf) - (width(plain) + spacing / 20 * (len(title) - 1))) < 0.3


def test_right_to_left_words_read_in_their_letters_order():
    words = "مجتمع العراق لوكالة الاطفال"
    pdf = pdf_of(para(run(words, font="Arial", rtl=True), ppr="<w:bidi/>"))
    got = re.sub("[\u202a-\u202e]", "", text_of(pdf)).split()
    for w in words.split():
        assert w in got, (w, got)


def test_an_exact_row_clips_its_cell_and_keeps_the_clipped_line_in_the_text_layer():
    from test_render_tables import decode_png
    # Three 12 pt lines in a 20 pt exact row: the second and third lie
    # outside it; the next paragraph stands 120 pt lower.
    cell = "".join(para(run(t, size=24)) for t in ("first", "second", "third"))
    body = ('<w:tbl><w:tblPr><w:tblW w:w="0" w:type="auto"/></w:tblPr><w:tblGrid><w:gridCol w:w="3000"/>'
            '</w:tblGrid><w:tr><w:trPr><w:trHeight w:val="400" w:hRule="exact"/></w:trPr><w:tc><w:tcPr>'
            f'<w:tcW w:w="3000" w:type="dxa"/></w:tcPr>{cell}</w:tc></w:tr></w:tbl>'
            + para(run("after", size=24), ppr='<w:spacing w:before="2400"/>'))
    pdf = pdf_of(body)
    assert text_of(pdf).split() == ["first", "second", "third", "after"]
    clip = re.search(r"q ([\d.]+) ([\d.]+) ([\d.]+) ([\d.]+) re W n", pdf.decode("latin-1"))
    assert clip and abs(float(clip.group(4)) - 20) < 0.01, clip
    top = 792 - float(clip.group(2)) - 20  # the row's top, from the page's top
    # The page shows the first line and nothing of the others below the row.
    w, h, bpp, rows = decode_png(_native.docx_to_png(builders.with_body(BASE, body), dpi=36)[0])

    def inked(y0, y1):  # points from the page's top
        return any(min(rows[y][x * bpp:x * bpp + 3]) < 160 for y in range(int(y0 / 2), int(y1 / 2))
                   for x in range(30, 150))

    assert inked(top + 2, top + 20)
    assert not inked(top + 22, top + 100)


def test_a_table_written_inside_a_paragraph_is_drawn_after_it():
    inner_table = ('<w:tbl><w:tblGrid><w:gridCol w:w="2000"/><w:gridCol w:w="2000"/></w:tblGrid><w:tr>'
                   '<w:tc><w:p><w:r><w:t>name</w:t></w:r></w:p></w:tc><w:tc><w:p><w:r><w:t>phone</w:t></w:r></w:p>'
                   '</w:tc></w:tr></w:tbl>')
    body = (f'<w:p><w:r><w:t>Before</w:t></w:r><w:p><w:r><w:t>nested</w:t></w:r></w:p>'
            f'<w:sdt><w:sdtContent>{inner_table}</w:sdtContent></w:sdt></w:p><w:p><w:r><w:t>After</w:t></w:r></w:p>')
    pdf = pdf_of(body)
    tops = {w: float(y) for y, w in re.findall(r'yMin="([\d.]+)" xMax="[\d.]+" yMax="[\d.]+">([^<]*)<', text_of(pdf, True))}
    assert sorted(tops) == ["After", "Before", "name", "nested", "phone"], tops
    assert tops["Before"] < tops["nested"] < tops["name"] == tops["phone"] < tops["After"], tops
