"""Tables, headers and footers, footnotes and comments end to end, read back
from the page texts of `render` (and from pdftotext and pdfinfo on the
fixtures written by LibreOffice and pandoc)."""
import json
import pathlib
import shutil
import subprocess
import tempfile

import pytest

from quorvel_redlines import _native
from test_render import W, package, texts

R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
ROOT = pathlib.Path(__file__).resolve().parents[2]
FIXTURES = next((d for d in (ROOT.parent / "shared" / "fixtures", ROOT.parent.parent / "shared" / "fixtures")
                 if d.exists()), ROOT.parent / "shared" / "fixtures")
PAGE_BREAK = '<w:p><w:r><w:br w:type="page"/></w:r></w:p>'


def p(text, ppr="", rpr=""):
    return f'<w:p><w:pPr>{ppr}</w:pPr><w:r><w:rPr>{rpr}</w:rPr><w:t xml:space="preserve">{text}</w:t></w:r></w:p>'


def complex_field(instr, cached="9"):
    return (f'<w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText> {instr} </w:instrText></w:r>'
            f'<w:r><w:fldChar w:fldCharType="separate"/></w:r><w:r><w:t>{cached}</w:t></w:r>'
            '<w:r><w:fldChar w:fldCharType="end"/></w:r>')


def simple_field(instr, cached="9"):
    return f'<w:fldSimple w:instr=" {instr} "><w:r><w:t>{cached}</w:t></w:r></w:fldSimple>'


def chrome_doc(body, sects, parts, settings=None):
    """A package whose sections (sectPr bodies, the last one the body's)
    refer to header and footer parts given as {name: (kind, xml)}."""
    rels = "".join(f'<Relationship Id="r{name}" Type="{R}{kind}" Target="{name}.xml"/>'
                   for name, (kind, _) in parts.items())
    files = [(f"word/{name}.xml", xml) for name, (_, xml) in parts.items()]
    if settings:
        rels += f'<Relationship Id="rSet" Type="{R}settings" Target="settings.xml"/>'
        files.append(("word/settings.xml", f"<w:settings {W}>{settings}</w:settings>"))
    *inner, last = sects
    text = ""
    for chunk, sect in zip(body, inner):
        text += chunk + f"<w:p><w:pPr><w:sectPr>{sect}</w:sectPr></w:pPr></w:p>"
    text += body[-1]
    return package(text, sect=f"<w:sectPr>{last}</w:sectPr>", parts=files, rels=rels)


def ref(kind, name, type_="default"):
    return f'<w:{kind}Reference w:type="{type_}" r:id="r{name}"/>'


def hdr(text):
    return ("header", f"<w:hdr {W}>{p(text)}</w:hdr>")


def ftr(inner):
    return ("footer", f"<w:ftr {W}><w:p>{inner}</w:p></w:ftr>")


def run(text):
    return f'<w:r><w:t xml:space="preserve">{text}</w:t></w:r>'


THREE_PAGES = [p("one") + PAGE_BREAK + p("two") + PAGE_BREAK + p("three")]


@pytest.mark.parametrize("field,pg,expected", [
    (complex_field, "", ["Page 1 of 3", "Page 2 of 3", "Page 3 of 3"]),
    (complex_field, '<w:pgNumType w:fmt="lowerRoman" w:start="4"/>', ["Page iv of 3", "Page v of 3", "Page vi of 3"]),
    # A simple field is filled per page like a complex one, not left at its cached text.
    (simple_field, "", ["Page 1 of 3", "Page 2 of 3", "Page 3 of 3"]),
])
def test_footer_page_fields(field, pg, expected):
    footer = ftr(run("Page ") + field("PAGE") + run(" of ") + field("NUMPAGES"))
    doc = chrome_doc(THREE_PAGES, [ref("footer", "f1") + pg], {"f1": footer})
    pages = texts(doc)
    assert len(pages) == 3
    for text, want, body in zip(pages, expected, ["one", "two", "three"]):
        assert text.splitlines() == [body, want]


def test_chrome_set_choice():
    # Section 1: a title page and even pages of its own; section 2 names only
    # a new default header and inherits the rest (first page off there).
    parts = {"h1": hdr("DEFAULT1"), "hf": hdr("FIRST"), "he": hdr("EVEN"), "h2": hdr("DEFAULT2"),
             "f1": ftr(run("FOOT"))}
    sect1 = ref("header", "h1") + ref("header", "hf", "first") + ref("header", "he", "even") + ref("footer", "f1")
    sect1 += "<w:titlePg/>"
    body = [p("a") + PAGE_BREAK + p("b") + PAGE_BREAK + p("c"), p("d") + PAGE_BREAK + p("e")]
    doc = chrome_doc(body, [sect1, ref("header", "h2")], parts, settings="<w:evenAndOddHeaders/>")
    heads = [t.splitlines()[0] for t in texts(doc)]
    assert heads == ["FIRST", "EVEN", "DEFAULT1", "EVEN", "DEFAULT2"]
    # The title page and even pages have no footer of their kind: none shows.
    assert [t.splitlines()[-1] == "FOOT" for t in texts(doc)] == [False, False, True, False, True]
    # Without the settings switch every page but the title page shows the default.
    doc = chrome_doc(body, [sect1, ref("header", "h2")], parts)
    assert [t.splitlines()[0] for t in texts(doc)] == ["FIRST", "DEFAULT1", "DEFAULT1", "DEFAULT2", "DEFAULT2"]


def cell(text, pr=""):
    return f"<w:tc><w:tcPr>{pr}</w:tcPr>{p(text)}</w:tc>"


def table(rows, grid=(2400, 2400), pr=""):
    cols = "".join(f'<w:gridCol w:w="{w}"/>' for w in grid)
    return f"<w:tbl><w:tblPr>{pr}</w:tblPr><w:tblGrid>{cols}</w:tblGrid>{''.join(rows)}</w:tbl>"


def test_rows_split_across_pages_repeat_the_header():
    header = '<w:tr><w:trPr><w:tblHeader/></w:trPr>' + cell("HEAD A") + cell("HEAD B") + "</w:tr>"
    rows = [header] + [f"<w:tr>{cell(f'row {i}')}{cell(f'value {i}')}</w:tr>" for i in range(120)]
    pages = texts(package(table(rows)))
    assert len(pages) >= 3
    seen = []
    for text in pages:
        lines = text.splitlines()
        assert lines[0] == "HEAD A HEAD B"
        seen += [line for line in lines if line.startswith("row")]
    assert seen == [f"row {i} value {i}" for i in range(120)]


def test_a_row_taller_than_a_page_runs_on():
    tall = "".join(p(f"line {i}") for i in range(90))
    rows = [f"<w:tr><w:tc>{tall}</w:tc>{cell('side')}</w:tr>", f"<w:tr>{cell('after')}{cell('end')}</w:tr>"]
    pages = texts(package(table(rows)))
    assert len(pages) >= 2
    lines = [line for t in pages for line in t.splitlines()]
    assert [line.split()[1] for line in lines if line.startswith("line")] == [str(i) for i in range(90)]
    assert lines[-1] == "after end"
    # No line is cut between two pages, so none is painted twice.
    assert sum(line.startswith("line") for line in lines) == 90


def test_vertical_merge_paints_its_text_once():
    restart = '<w:vMerge w:val="restart"/>'
    rows = ["<w:tr>" + cell("merged", restart) + cell("r1") + "</w:tr>",
            "<w:tr>" + cell("hidden", "<w:vMerge/>") + cell("r2") + "</w:tr>"]
    (text,) = texts(package(table(rows)))
    assert "hidden" not in text and text.count("merged") == 1 and "r2" in text


def test_deleted_cells_marker_survives_changed_only():
    deleted = '<w:cellDel w:id="1" w:author="A" w:date="2024-01-01T00:00:00Z"/>'
    rows = [f"<w:tr>{cell('gone', deleted)}{cell('kept')}</w:tr>"]
    doc = package(p("plain page") + PAGE_BREAK + table(rows))
    assert texts(doc) == ["plain page\n", "gone kept\nDeleted Cells\n"]
    assert texts(doc, changed_only=True) == ["gone kept\nDeleted Cells\n"]


def test_grid_stays_within_64_columns():
    # A span read as a number would otherwise add that many 80 pt columns.
    span = '<w:gridSpan w:val="4000000000"/>'
    rows = ["<w:tr>" + cell("wide", span) + cell("next") + "</w:tr>",
            '<w:tr><w:trPr><w:gridBefore w:val="99999"/><w:gridAfter w:val="99999"/></w:trPr>' + cell("x") + "</w:tr>"]
    pages = texts(package(table(rows)))
    assert "wide" in pages[0]


def note_doc(paragraphs, at):
    notes = (f'<w:footnotes {W}><w:footnote w:type="separator" w:id="-1"><w:p><w:r><w:separator/></w:r></w:p>'
             '</w:footnote><w:footnote w:id="1"><w:p><w:r><w:rPr><w:vertAlign w:val="superscript"/></w:rPr>'
             '<w:footnoteRef/></w:r><w:r><w:t xml:space="preserve"> NOTE TEXT</w:t></w:r></w:p></w:footnote>'
             '</w:footnotes>')
    ref_run = '<w:r><w:rPr><w:vertAlign w:val="superscript"/></w:rPr><w:footnoteReference w:id="1"/></w:r>'
    body = ""
    for i in range(paragraphs):
        body += f"<w:p><w:r><w:t>para {i}</w:t></w:r>{ref_run if i == at else ''}</w:p>"
    return package(body, parts=[("word/footnotes.xml", notes)],
                   rels=f'<Relationship Id="rN" Type="{R}footnotes" Target="footnotes.xml"/>')


@pytest.mark.parametrize("at", [0, 20, 33, 34, 35, 36, 50])
def test_footnote_stands_on_the_page_of_its_reference(at):
    pages = texts(note_doc(60, at))
    holder = next(i for i, t in enumerate(pages) if f"para {at}\n" in t)
    assert [i for i, t in enumerate(pages) if "NOTE TEXT" in t] == [holder]
    # The note comes after the body text of its page, its mark reading as the reference.
    lines = pages[holder].splitlines()
    assert lines[-2:] == ["1", " NOTE TEXT"]


COMMENT = ('<w:p><w:commentRangeStart w:id="0"/><w:r><w:t>Hello world</w:t></w:r><w:commentRangeEnd w:id="0"/>'
           '<w:r><w:commentReference w:id="0"/></w:r></w:p>')


def comment_doc(done=False):
    para = '<w:p w14:paraId="11111111" xmlns:w14="http://schemas.microsoft.com/office/word/2010/wordml">'
    comments = (f'<w:comments {W}><w:comment w:id="0" w:author="Reviewer" w:initials="RV">{para}'
                '<w:r><w:t>Check</w:t></w:r></w:p></w:comment></w:comments>')
    parts = [("word/comments.xml", comments)]
    rels = f'<Relationship Id="rC" Type="{R}comments" Target="comments.xml"/>'
    if done:
        ext = ('<w15:commentsEx xmlns:w15="http://schemas.microsoft.com/office/word/2012/wordml">'
               '<w15:commentEx w15:paraId="11111111" w15:done="1"/></w15:commentsEx>')
        parts.append(("word/commentsExtended.xml", ext))
        rels += ('<Relationship Id="rX" Type="http://schemas.microsoft.com/office/2011/relationships/'
                 'commentsExtended" Target="commentsExtended.xml"/>')
    return package(COMMENT, parts=parts, rels=rels)


def test_comment_balloon_and_listing():
    (page,) = texts(comment_doc())
    assert "Commented [RV1]: Check" in page
    pages = texts(comment_doc(), move_comments=True)
    assert pages[0] == "Hello world\n"
    assert pages[1].splitlines() == ["Comments", "[RV1] Reviewer, page 1", "Check"]
    assert texts(comment_doc(done=True), move_comments=True)[1].splitlines()[1] == "[RV1] Reviewer, page 1 (resolved)"


def pdf_pages(pdf_bytes, tmp):
    path = pathlib.Path(tmp) / "out.pdf"
    path.write_bytes(pdf_bytes)
    info = subprocess.run(["pdfinfo", str(path)], capture_output=True, text=True, check=True).stdout
    count = next(int(line.split()[1]) for line in info.splitlines() if line.startswith("Pages:"))
    text = subprocess.run(["pdftotext", "-layout", str(path), "-"], capture_output=True, text=True, check=True).stdout
    return count, text


needs_poppler = pytest.mark.skipif(shutil.which("pdftotext") is None or not FIXTURES.exists(),
                                   reason="needs poppler and the shared fixtures")


@needs_poppler
@pytest.mark.parametrize("name,pieces", [
    # header, body, list items and the footer's page number, in order
    ("header-lists", None),
    # the endnote follows the body; the footnote stands at the foot of the page
    ("notes", ["Definitions", "Payment", "Liability", "Base rate", "Capitalised terms"]),
    ("table", None),
    ("review", None),
])
def test_fixture_text_in_order(name, pieces):
    data = (FIXTURES / f"{name}.docx").read_bytes()
    report = json.loads(_native.render(data, pdf=False)[2])
    with tempfile.TemporaryDirectory() as tmp:
        count, text = pdf_pages(_native.docx_to_pdf(data), tmp)
    assert count == report["page_count"]
    def squeeze(t):
        # Spacing and symbol-font bullets read back differently; the words do not.
        return "".join(c for c in t if c.isascii() and not c.isspace())
    flat = squeeze(text)
    if pieces is None:
        # Every line our layout wrote is read back by pdftotext, in order
        # (balloons stand beside the page, outside the reading order).
        pieces = [line for p in report["pages"] for line in p["text"].splitlines()
                  if len(squeeze(line)) > 3 and not line.startswith("Commented [")]
    pos = 0
    for piece in pieces:
        found = flat.find(squeeze(piece), pos)
        assert found >= 0, (name, piece)
        pos = found


@needs_poppler
@pytest.mark.slow
@pytest.mark.skipif(shutil.which("soffice") is None, reason="needs LibreOffice")
def test_fixture_page_counts_match_libreoffice():
    names = ["header-lists", "table", "review", "contract", "header-lists.tracked", "table.tracked"]
    with tempfile.TemporaryDirectory() as tmp:
        tmp = pathlib.Path(tmp)
        for n in names:
            shutil.copy(FIXTURES / f"{n}.docx", tmp / f"{n}.docx")
        subprocess.run(["soffice", "--headless", f"-env:UserInstallation=file://{tmp}/profile", "--convert-to", "pdf",
                        "--outdir", str(tmp / "lo"), *[str(tmp / f"{n}.docx") for n in names]],
                       cwd=tmp, capture_output=True, check=True, timeout=300)
        for n in names:
            theirs, _ = pdf_pages((tmp / "lo" / f"{n}.pdf").read_bytes(), tmp)
            ours, _ = pdf_pages(_native.docx_to_pdf((tmp / f"{n}.docx").read_bytes()), tmp)
            assert ours == theirs, n


def test_footnote_in_a_table_cell_stands_on_the_page_of_its_row():
    notes = (f'<w:footnotes {W}><w:footnote w:type="separator" w:id="-1"><w:p><w:r><w:separator/></w:r></w:p>'
             '</w:footnote><w:footnote w:id="1"><w:p><w:r><w:t>CELL NOTE</w:t></w:r></w:p></w:footnote></w:footnotes>')
    ref_run = '<w:r><w:rPr><w:vertAlign w:val="superscript"/></w:rPr><w:footnoteReference w:id="1"/></w:r>'
    rows = [f"<w:tr>{cell(f'row {i}')}{cell('v')}</w:tr>" for i in range(70)]
    rows[60] = f"<w:tr><w:tc><w:p><w:r><w:t>row 60</w:t></w:r>{ref_run}</w:p></w:tc>{cell('v')}</w:tr>"
    doc = package(table(rows), parts=[("word/footnotes.xml", notes)],
                  rels=f'<Relationship Id="rN" Type="{R}footnotes" Target="footnotes.xml"/>')
    pages = texts(doc)
    holder = next(i for i, t in enumerate(pages) if "row 60" in t)
    assert [i for i, t in enumerate(pages) if "CELL NOTE" in t] == [holder]
    assert pages[holder].splitlines()[-1] == "CELL NOTE"


def decode_png(data):
    """Width, height and rows of RGB(A) bytes of an 8-bit PNG (all five filters)."""
    import struct
    import zlib
    w, h, depth, kind = struct.unpack(">IIBB", data[16:26])
    assert depth == 8
    bpp = {6: 4, 2: 3, 0: 1}[kind]
    raw, pos = b"", 8
    while pos < len(data):
        n, t = struct.unpack(">I4s", data[pos:pos + 8])
        if t == b"IDAT":
            raw += data[pos + 8:pos + 8 + n]
        pos += 12 + n
    raw = zlib.decompress(raw)
    stride, rows, prev = w * bpp, [], bytearray(w * bpp)
    for y in range(h):
        f, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if f == 1:
                line[i] = (line[i] + a) & 255
            elif f == 2:
                line[i] = (line[i] + b) & 255
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prev = line
    return w, h, bpp, rows


REFERENCE = ROOT / "tests" / "fixtures" / "render" / "table-page1-36dpi.png"


def test_table_page_against_reference_png():
    # The reference is our own earlier rendering; text and rules may move by
    # a pixel, but no more than 1 % of the page may change.
    doc = (ROOT / "tests" / "fixtures" / "render" / "table.docx").read_bytes()
    got = _native.render(doc, pdf=False, pages=[0], png_dpi=36.0)[1][0]
    w1, h1, bpp1, a = decode_png(REFERENCE.read_bytes())
    w2, h2, bpp2, b = decode_png(got)
    assert (w1, h1, bpp1) == (w2, h2, bpp2)
    changed = sum(1 for ra, rb in zip(a, b) for x in range(0, len(ra), bpp1)
                  if max(abs(ra[x + k] - rb[x + k]) for k in range(min(bpp1, 3))) > 64)
    assert changed <= 0.01 * w1 * h1


VML = 'xmlns:v="urn:schemas-microsoft-com:vml"'


def watermark_header(head="HEAD"):
    # Word's VML watermark: a text path in a shape named PowerPlusWaterMarkObject.
    shape = (f'<w:p><w:r><w:pict><v:shape {VML} id="PowerPlusWaterMarkObject1" style="position:absolute;'
             'width:468pt;height:117pt;rotation:315;mso-position-horizontal:center" fillcolor="silver">'
             '<v:textpath string="DRAFT"/></v:shape></w:pict></w:r></w:p>')
    return ("header", f"<w:hdr {W}>{p(head)}{shape}</w:hdr>")


def test_watermark_on_every_page_behind_the_body():
    parts = {"h1": watermark_header(), "hf": hdr("TITLE")}
    doc = chrome_doc(THREE_PAGES, [ref("header", "h1") + ref("header", "hf", "first") + "<w:titlePg/>"], parts)
    pages = texts(doc)
    # The watermark is drawn first (under everything); the title page's
    # header has none of its own and shows the default header's.
    assert [t.splitlines()[:2] for t in pages] == [["DRAFT", "TITLE"], ["DRAFT", "HEAD"], ["DRAFT", "HEAD"]]
    # Header text is not taken for the watermark, nor drawn twice.
    assert all(t.count("HEAD") <= 1 for t in pages)
    assert texts(chrome_doc(THREE_PAGES, [ref("header", "h1")], {"h1": hdr("PLAIN")}))[0] == "PLAIN\none\n"


def words_at(pdf_bytes):
    """(word, x min, y min) of every word pdftotext finds on the first page."""
    import re
    with tempfile.TemporaryDirectory() as tmp:
        path = pathlib.Path(tmp) / "out.pdf"
        path.write_bytes(pdf_bytes)
        html = subprocess.run(["pdftotext", "-bbox", "-f", "1", "-l", "1", str(path), "-"], capture_output=True,
                              text=True, check=True).stdout
    return [(w, float(x), float(y)) for x, y, w in re.findall(r'<word xMin="([\d.]+)" yMin="([\d.]+)"[^>]*>([^<]*)<', html)]


needs_pdftotext = pytest.mark.skipif(shutil.which("pdftotext") is None, reason="needs poppler")


@needs_pdftotext
def test_positional_tabs_stop_at_the_centre_and_right_of_the_column():
    def ptab(align, relative="margin"):
        return f'<w:r><w:ptab w:relativeTo="{relative}" w:alignment="{align}" w:leader="none"/></w:r>'
    line = f'<w:p>{run("L")}{ptab("center")}{run("C")}{ptab("right")}{run("R")}</w:p>'
    doc = chrome_doc([p("body")], [ref("header", "h1")], {"h1": ("header", f"<w:hdr {W}>{line}</w:hdr>")})
    at = {w: x for w, x, _ in words_at(_native.docx_to_pdf(doc))}
    # A letter-size page with 72 pt margins: the column runs from 72 to 540.
    assert at["L"] == pytest.approx(72, abs=0.5)
    assert at["C"] == pytest.approx(306 - 3, abs=1.5)
    assert at["R"] == pytest.approx(540 - 6, abs=1.5)


@needs_pdftotext
def test_floating_table_stands_beside_the_text():
    pos = '<w:tblpPr w:leftFromText="180" w:rightFromText="180" w:vertAnchor="text" w:tblpY="1"/>'
    float_table = table([f"<w:tr>{cell('FLOATING')}</w:tr>"], grid=(2880,), pr=pos + '<w:tblW w:w="2880" w:type="dxa"/>')
    doc = package(p("before") + float_table + p(" ".join(["beside"] * 60)) + p("after"))
    words = words_at(_native.docx_to_pdf(doc))
    table_word = next(w for w in words if w[0] == "FLOATING")
    first_beside = next(w for w in words if w[0] == "beside")
    # The paragraph after the table starts beside its one row (its spacing
    # before it), right of it (144 pt wide plus 9 pt kept clear).
    assert table_word[2] <= first_beside[2] < table_word[2] + 12
    assert first_beside[1] >= 72 + 144 + 9 - 6
    # Without the position the paragraph follows below the table.
    plain = package(p("before") + table([f"<w:tr>{cell('FLOATING')}</w:tr>"], grid=(2880,)) + p("beside"))
    words = words_at(_native.docx_to_pdf(plain))
    assert next(w for w in words if w[0] == "beside")[2] > next(w for w in words if w[0] == "FLOATING")[2] + 12


@needs_pdftotext
def test_text_wraps_a_floating_table_line_by_line_and_moves_below_a_wide_one():
    pos = '<w:tblpPr w:leftFromText="180" w:rightFromText="180" w:vertAnchor="text" w:tblpY="1"/>'
    rows = "".join(f"<w:tr>{cell(f'ROW{k}')}</w:tr>" for k in range(3))

    def laid(width_twips):
        t = table([rows], grid=(width_twips,), pr=pos + f'<w:tblW w:w="{width_twips}" w:type="dxa"/>')
        words = words_at(_native.docx_to_pdf(package(p("before") + t + p(" ".join(["beside"] * 200)))))
        return next(w for w in words if w[0] == "ROW2"), [w for w in words if w[0] == "beside"]

    # A narrow table: the lines beside it start right of it, those below its
    # last row start at the margin again.
    last_row, beside = laid(2880)
    assert beside[0][1] >= 72 + 144 + 9 - 6
    below = [w for w in beside if w[2] > last_row[2] + 14]
    assert below and min(w[1] for w in below) == pytest.approx(72, abs=1)
    # A table leaving less than 18 pt beside it: the text starts below it.
    last_row, beside = laid(9000)
    assert beside[0][2] > last_row[2] + 8


def test_styleref_in_a_header_shows_the_heading_of_its_page():
    styles = (f'<w:styles {W}><w:style w:type="paragraph" w:styleId="Heading1"><w:name w:val="heading 1"/>'
              '</w:style></w:styles>')
    field = complex_field('STYLEREF "Heading 1"', "stale")
    header = f'<w:hdr {W}><w:p><w:pPr><w:jc w:val="center"/></w:pPr>{field}</w:p></w:hdr>'
    h1 = '<w:pStyle w:val="Heading1"/>'
    body = (p("Intro") + PAGE_BREAK + p("Scope", h1) + p("text") + PAGE_BREAK + p("more") + PAGE_BREAK +
            p("Terms", h1))
    rels = (f'<Relationship Id="rh1" Type="{R}header" Target="h1.xml"/>'
            f'<Relationship Id="rS" Type="{R}styles" Target="styles.xml"/>')
    doc = package(body, sect=f"<w:sectPr>{ref('header', 'h1')}</w:sectPr>",
                  parts=[("word/h1.xml", header), ("word/styles.xml", styles)], rels=rels)
    # The page's first heading, else the last one before the page; on the
    # pages before any heading, the first one after.
    assert [t.splitlines()[0] for t in texts(doc)] == ["Scope", "Scope", "Scope", "Terms"]


def balloon_doc():
    # Comments 1 and 3 are ordinary; comment 2's range ends at the start of
    # the next paragraph, before anything shown there.
    body = ('<w:p><w:commentRangeStart w:id="2"/><w:r><w:t>First</w:t></w:r></w:p>'
            '<w:p><w:commentRangeEnd w:id="2"/><w:r><w:commentReference w:id="2"/></w:r>'
            '<w:commentRangeStart w:id="1"/><w:r><w:t>Second</w:t></w:r><w:commentRangeEnd w:id="1"/>'
            '<w:r><w:commentReference w:id="1"/></w:r></w:p>'
            '<w:p><w:commentRangeStart w:id="3"/><w:r><w:t>Third</w:t></w:r><w:commentRangeEnd w:id="3"/>'
            '<w:r><w:commentReference w:id="3"/></w:r></w:p>')
    comments = (f'<w:comments {W}>'
                '<w:comment w:id="1" w:author="A" w:initials="A"><w:p><w:r><w:t>kept</w:t></w:r></w:p></w:comment>'
                '<w:comment w:id="2" w:author="A" w:initials="A"><w:p><w:r><w:t>dropped</w:t></w:r></w:p></w:comment>'
                '<w:comment w:id="3" w:author="A" w:initials="A"><w:p><w:r><w:t>also</w:t></w:r></w:p></w:comment>'
                '</w:comments>')
    return package(body, parts=[("word/comments.xml", comments)],
                   rels=f'<Relationship Id="rC" Type="{R}comments" Target="comments.xml"/>')


def test_balloon_comments_in_the_word_style():
    (page,) = texts(balloon_doc(), revisions="word")
    # The comments shown are numbered among themselves.
    assert "Commented [A1]: kept" in page and "Commented [A2]: also" in page and "dropped" not in page
    (page,) = texts(balloon_doc())
    assert "Commented [A1]: dropped" in page and "Commented [A2]: kept" in page


DRAWING_NS = ('xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing" '
              'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" '
              'xmlns:wps="http://schemas.microsoft.com/office/word/2010/wordprocessingShape"')


def band_shape(wrap, y_emu=457200):
    """A grey 468 x 144 pt rectangle anchored at the margin's left, y_emu below the page top."""
    return ('<w:r><w:drawing><wp:anchor distT="0" distB="0" distL="0" distR="0" simplePos="0" relativeHeight="1" '
            'behindDoc="0" locked="0" layoutInCell="1" allowOverlap="1"><wp:simplePos x="0" y="0"/>'
            '<wp:positionH relativeFrom="margin"><wp:posOffset>0</wp:posOffset></wp:positionH>'
            f'<wp:positionV relativeFrom="page"><wp:posOffset>{y_emu}</wp:posOffset></wp:positionV>'
            f'<wp:extent cx="5943600" cy="1828800"/><wp:effectExtent l="0" t="0" r="0" b="0"/>{wrap}'
            '<wp:docPr id="1" name="Band"/><a:graphic><a:graphicData '
            'uri="http://schemas.microsoft.com/office/word/2010/wordprocessingShape"><wps:wsp><wps:spPr><a:xfrm>'
            '<a:off x="0" y="0"/><a:ext cx="5943600" cy="1828800"/></a:xfrm><a:prstGeom prst="rect"><a:avLst/>'
            '</a:prstGeom><a:solidFill><a:srgbClr val="DDDDDD"/></a:solidFill></wps:spPr><wps:bodyPr/></wps:wsp>'
            '</a:graphicData></a:graphic></wp:anchor></w:drawing></w:r>')


@needs_pdftotext
@pytest.mark.parametrize("wrap,mode,head_y,body_below", [
    # Top and bottom: the header line moves below the band, the body below the header.
    ("<wp:wrapTopAndBottom/>", None, 36 + 144, 36 + 144 + 12),
    # No wrap: the band lies over the header, which stays at its distance.
    ("<wp:wrapNone/>", None, 36, 72),
    # Square across the column: pushes in newer documents only.
    ('<wp:wrapSquare wrapText="bothSides"/>', None, 36, 72),
    ('<wp:wrapSquare wrapText="bothSides"/>', 15, 36 + 144, 36 + 144 + 12),
])
def test_header_floats_push_the_header_and_the_body(wrap, mode, head_y, body_below):
    settings = (f'<w:compat><w:compatSetting w:name="compatibilityMode" w:uri="http://schemas.microsoft.com/'
                f'office/word" w:val="{mode}"/></w:compat>') if mode else None
    header = f'<w:hdr {W} {DRAWING_NS}><w:p>{band_shape(wrap)}<w:r><w:t>HEAD</w:t></w:r></w:p></w:hdr>'
    doc = chrome_doc([p("body")], [ref("header", "h1")], {"h1": ("header", header)}, settings)
    at = {w: y for w, _, y in words_at(_native.docx_to_pdf(doc))}
    assert at["HEAD"] == pytest.approx(head_y, abs=1)
    assert at["body"] >= body_below - 1 and at["body"] < body_below + 30


@needs_pdftotext
def test_framed_page_number_stands_at_the_right_of_the_footer_line():
    frame = '<w:framePr w:wrap="around" w:vAnchor="text" w:hAnchor="margin" w:xAlign="right" w:y="1"/>'
    footer = (f'<w:ftr {W}><w:p><w:pPr>{frame}</w:pPr>{complex_field("PAGE")}</w:p>'
              f'<w:p><w:pPr><w:jc w:val="center"/></w:pPr>{run("Confidential")}</w:p></w:ftr>')
    doc = chrome_doc(THREE_PAGES, [ref("footer", "f1")], {"f1": ("footer", footer)})
    assert [t.splitlines()[-1] for t in texts(doc)] == ["Confidential 1", "Confidential 2", "Confidential 3"]
    at = {w: (x, y) for w, x, y in words_at(_native.docx_to_pdf(doc))}
    assert at["1"][1] == pytest.approx(at["Confidential"][1], abs=0.5)  # one line
    assert at["1"][0] == pytest.approx(540 - 5.6, abs=1)  # flush with the right margin
    assert at["Confidential"][0] > 200  # still centred


def test_header_and_footer_rules_from_paragraph_borders():
    def border(side, color):
        return f'<w:pBdr><w:{side} w:val="single" w:sz="24" w:space="1" w:color="{color}"/></w:pBdr>'
    parts = {"h1": ("header", f"<w:hdr {W}>{p('HEAD', border('bottom', 'FF0000'))}</w:hdr>"),
             "f1": ("footer", f"<w:ftr {W}>{p('FOOT', border('top', '0000FF'))}</w:ftr>")}
    doc = chrome_doc([p("body")], [ref("header", "h1") + ref("footer", "f1")], parts)
    png = _native.render(doc, pdf=False, pages=[0], png_dpi=72.0)[1][0]
    w, h, bpp, rows = decode_png(png)
    def rows_with(color):
        return [y for y, row in enumerate(rows)
                if any(all(abs(row[x + k] - color[k]) < 60 for k in range(3)) for x in range(0, len(row), bpp))]
    red, blue = rows_with((255, 0, 0)), rows_with((0, 0, 255))
    # A red rule under the header text (above the body at 72 pt), a blue one over the footer text.
    assert red and all(36 < y < 72 for y in red)
    assert blue and all(y > h * 0.85 for y in blue)


@needs_pdftotext
def test_justified_cell_paragraphs_squeeze_in_newer_documents():
    import re
    text = " ".join(["ab", "cde", "f", "ghij"][i % 4] for i in range(200))
    def doc(mode):
        settings = ('<w:compat><w:compatSetting w:name="compatibilityMode" w:uri="http://schemas.microsoft.com/'
                    f'office/word" w:val="{mode}"/></w:compat>')
        body = table([f"<w:tr>{cell(text)}</w:tr>"], grid=(3000,)).replace(
            "<w:pPr></w:pPr>", '<w:pPr><w:jc w:val="both"/></w:pPr>')
        return package(body, parts=[("word/settings.xml", f"<w:settings {W}>{settings}</w:settings>")],
                       rels=f'<Relationship Id="rS" Type="{R}settings" Target="settings.xml"/>')
    old, new = (len(texts(doc(m))[0].splitlines()) for m in (14, 15))
    # The spaces give up to a quarter of their width, so lines hold more words.
    assert new < old
    with tempfile.TemporaryDirectory() as tmp:
        path = pathlib.Path(tmp) / "out.pdf"
        path.write_bytes(_native.docx_to_pdf(doc(15)))
        html = subprocess.run(["pdftotext", "-bbox", str(path), "-"], capture_output=True, text=True, check=True).stdout
    # No word runs past the cell's content edge (72 + 150 - 5.4).
    assert max(float(x) for x in re.findall(r'xMax="([\d.]+)"', html)) <= 216.6 + 0.3


@needs_poppler
@pytest.mark.slow
@pytest.mark.skipif(shutil.which("soffice") is None, reason="needs LibreOffice")
def test_page_chrome_documents_read_alike_in_libreoffice():
    # Our documents with a watermark, a floating table beside long text and
    # a framed page number: LibreOffice gives the same page count and the
    # same words.
    pos = '<w:tblpPr w:leftFromText="180" w:rightFromText="180" w:vertAnchor="text" w:tblpY="1"/>'
    floating = table([f"<w:tr>{cell('FLOATING')}</w:tr>"], grid=(2880,), pr=pos + '<w:tblW w:w="2880" w:type="dxa"/>')
    frame = '<w:framePr w:wrap="around" w:vAnchor="text" w:hAnchor="margin" w:xAlign="right" w:y="1"/>'
    footer = (f'<w:ftr {W}><w:p><w:pPr>{frame}</w:pPr>{complex_field("PAGE")}</w:p>'
              f'<w:p>{run("Confidential")}</w:p></w:ftr>')
    # Explicit faces and spacing: a package without styles has other defaults there.
    face = '<w:rFonts w:ascii="Liberation Serif" w:hAnsi="Liberation Serif"/><w:sz w:val="24"/>'
    spacing = '<w:spacing w:after="0" w:line="240" w:lineRule="auto"/>'
    body = floating + "".join(p(" ".join(["beside"] * 80), spacing, face) for _ in range(8))
    docs = {"chrome": chrome_doc([body], [ref("header", "h1") + ref("footer", "f1")],
                                 {"h1": watermark_header(), "f1": ("footer", footer)})}
    with tempfile.TemporaryDirectory() as tmp:
        tmp = pathlib.Path(tmp)
        for n, data in docs.items():
            (tmp / f"{n}.docx").write_bytes(data)
        subprocess.run(["soffice", "--headless", f"-env:UserInstallation=file://{tmp}/profile", "--convert-to", "pdf",
                        "--outdir", str(tmp / "lo"), *[str(tmp / f"{n}.docx") for n in docs]],
                       cwd=tmp, capture_output=True, check=True, timeout=300)
        for n, data in docs.items():
            theirs, their_text = pdf_pages((tmp / "lo" / f"{n}.pdf").read_bytes(), tmp)
            ours, our_text = pdf_pages(_native.docx_to_pdf(data), tmp)
            assert ours == theirs, n
            for word in ("FLOATING", "Confidential", "HEAD"):
                assert word in our_text and word in their_text, (n, word)


def picture_part(kind, paragraphs, colours):
    """A header or footer part of the given paragraphs, its pictures rA, rB ...
    one colour each, as (part, extra package files) for chrome_doc."""
    from test_render_pictures import png
    tag = "hdr" if kind == "header" else "ftr"
    xml = (f'<w:{tag} {W} xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">'
           f'{"".join(paragraphs)}</w:{tag}>')
    rels = "".join(f'<Relationship Id="r{c}" Type="{R}image" Target="media/{c}.png"/>' for c in colours)
    files = [(f"word/media/{c}.png", png(2, 2, rgb)) for c, rgb in colours.items()]
    files.append((f"word/_rels/{kind[0]}1.xml.rels",
                  f'<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">{rels}'
                  '</Relationships>'))
    return (kind, xml), files


def inline_pictures(rids, cx_pt, cy_pt):
    """One paragraph of inline pictures."""
    from test_render_pictures import picture
    runs = "".join(picture(rid, cx_pt, cy_pt)[len("<w:p>"):-len("</w:p>")] for rid in rids)
    return f"<w:p>{runs}</w:p>"


def with_files(doc, files):
    import io
    import zipfile
    out = io.BytesIO()
    with zipfile.ZipFile(io.BytesIO(doc)) as src, zipfile.ZipFile(out, "w") as z:
        for item in src.infolist():
            z.writestr(item, src.read(item.filename))
        for name, data in files:
            z.writestr(name, data)
    return out.getvalue()


COLOURS = {"A": (255, 0, 0), "B": (0, 160, 0), "C": (0, 0, 255)}


@needs_pdftotext
def test_header_picture_row_wraps_and_the_text_follows_it():
    from test_render_pictures import pixel
    # Three pictures each 45 % of the 468 pt column before the header text:
    # the third starts a second row below the first, then the text.
    part, files = picture_part("header", [inline_pictures(["rA", "rB", "rC"], 210, 30), p("HEAD")], COLOURS)
    doc = with_files(chrome_doc([p("body")], [ref("header", "h1")], {"h1": part}), files)
    assert texts(doc)[0].startswith("HEAD\n")
    at = {w: y for w, _, y in words_at(_native.docx_to_pdf(doc))}
    assert at["HEAD"] > 36 + 30 + 30 + 8  # below both rows and the mark's line between them
    assert at["body"] > at["HEAD"] + 10
    page = _native.render(doc, pdf=False, pages=[0], png_dpi=72.0)[1][0]
    assert pixel(page, 80, 45) == (255, 0, 0)
    assert pixel(page, 72 + 210 + 8, 45) == (0, 160, 0)
    assert pixel(page, 80, 36 + 30 + 4) == (255, 255, 255)  # the mark's line between the rows
    assert pixel(page, 80, 36 + 30 + 11 + 6) == (0, 0, 255)


@needs_pdftotext
def test_footer_picture_line_after_the_text_stands_at_the_foot():
    from test_render_pictures import pixel
    part, files = picture_part("footer", [p("FOOT"), inline_pictures(["rA"], 100, 30)], {"A": (255, 0, 0)})
    doc = with_files(chrome_doc([p("body")], [ref("footer", "f1")], {"f1": part}), files)
    assert texts(doc)[0].rstrip().endswith("FOOT")
    at = {w: y for w, _, y in words_at(_native.docx_to_pdf(doc))}
    assert at["FOOT"] < 792 - 36 - 30 - 8  # above the picture
    page = _native.render(doc, pdf=False, pages=[0], png_dpi=72.0)[1][0]
    assert pixel(page, 80, 792 - 36 - 15) == (255, 0, 0)


def anchored_picture(rid, cx_pt, cy_pt):
    """A run of a picture square-wrapped at its paragraph's top-left corner."""
    return ('<w:r><w:drawing><wp:anchor xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing" '
            'distT="0" distB="0" distL="0" distR="0" simplePos="0" relativeHeight="1" behindDoc="0" locked="0" '
            'layoutInCell="1" allowOverlap="1"><wp:simplePos x="0" y="0"/>'
            '<wp:positionH relativeFrom="column"><wp:posOffset>0</wp:posOffset></wp:positionH>'
            '<wp:positionV relativeFrom="paragraph"><wp:posOffset>0</wp:posOffset></wp:positionV>'
            f'<wp:extent cx="{int(cx_pt * 12700)}" cy="{int(cy_pt * 12700)}"/><wp:wrapSquare wrapText="bothSides"/>'
            '<wp:docPr id="7" name="Float"/><a:graphic xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main">'
            '<a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/picture"><pic:pic xmlns:pic="http://'
            f'schemas.openxmlformats.org/drawingml/2006/picture"><pic:blipFill><a:blip r:embed="{rid}"/></pic:blipFill>'
            '</pic:pic></a:graphicData></a:graphic></wp:anchor></w:drawing></w:r>')


@pytest.mark.parametrize("width,below", [(400, True), (200, False)])
def test_header_picture_too_wide_for_the_float_beside_it_moves_below_it(width, below):
    from test_render_pictures import pixel
    # A 200 x 50 pt float at the paragraph's top left, then an inline picture
    # 30 pt high: one wider than the room beside the float stands below it,
    # a narrower one beside it.
    line = inline_pictures(["rB"], width, 30)
    line = line[:len("<w:p>")] + anchored_picture("rA", 200, 50) + line[len("<w:p>"):]
    part, files = picture_part("header", [line], {"A": (255, 0, 0), "B": (0, 160, 0)})
    doc = with_files(chrome_doc([p("body")], [ref("header", "h1")], {"h1": part}), files)
    page = _native.render(doc, pdf=False, pages=[0], png_dpi=72.0)[1][0]
    assert pixel(page, 80, 36 + 25) == (255, 0, 0)
    green, white = (0, 160, 0), (255, 255, 255)
    assert pixel(page, 80, 36 + 50 + 15) == (green if below else white)
    assert pixel(page, 72 + 200 + 10, 36 + 15) == (white if below else green)


@needs_pdftotext
def test_a_word_wider_than_its_cell_breaks_inside_its_own_cell():
    # Three 30 pt cells of a fixed table: each word breaks between letters
    # and keeps to its own cell, as Word and LibreOffice draw it.
    def cell(text):
        return f'<w:tc><w:tcPr><w:tcW w:w="600" w:type="dxa"/></w:tcPr>{p(text)}</w:tc>'
    table = ('<w:tbl><w:tblPr><w:tblW w:w="1800" w:type="dxa"/><w:tblLayout w:type="fixed"/></w:tblPr>'
             '<w:tblGrid>' + '<w:gridCol w:w="600"/>' * 3 + '</w:tblGrid><w:tr>'
             + cell("NEWROW1") + cell("NEWROW2") + cell("NEWROW3") + '</w:tr></w:tbl><w:p/>')
    import re
    html = subprocess.run(["pdftotext", "-bbox", "-", "-"], input=_native.docx_to_pdf(package(table)),
                          capture_output=True, check=True).stdout.decode()
    found = [(w, float(a), float(b)) for a, b, w in re.findall(r'xMin="([\d.]+)" yMin="[\d.]+" xMax="([\d.]+)"[^>]*>([^<]*)<', html)]
    for k in range(3):
        left = 72 + 30 * k
        mine = [(w, a, b) for w, a, b in found if left - 0.5 <= a < left + 30]
        assert "".join(w for w, _, _ in mine) == f"NEWROW{k + 1}", found
        assert all(b <= left + 30.5 for _, _, b in mine), mine
