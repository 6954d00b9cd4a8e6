"""The render functions end to end: report JSON, page breaks, fields, PNG
sizes, page comparison, and the fixtures read back through pdftotext."""
import io
import json
import re
import shutil
import struct
import subprocess
import zipfile
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import pytest

from quorvel_redlines import _native

FIXTURES = Path(__file__).resolve().parents[1] / "fixtures" / "render"
W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"'


def package(body, sect="", parts=(), rels=""):
    """A package holding a main part (no styles, settings or theme), with
    extra parts and main-part relationships when given."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        z.writestr("[Content_Types].xml",
                   '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
                   '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
                   '<Default Extension="xml" ContentType="application/xml"/>'
                   '<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-'
                   'officedocument.wordprocessingml.document.main+xml"/></Types>')
        z.writestr("_rels/.rels",
                   '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/'
                   'relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/'
                   '2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>')
        z.writestr("word/document.xml",
                   f'<?xml version="1.0"?><w:document {W} xmlns:r="http://schemas.openxmlformats.org/'
                   f'officeDocument/2006/relationships"><w:body>{body}{sect}</w:body></w:document>')
        if rels:
            z.writestr("word/_rels/document.xml.rels",
                       '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/'
                       f'relationships">{rels}</Relationships>')
        for name, data in parts:
            z.writestr(name, data)
    return out.getvalue()


def texts(doc, **kw):
    report = json.loads(_native.render(doc, pdf=False, **kw)[2])
    return [p["text"] for p in report["pages"]]


HELLO = package("<w:p><w:r><w:t>Hello world</w:t></w:r></w:p>")
BREAK = package('<w:p><w:r><w:t>A</w:t></w:r><w:r><w:br w:type="page"/></w:r>'
                '<w:ins w:id="1" w:author="x"><w:r><w:t>B</w:t></w:r></w:ins></w:p>')


def test_one_paragraph_report():
    assert _native.render(HELLO, pdf=False) == (None, [], (
        '{"fonts":[{"bold":false,"italic":false,"physical":"Carlito","requested":"Calibri","step":"open_fallback",'
        '"substituted":true,"synthetic":false}],"page_count":1,"pages":[{"index":0,"text":"Hello world\\n"}]}'))


@pytest.mark.parametrize("body, kw, expected", [
    (BREAK, {}, ["A\n", "B\n"]),
    (BREAK, {"changed_only": True}, ["B\n"]),
    (package("<w:p><w:r><w:t>A</w:t></w:r></w:p>"), {"changed_only": True}, ["A\n"]),
    (package('<w:p><w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText> PAGEREF missing \\h </w:instrText>'
             '</w:r><w:r><w:fldChar w:fldCharType="separate"/></w:r><w:r><w:t>3</w:t></w:r>'
             '<w:r><w:fldChar w:fldCharType="end"/></w:r></w:p>'), {}, ["Error! Bookmark not defined.\n"]),
    # A page reference to a bookmark on a later page, and the page count.
    (package('<w:p><w:fldSimple w:instr="PAGEREF here"><w:r><w:t>9</w:t></w:r></w:fldSimple>'
             '<w:r><w:t xml:space="preserve"> of </w:t></w:r>'
             '<w:fldSimple w:instr="NUMPAGES"><w:r><w:t>9</w:t></w:r></w:fldSimple></w:p>'
             '<w:p><w:pPr><w:pageBreakBefore/></w:pPr><w:bookmarkStart w:id="0" w:name="here"/>'
             '<w:r><w:t>There</w:t></w:r><w:r><w:fldChar w:fldCharType="begin"/></w:r>'
             '<w:r><w:instrText>PAGE</w:instrText></w:r><w:r><w:fldChar w:fldCharType="end"/></w:r></w:p>'),
     {}, ["2 of 2\n", "There2\n"]),
    # Text that looks like a placeholder stays as written.
    (package("<w:p><w:r><w:t>@@N@@ @@P@@</w:t></w:r></w:p>"), {}, ["@@N@@ @@P@@\n"]),
    # Hidden text is left out; a deletion is painted struck through.
    (package('<w:p><w:r><w:rPr><w:vanish/></w:rPr><w:t>secret </w:t></w:r><w:r><w:t>shown</w:t></w:r>'
             '<w:del w:id="2" w:author="a"><w:r><w:delText> gone</w:delText></w:r></w:del></w:p>'), {},
     ["shown gone\n"]),
    (package("<w:p><w:r><w:rPr><w:caps/></w:rPr><w:t>straße</w:t></w:r></w:p>"), {}, ["STRASSE\n"]),
    (package(""), {}, ["\n"]),
])
def test_page_texts(body, kw, expected):
    assert texts(body, **kw) == expected


def field(instr, result=""):
    return (f'<w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText>{instr}</w:instrText></w:r>'
            f'<w:r><w:fldChar w:fldCharType="separate"/></w:r>{result}<w:r><w:fldChar w:fldCharType="end"/></w:r>')


def test_field_results_after_the_walk():
    # A word split across two runs counts once; the stored word count is not
    # counted; a text reference copies its bookmark's text unless \p is given.
    sep = '<w:r><w:t xml:space="preserve"> | </w:t></w:r>'
    doc = package('<w:p><w:bookmarkStart w:id="1" w:name="b1"/><w:r><w:t>Cl</w:t></w:r>'
                  '<w:r><w:rPr><w:b/></w:rPr><w:t>ause one</w:t></w:r></w:p>'
                  '<w:p>' + field(" NUMWORDS ", "<w:r><w:t>99</w:t></w:r>") + sep +
                  field("REF b1 \\h", "<w:r><w:t>old</w:t></w:r><w:r><w:t>er</w:t></w:r>") + sep +
                  field("REF nothere", "<w:r><w:t>x</w:t></w:r>") + sep +
                  field("REF b1 \\p", "<w:r><w:t>kept</w:t></w:r>") + "</w:p>")
    assert texts(doc) == ["Clause one\n8 | Clause one | Error! Reference source not found. | kept\n"]


def test_long_text_breaks_lines_and_pages():
    words = " ".join(f"word{i}" for i in range(3000))
    pages = texts(package(f"<w:p><w:r><w:t>{words}</w:t></w:r></w:p>"))
    assert len(pages) > 3
    joined = " ".join(" ".join(p.split()) for p in pages)
    assert joined == words


def test_png_sizes():
    png = _native.docx_to_png(HELLO)
    assert len(png) == 1 and struct.unpack(">II", png[0][16:24]) == (816, 1056)
    a4 = package("<w:p/>", '<w:sectPr><w:pgSz w:w="11906" w:h="16838"/></w:sectPr>')
    assert struct.unpack(">II", _native.docx_to_png(a4, dpi=72)[0][16:24]) == (596, 842)


def test_diff_render_json():
    pages, a, b, overlays, ra, rb = _native.diff_render_json(HELLO, HELLO)
    assert pages == '[{"index":0,"changed_ratio":0.0,"bbox":null}]'
    assert overlays == [None] and a == b and ra == rb
    pages, a, b, overlays, _, _ = _native.diff_render_json(HELLO, BREAK, dpi=72)
    records = json.loads(pages)
    assert records[1] == {"index": 1, "changed_ratio": 1.0, "bbox": [0, 0, 612, 792], "only_in": "b"}
    assert records[0]["changed_ratio"] > 0 and overlays[0] is not None and overlays[1] is None


@pytest.mark.parametrize("name", ["contract.tracked.docx", "review.docx", "lo-drawings.docx", "notes.docx"])
def test_identical_documents_give_no_overlays(name):
    doc = (FIXTURES / name).read_bytes()
    pages, a, b, overlays, _, _ = _native.diff_render_json(doc, doc, dpi=36)
    assert a == b and overlays == [None] * len(a)
    assert all(p["changed_ratio"] == 0.0 and p["bbox"] is None for p in json.loads(pages))


def test_same_bytes_twice_and_from_threads():
    doc = (FIXTURES / "contract.tracked.docx").read_bytes()
    first = _native.docx_to_pdf(doc)
    assert _native.docx_to_pdf(doc) == first
    with ThreadPoolExecutor(8) as pool:
        assert set(pool.map(lambda _: _native.docx_to_pdf(doc), range(8))) == {first}


def body_paragraphs(path):
    import docx
    return [p.text for p in docx.Document(str(path)).paragraphs if p.text.strip()]


@pytest.mark.skipif(shutil.which("pdftotext") is None, reason="needs pdftotext")
@pytest.mark.parametrize("name", ["contract", "notes", "header-lists", "review", "contract.tracked"])
def test_pdftotext_reads_the_body_in_order(name, tmp_path):
    path = FIXTURES / f"{name}.docx"
    pdf = tmp_path / "out.pdf"
    pdf.write_bytes(_native.docx_to_pdf(path.read_bytes()))
    text = " ".join(subprocess.run(["pdftotext", str(pdf), "-"], capture_output=True, text=True,
                                   check=True).stdout.split())
    at = 0
    for para in body_paragraphs(path):
        words = " ".join(para.split())
        if name in ("contract.tracked", "review"):
            words = words.split(" ")[0]
        found = text.find(words, at)
        assert found >= 0, (para, text[at:at + 200])
        at = found


def test_fixtures_render():
    for path in sorted(FIXTURES.glob("*.docx")):
        report = json.loads(_native.render(path.read_bytes(), pdf=False)[2])
        assert report["page_count"] >= 1, path.name


def test_alt_chunks_are_imported():
    rel = ('<Relationship Id="rId7" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/aFChunk" '
           'Target="chunk.html"/>')
    html = "<html><body><p>Imported <b>bold</b></p><td>stray cell</td><p>tail</p></body></html>"
    doc = package('<w:p><w:r><w:t>Before</w:t></w:r></w:p><w:altChunk r:id="rId7"/><w:altChunk r:id="rId9">'
                  '<w:altChunkPr/></w:altChunk><w:p><w:r><w:t>After</w:t></w:r></w:p>',
                  parts=[("word/chunk.html", html)], rels=rel)
    assert " ".join(texts(doc)[0].split()) == "Before Imported bold stray cell tail After"


def para(text, ppr=""):
    return f"<w:p><w:pPr>{ppr}</w:pPr><w:r><w:t>{text}</w:t></w:r></w:p>"


LONG = " ".join(["lorem ipsum dolor sit amet"] * 20)  # five lines on a Letter page


def pages_of(body):
    return [p.split("\n")[:-1] for p in texts(package(body))]


def test_widow_control_keeps_two_lines_together():
    # Find the filler count that leaves room for all but the last line of
    # the long paragraph; widow control then moves one more line along.
    for k in range(10, 40):
        fillers = "".join(para(f"filler {j}") for j in range(k))
        free = pages_of(fillers + para(LONG, '<w:widowControl w:val="0"/>'))
        if len(free) == 2 and len(free[1]) == 1:
            kept = pages_of(fillers + para(LONG))
            assert len(kept[1]) == 2
            assert kept[0][-1] != free[0][-1]
            return
    pytest.fail("no filler count leaves exactly one line")


def test_keep_with_next_moves_a_heading():
    for k in range(10, 40):
        fillers = "".join(para(f"filler {j}") for j in range(k))
        loose = pages_of(fillers + para("Heading") + para("Body text"))
        if len(loose) == 2 and loose[0][-1] == "Heading":
            kept = pages_of(fillers + para("Heading", "<w:keepNext/>") + para("Body text"))
            assert kept[1][:2] == ["Heading", "Body text"]
            return
    pytest.fail("no filler count ends a page with the heading")


def test_spacing_between_paragraphs_is_the_larger_of_the_two():
    # A paragraph with 100 pt before, after one with 10 pt after (the
    # default): the gap is 100, not 110, so 6 paragraphs fit on the second page.
    body = "".join(para(f"p{j}", '<w:spacing w:before="2000" w:after="200"/>') for j in range(12))
    counts = [len(p) for p in pages_of(body)]
    assert counts[:2] == [5, 6], counts  # 5 with the first space before, 6 without


@pytest.mark.parametrize("fmt, start, expected", [
    ("lowerRoman", 4, "iv"), ("upperLetter", 28, "B"), ("decimalZero", 7, "07"), ("hex", 255, "FF"),
    ("chicago", 6, "\u2020\u2020"), ("", 3, "3")])
def test_page_numbers_in_the_section_format(fmt, start, expected):
    fmt_attr = f' w:fmt="{fmt}"' if fmt else ""
    doc = package("<w:p>" + field("PAGE") + "</w:p>", f'<w:sectPr><w:pgNumType w:start="{start}"{fmt_attr}/></w:sectPr>')
    assert texts(doc) == [expected + "\n"]


def test_endnotes_follow_the_body_in_order_of_reference():
    ref = lambda i: f'<w:r><w:endnoteReference w:id="{i}"/></w:r>'
    notes = ('<?xml version="1.0"?><w:endnotes ' + W + '>'
             '<w:endnote w:type="separator" w:id="-1"><w:p><w:r><w:separator/></w:r></w:p></w:endnote>'
             '<w:endnote w:id="1"><w:p><w:r><w:endnoteRef/></w:r><w:r><w:t xml:space="preserve"> one</w:t></w:r>'
             '</w:p></w:endnote>'
             '<w:endnote w:id="2"><w:p><w:r><w:endnoteRef/></w:r><w:r><w:t xml:space="preserve"> two</w:t></w:r>'
             '<w:r><w:br w:type="page"/></w:r></w:p></w:endnote></w:endnotes>')
    rel = ('<Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/'
           'endnotes" Target="endnotes.xml"/>')
    doc = package("<w:p><w:r><w:t>a</w:t></w:r>" + ref(2) + "<w:r><w:t>b</w:t></w:r>" + ref(1) +
                  "<w:r><w:t>c</w:t></w:r>" + ref(2) + "</w:p>", parts=[("word/endnotes.xml", notes)], rels=rel)
    pages = texts(doc)
    assert len(pages) == 1  # a page break inside a note does not paginate
    words = pages[0].split()
    assert words[-4:] == ["i", "two", "ii", "one"]
    # The raised reference marks stand on a baseline of their own.
    body, marks = pages[0].split("\n")[:2]
    assert body.replace(" ", "") == "abc" and marks == "i ii i"


def test_math_reads_in_document_order():
    m = 'xmlns:m="http://schemas.openxmlformats.org/officeDocument/2006/math"'
    body = (f'<w:p><w:r><w:t xml:space="preserve">Area </w:t></w:r><m:oMath {m}><m:r><m:t>A=</m:t></m:r>'
            '<m:d><m:e><m:r><m:t>a+b</m:t></m:r></m:e><m:e><m:r><m:t>c</m:t></m:r></m:e></m:d>'
            '<m:sSup><m:e><m:r><m:t>r</m:t></m:r></m:e><m:sup><m:r><m:t>2</m:t></m:r></m:sup></m:sSup>'
            '<m:nary><m:naryPr><m:chr m:val="\u2211"/></m:naryPr><m:sub/><m:sup/><m:e><m:r><m:t>x</m:t></m:r></m:e>'
            '</m:nary></m:oMath></w:p>')
    report = json.loads(_native.render(package(body), pdf=False)[2])
    assert report["pages"][0]["text"] == "Area A=(a+b|c)r \u2211x\n2\n"  # the raised 2 leaves a gap
    assert {f["requested"] for f in report["fonts"]} == {"Calibri", "Cambria Math"}


def test_form_fields():
    dropdown = ('<w:r><w:fldChar w:fldCharType="begin"><w:ffData><w:ddList><w:result w:val="{}"/>'
                '<w:default w:val="2"/><w:listEntry w:val="Alpha"/><w:listEntry w:val="Beta"/>'
                '<w:listEntry w:val="Gamma"/></w:ddList></w:ffData></w:fldChar></w:r>'
                '<w:r><w:instrText>FORMDROPDOWN</w:instrText></w:r><w:r><w:fldChar w:fldCharType="separate"/></w:r>'
                '<w:r><w:t>stored</w:t></w:r><w:r><w:fldChar w:fldCharType="end"/></w:r>')
    rows = [("1", "Beta"), ("7", "Alpha"), ("x", "Gamma")]
    for result, shown in rows:
        assert texts(package("<w:p>" + dropdown.format(result) + "</w:p>")) == [shown + "\n"]
    box = ('<w:r><w:fldChar w:fldCharType="begin"><w:ffData><w:checkBox><w:sizeAuto/><w:default w:val="1"/>'
           '</w:checkBox></w:ffData></w:fldChar></w:r><w:r><w:instrText>FORMCHECKBOX</w:instrText></w:r>'
           '<w:r><w:fldChar w:fldCharType="end"/></w:r><w:r><w:t xml:space="preserve"> agreed</w:t></w:r>')
    pdf = _native.docx_to_pdf(package("<w:p>" + box + "</w:p>"))
    assert b" re" in pdf or b"re\n" in pdf  # the box is stroked
    assert texts(package("<w:p>" + box + "</w:p>"))[0].strip() == "agreed"


def content_streams(pdf):
    """The PDF's content streams, inflated."""
    import re
    import zlib

    out = []
    for m in re.finditer(rb"stream\r?\n(.*?)endstream", pdf, re.S):
        try:
            out.append(zlib.decompress(m.group(1)))
        except zlib.error:
            out.append(m.group(1))
    return b"\n".join(out)


def test_a_vertical_section_is_laid_out_turned():
    from test_render_drawings import page_rows

    words = "Vertical text runs from the top of the page to the bottom."
    sect = ('<w:sectPr><w:pgSz w:w="12240" w:h="15840"/><w:pgMar w:top="1440" w:right="1440" w:bottom="1440" '
            'w:left="1440"/><w:textDirection w:val="tbRl"/></w:sectPr>')
    doc = package(f"<w:p><w:r><w:t>{words}</w:t></w:r></w:p>", sect)
    png = _native.docx_to_png(doc, dpi=36)[0]
    assert struct.unpack(">II", png[16:24]) == (306, 396)  # the sheet keeps its size
    rows = page_rows(png)
    ink = [(x, y) for y, row in enumerate(rows) for x, rgb in enumerate(row) if sum(rgb) < 384]
    xs, ys = [x for x, _ in ink], [y for _, y in ink]
    # One line read from the top down near the right edge: tall, narrow.
    assert min(xs) > 306 * 3 // 4 and max(ys) - min(ys) > 5 * (max(xs) - min(xs))
    assert texts(doc) == [words + "\n"]


def test_runs_are_drawn_at_device_sizes():
    run = '<w:p><w:r><w:rPr><w:sz w:val="{}"/></w:rPr><w:t>Sized</w:t></w:r></w:p>'
    eleven = content_streams(_native.docx_to_pdf(package(run.format(22))))
    assert b" 46 Tf" in eleven and b"-0.0015 Tc" in eleven  # 11 pt drawn at 11.04 pt
    twelve = content_streams(_native.docx_to_pdf(package(run.format(24))))
    assert b" 46 Tf" not in twelve and b"-0.0015 Tc" not in twelve


def test_comment_pane_scale_on_an_a4_page():
    comments = ('<?xml version="1.0"?><w:comments ' + W + '><w:comment w:id="0" w:author="Ann" w:initials="A">'
                '<w:p><w:r><w:t>A note</w:t></w:r></w:p></w:comment></w:comments>')
    body = ('<w:p><w:commentRangeStart w:id="0"/><w:r><w:t>Commented</w:t></w:r><w:commentRangeEnd w:id="0"/>'
            '<w:r><w:commentReference w:id="0"/></w:r></w:p>')
    sect = '<w:sectPr><w:pgSz w:w="11906" w:h="16838"/><w:pgMar w:top="1440" w:right="1440" w:bottom="1440" w:left="1440"/></w:sectPr>'
    rels = ('<Relationship Id="rId9" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/'
            'comments" Target="comments.xml"/>')
    doc = package(body, sect, [("word/comments.xml", comments)], rels)
    assert b"q 0.7433 0 0 0.7433 0.96 " in content_streams(_native.docx_to_pdf(doc))  # 223/300


def test_a_comments_marker_stands_in_its_balloon_off_the_text(tmp_path):
    comments = ('<?xml version="1.0"?><w:comments ' + W + '><w:comment w:id="0" w:author="Ann" w:initials="A">'
                '<w:p><w:r><w:t>A note</w:t></w:r></w:p></w:comment></w:comments>')
    body = ('<w:p><w:commentRangeStart w:id="0"/><w:r><w:t>Commented words on a line</w:t></w:r>'
            '<w:commentRangeEnd w:id="0"/><w:r><w:commentReference w:id="0"/></w:r></w:p>')
    rels = ('<Relationship Id="rId9" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/'
            'comments" Target="comments.xml"/>')
    pdf = _native.docx_to_pdf(package(body, "", [("word/comments.xml", comments)], rels))
    x0, y0, x1, y1 = (float(v) for v in re.search(rb"/Subtype /Text /Rect \[([^\]]*)\]", pdf).group(1).split())
    path = tmp_path / "c.pdf"
    path.write_bytes(pdf)
    html = subprocess.run(["pdftotext", "-bbox", str(path), "-"], capture_output=True, text=True, check=True).stdout
    words = [(m[4], [float(v) for v in m[:4]]) for m in re.findall(
        r'xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]+)<', html)]
    body_right = max(w[2] for t, w in words if t in ("words", "line"))
    mark = next(w for t, w in words if t == "[A1]:")
    # The marker (its box and the note icon a viewer draws some 20 pt from its corner) is right of
    # the body's text, at the top of the balloon that holds "Commented [A1]: A note", on the page.
    assert x0 > body_right + 20 and x0 > mark[2] and x1 + 8 < 612
    assert abs((792 - y1) - mark[1]) < 12
