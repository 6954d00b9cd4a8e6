"""Page flow end to end on small built documents: rows cut at the page's
foot, the document grid, mirrored margins and vertical alignment, line
numbers, chapter page numbers, section starts, endnotes at section ends,
footnotes in columns, and list numbers beside LibreOffice's reading."""
import json
import pathlib
import re
import shutil
import subprocess
import tempfile

import pytest

from quorvel_redlines import _native
from test_render import W, package, texts

R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
ROOT = pathlib.Path(__file__).resolve().parents[2]
needs_poppler = pytest.mark.skipif(shutil.which("pdftotext") is None or shutil.which("pdfinfo") is None,
                                   reason="needs poppler")


def p(text, ppr="", rpr=""):
    return f'<w:p><w:pPr>{ppr}</w:pPr><w:r><w:rPr>{rpr}</w:rPr><w:t xml:space="preserve">{text}</w:t></w:r></w:p>'


def filler(n):
    return "".join(p(f"filler {i}") for i in range(n))


def with_settings(body, settings, sect="", parts=(), rels=""):
    rels += f'<Relationship Id="rSet" Type="{R}settings" Target="settings.xml"/>'
    return package(body, sect=sect, parts=[*parts, ("word/settings.xml", f"<w:settings {W}>{settings}</w:settings>")],
                   rels=rels)


def words(doc):
    """Per page: (word, x min, y min) of every word pdftotext finds, and
    the page sizes pdfinfo gives."""
    with tempfile.TemporaryDirectory() as tmp:
        path = pathlib.Path(tmp) / "out.pdf"
        path.write_bytes(_native.docx_to_pdf(doc))
        html = subprocess.run(["pdftotext", "-bbox", str(path), "-"], capture_output=True, text=True,
                              check=True).stdout
        info = subprocess.run(["pdfinfo", "-f", "1", "-l", "99", str(path)], capture_output=True, text=True,
                              check=True).stdout
    pages = [[(w, float(x), float(y)) for x, y, w in
              re.findall(r'<word xMin="([\d.]+)" yMin="([\d.]+)"[^>]*>([^<]*)<', page)]
             for page in html.split("<page ")[1:]]
    sizes = [tuple(float(v) for v in m) for m in re.findall(r"Page +\d+ size: +([\d.]+) x ([\d.]+)", info)]
    return pages, sizes


def cell(inner, pr=""):
    return f"<w:tc><w:tcPr>{pr}</w:tcPr>{inner}</w:tc>"


def table(rows, grid=(4800,)):
    cols = "".join(f'<w:gridCol w:w="{w}"/>' for w in grid)
    return f"<w:tbl><w:tblPr/><w:tblGrid>{cols}</w:tblGrid>{''.join(rows)}</w:tbl>"


def lines_by_page(doc, prefix):
    return [[line for line in t.splitlines() if line.startswith(prefix)] for t in texts(doc)]


# A row that may split and does not fit is cut at the page's foot; one that
# may not moves whole; every line is painted once, in order.
@pytest.mark.parametrize("name, row_pr, cut", [
    ("eight lines", "", True),
    ("cant split", "<w:cantSplit/>", False),
])
def test_a_row_that_does_not_fit_is_cut_at_the_foot(name, row_pr, cut):
    inner = "".join(p(f"line {i}") for i in range(8))
    doc = package(filler(20) + table([f"<w:tr><w:trPr>{row_pr}</w:trPr>{cell(inner)}</w:tr>"]) + p("after"))
    pages = lines_by_page(doc, "line")
    assert [line for page in pages for line in page] == [f"line {i}" for i in range(8)]
    assert (len(pages[0]) > 0) == cut
    assert len(pages[1]) > 0


COMPAT_15 = ('<w:compat><w:compatSetting w:name="compatibilityMode" w:uri="http://schemas.microsoft.com/office/word" '
             'w:val="15"/></w:compat>')


# A cell paragraph cut at the foot keeps two lines on either side in newer
# documents, or moves on whole; older documents cut it wherever it fits.
@pytest.mark.parametrize("room, lines, compat, first", [
    (1, 6, True, 0), (1, 6, False, 1),
    (2, 6, True, 2), (2, 6, False, 2),
    (2, 3, True, 0), (2, 3, False, 2),
    (4, 5, True, 3),
])
def test_a_cut_cell_paragraph_keeps_widows_and_orphans(room, lines, compat, first):
    exact = '<w:spacing w:before="0" w:after="0" w:line="480" w:lineRule="exact"/>'
    fill = "".join(p(f"filler {i}", exact) for i in range(27 - room))
    text = "<w:r><w:br/></w:r>".join(f"<w:r><w:t>w{i}</w:t></w:r>" for i in range(lines))
    inner = f'<w:p><w:pPr><w:widowControl/><w:spacing w:before="0" w:after="0" w:line="440" w:lineRule="exact"/></w:pPr>{text}</w:p>'
    body = fill + table([f"<w:tr>{cell(inner)}</w:tr>"])
    doc = with_settings(body, COMPAT_15 if compat else "")
    pages = lines_by_page(doc, "w")
    assert [line for page in pages for line in page] == [f"w{i}" for i in range(lines)]
    assert len(pages[0]) == first


def test_a_one_row_table_holding_a_nested_table_is_cut_between_its_rows():
    nested = table([f"<w:tr>{cell(p(f'inner {i}'))}</w:tr>" for i in range(20)], grid=(4000,))
    doc = package(filler(15) + table([f"<w:tr>{cell(p('outer') + nested + p('end'))}</w:tr>"]))
    pages = lines_by_page(doc, "inner")
    assert [line for page in pages for line in page] == [f"inner {i}" for i in range(20)]
    assert pages[0] and pages[1]


@needs_poppler
@pytest.mark.parametrize("grid, advance", [
    ('<w:docGrid w:type="lines" w:linePitch="360"/>', 18),
    ('<w:docGrid w:type="linesAndChars" w:linePitch="480"/>', 24),
    ('<w:docGrid w:type="default" w:linePitch="360"/>', None),
])
def test_lines_snap_to_the_document_grid(grid, advance):
    line = '<w:spacing w:before="0" w:after="0" w:line="240" w:lineRule="auto"/>'
    doc = package(p("one", line) + p("two", line), sect=f"<w:sectPr>{grid}</w:sectPr>")
    (page,), _ = words(doc)
    step = page[1][2] - page[0][2]
    if advance is None:
        assert step < 16
    else:
        assert step == pytest.approx(advance, abs=0.1)


@needs_poppler
def test_mirrored_margins_swap_on_even_pages():
    sect = '<w:sectPr><w:pgMar w:left="2880" w:right="720" w:top="1440" w:bottom="1440"/></w:sectPr>'
    brk = '<w:p><w:r><w:br w:type="page"/></w:r></w:p>'
    doc = with_settings(p("one") + brk + p("two") + brk + p("three"), "<w:mirrorMargins/>", sect)
    pages, _ = words(doc)
    assert [round(page[0][1]) for page in pages] == [144, 36, 144]


@needs_poppler
@pytest.mark.parametrize("valign, where", [("top", 0), ("center", 0.5), ("bottom", 1)])
def test_vertical_alignment_of_the_page(valign, where):
    sect = f'<w:sectPr><w:vAlign w:val="{valign}"/></w:sectPr>'
    (page,), _ = words(package(p("alone", '<w:spacing w:after="0"/>'), sect=sect))
    top = page[0][2]
    # 72 pt margins on a 792 pt page; the word's box is about 11 pt high.
    assert top == pytest.approx(72 + where * (648 - 13.4), abs=3)


@needs_poppler
def test_line_numbers_in_the_margin():
    sect = '<w:sectPr><w:lnNumType w:countBy="2" w:distance="360"/></w:sectPr>'
    (page,), _ = words(package(filler(5), sect=sect))
    numbers = [(w, x) for w, x, _ in page if x < 72]
    assert [w for w, _ in numbers] == ["2", "4"]
    assert all(x < 72 - 18 - 4 for _, x in numbers)


NUMBERING = (f'<w:numbering {W}><w:abstractNum w:abstractNumId="0"><w:lvl w:ilvl="0"><w:start w:val="1"/>'
             '<w:numFmt w:val="decimal"/><w:lvlText w:val="%1."/></w:lvl></w:abstractNum>'
             '<w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num></w:numbering>')


def test_chapter_page_numbers_in_the_footer():
    heading = '<w:outlineLvl w:val="0"/><w:numPr><w:ilvl w:val="0"/><w:numId w:val="1"/></w:numPr>'
    footer = (f'<w:ftr {W}><w:p><w:fldSimple w:instr="PAGE"><w:r><w:t>9</w:t></w:r></w:fldSimple></w:p></w:ftr>')
    brk = '<w:p><w:r><w:br w:type="page"/></w:r></w:p>'
    body = p("Intro") + brk + p("First", heading) + brk + p("More") + brk + p("Second", heading)
    sect = ('<w:sectPr><w:footerReference w:type="default" r:id="rF"/>'
            '<w:pgNumType w:chapStyle="1" w:chapSep="colon"/></w:sectPr>')
    doc = package(body, sect=sect, parts=[("word/footer1.xml", footer), ("word/numbering.xml", NUMBERING)],
                  rels=f'<Relationship Id="rF" Type="{R}footer" Target="footer1.xml"/>'
                       f'<Relationship Id="rNum" Type="{R}numbering" Target="numbering.xml"/>')
    assert [t.splitlines()[-1] for t in texts(doc)] == ["1", "1:2", "1:3", "2:4"]


@needs_poppler
@pytest.mark.parametrize("size, pages", [
    ('<w:pgSz w:w="15840" w:h="12240" w:orient="landscape"/>', [(612, 792), (792, 612)]),
    ('<w:pgSz w:w="12240" w:h="15840"/>', [(612, 792)]),
])
def test_a_continuous_section_on_another_page_size_starts_a_page(size, pages):
    first = '<w:sectPr><w:pgSz w:w="12240" w:h="15840"/></w:sectPr>'
    body = p("portrait") + f"<w:p><w:pPr>{first}</w:pPr></w:p>" + p("next")
    doc = package(body, sect=f'<w:sectPr><w:type w:val="continuous"/>{size}</w:sectPr>')
    _, sizes = words(doc)
    assert sizes == pages


@needs_poppler
def test_sections_keep_their_own_text_direction():
    # Landscape with vertical text, then portrait, then landscape again, each
    # after a continuous break: the text direction differs at each break, so
    # each section starts its own page of its own size.
    landscape = '<w:pgSz w:w="16838" w:h="11906" w:orient="landscape"/><w:textDirection w:val="tbRl"/>'
    portrait = '<w:pgSz w:w="11906" w:h="16838"/>'
    body = (p("vertical text first") + f"<w:p><w:pPr><w:sectPr>{landscape}</w:sectPr></w:pPr></w:p>"
            + p("across the page") + f'<w:p><w:pPr><w:sectPr><w:type w:val="continuous"/>{portrait}</w:sectPr></w:pPr></w:p>'
            + p("vertical again"))
    pages, sizes = words(package(body, sect=f'<w:sectPr><w:type w:val="continuous"/>{landscape}</w:sectPr>'))
    assert [(round(w), round(h)) for w, h in sizes] == [(842, 595), (595, 842), (842, 595)]
    assert [[w for w, _, _ in page] for page in pages] == [["vertical", "text", "first"], ["across", "the", "page"],
                                                             ["vertical", "again"]]
    # Across the portrait page the words follow each other left to right on one line.
    (a, ax, ay), (_, bx, by), _ = pages[1]
    assert bx > ax and abs(by - ay) < 0.5


ENDNOTES = (f'<w:endnotes {W}><w:endnote w:type="separator" w:id="-1"><w:p><w:r><w:separator/></w:r></w:p>'
            '</w:endnote><w:endnote w:id="1"><w:p><w:r><w:t>ENDNOTE TEXT</w:t></w:r></w:p></w:endnote></w:endnotes>')


@pytest.mark.parametrize("pos, order", [
    ('<w:endnotePr><w:pos w:val="sectEnd"/></w:endnotePr>', ["first", "ENDNOTE TEXT", "second"]),
    ("", ["first", "second", "ENDNOTE TEXT"]),
])
def test_endnotes_at_the_end_of_their_section(pos, order):
    ref = '<w:r><w:endnoteReference w:id="1"/></w:r>'
    body = (f'<w:p><w:r><w:t>first</w:t></w:r>{ref}</w:p>'
            f'<w:p><w:pPr><w:sectPr>{pos}<w:type w:val="continuous"/></w:sectPr></w:pPr></w:p>' + p("second"))
    doc = package(body, sect=f"<w:sectPr>{pos}</w:sectPr>", parts=[("word/endnotes.xml", ENDNOTES)],
                  rels=f'<Relationship Id="rE" Type="{R}endnotes" Target="endnotes.xml"/>')
    lines = [line for t in texts(doc) for line in t.splitlines()]
    found = [next(i for i, line in enumerate(lines) if line.startswith(word)) for word in order]
    assert found == sorted(found)


FOOTNOTES = (f'<w:footnotes {W}><w:footnote w:type="separator" w:id="-1"><w:p><w:r><w:separator/></w:r></w:p>'
             '</w:footnote><w:footnote w:id="1"><w:p><w:r><w:t>NOTE</w:t></w:r></w:p></w:footnote></w:footnotes>')


@needs_poppler
@pytest.mark.parametrize("column, left", [(0, (72, 100)), (1, (320, 400))])
def test_a_footnote_stands_under_the_column_of_its_reference(column, left):
    ref = '<w:r><w:footnoteReference w:id="1"/></w:r>'
    col_break = '<w:p><w:r><w:br w:type="column"/></w:r></w:p>'
    paras = [f"<w:p><w:r><w:t>text {i}</w:t></w:r>{ref if i == column else ''}</w:p>" for i in range(2)]
    doc = package(paras[0] + col_break + paras[1], sect='<w:sectPr><w:cols w:num="2" w:space="720"/></w:sectPr>',
                  parts=[("word/footnotes.xml", FOOTNOTES)],
                  rels=f'<Relationship Id="rN" Type="{R}footnotes" Target="footnotes.xml"/>')
    (page,), _ = words(doc)
    x = next(x for w, x, _ in page if w == "NOTE")
    assert left[0] <= x < left[1]


NUM_DEFS = (f'<w:numbering {W}><w:abstractNum w:abstractNumId="0">'
            '<w:lvl w:ilvl="0"><w:start w:val="1"/><w:numFmt w:val="decimal"/><w:lvlText w:val="%1."/></w:lvl>'
            '<w:lvl w:ilvl="1"><w:start w:val="1"/><w:numFmt w:val="upperLetter"/><w:lvlText w:val="%2."/></w:lvl>'
            '</w:abstractNum><w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num>'
            '<w:num w:numId="2"><w:abstractNumId w:val="0"/>'
            '<w:lvlOverride w:ilvl="1"><w:startOverride w:val="1"/></w:lvlOverride></w:num></w:numbering>')


def list_doc(items):
    body = "".join(f'<w:p><w:pPr><w:numPr><w:ilvl w:val="{lvl}"/><w:numId w:val="{num}"/></w:numPr></w:pPr>'
                   f'<w:r><w:t>item</w:t></w:r></w:p>' for num, lvl in items)
    return package(body, parts=[("word/numbering.xml", NUM_DEFS)],
                   rels=f'<Relationship Id="rNum" Type="{R}numbering" Target="numbering.xml"/>')


# Two lists of one definition count on together; the second restarts its
# letters where it first uses them. The labels are LibreOffice's.
@pytest.mark.parametrize("items, labels", [
    ([(1, 0), (2, 1), (2, 1), (1, 1), (1, 1), (1, 0)], ["1.", "A.", "B.", "C.", "D.", "2."]),
    ([(1, 0), (1, 0), (2, 1), (2, 1), (1, 1), (2, 0), (1, 0)], ["1.", "2.", "A.", "B.", "C.", "3.", "4."]),
])
def test_lists_sharing_a_definition(items, labels):
    got = [line.split()[0] for line in texts(list_doc(items))[0].splitlines()]
    assert got == labels


@pytest.mark.slow
@pytest.mark.skipif(not pathlib.Path("/usr/bin/python3").exists() or shutil.which("soffice") is None,
                    reason="needs LibreOffice")
def test_lists_sharing_a_definition_read_as_libreoffice_reads_them(tmp_path):
    items = [(1, 0), (1, 1), (2, 1), (2, 1), (1, 1), (2, 0), (1, 0)]
    doc = list_doc(items)
    path = tmp_path / "lists.docx"
    path.write_bytes(doc)
    lo = subprocess.run(["/usr/bin/python3", str(ROOT / "scripts" / "lo_list_labels.py"), str(path)],
                        capture_output=True, text=True, timeout=300)
    if lo.returncode != 0:
        pytest.skip("LibreOffice did not run")
    got = [line.split()[0] for line in texts(doc)[0].splitlines()]
    assert got == json.loads(lo.stdout)
