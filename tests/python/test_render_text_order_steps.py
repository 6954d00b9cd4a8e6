"""The text layer reads as the document does: the words of a line that
holds right-to-left text are written in the order they are read, laid where
they stand (a right-to-left word lists its glyphs, or its letters no face
inks, left to right, as readers of such text expect), and the room a tab
leaves between two stretches holds an invisible space. Read as written
(`pdftotext -raw`, and pypdf where it is installed) the words come in the
paragraph's order; read by position (pdftotext) they stand where they did.
Small built documents, shaped by an installed face with Arabic letters and
by the built-in faces (which ink none: boxes over invisible letters)."""
import base64
import io
import os
import shutil
import subprocess
import sys
import tempfile

import pytest

from quorvel_redlines import _native
from test_render import package
from test_render_text_layer import in_order, positions, words
from test_render_walk_steps import word_boxes

pytestmark = pytest.mark.skipif(shutil.which("pdftotext") is None, reason="needs pdftotext")

DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"


def run(text, rtl=True, bold=False):
    props = '<w:rFonts w:ascii="Arial" w:hAnsi="Arial" w:cs="Arial"/>' + ("<w:b/><w:bCs/>" if bold else "")
    props += "<w:rtl/>" if rtl else ""
    return f'<w:r><w:rPr>{props}</w:rPr><w:t xml:space="preserve">{text}</w:t></w:r>'


def para(*runs, bidi=True, extra=""):
    return f'<w:p><w:pPr>{"<w:bidi/>" if bidi else ""}{extra}</w:pPr>{"".join(runs)}</w:p>'


# A page mostly left to right, as the documents that mix the two are.
LEAD = para(run("An English paragraph that makes the page read left to right, with a good many words in it.",
                rtl=False), bidi=False)

# id, body, the words in the order they are read.
CASES = [
    ("right-to-left paragraph with digits and Latin",
     para(run("بغداد 02-01 (اف ب) - فوق السرير "), run("ABC", rtl=False), run(" الطفل الوليد")),
     "بغداد اف ب فوق السرير abc الطفل الوليد"),
    ("left-to-right paragraph holding an Arabic sentence",
     para(run("Before it ", rtl=False), run("قالت الطبيبة ان الحالة سهلة"), run(" and after it.", rtl=False),
          bidi=False),
     "before it قالت الطبيبة ان الحالة سهلة and after it"),
    ("right-to-left paragraph with a tab",
     para(run("مرحبا بكم"), '<w:r><w:tab/></w:r>', run("في المدينة 2024 الكبيرة")),
     "مرحبا بكم في المدينة الكبيرة"),
    ("right-to-left paragraph of runs in two formats",
     para(run("نص عادي "), run("نص عريض", bold=True), run(" ثم عادي")),
     "نص عادي نص عريض ثم عادي"),
]


def child_pdf(doc, search):
    """The PDF of a document rendered in a child process with the machine's
    font search on or off."""
    code = ("import base64,sys\nfrom quorvel_redlines import _native\n"
            "sys.stdout.write(base64.b64encode(_native.docx_to_pdf(base64.b64decode(sys.stdin.read()))).decode())\n")
    env = dict(os.environ, QUORVEL_SYSTEM_FONTS="on" if search else "off", QUORVEL_FONT_INDEX="off")
    out = subprocess.run([sys.executable, "-c", code], input=base64.b64encode(doc).decode(), env=env,
                         capture_output=True, text=True, check=True)
    return base64.b64decode(out.stdout)


def raw_words(pdf):
    with tempfile.NamedTemporaryFile(suffix=".pdf") as f:
        f.write(pdf)
        f.flush()
        return words(subprocess.run(["pdftotext", "-raw", f.name, "-"], capture_output=True, text=True,
                                    check=True).stdout)


def reads_in_order(found, expected):
    where = positions(found)
    return all(w in where for w in expected) and in_order(expected, where)


FACES = [pytest.param(False, id="built-in faces"),
         pytest.param(True, id="installed faces",
                      marks=pytest.mark.skipif(not os.path.exists(DEJAVU), reason="DejaVu Sans is not installed"))]


@pytest.mark.parametrize("search", FACES)
@pytest.mark.parametrize("name,body,expected", CASES, ids=[c[0] for c in CASES])
def test_a_line_holding_right_to_left_text_reads_as_written_in_the_paragraphs_order(name, body, expected, search):
    pdf = child_pdf(package(LEAD + body), search)
    expected = words(expected)
    raw = raw_words(pdf)
    assert reads_in_order(raw, expected), raw
    # The left-to-right paragraph before it reads as it did.
    assert reads_in_order(raw, words("An English paragraph that makes the page read left to right")), raw
    try:
        import pypdf
    except ImportError:
        return
    text = pypdf.PdfReader(io.BytesIO(pdf)).pages[0].extract_text()
    # pypdf reads letters no face inks as nothing; the Latin words among
    # them still come in order.
    latin = [w for w in expected if w.isascii()]
    if search or len(latin) > 1:
        assert reads_in_order(words(text), expected if search else latin), text


def test_the_words_of_a_right_to_left_line_stand_where_they_did():
    # Read by position: the first word read stands at the right, the Latin
    # word between the two Arabic stretches around it, the words of each
    # stretch from the right (pdftotext's boxes give a right-to-left word's
    # letters from the left).
    doc = package(LEAD + CASES[0][1])
    boxes = {w if w.isascii() else w[::-1]: (x0, x1) for w, x0, _, x1, _ in word_boxes(doc)}
    x = {w: boxes[w][0] for w in ("ABC", "بغداد", "فوق", "السرير", "الطفل", "الوليد") if w in boxes}
    assert len(x) == 6, boxes
    assert x["بغداد"] > x["فوق"] > x["السرير"] > x["ABC"] > x["الطفل"] > x["الوليد"], x


def test_page_numbers_in_a_right_to_left_line_are_the_fields_own():
    # The placeholders of PAGE and NUMPAGES follow their shows when the
    # line is written in reading order: a two-page document reads 1 of 2
    # on its first page and 2 of 2 on its second.
    def field(instr):
        return f'<w:fldSimple w:instr="{instr}">{run("9")}</w:fldSimple>'
    line = para(run("صفحة "), field("PAGE"), run(" من "), field("NUMPAGES"), run(" نهاية"))
    doc = package(LEAD + line + '<w:p><w:r><w:br w:type="page"/></w:r></w:p>' + line)
    pages = []
    for n in (1, 2):
        with tempfile.NamedTemporaryFile(suffix=".pdf") as f:
            f.write(_native.docx_to_pdf(doc))
            f.flush()
            pages.append(subprocess.run(["pdftotext", "-raw", "-f", str(n), "-l", str(n), f.name, "-"],
                                        capture_output=True, text=True, check=True).stdout.split())
    assert [t for t in pages[0] if t.isdigit()] == ["1", "2"], pages[0]
    assert [t for t in pages[1] if t.isdigit()] == ["2", "2"], pages[1]
    assert "9" not in pages[0] + pages[1]
